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

namespace {

// A link's interface entry and its controller.
std::shared_ptr<const RegistryLinkPart> makeLinkPart(const RegistryFacts& facts, const net::Link& link,
                                                     const net::SysfsInterface* found, bool& unreadable) {
    const net::SysfsInterface noSysfs;  // what a link without sysfs facts is read as
    const net::SysfsInterface& sys = found != nullptr ? *found : noSysfs;
    auto part = std::make_shared<RegistryLinkPart>();
    part->link = link;
    if (found != nullptr) part->sysfs = *found;
    const bool builtin = net::isBuiltin(sys);
    part->interface = RegistryEntry{
        std::string(kIONetworkInterfaceClass),
        PropertyListValue::dictionary({{std::string(kIOBSDNameKey), str(link.name)},
                                       {std::string(kIOBuiltinKey), PropertyListValue::boolean(builtin)}}),
        -1};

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
    const bool wireless = sys.wireless || link.arpType == ARPHRD_IEEE80211;
    if (sys.speedMbps && *sys.speedMbps <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) / 1'000'000) {
        controller.emplace_back(std::string(kIOLinkSpeedKey),
                                PropertyListValue::number(Number::int64(static_cast<std::int64_t>(*sys.speedMbps * 1'000'000))));
    } else if (wireless && facts.wireless) {
        part->askedStation = true;
        // sysfs has no speed for Wi-Fi: the associated station's transmit bitrate (100 kbit/s units).
        if (const auto nl = facts.wireless(link.index); nl && nl->index == link.index && nl->txBitrate)
            controller.emplace_back(std::string(kIOLinkSpeedKey),
                                    PropertyListValue::number(Number::int64(std::int64_t(*nl->txBitrate) * 100'000)));
    }
    // The model is the id database's name of the device; without one (no ids on this bus,
    // or an id the database lacks) the driver's name, which says what the device is.
    std::optional<std::string> deviceModel;
    if (sys.idBus != net::Bus::none && sys.vendorId && sys.deviceId && facts.names) {
        net::DeviceNames names = facts.names(sys.idBus, *sys.vendorId, *sys.deviceId);
        if (names.unreadable) unreadable = true;
        if (names.vendor) controller.emplace_back(std::string(kIOVendorKey), str(std::move(*names.vendor)));
        deviceModel = std::move(names.device);
    }
    if (!deviceModel && sys.bus != net::Bus::none && !sys.driver.empty()) deviceModel = sys.driver;
    // A virtual link (no device/, or no sysfs facts but a kind netlink names): its kind is
    // its model; it has no vendor.
    if (!deviceModel && sys.bus == net::Bus::none) {
        if (!link.kind.empty()) deviceModel = link.kind;
        else if (link.arpType == ARPHRD_LOOPBACK) deviceModel = "loopback";
    }
    if (deviceModel) controller.emplace_back(std::string(kIOModelKey), str(std::move(*deviceModel)));
    part->controller = RegistryEntry{wireless ? "IO80211Controller"
                                     : link.arpType == ARPHRD_ETHER ? "IOEthernetController"
                                                                    : "IONetworkController",
                                     PropertyListValue::dictionary(std::move(controller)), -1};
    return part;
}

}  // namespace

std::shared_ptr<const RegistryModel> buildRegistryModel(const RegistryFacts& facts, const RegistryModel* previous) {
    auto model = std::make_shared<RegistryModel>();
    if (!facts.snapshot) return model;
    model->entries.reserve(2 * facts.snapshot->links.size());
    model->parts.reserve(facts.snapshot->links.size());
    for (const net::Link& link : facts.snapshot->links) {
        // A name that is no text can't be a key: left out. A link without sysfs facts (its
        // directory gone, renamed, or /sys showing another namespace) is listed with what
        // netlink says alone: no bus, so not built in, no speed and no device name.
        if (link.name.empty() || !kz::text::isValidUTF8(link.name)) continue;
        const auto it = facts.sysfs.find(link.index);
        const net::SysfsInterface* found = it != facts.sysfs.end() ? &it->second : nullptr;
        std::shared_ptr<const RegistryLinkPart> part;
        if (previous != nullptr)
            if (auto before = previous->parts.find(link.index); before != previous->parts.end()) {
                const RegistryLinkPart& b = *before->second;
                if (!b.askedStation && b.link == link && b.sysfs.has_value() == (found != nullptr) &&
                    (found == nullptr || *b.sysfs == *found))
                    part = before->second;
            }
        if (!part) part = makeLinkPart(facts, link, found, model->namesUnreadable);
        const int controllerIndex = static_cast<int>(model->entries.size()) + 1;
        model->entries.push_back(part->interface);
        model->entries.back().parent = controllerIndex;
        model->entries.push_back(part->controller);
        model->parts.emplace(link.index, std::move(part));
    }
    return model;
}

}  // namespace kz::platform::linux_backend::ioreg
