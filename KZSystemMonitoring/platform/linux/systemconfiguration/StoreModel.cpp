#include "platform/linux/systemconfiguration/StoreModel.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <nettle/sha1.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <cstdio>

#include "common/Text.h"

namespace kz::platform::linux_backend::sc {

namespace {

using Entries = PropertyListValue::Entries;
using Elements = PropertyListValue::Elements;

PropertyListValue str(std::string_view text) { return PropertyListValue::string(std::string(text)); }

PropertyListValue strings(const std::vector<std::string>& texts) {
    Elements out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(PropertyListValue::string(t));
    return PropertyListValue::array(std::move(out));
}

CFStringList list(std::initializer_list<std::string_view> texts) {
    auto out = std::make_shared<std::vector<std::string>>();
    for (std::string_view t : texts) out->emplace_back(t);
    return out;
}

// IFA_PROTO value of addresses the kernel made from a router advertisement (kernels from 6.0).
constexpr std::uint8_t kAddressFromRouterAdvertisement = 2;  // IFAPROT_KERNEL_RA

bool isIPv4LinkLocal(const std::string& a) {
    return a.size() == 4 && static_cast<unsigned char>(a[0]) == 169 && static_cast<unsigned char>(a[1]) == 254;
}
bool isIPv6LinkLocal(const std::string& a) {
    return a.size() == 16 && static_cast<unsigned char>(a[0]) == 0xfe && (static_cast<unsigned char>(a[1]) & 0xc0) == 0x80;
}
bool isDynamic(const net::Address& a) {
    return (a.validLifetime && *a.validLifetime != net::Address::kForever) || (a.flags & IFA_F_PERMANENT) == 0;
}

std::string maskText(std::uint8_t prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : (prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1));
    const std::uint32_t network = htonl(mask);
    return ipText(std::string(reinterpret_cast<const char*>(&network), 4));
}

// The routes the model reads, picked from the snapshot's once: a snapshot holds a local route
// for every address, and scanning them all for each link made a build quadratic in the links.
struct RouteFacts {
    explicit RouteFacts(const net::Snapshot& s) : snapshot(s) {
        for (const net::Route& r : s.routes) {
            if (r.isDefault() && r.table == RT_TABLE_MAIN && r.type == RTN_UNICAST && !r.nextHops.empty())
                defaults.push_back(&r);
            if (r.family == AF_INET && r.protocol == RTPROT_DHCP)
                for (const net::NextHop& h : r.nextHops) dhcpLinks.insert(h.outputIndex);
        }
    }
    const net::Snapshot& snapshot;
    std::vector<const net::Route*> defaults;     // main-table unicast default routes, in snapshot order
    std::unordered_set<std::int32_t> dhcpLinks;  // the links IPv4 DHCP routes leave through
};

// The best default route of a family in the main table: the lowest metric wins, the first on a tie.
const net::Route* defaultRoute(const RouteFacts& routes, std::uint8_t family, std::int32_t throughIndex = 0) {
    const net::Route* best = nullptr;
    for (const net::Route* candidate : routes.defaults) {
        const net::Route& r = *candidate;
        if (r.family != family) continue;
        if (throughIndex != 0 && std::none_of(r.nextHops.begin(), r.nextHops.end(), [&](const net::NextHop& h) {
                return h.outputIndex == throughIndex;
            }))
            continue;
        if (!best || r.priority.value_or(0) < best->priority.value_or(0)) best = &r;
    }
    return best;
}

// The route the kernel said it would take to an outside address (policy rules and other tables
// included) when the snapshot holds a usable one, else the main table's best default route.
const net::Route* primaryRoute(const RouteFacts& routes, std::uint8_t family) {
    const net::Snapshot& s = routes.snapshot;
    const auto& lookedUp = family == AF_INET ? s.lookedUpDefaultV4 : s.lookedUpDefaultV6;
    if (lookedUp && lookedUp->type == RTN_UNICAST && !lookedUp->nextHops.empty() &&
        lookedUp->nextHops.front().outputIndex != 0)
        return &*lookedUp;
    return defaultRoute(routes, family);
}

// The gateway of the default route through the link, "" when there is none: the looked-up
// route's when it leaves through the link, else the main table's.
std::string routerThrough(const RouteFacts& routes, std::uint8_t family, std::int32_t index) {
    if (const net::Route* primary = primaryRoute(routes, family); primary && primary != defaultRoute(routes, family))
        for (const net::NextHop& h : primary->nextHops)
            if (h.outputIndex == index && !h.gateway.empty()) return ipText(h.gateway);
    const net::Route* r = defaultRoute(routes, family, index);
    if (!r) return {};
    for (const net::NextHop& h : r->nextHops)
        if (h.outputIndex == index && !h.gateway.empty()) return ipText(h.gateway);
    return {};
}

std::optional<std::string_view> ipv4Method(const RouteFacts& routes, std::int32_t index,
                                           const std::vector<const net::Address*>& v4) {
    if (v4.empty()) return std::nullopt;
    const bool dynamic = std::any_of(v4.begin(), v4.end(), [](const net::Address* a) { return isDynamic(*a); });
    if (dynamic || routes.dhcpLinks.contains(index)) return kSCValNetIPv4ConfigMethodDHCP;
    if (std::all_of(v4.begin(), v4.end(), [](const net::Address* a) { return isIPv4LinkLocal(a->address); }))
        return kSCValNetIPv4ConfigMethodLinkLocal;
    return kSCValNetIPv4ConfigMethodManual;
}

std::optional<std::string_view> ipv6Method(const std::vector<const net::Address*>& v6) {
    if (v6.empty()) return std::nullopt;
    bool automatic = false, manual = false;
    for (const net::Address* a : v6) {
        if (isIPv6LinkLocal(a->address)) continue;
        if (a->protocol == kAddressFromRouterAdvertisement || isDynamic(*a)) automatic = true;
        else manual = true;
    }
    if (automatic) return kSCValNetIPv6ConfigMethodAutomatic;
    if (manual) return kSCValNetIPv6ConfigMethodManual;
    return kSCValNetIPv6ConfigMethodLinkLocal;
}

std::string displayNameFor(const std::optional<std::string_view>& type, const std::string& name, bool wireless) {
    std::string_view label = "Network";
    if (wireless) label = "Wi-Fi";
    else if (type) label = *type;
    return std::string(label) + " (" + name + ")";
}

// DNS entity from servers and domains; absent when both are empty.
PropertyListValue dnsEntity(const std::vector<std::string>& servers, const std::optional<std::string>& domain,
                            const std::vector<std::string>& search) {
    Entries dns;
    if (!servers.empty()) dns.emplace_back(std::string(kSCPropNetDNSServerAddresses), strings(servers));
    std::optional<std::string> name = domain;
    if (!name && !search.empty()) name = search.front();
    if (name) dns.emplace_back(std::string(kSCPropNetDNSDomainName), str(*name));
    if (!search.empty()) dns.emplace_back(std::string(kSCPropNetDNSSearchDomains), strings(search));
    if (dns.empty()) return {};
    return PropertyListValue::dictionary(std::move(dns));
}

// A global entry in store order; an absent value makes none.
void add(StoreModel& model, std::string key, PropertyListValue value) {
    if (!value) return;
    model.globals.emplace_back(std::move(key), std::move(value));
}

// The addresses of one link with their texts, formatted once: the service's Setup and State
// entities and the interface's State entities all read them.
struct LinkAddresses {
    std::vector<const net::Address*> v4, v6;  // in the snapshot's order
    // broadcasts4 runs parallel to ipv4: "" stands for an address without one (a /31, /32 or
    // point-to-point address), so a reader pairing the two lists by position never mismatches.
    std::vector<std::string> ipv4, masks4, broadcasts4, ipv6;
    bool anyBroadcast4 = false;
    Elements prefixes6, flags6;
};

// What the services, the interfaces and the global state are built from.
struct Inputs {
    const StoreFacts& facts;
    const net::Snapshot& snapshot;
    std::vector<const net::Link*> links;            // those with a UTF-8 name, in snapshot order
    std::map<std::int32_t, LinkAddresses> addresses;  // one per link index, empty when it has none
    RouteFacts routes;
    const net::Route* primary4 = nullptr;
    const net::Route* primary6 = nullptr;

