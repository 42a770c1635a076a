#pragma once

// The I/O registry's network part as a pure function of the facts: one "IONetworkInterface"
// entry per link, each with its controller as parent in the service plane.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <KZSystemMonitoring/PropertyListValue.h>

#include "platform/linux/network/IdNames.h"
#include "platform/linux/network/NetFacts.h"
#include "platform/linux/network/SysfsNet.h"

namespace kz::platform::linux_backend::ioreg {

struct RegistryEntry {
    std::string className;
    PropertyListValue properties;  // a dictionary
    int parent = -1;               // index of the service-plane parent, -1 for none
};

// One link's two entries with what they were made of: a model built from later facts takes them
// as they are while the link's record and sysfs facts are the same.
struct RegistryLinkPart {
    net::Link link;
    std::optional<net::SysfsInterface> sysfs;
    bool askedStation = false;  // its speed came from nl80211, asked again by every build
    RegistryEntry interface, controller;
};

struct RegistryModel {
    std::vector<RegistryEntry> entries;  // interfaces in link-index order, each followed by its controller
    std::unordered_map<std::int32_t, std::shared_ptr<const RegistryLinkPart>> parts;  // by link index
    // A name database could not be read for want of descriptors: the models it would have named
    // are missing, so the model is no answer (and is not kept).
    bool namesUnreadable = false;
};

struct RegistryFacts {
    std::shared_ptr<const net::Snapshot> snapshot;
    std::map<std::int32_t, net::SysfsInterface> sysfs;  // by link index; a link missing here has netlink facts only
    // Names of the ids of a device; absent names where the database lacks them or can't be read.
    std::function<net::DeviceNames(net::Bus, std::uint16_t vendor, std::uint16_t device)> names;
    // nl80211 facts of a link, asked only of a wireless link sysfs gives no speed: its station's
    // transmit bitrate is then its speed. None given: no such speed.
    std::function<std::optional<net::Wireless>(std::int32_t index)> wireless;
};

// With previous (a model built before), the entries of every link whose record and sysfs facts
// are unchanged are taken from it rather than made again.
std::shared_ptr<const RegistryModel> buildRegistryModel(const RegistryFacts& facts, const RegistryModel* previous = nullptr);

}  // namespace kz::platform::linux_backend::ioreg
