#include "platform/linux/ioregistry/RegistryModel.h"

#include <linux/if.h>
#include <linux/if_arp.h>

#include <limits>

#include "common/Text.h"
#include "platform/IORegistry.h"

namespace kz::platform::linux_backend::ioreg {

namespace {
PropertyListValue str(std::string text) { return PropertyListValue::string(std::move(text)); }
}  // namespace

std::shared_ptr<const RegistryModel> buildRegistryModel(const RegistryFacts& facts) {
    auto model = std::make_shared<RegistryModel>();
    if (!facts.snapshot) return model;
    for (const net::Link& link : facts.snapshot->links) {
        // Whole or not at all: a link without its sysfs facts (vanished or renamed since the
        // dump) or with a name that is no text is left out rather than listed with guesses.
        auto sysfs = facts.sysfs.find(link.index);
        if (sysfs == facts.sysfs.end() || link.name.empty() || !kz::text::isValidUTF8(link.name)) continue;
        const net::SysfsInterface& sys = sysfs->second;

        const bool builtin = net::isBuiltin(sys);
        const int controllerIndex = static_cast<int>(model->entries.size()) + 1;
        model->entries.push_back(RegistryEntry{
            std::string(kIONetworkInterfaceClass),
            PropertyListValue::dictionary({{std::string(kIOBSDNameKey), str(link.name)},
                                           {std::string(kIOBuiltinKey), PropertyListValue::boolean(builtin)}}),
            controllerIndex});

        PropertyListValue::Entries controller;
        // Link status: valid when the carrier state is known, active when up with carrier.
        const std::optional<bool> carrier = link.carrier ? link.carrier : sys.carrier;
        std::uint32_t status = 0;
        if (carrier) {
            status |= kIONetworkLinkValid;
            if (*carrier && (link.flags & IFF_UP) != 0) status |= kIONetworkLinkActive;
        }
        controller.emplace_back(std::string(kIOLinkStatusKey),
                                PropertyListValue::number(Number::int32(static_cast<std::int32_t>(status))));
        if (sys.speedMbps && *sys.speedMbps <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) / 1'000'000)
            controller.emplace_back(std::string(kIOLinkSpeedKey),
                                    PropertyListValue::number(Number::int64(static_cast<std::int64_t>(*sys.speedMbps * 1'000'000))));
        // The model is the id database's name of the device; without one (no ids on this bus,
        // or an id the database lacks) the driver's name, which says what the device is.
        std::optional<std::string> deviceModel;
        if (sys.idBus != net::Bus::none && sys.vendorId && sys.deviceId && facts.names) {
            net::DeviceNames names = facts.names(sys.idBus, *sys.vendorId, *sys.deviceId);
            if (names.vendor) controller.emplace_back(std::string(kIOVendorKey), str(std::move(*names.vendor)));
            deviceModel = std::move(names.device);
        }
        if (!deviceModel && sys.bus != net::Bus::none && !sys.driver.empty()) deviceModel = sys.driver;
        // A virtual link: its kind is its model; it has no vendor.
        if (!deviceModel && sys.bus == net::Bus::none) {
            if (!link.kind.empty()) deviceModel = link.kind;
            else if (link.arpType == ARPHRD_LOOPBACK) deviceModel = "loopback";
        }
        if (deviceModel) controller.emplace_back(std::string(kIOModelKey), str(std::move(*deviceModel)));
        const bool wireless = sys.wireless || link.arpType == ARPHRD_IEEE80211;
        model->entries.push_back(RegistryEntry{wireless ? "IO80211Controller"
                                               : link.arpType == ARPHRD_ETHER ? "IOEthernetController"
                                                                              : "IONetworkController",
                                               PropertyListValue::dictionary(std::move(controller)), -1});
    }
    return model;
}

}  // namespace kz::platform::linux_backend::ioreg