    bool isWireless(std::int32_t index) const {
        auto it = facts.sysfs.find(index);
        return facts.wireless.contains(index) || (it != facts.sysfs.end() && it->second.wireless);
    }
    const LinkAddresses& addressesOf(std::int32_t index) const { return addresses.at(index); }
};

Inputs gather(const StoreFacts& facts) {
    const net::Snapshot& s = *facts.snapshot;
    Inputs in{facts, s, {}, {}, RouteFacts(s)};
    in.primary4 = primaryRoute(in.routes, AF_INET);
    in.primary6 = primaryRoute(in.routes, AF_INET6);
    // Names that are not UTF-8 can't be keys or texts: such an interface is left out everywhere.
    for (const net::Link& link : s.links) {
        if (link.name.empty() || !kz::text::isValidUTF8(link.name)) continue;
        in.links.push_back(&link);
        in.addresses.try_emplace(link.index);
    }
    for (const net::Address& a : s.addresses) {
        auto it = in.addresses.find(a.index);
        if (it == in.addresses.end()) continue;
        LinkAddresses& texts = it->second;
        if (a.family == AF_INET) {
            texts.v4.push_back(&a);
            texts.ipv4.push_back(ipText(a.address));
            texts.masks4.push_back(maskText(a.prefixLength));
            const bool hasBroadcast = a.broadcast.size() == 4;
            texts.broadcasts4.push_back(hasBroadcast ? ipText(a.broadcast) : std::string());
            texts.anyBroadcast4 = texts.anyBroadcast4 || hasBroadcast;
        } else if (a.family == AF_INET6) {
            texts.v6.push_back(&a);
            texts.ipv6.push_back(ipText(a.address));
            texts.prefixes6.push_back(PropertyListValue::number(Number::int32(a.prefixLength)));
            texts.flags6.push_back(PropertyListValue::number(Number::int32(static_cast<std::int32_t>(a.flags))));
        }
    }
    return in;
}

using EntryList = std::vector<std::pair<std::string, PropertyListValue>>;

void add(EntryList& into, std::string key, PropertyListValue value) {
    if (!value) return;
    into.emplace_back(std::move(key), std::move(value));
}

}  // namespace

