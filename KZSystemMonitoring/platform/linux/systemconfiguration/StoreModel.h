#pragma once

// The dynamic store and the network preferences as a pure function of the network facts: one
// snapshot of links, addresses and routes (with the sysfs, nl80211 and resolver facts of its
// links) in, one immutable model out. The live backend rebuilds it when the facts change; tests
// hand it recorded facts.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/PropertyListValue.h>

#include "platform/SystemConfiguration.h"
#include "platform/linux/network/NetFacts.h"
#include "platform/linux/network/SysfsNet.h"
#include "platform/linux/parsers/ResolvConf.h"

namespace kz::platform::linux_backend::sc {

// Everything the model is made of. Maps are keyed by link index; a link missing from a map has
// no such facts (no sysfs directory, not wireless, no per-link DNS).
struct StoreFacts {
    std::shared_ptr<const net::Snapshot> snapshot;
    std::map<std::int32_t, net::SysfsInterface> sysfs;
    std::map<std::int32_t, net::Wireless> wireless;
    std::map<std::int32_t, parsers::LinkDns> linkDns;
    parsers::ResolverConfig resolver;
};

// A configured interface as the SCNetworkInterface getters answer it.
struct InterfaceRecord final : SCNetworkInterface {
    std::string bsdName;
    std::string displayName;
    std::optional<std::string> type;             // a kSCNetworkInterfaceType text
    std::optional<std::string> hardwareAddress;  // "aa:bb:cc:dd:ee:ff"
    std::optional<std::int32_t> mtu, minMtu, maxMtu;
    CFStringList supportedInterfaceTypes;
    CFStringList supportedProtocolTypes;
    PropertyListValue activeMedium;              // absent when speed is unknown
};

struct ServiceRecord final : SCNetworkService {
    std::string serviceID;
    std::string name;
    bool enabled = false;
    std::shared_ptr<const InterfaceRecord> interface;
};

struct LinkPart;  // one link's inputs and entries (StoreModel.cpp)

struct StoreModel {
    // The store's entries in its order: per service (index order) its Setup and State entities,
    // then per interface its State entities, then the interface list and the global entities.
    std::vector<std::pair<std::string, PropertyListValue>> entries;
    std::unordered_map<std::string_view, std::size_t> byKey;  // views into entries' keys
    std::vector<std::shared_ptr<const ServiceRecord>> services;
    // Each listed link's inputs and entries, by index: a model built from later facts reuses
    // the entries of every link whose inputs are the same.
    std::unordered_map<std::int32_t, std::shared_ptr<const LinkPart>> parts;

    const PropertyListValue* find(std::string_view key) const;
};

// Built in three parts over the addresses of each link, whose texts are formatted once: the
// services (Setup and State per service), the interfaces (State per interface and the interface
// list), and the global state (service order, primary service per family, the resolver's DNS).
// With previous (a model built before from the same kind of facts), the entries of each link
// whose inputs are unchanged are taken from it rather than made again: a change of one link
// costs that link's entries, and the copying of the others'.
std::shared_ptr<const StoreModel> buildStoreModel(const StoreFacts& facts, const StoreModel* previous = nullptr);

// The service id of an interface: a name-based UUID (RFC 4122 version 5: SHA-1 over a fixed
// namespace and a name) in upper case. The name is "perm:" and the permanent hardware address in
// hex when the link has one (stable across renames and reboots), else "name:" and the interface
// name (stable as long as the name is).
std::string serviceIDForLink(const net::Link& link);

// The interface-type text of a link (absent for loopback and for types with no counterpart).
std::optional<std::string_view> interfaceTypeForLink(const net::Link& link, bool wireless);

// The active medium of a speed and duplex: {MediaSubType, MediaOptions}; absent without a speed.
PropertyListValue mediumForSpeed(std::optional<std::uint64_t> speedMbps, std::optional<parsers::Duplex> duplex);

// Text of raw address bytes: IPv4/IPv6 through inet_ntop, hardware addresses as colon hex.
std::string ipText(const std::string& bytes);
std::string hardwareAddressText(const std::string& bytes);

}  // namespace kz::platform::linux_backend::sc
