#pragma once

// The dynamic store and the network preferences as a pure function of the network facts: one
// snapshot of links, addresses and routes (with the sysfs, nl80211 and resolver facts of its
// links) in, one immutable model out. The live backend rebuilds it when the facts change; tests
// hand it recorded facts.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/PropertyListValue.h>

#include "common/RegularExpression.h"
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

// The model is made of per-link parts, immutable and shared between the models of successive
// snapshots: a model built after one link changed makes that link's part and holds the others'
// as they were, so its cost follows the changed link, not every link. A key is found through its
// part (the service id or interface name in it), the global entries apart.
struct StoreModel {
    using Entry = std::pair<std::string, PropertyListValue>;

    // Each listed link's part, in link order.
    std::vector<std::shared_ptr<const LinkPart>> linkParts;
    // The interface list and the global entities, in store order (after every part's entries).
    std::vector<Entry> globals;
    std::vector<std::shared_ptr<const ServiceRecord>> services;
    // The parts by link index (a model built from later facts reuses the part of every link
    // whose inputs are the same), by service id and by interface name (views into the parts).
    std::unordered_map<std::int32_t, std::size_t> parts;  // positions in linkParts
    std::unordered_map<std::string_view, const LinkPart*> byServiceID, byInterfaceName;

    const PropertyListValue* find(std::string_view key) const;
    // Every entry in the store's order: per service (index order) its Setup and State entities,
    // then per interface its State entities, then the interface list and the global entities.
    void forEach(const std::function<void(const Entry&)>& visit) const;
    std::vector<Entry> entries() const;  // a copy, in that order
    bool empty() const;
    // The keys a pattern matches as a whole, in the store's order. Each part keeps what the last
    // pattern asked of it matched, so a model that shares a part does not match its keys again.
    std::vector<std::string> keysMatching(std::string_view pattern, const RegularExpression& expression) const;
};

// Built in three parts over the addresses of each link, whose texts are formatted once: the
// services (Setup and State per service), the interfaces (State per interface and the interface
// list), and the global state (service order, primary service per family, the resolver's DNS).
// With previous (a model built before from the same kind of facts), the entries of each link
// whose inputs are unchanged is shared with it rather than made again: a change of one link
// costs that link's entries.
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