// Everything one link's entries are made of: a model built later reuses the entries of a link
// whose inputs compare equal.
struct LinkInputs {
    net::Link link;
    std::vector<net::Address> addresses;  // the link's, in the snapshot's order
    std::optional<net::SysfsInterface> sysfs;
    std::optional<net::Wireless> wireless;
    std::optional<parsers::LinkDns> linkDns;
    std::string serviceID, router4, router6;
    bool dhcp = false;
    std::optional<parsers::ResolverConfig> resolver;  // for the link whose service shows the resolver's DNS
    bool operator==(const LinkInputs&) const = default;
};

// The keys of a part a pattern matched: its service's, then its interface's.
struct MatchedKeys {
    std::string pattern;
    std::vector<std::string> service, interface;
};

struct LinkPart {
    LinkInputs inputs;
    std::string naturalID;                         // serviceIDForLink of the link, before uniqueness
    std::shared_ptr<const ServiceRecord> service;  // null for loopback
    EntryList serviceEntries;                      // its service's Setup and State entities
    EntryList interfaceEntries;                    // its interface's State entities

    // What the last pattern matched here; the part is shared by the models of several
    // snapshots and read from many threads.
    std::shared_ptr<const MatchedKeys> matched(std::string_view pattern, const RegularExpression& expression) const {
        {
            std::lock_guard lock(matchedMutex_);
            if (matched_ && matched_->pattern == pattern) return matched_;
        }
        auto made = std::make_shared<MatchedKeys>();
        made->pattern = std::string(pattern);
        for (const auto& [key, value] : serviceEntries)
            if (expression.matchesWhole(key)) made->service.push_back(key);
        for (const auto& [key, value] : interfaceEntries)
            if (expression.matchesWhole(key)) made->interface.push_back(key);
        std::lock_guard lock(matchedMutex_);
        matched_ = made;
        return made;
    }

private:
    mutable std::mutex matchedMutex_;
    mutable std::shared_ptr<const MatchedKeys> matched_;
};

