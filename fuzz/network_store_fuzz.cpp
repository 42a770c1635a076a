// Recorded rtnetlink datagrams into the store and registry models: whatever links, addresses and
// routes the converters let through, the builders must give a model, never a crash or a read out
// of bounds. Every link is given sysfs facts so the registry's controller paths run too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/ioregistry/RegistryModel.h"
#include "platform/linux/network/NetlinkMessages.h"
#include "platform/linux/systemconfiguration/StoreModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace lb = kz::platform::linux_backend;
    auto snapshot = lb::net::snapshotFromMessages(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!snapshot) return 0;
    lb::sc::StoreFacts store;
    store.snapshot = snapshot;
    lb::ioreg::RegistryFacts registry;
    registry.snapshot = snapshot;
    for (const auto& link : snapshot->links) {
        lb::net::SysfsInterface sys;
        sys.speedMbps = link.mtu;  // any figure the parser would let through
        sys.bus = static_cast<lb::net::Bus>(link.arpType % 6);
        sys.idBus = sys.bus;
        sys.vendorId = static_cast<std::uint16_t>(link.index);
        sys.deviceId = static_cast<std::uint16_t>(link.mtu);
        sys.wireless = (link.flags & 1u) != 0;
        store.sysfs[link.index] = sys;
        registry.sysfs[link.index] = sys;
    }
    registry.names = [](lb::net::Bus, std::uint16_t, std::uint16_t) { return lb::net::DeviceNames{"v", std::nullopt}; };
    (void)lb::sc::buildStoreModel(store);
    (void)lb::ioreg::buildRegistryModel(registry);
    return 0;
}