namespace {

// A link's part: its service (loopback has none) with its Setup and State entities, and its
// interface's State entities.
std::shared_ptr<const LinkPart> makeLinkPart(const Inputs& in, const net::Link* link, LinkInputs inputs,
                                             std::string naturalID, std::int32_t dnsIndex) {
    const StoreFacts& facts = in.facts;
    auto part = std::make_shared<LinkPart>();
    part->naturalID = std::move(naturalID);
    const std::string& id = inputs.serviceID;
    const LinkAddresses& addresses = in.addressesOf(link->index);
    const bool wireless = in.isWireless(link->index);
    const auto type = interfaceTypeForLink(*link, wireless);
    if (link->arpType != ARPHRD_LOOPBACK && (link->flags & IFF_LOOPBACK) == 0) {
        EntryList& model = part->serviceEntries;
        static const auto protocols = list({kSCNetworkProtocolTypeDNS, kSCNetworkProtocolTypeIPv4,
                                            kSCNetworkProtocolTypeIPv6, kSCNetworkProtocolTypeProxies});
        static const auto stackable =
            list({kSCNetworkInterfaceTypeBond, kSCNetworkInterfaceTypeBridge, kSCNetworkInterfaceTypeVLAN});

        auto interface = std::make_shared<InterfaceRecord>();
        interface->bsdName = link->name;
        interface->displayName = displayNameFor(type, link->name, wireless);
        if (type) interface->type = std::string(*type);
        const bool etherLike = link->arpType == ARPHRD_ETHER || link->arpType == ARPHRD_IEEE80211;
        if (etherLike && link->address.size() == 6) interface->hardwareAddress = hardwareAddressText(link->address);
        auto narrow = [](std::uint32_t v) -> std::optional<std::int32_t> {
            if (v > 0x7FFFFFFFu) return std::nullopt;
            return static_cast<std::int32_t>(v);
        };
        interface->mtu = narrow(link->mtu);
        // A maximum of 0 is the kernel's "no limit set" (ifb, some virtual links): unknown here.
        if (link->minMtu && link->maxMtu && *link->maxMtu != 0) {
            interface->minMtu = narrow(*link->minMtu);
            interface->maxMtu = narrow(*link->maxMtu);
        }
        if (link->arpType == ARPHRD_ETHER && !wireless) interface->supportedInterfaceTypes = stackable;
        interface->supportedProtocolTypes = protocols;
        if (auto it = facts.sysfs.find(link->index); it != facts.sysfs.end())
            interface->activeMedium = mediumForSpeed(it->second.speedMbps, it->second.duplex);

        auto service = std::make_shared<ServiceRecord>();
        service->serviceID = id;
        service->name = interface->displayName;
        // No preference turns a Linux link's service off: an administratively down port or a
        // radio switched off is a configured interface not in use, listed as an unplugged one
        // is, with an inactive link.
        service->enabled = true;
        service->interface = interface;

        const std::string& router4 = inputs.router4;
        const std::string& router6 = inputs.router6;

        // Setup
        add(model, keys::networkServiceEntity(kSCDynamicStoreDomainSetup, id, std::nullopt),
            PropertyListValue::dictionary({{std::string(kSCPropUserDefinedName), str(service->name)}}));
        Entries setupInterface{{std::string(kSCPropNetInterfaceDeviceName), str(link->name)}};
        if (type) {
            setupInterface.emplace_back(std::string(kSCPropNetInterfaceHardware),
                                        str(wireless ? std::string_view("AirPort") : *type));
            setupInterface.emplace_back(std::string(kSCPropNetInterfaceType), str(*type));
        }
        setupInterface.emplace_back(std::string(kSCPropUserDefinedName), str(service->name));
        add(model, keys::networkServiceEntity(kSCDynamicStoreDomainSetup, id, kSCEntNetInterface),
            PropertyListValue::dictionary(std::move(setupInterface)));
        if (const auto method = ipv4Method(in.routes, link->index, addresses.v4)) {
            Entries e{{std::string(kSCPropNetIPv4ConfigMethod), str(*method)}};
            if (*method == kSCValNetIPv4ConfigMethodManual) {
                e.emplace_back(std::string(kSCPropNetIPv4Addresses), strings(addresses.ipv4));
                e.emplace_back(std::string(kSCPropNetIPv4SubnetMasks), strings(addresses.masks4));
                if (!router4.empty()) e.emplace_back(std::string(kSCPropNetIPv4Router), str(router4));
            }
            add(model, keys::networkServiceEntity(kSCDynamicStoreDomainSetup, id, kSCEntNetIPv4),
                PropertyListValue::dictionary(std::move(e)));
        }
        if (const auto method = ipv6Method(addresses.v6)) {
            Entries e{{std::string(kSCPropNetIPv6ConfigMethod), str(*method)}};
            if (*method == kSCValNetIPv6ConfigMethodManual) {
                e.emplace_back(std::string(kSCPropNetIPv6Addresses), strings(addresses.ipv6));
                e.emplace_back(std::string(kSCPropNetIPv6PrefixLength), PropertyListValue::array(addresses.prefixes6));
            }
            add(model, keys::networkServiceEntity(kSCDynamicStoreDomainSetup, id, kSCEntNetIPv6),
                PropertyListValue::dictionary(std::move(e)));
        }

        // State
        if (!addresses.v4.empty()) {
            Entries e{{std::string(kSCPropNetIPv4Addresses), strings(addresses.ipv4)},
                      {std::string(kSCPropNetIPv4SubnetMasks), strings(addresses.masks4)},
                      {std::string(kSCPropInterfaceName), str(link->name)}};
            if (!router4.empty()) {
                e.emplace_back(std::string(kSCPropNetIPv4Router), str(router4));
                e.emplace_back(std::string(kPropNetworkSignature), str("IPv4.Router=" + router4));
            }
            add(model, keys::networkServiceEntity(kSCDynamicStoreDomainState, id, kSCEntNetIPv4),
                PropertyListValue::dictionary(std::move(e)));
        }
        if (!addresses.v6.empty()) {
            Entries e{{std::string(kSCPropNetIPv6Addresses), strings(addresses.ipv6)},
                      {std::string(kSCPropNetIPv6PrefixLength), PropertyListValue::array(addresses.prefixes6)},
                      {std::string(kSCPropInterfaceName), str(link->name)}};
            if (!router6.empty()) {
                e.emplace_back(std::string(kSCPropNetIPv6Router), str(router6));
                e.emplace_back(std::string(kPropNetworkSignature), str("IPv6.Router=" + router6));
            }
            add(model, keys::networkServiceEntity(kSCDynamicStoreDomainState, id, kSCEntNetIPv6),
                PropertyListValue::dictionary(std::move(e)));
        }
        // DNS: the link's own (systemd-resolved) where it names servers; resolv.conf for the
        // service that carries the default route. A link file without servers (DNS= empty or
        // missing: the link takes the global ones) says nothing of its own.
        if (auto it = facts.linkDns.find(link->index); it != facts.linkDns.end() && !it->second.servers.empty()) {
            add(model, keys::networkServiceEntity(kSCDynamicStoreDomainState, id, kSCEntNetDNS),
                dnsEntity(it->second.servers, std::nullopt, it->second.domains));
        } else if (link->index == dnsIndex) {
            add(model, keys::networkServiceEntity(kSCDynamicStoreDomainState, id, kSCEntNetDNS),
                dnsEntity(facts.resolver.nameservers, facts.resolver.domain, facts.resolver.search));
        }
        part->service = std::move(service);
    }

    // The interface's State entities (every link, loopback included).
    EntryList& model = part->interfaceEntries;
    if (!addresses.v4.empty()) {
        Entries e{{std::string(kSCPropNetIPv4Addresses), strings(addresses.ipv4)},
                  {std::string(kSCPropNetIPv4SubnetMasks), strings(addresses.masks4)}};
        // No address with a broadcast (loopback, point-to-point links): no list at all.
        if (addresses.anyBroadcast4)
            e.emplace_back(std::string(kSCPropNetIPv4BroadcastAddresses), strings(addresses.broadcasts4));
        add(model, keys::networkInterfaceEntity(kSCDynamicStoreDomainState, link->name, kSCEntNetIPv4),
            PropertyListValue::dictionary(std::move(e)));
    }
    if (!addresses.v6.empty()) {
        add(model, keys::networkInterfaceEntity(kSCDynamicStoreDomainState, link->name, kSCEntNetIPv6),
            PropertyListValue::dictionary({{std::string(kSCPropNetIPv6Addresses), strings(addresses.ipv6)},
                                           {std::string(kSCPropNetIPv6PrefixLength), PropertyListValue::array(addresses.prefixes6)},
                                           {std::string(kSCPropNetIPv6Flags), PropertyListValue::array(addresses.flags6)}}));
    }
    const bool active = (link->flags & IFF_UP) != 0 && (link->flags & IFF_LOWER_UP) != 0;
    add(model, keys::networkInterfaceEntity(kSCDynamicStoreDomainState, link->name, kSCEntNetLink),
        PropertyListValue::dictionary({{std::string(kSCPropNetLinkActive), PropertyListValue::boolean(active)}}));
    if (wireless) {
        // The radio is on when the link is up and no kill switch blocks it.
        const auto sysfs = facts.sysfs.find(link->index);
        const bool blocked = sysfs != facts.sysfs.end() && sysfs->second.radioBlocked.value_or(false);
        const bool powered = (link->flags & IFF_UP) != 0 && !blocked;
        Entries e{{std::string(kPropAirPortPowerStatus), PropertyListValue::number(Number::int32(powered ? 1 : 0))}};
        if (auto it = facts.wireless.find(link->index); it != facts.wireless.end() && it->second.ssid &&
                                                        kz::text::isValidUTF8(*it->second.ssid))
            e.emplace_back(std::string(kPropAirPortSSID), str(*it->second.ssid));
        add(model, keys::networkInterfaceEntity(kSCDynamicStoreDomainState, link->name, kSCEntNetAirPort),
            PropertyListValue::dictionary(std::move(e)));
    }
    part->inputs = std::move(inputs);
    return part;
}

template <typename Map>
auto optionalAt(const Map& map, std::int32_t index) -> std::optional<typename Map::mapped_type> {
    auto it = map.find(index);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Every link's part in link order, reused from previous where its inputs are unchanged; then
// the services' entities (link order, loopback left out), the interfaces' entities and the
// interface list. Gives the service id of each link index.
std::map<std::int32_t, std::string> addLinks(const Inputs& in, const StoreModel* previous, StoreModel& model) {
    const StoreFacts& facts = in.facts;
    auto primaryIndex = [](const net::Route* r) { return r ? r->nextHops.front().outputIndex : 0; };
    const std::int32_t dnsIndex = in.primary4 ? primaryIndex(in.primary4) : primaryIndex(in.primary6);

    std::map<std::int32_t, std::string> serviceOfIndex;
    std::unordered_set<std::string> ids;  // of the services so far
    std::vector<std::shared_ptr<const LinkPart>> parts;
    parts.reserve(in.links.size());
    for (const net::Link* link : in.links) {
        std::shared_ptr<const LinkPart> before;
        if (previous != nullptr)
            if (auto it = previous->parts.find(link->index); it != previous->parts.end())
                before = previous->linkParts[it->second];
        const bool loopback = link->arpType == ARPHRD_LOOPBACK || (link->flags & IFF_LOOPBACK) != 0;
        LinkInputs inputs;
        inputs.link = *link;
        const LinkAddresses& addresses = in.addressesOf(link->index);
        inputs.addresses.reserve(addresses.v4.size() + addresses.v6.size());
        for (const net::Address* a : addresses.v4) inputs.addresses.push_back(*a);
        for (const net::Address* a : addresses.v6) inputs.addresses.push_back(*a);
        inputs.sysfs = optionalAt(facts.sysfs, link->index);
        inputs.wireless = optionalAt(facts.wireless, link->index);
        inputs.linkDns = optionalAt(facts.linkDns, link->index);
        // The id takes a SHA-1 of the link's name or permanent address: the one made before
        // stands while the link's record does.
        std::string naturalID = before && before->inputs.link == *link ? before->naturalID : serviceIDForLink(*link);
        if (!loopback) {
            inputs.serviceID = naturalID;
            // Two links with one permanent address (a bond's slaves) keep the first link's id;
            // the later one is named by its interface instead so every service id is unique.
            if (!ids.insert(inputs.serviceID).second) {
                net::Link byName = *link;
                byName.permanentAddress.clear();
                inputs.serviceID = serviceIDForLink(byName);
                ids.insert(inputs.serviceID);
            }
            serviceOfIndex[link->index] = inputs.serviceID;
            inputs.router4 = routerThrough(in.routes, AF_INET, link->index);
            inputs.router6 = routerThrough(in.routes, AF_INET6, link->index);
            inputs.dhcp = in.routes.dhcpLinks.contains(link->index);
            if (link->index == dnsIndex) inputs.resolver = facts.resolver;
        }
        if (before && before->inputs == inputs) parts.push_back(std::move(before));
        else parts.push_back(makeLinkPart(in, link, std::move(inputs), std::move(naturalID), dnsIndex));
    }

    // The parts are shared, not copied: the model holds them and indexes them by link, service
    // id and interface name (a first one standing where two would share a key).
    model.linkParts = std::move(parts);
    model.parts.reserve(model.linkParts.size());
    model.byServiceID.reserve(model.linkParts.size());
    model.byInterfaceName.reserve(model.linkParts.size());
    std::vector<std::string> names;
    names.reserve(model.linkParts.size());
    for (std::size_t i = 0; i < model.linkParts.size(); ++i) {
        const LinkPart& part = *model.linkParts[i];
        if (part.service) {
            model.services.push_back(part.service);
            model.byServiceID.emplace(part.inputs.serviceID, &part);
        }
        model.byInterfaceName.emplace(part.inputs.link.name, &part);
        model.parts.emplace(part.inputs.link.index, i);
        names.push_back(part.inputs.link.name);
    }
    add(model, std::string(kSCDynamicStoreDomainState) + "/Network/Interface",
        PropertyListValue::dictionary({{std::string(kSCPropNetInterfaces), strings(names)}}));
    return serviceOfIndex;
}

// The service order, the primary service and interface of each family, and the resolver's DNS.
void addGlobalState(const Inputs& in, const std::map<std::int32_t, std::string>& serviceOfIndex, StoreModel& model) {
    std::vector<std::string> order;
    for (const auto& service : model.services) order.push_back(service->serviceID);
    add(model, keys::networkGlobalEntity(kSCDynamicStoreDomainSetup, kSCEntNetIPv4),
        PropertyListValue::dictionary({{std::string(kSCPropNetServiceOrder), strings(order)}}));
    auto global = [&](const net::Route* route, std::string_view entity, std::string_view routerKey) {
        if (!route) return;
        const std::int32_t index = route->nextHops.front().outputIndex;
        const net::Link* link = in.snapshot.linkByIndex(index);
        auto service = serviceOfIndex.find(index);
        if (!link || service == serviceOfIndex.end()) return;
        Entries e{{std::string(kSCDynamicStorePropNetPrimaryInterface), str(link->name)},
                  {std::string(kSCDynamicStorePropNetPrimaryService), str(service->second)}};
        if (!route->nextHops.front().gateway.empty())
            e.emplace_back(std::string(routerKey), str(ipText(route->nextHops.front().gateway)));
        add(model, keys::networkGlobalEntity(kSCDynamicStoreDomainState, entity), PropertyListValue::dictionary(std::move(e)));
    };
    global(in.primary4, kSCEntNetIPv4, kSCPropNetIPv4Router);
    global(in.primary6, kSCEntNetIPv6, kSCPropNetIPv6Router);
    const parsers::ResolverConfig& resolver = in.facts.resolver;
    add(model, keys::networkGlobalEntity(kSCDynamicStoreDomainState, kSCEntNetDNS),
        dnsEntity(resolver.nameservers, resolver.domain, resolver.search));
}

}  // namespace

std::string ipText(const std::string& bytes) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (bytes.size() == 4) ::inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
    else if (bytes.size() == 16) ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

std::string hardwareAddressText(const std::string& bytes) {
    std::string out;
    char part[4];
    for (unsigned char c : bytes) {
        std::snprintf(part, sizeof part, out.empty() ? "%02x" : ":%02x", c);
        out += part;
    }
    return out;
}

std::string serviceIDForLink(const net::Link& link) {
    // A namespace UUID of this library's own (random, fixed forever): ids of other name-based
    // schemes can't collide with these.
    static constexpr std::uint8_t kNamespace[16] = {0x6b, 0x7a, 0x2e, 0x4e, 0x65, 0x74, 0x53, 0x76,
                                                    0x8c, 0x31, 0x5d, 0x0f, 0x93, 0xa2, 0x47, 0xe1};
    const bool permanent = !link.permanentAddress.empty() &&
                           std::any_of(link.permanentAddress.begin(), link.permanentAddress.end(), [](char c) { return c != 0; });
    const std::string name = permanent ? "perm:" + hardwareAddressText(link.permanentAddress) : "name:" + link.name;
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, sizeof kNamespace, kNamespace);
    sha1_update(&ctx, name.size(), reinterpret_cast<const std::uint8_t*>(name.data()));
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof digest, digest);
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0f) | 0x50);  // version 5
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3f) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", digest[0],
                  digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                  digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    return text;
}

std::optional<std::string_view> interfaceTypeForLink(const net::Link& link, bool wireless) {
    if (link.arpType == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK) != 0) return std::nullopt;
    if (wireless || link.arpType == ARPHRD_IEEE80211) return kSCNetworkInterfaceTypeIEEE80211;
    const std::string& k = link.kind;
    if (k == "bridge") return kSCNetworkInterfaceTypeBridge;
    if (k == "bond") return kSCNetworkInterfaceTypeBond;
    if (k == "vlan") return kSCNetworkInterfaceTypeVLAN;
    if (k == "ppp" || link.arpType == ARPHRD_PPP) return kSCNetworkInterfaceTypePPP;
    if (k == "sit" || link.arpType == ARPHRD_SIT) return kSCNetworkInterfaceType6to4;
    if (k == "ipip" || k == "gre" || k == "vti" || k == "vti6" || k == "ip6tnl" || k == "ip6gre" || k == "wireguard" ||
        link.arpType == ARPHRD_TUNNEL || link.arpType == ARPHRD_TUNNEL6 || link.arpType == ARPHRD_IPGRE ||
        link.arpType == ARPHRD_NONE)
        return kSCNetworkInterfaceTypeIPv4;
    if (link.arpType == ARPHRD_ETHER) return kSCNetworkInterfaceTypeEthernet;
    return std::nullopt;
}

PropertyListValue mediumForSpeed(std::optional<std::uint64_t> speedMbps, std::optional<parsers::Duplex> duplex) {
    if (!speedMbps || *speedMbps == 0) return {};
    std::string subtype;
    switch (*speedMbps) {
    case 10: subtype = "10baseT/UTP"; break;
    case 100: subtype = "100baseTX"; break;
    case 1000: subtype = "1000baseT"; break;
    case 2500: subtype = "2500Base-T"; break;
    case 5000: subtype = "5000Base-T"; break;
    case 10000: subtype = "10GbaseT"; break;
    default:
        subtype = *speedMbps % 1000 == 0 ? std::to_string(*speedMbps / 1000) + "Gbase" : std::to_string(*speedMbps) + "base";
    }
    Elements options;
    if (duplex == parsers::Duplex::full) options.push_back(str("full-duplex"));
    if (duplex == parsers::Duplex::half) options.push_back(str("half-duplex"));
    return PropertyListValue::dictionary({{std::string(kSCPropNetEthernetMediaSubType), str(subtype)},
                                          {std::string(kSCPropNetEthernetMediaOptions), PropertyListValue::array(std::move(options))}});
}

namespace {

// The rest of key after prefix, or absent.
std::optional<std::string_view> after(std::string_view key, std::string_view prefix) {
    if (!key.starts_with(prefix)) return std::nullopt;
    return key.substr(prefix.size());
}

const PropertyListValue* findIn(const EntryList& entries, std::string_view key) {
    for (const auto& [k, value] : entries)
        if (k == key) return &value;
    return nullptr;
}

}  // namespace

// A service's keys are "<domain>/Network/Service/<id>[/<entity>]" (an id has no slash), an
// interface's "State:/Network/Interface/<name>/<entity>" (an entity has none): the key names its
// part; every other key is a global one.
const PropertyListValue* StoreModel::find(std::string_view key) const {
    static const std::string setupService = std::string(kSCDynamicStoreDomainSetup) + "/Network/Service/";
    static const std::string stateService = std::string(kSCDynamicStoreDomainState) + "/Network/Service/";
    static const std::string stateInterface = std::string(kSCDynamicStoreDomainState) + "/Network/Interface/";
    std::optional<std::string_view> rest = after(key, setupService);
    if (!rest) rest = after(key, stateService);
    if (rest) {
        if (auto it = byServiceID.find(rest->substr(0, rest->find('/'))); it != byServiceID.end())
            if (const PropertyListValue* value = findIn(it->second->serviceEntries, key)) return value;
    } else if ((rest = after(key, stateInterface))) {
        if (const std::size_t slash = rest->rfind('/'); slash != std::string_view::npos)
            if (auto it = byInterfaceName.find(rest->substr(0, slash)); it != byInterfaceName.end())
                if (const PropertyListValue* value = findIn(it->second->interfaceEntries, key)) return value;
    }
    return findIn(globals, key);
}

void StoreModel::forEach(const std::function<void(const Entry&)>& visit) const {
    for (const auto& part : linkParts)
        for (const Entry& e : part->serviceEntries) visit(e);
    for (const auto& part : linkParts)
        for (const Entry& e : part->interfaceEntries) visit(e);
    for (const Entry& e : globals) visit(e);
}

std::vector<StoreModel::Entry> StoreModel::entries() const {
    std::vector<Entry> out;
    forEach([&](const Entry& e) { out.push_back(e); });
    return out;
}

bool StoreModel::empty() const {
    return globals.empty() && std::all_of(linkParts.begin(), linkParts.end(), [](const auto& part) {
               return part->serviceEntries.empty() && part->interfaceEntries.empty();
           });
}

std::vector<std::string> StoreModel::keysMatching(std::string_view pattern, const RegularExpression& expression) const {
    std::vector<std::shared_ptr<const MatchedKeys>> matched;
    matched.reserve(linkParts.size());
    std::size_t count = 0;
    for (const auto& part : linkParts) {
        matched.push_back(part->matched(pattern, expression));
        count += matched.back()->service.size() + matched.back()->interface.size();
    }
    std::vector<std::string> keys;
    keys.reserve(count);
    for (const auto& m : matched) keys.insert(keys.end(), m->service.begin(), m->service.end());
    for (const auto& m : matched) keys.insert(keys.end(), m->interface.begin(), m->interface.end());
    for (const auto& [key, value] : globals)
        if (expression.matchesWhole(key)) keys.push_back(key);
    return keys;
}

std::shared_ptr<const StoreModel> buildStoreModel(const StoreFacts& facts, const StoreModel* previous) {
    auto model = std::make_shared<StoreModel>();
    if (!facts.snapshot) return model;
    const Inputs in = gather(facts);
    const auto serviceOfIndex = addLinks(in, previous, *model);
    addGlobalState(in, serviceOfIndex, *model);
    return model;
}

}  // namespace kz::platform::linux_backend::sc
