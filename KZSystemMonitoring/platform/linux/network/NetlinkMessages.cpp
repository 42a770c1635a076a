/*
 * Turns raw rtnetlink and nl80211 messages into link, address, route and wireless records, and
 * builds or updates snapshots from them. Each parser checks the message type, its header and its
 * attribute lengths, and gives a record or nothing. DumpReader runs the datagrams of one dump
 * through these parsers until the dump ends; a recording goes through them in a single pass.
 * Notifications are first condensed into Changes or Notified, and applyNotified then works the
 * link and route events of a Notified into a snapshot whose links must be sorted by index.
 */
#include "platform/linux/network/NetlinkMessages.h"

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kz::platform::linux_backend::net {
namespace {

// libnl's parser takes non-const messages but does not write to them.
nlmsghdr* mutableHeader(const nlmsghdr* message) { return const_cast<nlmsghdr*>(message); }

// Takes the payload as it is, NULs included, so it suits hardware addresses, IP addresses and
// SSIDs. An absent attribute and one with no payload both come back empty; a caller that must tell
// them apart tests the pointer itself.
std::string bytes(const nlattr* attribute) {
    if (attribute == nullptr) return {};
    return std::string(static_cast<const char*>(nla_data(attribute)), static_cast<std::size_t>(nla_len(attribute)));
}

// A NUL-terminated attribute (the policy has checked the terminator) up to its first NUL.
std::string text(const nlattr* attribute) {
    if (attribute == nullptr) return {};
    const auto* data = static_cast<const char*>(nla_data(attribute));
    return std::string(data, ::strnlen(data, static_cast<std::size_t>(nla_len(attribute))));
}

// Keeps an absent attribute apart from one holding 0. The read takes four bytes without looking at
// the length, so the attribute has to be listed as NLA_U32 in the policy it was parsed with.
std::optional<std::uint32_t> u32(const nlattr* attribute) {
    if (attribute == nullptr) return std::nullopt;
    return nla_get_u32(const_cast<nlattr*>(attribute));
}

// Length in bytes of one address of the family. 0 stands for a family not handled here, and the
// parsers refuse a message when they get it.
std::size_t addressLength(std::uint8_t family) {
    return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
}

// An address attribute must be absent or exactly one address of the family.
bool soundAddress(const nlattr* attribute, std::size_t length) {
    return attribute == nullptr || static_cast<std::size_t>(nla_len(attribute)) == length;
}

// The first eight counters of rtnl_link_stats64, which every kernel since 2.6.35 sends.
constexpr std::uint16_t kStatistics64Length = 8 * sizeof(std::uint64_t);

// IFLA_STATS64 whose length the policy checked; absent when not sent.
std::optional<LinkStatistics> statistics(const nlattr* attribute) {
    if (attribute == nullptr) return std::nullopt;
    // Copied: the attribute's payload need not be 8-byte aligned.
    std::uint64_t field[8];
    // Reads 64 bytes whatever the attribute's length, which is why the policy sets that as the
    // minimum. Counters that follow the first eight are ignored.
    std::memcpy(field, nla_data(attribute), sizeof field);
    return LinkStatistics{field[0], field[1], field[2], field[3], field[4], field[5], field[6], field[7]};
}

// An attribute policy for libnl, indexed by attribute type, hence N + 1 entries for the types 0 to
// N. Entries left zeroed put no demand on the attribute, so a parser has to check the length of
// such an attribute itself, as soundAddress does.
template <std::size_t N>
struct Policy {
    nla_policy entries[N + 1] = {};
    constexpr nla_policy& operator[](std::size_t i) { return entries[i]; }
};

}  // namespace

// Reads a whole link record from an RTM_NEWLINK message; an RTM_DELLINK yields nothing even though
// its layout is the same. One attribute that breaks the policy refuses the whole message rather
// than leaving a record with a gap that looks like an absent fact.
std::optional<Link> linkFromMessage(const nlmsghdr* message) {
    if (message == nullptr || message->nlmsg_type != RTM_NEWLINK) return std::nullopt;
    if (!nlmsg_valid_hdr(message, sizeof(ifinfomsg))) return std::nullopt;
    static const auto policy = [] {
        Policy<IFLA_MAX> p;
        // The fields are type, minimum length and maximum length. For NLA_STRING libnl also
        // demands a NUL as the last byte, which text() relies on.
        p[IFLA_IFNAME] = {NLA_STRING, 0, IFNAMSIZ};
        p[IFLA_MTU] = {NLA_U32, 0, 0};
        p[IFLA_MIN_MTU] = {NLA_U32, 0, 0};
        p[IFLA_MAX_MTU] = {NLA_U32, 0, 0};
        p[IFLA_MASTER] = {NLA_U32, 0, 0};
        p[IFLA_LINK] = {NLA_U32, 0, 0};
        p[IFLA_OPERSTATE] = {NLA_U8, 0, 0};
        p[IFLA_CARRIER] = {NLA_U8, 0, 0};
        p[IFLA_LINKINFO] = {NLA_NESTED, 0, 0};
        // Only a minimum, so that a kernel sending more counters than the eight read here is still
        // accepted.
        p[IFLA_STATS64] = {NLA_UNSPEC, kStatistics64Length, 0};
        return p;
    }();
    nlattr* attributes[IFLA_MAX + 1] = {};
    if (nlmsg_parse(mutableHeader(message), sizeof(ifinfomsg), attributes, IFLA_MAX,
                    const_cast<nla_policy*>(policy.entries)) < 0)
        return std::nullopt;
    const auto* header = static_cast<const ifinfomsg*>(nlmsg_data(message));
    // A link without a name can't be named anywhere; the kernel always sends one.
    if (attributes[IFLA_IFNAME] == nullptr || header->ifi_index <= 0) return std::nullopt;

    Link link;
    link.index = header->ifi_index;
    link.name = text(attributes[IFLA_IFNAME]);
    if (link.name.empty()) return std::nullopt;
    link.flags = header->ifi_flags;
    link.arpType = header->ifi_type;
    // Attributes the kernel did not send leave the field at the default of Link, so a missing
    // operational state or carrier is not mistaken for a reported one.
    if (attributes[IFLA_OPERSTATE]) link.operState = nla_get_u8(attributes[IFLA_OPERSTATE]);
    if (attributes[IFLA_CARRIER]) link.carrier = nla_get_u8(attributes[IFLA_CARRIER]) != 0;
    if (auto master = u32(attributes[IFLA_MASTER])) link.master = static_cast<std::int32_t>(*master);
    if (auto lower = u32(attributes[IFLA_LINK])) link.link = static_cast<std::int32_t>(*lower);
    // A missing MTU becomes 0, while the minimum and maximum stay absent when not sent, since 0
    // can be a reported limit.
    link.mtu = u32(attributes[IFLA_MTU]).value_or(0);
    link.minMtu = u32(attributes[IFLA_MIN_MTU]);
    link.maxMtu = u32(attributes[IFLA_MAX_MTU]);
    link.address = bytes(attributes[IFLA_ADDRESS]);
    link.permanentAddress = bytes(attributes[IFLA_PERM_ADDRESS]);
    link.statistics = statistics(attributes[IFLA_STATS64]);
    // The kind is nested one level down and names the driver type of a virtual link, such as veth
    // or bridge. A link without this attribute keeps its default kind, but a nest that can't be
    // parsed refuses the link.
    if (attributes[IFLA_LINKINFO]) {
        static const auto infoPolicy = [] {
            Policy<IFLA_INFO_MAX> p;
            p[IFLA_INFO_KIND] = {NLA_STRING, 0, 0};
            return p;
        }();
        nlattr* info[IFLA_INFO_MAX + 1] = {};
        if (nla_parse_nested(info, IFLA_INFO_MAX, attributes[IFLA_LINKINFO],
                             const_cast<nla_policy*>(infoPolicy.entries)) < 0)
            return std::nullopt;
        link.kind = text(info[IFLA_INFO_KIND]);
    }
    return link;
}

// The short form of linkFromMessage for counters: it fills index, name, flags, hardware type and
// statistics, and leaves the other fields at their defaults. Such a record must not stand in for a
// full one in a snapshot.
std::optional<Link> linkStatisticsFromMessage(const nlmsghdr* message) {
    if (message == nullptr || message->nlmsg_type != RTM_NEWLINK) return std::nullopt;
    if (!nlmsg_valid_hdr(message, sizeof(ifinfomsg))) return std::nullopt;
    const auto* header = static_cast<const ifinfomsg*>(nlmsg_data(message));
    // Walked with the kernel's inline attribute macros, not libnl's parser: this runs for every
    // link on every counters call, and only two attributes are wanted. The checks are the
    // parser's for those two (a name of 1 to IFNAMSIZ bytes ending in NUL, statistics of at least
    // eight counters); a later duplicate wins, as there.
    const rtattr* name = nullptr;
    const rtattr* stats = nullptr;
    // Bytes left for attributes after both headers: a message of 132 bytes has 132 - 32 = 100. It
    // is signed because RTA_NEXT subtracts aligned lengths and may take it below zero after the
    // last attribute, which RTA_OK then sees as the end.
    int length = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(header) + NLMSG_ALIGN(sizeof(ifinfomsg)));
         RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        const auto payload = RTA_PAYLOAD(a);
        const int type = a->rta_type & NLA_TYPE_MASK;  // as the parser reads types: flag bits off
        if (type == IFLA_IFNAME) {
            // The terminator is checked at the last byte because the name is later read as a C
            // string; with a NUL there, that read ends within the payload.
            if (payload == 0 || payload > IFNAMSIZ || static_cast<const char*>(RTA_DATA(a))[payload - 1] != '\0')
                return std::nullopt;
            name = a;
        } else if (type == IFLA_STATS64) {
            // A short statistics attribute refuses the link instead of counting as not sent, as
            // the policy in linkFromMessage does.
            if (payload < kStatistics64Length) return std::nullopt;
            stats = a;
        }
    }
    if (name == nullptr || header->ifi_index <= 0) return std::nullopt;
    Link link;
    link.index = header->ifi_index;
    link.name.assign(static_cast<const char*>(RTA_DATA(name)));
    if (link.name.empty()) return std::nullopt;
    link.flags = header->ifi_flags;
    link.arpType = header->ifi_type;
    if (stats != nullptr) {
        std::uint64_t field[8];  // copied: the payload need not be 8-byte aligned
        std::memcpy(field, RTA_DATA(stats), sizeof field);
        link.statistics = LinkStatistics{field[0], field[1], field[2], field[3], field[4], field[5], field[6], field[7]};
    }
    return link;
}

// Reads one IPv4 or IPv6 address from an RTM_NEWADDR message. Other families, an index of 0, a
// prefix longer than the address, or an address attribute of the wrong length refuse it.
std::optional<Address> addressFromMessage(const nlmsghdr* message) {
    if (message == nullptr || message->nlmsg_type != RTM_NEWADDR) return std::nullopt;
    if (!nlmsg_valid_hdr(message, sizeof(ifaddrmsg))) return std::nullopt;
    static const auto policy = [] {
        Policy<IFA_MAX> p;
        p[IFA_LABEL] = {NLA_STRING, 0, IFNAMSIZ};
        // The minimum length is what lets the lifetimes be copied out as a whole struct further
        // down.
        p[IFA_CACHEINFO] = {NLA_UNSPEC, sizeof(ifa_cacheinfo), 0};
        p[IFA_FLAGS] = {NLA_U32, 0, 0};
        p[IFA_PROTO] = {NLA_U8, 0, 0};
        return p;
    }();
    nlattr* attributes[IFA_MAX + 1] = {};
    if (nlmsg_parse(mutableHeader(message), sizeof(ifaddrmsg), attributes, IFA_MAX,
                    const_cast<nla_policy*>(policy.entries)) < 0)
        return std::nullopt;
    const auto* header = static_cast<const ifaddrmsg*>(nlmsg_data(message));
    const std::size_t length = addressLength(header->ifa_family);
    // The prefix is counted in bits and the length in bytes, so the limit is 4 * 8 = 32 for IPv4
    // and 16 * 8 = 128 for IPv6.
    if (length == 0 || header->ifa_index == 0 || header->ifa_prefixlen > length * 8) return std::nullopt;
    if (!soundAddress(attributes[IFA_LOCAL], length) || !soundAddress(attributes[IFA_ADDRESS], length) ||
        !soundAddress(attributes[IFA_BROADCAST], length))
        return std::nullopt;

    Address address;
    address.family = header->ifa_family;
    address.index = static_cast<std::int32_t>(header->ifa_index);
    address.prefixLength = header->ifa_prefixlen;
    address.scope = header->ifa_scope;
    // IPv4 puts the interface's own address in IFA_LOCAL and the peer of a point-to-point link
    // in IFA_ADDRESS; IPv6 sends IFA_ADDRESS alone unless a peer is configured.
    const nlattr* local = attributes[IFA_LOCAL] ? attributes[IFA_LOCAL] : attributes[IFA_ADDRESS];
    if (local == nullptr) return std::nullopt;
    address.address = bytes(local);
    if (attributes[IFA_LOCAL] && attributes[IFA_ADDRESS]) {
        std::string peer = bytes(attributes[IFA_ADDRESS]);
        if (peer != address.address) address.peer = std::move(peer);
    }
    address.broadcast = bytes(attributes[IFA_BROADCAST]);
    // ifa_flags holds only the low 8 bits; IFA_FLAGS carries all of them (IFA_F_MANAGETEMPADDR, ...).
    address.flags = attributes[IFA_FLAGS] ? nla_get_u32(attributes[IFA_FLAGS]) : header->ifa_flags;
    address.label = text(attributes[IFA_LABEL]);
    // Copied out because netlink attributes are aligned to four bytes only and the struct is read
    // as a whole. Without this attribute both lifetimes keep the defaults of Address.
    if (attributes[IFA_CACHEINFO]) {
        ifa_cacheinfo info;
        std::memcpy(&info, nla_data(attributes[IFA_CACHEINFO]), sizeof info);
        address.validLifetime = info.ifa_valid;
        address.preferredLifetime = info.ifa_prefered;
    }
    if (attributes[IFA_PROTO]) address.protocol = nla_get_u8(attributes[IFA_PROTO]);
    return address;
}

namespace {

// A gateway from RTA_GATEWAY (the route's family) or RTA_VIA (an IPv4 route over an IPv6 hop).
bool gatewayOf(nlattr* const* attributes, int gatewayType, int viaType, std::size_t length, std::string& out) {
    // Returns false only for a malformed attribute. With neither attribute present it returns true
    // and leaves out as it was, which callers read as a hop without a gateway. RTA_GATEWAY wins if
    // both are there.
    if (const nlattr* gateway = attributes[gatewayType]) {
        if (static_cast<std::size_t>(nla_len(gateway)) != length) return false;
        out = bytes(gateway);
    } else if (const nlattr* via = attributes[viaType]) {
        if (nla_len(via) < static_cast<int>(sizeof(rtvia))) return false;
        const auto* v = static_cast<const rtvia*>(nla_data(via));
        const std::size_t viaLength = addressLength(static_cast<std::uint8_t>(v->rtvia_family));
        // The family inside the attribute decides the length, and the payload must match it
        // exactly: an IPv6 hop takes the 2-byte header plus 16, so 18 bytes. A caller can tell the
        // hop's family from the length of out, 16 here against 4 for a plain IPv4 gateway.
        if (viaLength == 0 || static_cast<std::size_t>(nla_len(via)) != sizeof(rtvia) + viaLength) return false;
        out.assign(reinterpret_cast<const char*>(v->rtvia_addr), viaLength);
    }
    return true;
}

}  // namespace

// Reads one IPv4 or IPv6 route from an RTM_NEWROUTE message, with its next hops in one list
// whether the kernel sent a single hop or a multipath list. To read a removal, noteNotified passes
// a copy with the type changed.
std::optional<Route> routeFromMessage(const nlmsghdr* message) {
    if (message == nullptr || message->nlmsg_type != RTM_NEWROUTE) return std::nullopt;
    if (!nlmsg_valid_hdr(message, sizeof(rtmsg))) return std::nullopt;
    static const auto policy = [] {
        Policy<RTA_MAX> p;
        p[RTA_TABLE] = {NLA_U32, 0, 0};
        p[RTA_OIF] = {NLA_U32, 0, 0};
        p[RTA_PRIORITY] = {NLA_U32, 0, 0};
        return p;
    }();
    nlattr* attributes[RTA_MAX + 1] = {};
    if (nlmsg_parse(mutableHeader(message), sizeof(rtmsg), attributes, RTA_MAX,
                    const_cast<nla_policy*>(policy.entries)) < 0)
        return std::nullopt;
    const auto* header = static_cast<const rtmsg*>(nlmsg_data(message));
    const std::size_t length = addressLength(header->rtm_family);
    if (length == 0 || header->rtm_dst_len > length * 8) return std::nullopt;
    if (!soundAddress(attributes[RTA_DST], length)) return std::nullopt;
    // A default route has prefix length 0 and may come without a destination. With a longer prefix
    // the destination is required, or the route would be taken for one it is not.
    if (header->rtm_dst_len > 0 && attributes[RTA_DST] == nullptr) return std::nullopt;

    Route route;
    route.family = header->rtm_family;
    // The header's table field has 8 bits, so a table such as 1000 fits only in the attribute. The
    // header serves as the fallback when the attribute is missing.
    route.table = u32(attributes[RTA_TABLE]).value_or(header->rtm_table);
    route.type = header->rtm_type;
    route.protocol = header->rtm_protocol;
    route.scope = header->rtm_scope;
    route.destination = bytes(attributes[RTA_DST]);
    route.destinationLength = header->rtm_dst_len;
    // Kept absent when not sent; routeKey treats a missing metric and a metric of 0 as different.
    route.priority = u32(attributes[RTA_PRIORITY]);

    if (const nlattr* multipath = attributes[RTA_MULTIPATH]) {
        // A list of rtnexthop headers, each followed by its own attributes within rtnh_len.
        const auto* cursor = static_cast<const char*>(nla_data(multipath));
        auto remaining = static_cast<std::size_t>(nla_len(multipath));
        while (remaining >= sizeof(rtnexthop)) {
            rtnexthop hop;
            std::memcpy(&hop, cursor, sizeof hop);
            // A length below the 8-byte header, 0 included, would keep the cursor from passing
            // this hop, and one beyond the remaining bytes would read past the attribute. Either
            // refuses the whole route.
            if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > remaining) return std::nullopt;
            nlattr* hopAttributes[RTA_MAX + 1] = {};
            // For an IPv4 hop with a gateway, rtnh_len is 16: the 8-byte header, then a 4-byte
            // attribute header and a 4-byte address, so 16 - 8 = 8 bytes of attributes. A hop with
            // only an interface gives 0 and skips the parse.
            const int attributesLength = static_cast<int>(hop.rtnh_len - RTNH_ALIGN(sizeof(rtnexthop)));
            if (attributesLength > 0 &&
                nla_parse(hopAttributes, RTA_MAX,
                          reinterpret_cast<nlattr*>(const_cast<char*>(cursor) + RTNH_ALIGN(sizeof(rtnexthop))),
                          attributesLength, nullptr) < 0)
                return std::nullopt;
            NextHop next;
            next.outputIndex = hop.rtnh_ifindex;
            // The hop's attributes were parsed without a policy, so the length checks in gatewayOf
            // are the ones that count here.
            if (!gatewayOf(hopAttributes, RTA_GATEWAY, RTA_VIA, length, next.gateway)) return std::nullopt;
            route.nextHops.push_back(std::move(next));
            const std::size_t step = RTNH_ALIGN(hop.rtnh_len);
            // The last hop may come without its padding, so the aligned step can exceed what
            // remains. Leaving the loop here keeps the unsigned subtraction below from wrapping to
            // a huge count.
            if (step >= remaining) break;
            cursor += step;
            remaining -= step;
        }
    } else {
        NextHop next;
        if (auto oif = u32(attributes[RTA_OIF])) next.outputIndex = static_cast<std::int32_t>(*oif);
        if (!gatewayOf(attributes, RTA_GATEWAY, RTA_VIA, length, next.gateway)) return std::nullopt;
        // A route with neither an interface nor a gateway, as a blackhole route can be, gets an
        // empty hop list rather than one blank hop.
        if (next.outputIndex != 0 || !next.gateway.empty()) route.nextHops.push_back(std::move(next));
    }
    return route;
}

namespace {

// Shared front of the nl80211 parsers. The types below NLMSG_MIN_TYPE are netlink's own control
// messages, such as errors and the end of a dump. The family id is assigned at run time and is not
// compared, so only messages from an nl80211 exchange belong here. The attribute array needs
// NL80211_ATTR_MAX + 1 slots.
bool parseGeneric(const nlmsghdr* message, std::uint8_t command, nlattr** attributes, nla_policy* policy) {
    if (message == nullptr || message->nlmsg_type < NLMSG_MIN_TYPE) return false;
    if (!nlmsg_valid_hdr(message, GENL_HDRLEN)) return false;
    const auto* header = static_cast<const genlmsghdr*>(nlmsg_data(message));
    if (header->cmd != command) return false;
    return genlmsg_parse(mutableHeader(message), 0, attributes, NL80211_ATTR_MAX, policy) >= 0;
}

}  // namespace

// Reads one interface from an NL80211_CMD_NEW_INTERFACE message. Only the interface index is
// required; the type, the radio number and the SSID stay absent when the kernel sends none.
std::optional<Wireless> wirelessFromMessage(const nlmsghdr* message) {
    static const auto policy = [] {
        Policy<NL80211_ATTR_MAX> p;
        p[NL80211_ATTR_IFINDEX] = {NLA_U32, 0, 0};
        p[NL80211_ATTR_IFNAME] = {NLA_STRING, 0, IFNAMSIZ};
        p[NL80211_ATTR_IFTYPE] = {NLA_U32, 0, 0};
        p[NL80211_ATTR_WIPHY] = {NLA_U32, 0, 0};
        p[NL80211_ATTR_SSID] = {NLA_UNSPEC, 0, 32};  // IEEE 802.11: at most 32 octets
        return p;
    }();
    nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
    if (!parseGeneric(message, NL80211_CMD_NEW_INTERFACE, attributes, const_cast<nla_policy*>(policy.entries)))
        return std::nullopt;
    auto index = u32(attributes[NL80211_ATTR_IFINDEX]);
    if (!index || *index == 0) return std::nullopt;
    Wireless wireless;
    wireless.index = static_cast<std::int32_t>(*index);
    wireless.name = text(attributes[NL80211_ATTR_IFNAME]);
    wireless.iftype = u32(attributes[NL80211_ATTR_IFTYPE]);
    wireless.wiphy = u32(attributes[NL80211_ATTR_WIPHY]);
    // An SSID is a run of octets that may contain NULs, so it is taken with bytes() rather than
    // text(). The test keeps an SSID that was not sent apart from one sent empty.
    if (attributes[NL80211_ATTR_SSID]) wireless.ssid = bytes(attributes[NL80211_ATTR_SSID]);
    return wireless;
}

// The kernel answers this request under the request's own command, so the command checked is the
// GET one. An answer without the state gives nothing, which is different from false, power saving
// off.
std::optional<bool> powerSaveFromMessage(const nlmsghdr* message) {
    static const auto policy = [] {
        Policy<NL80211_ATTR_MAX> p;
        p[NL80211_ATTR_PS_STATE] = {NLA_U32, 0, 0};
        return p;
    }();
    nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
    if (!parseGeneric(message, NL80211_CMD_GET_POWER_SAVE, attributes, const_cast<nla_policy*>(policy.entries)))
        return std::nullopt;
    auto state = u32(attributes[NL80211_ATTR_PS_STATE]);
    if (!state) return std::nullopt;
    return *state == NL80211_PS_ENABLED;
}

std::optional<std::uint32_t> txBitrateFromMessage(const nlmsghdr* message) {
    static const auto policy = [] {
        Policy<NL80211_ATTR_MAX> p;
        p[NL80211_ATTR_STA_INFO] = {NLA_NESTED, 0, 0};
        return p;
    }();
    static const auto stationPolicy = [] {
        Policy<NL80211_STA_INFO_MAX> p;
        p[NL80211_STA_INFO_TX_BITRATE] = {NLA_NESTED, 0, 0};
        return p;
    }();
    static const auto ratePolicy = [] {
        Policy<NL80211_RATE_INFO_MAX> p;
        p[NL80211_RATE_INFO_BITRATE] = {NLA_U16, 0, 0};
        p[NL80211_RATE_INFO_BITRATE32] = {NLA_U32, 0, 0};
        return p;
    }();
    nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
    if (!parseGeneric(message, NL80211_CMD_NEW_STATION, attributes, const_cast<nla_policy*>(policy.entries)) ||
        attributes[NL80211_ATTR_STA_INFO] == nullptr)
        return std::nullopt;
    nlattr* station[NL80211_STA_INFO_MAX + 1] = {};
    if (nla_parse_nested(station, NL80211_STA_INFO_MAX, attributes[NL80211_ATTR_STA_INFO],
                         const_cast<nla_policy*>(stationPolicy.entries)) < 0 ||
        station[NL80211_STA_INFO_TX_BITRATE] == nullptr)
        return std::nullopt;
    nlattr* rate[NL80211_RATE_INFO_MAX + 1] = {};
    if (nla_parse_nested(rate, NL80211_RATE_INFO_MAX, station[NL80211_STA_INFO_TX_BITRATE],
                         const_cast<nla_policy*>(ratePolicy.entries)) < 0)
        return std::nullopt;
    // The kernel leaves out a rate it can't tell (0), and the 16-bit one when it overflows.
    std::optional<std::uint32_t> bitrate = u32(rate[NL80211_RATE_INFO_BITRATE32]);
    // The 32-bit value comes first because 16 bits end at 65535, which is 6553.5 Mbit/s; the
    // narrow one is used only when the wide one was not sent.
    if (!bitrate && rate[NL80211_RATE_INFO_BITRATE]) bitrate = nla_get_u16(rate[NL80211_RATE_INFO_BITRATE]);
    if (bitrate && *bitrate == 0) return std::nullopt;
    return bitrate;
}

// Takes one datagram of the answer and returns the state after it; while that is reading, the
// caller has to feed the next one. An end state is final and later datagrams are ignored. Records
// are added to into_ as they come, so a dump that ends failed or interrupted leaves there what was
// read before.
DumpReader::State DumpReader::feed(const void* datagram, std::size_t length) {
    if (state_ != State::reading) return state_;
    int remaining = static_cast<int>(length);
    for (auto* message = static_cast<nlmsghdr*>(const_cast<void*>(datagram)); nlmsg_ok(message, remaining);
         message = nlmsg_next(message, &remaining)) {
        // Answers to an earlier request may still sit in the socket; their sequence number differs
        // and they must neither add records nor end this dump.
        if (message->nlmsg_seq != sequence_) continue;
        // Noted before the end is handled, because the kernel may set the flag on any message of
        // the dump, the closing one included. It changes the outcome only at NLMSG_DONE, so the
        // reader still consumes the whole answer.
        if (message->nlmsg_flags & NLM_F_DUMP_INTR) interrupted_ = true;
        if (message->nlmsg_type == NLMSG_DONE) {
            // A dump that failed on the way (a filtered one whose link is gone: ENODEV) ends with
            // the negative error in NLMSG_DONE.
            std::int32_t status = 0;
            // When the closing message carries no status, it stays 0 and the dump counts as
            // complete.
            if (message->nlmsg_len >= NLMSG_LENGTH(sizeof status)) std::memcpy(&status, nlmsg_data(message), sizeof status);
            if (status < 0) {
                error_ = -status;
                return state_ = State::failed;
            }
            return state_ = interrupted_ ? State::interrupted : State::done;
        }
        if (message->nlmsg_type == NLMSG_ERROR) {
            const auto* answer = static_cast<const nlmsgerr*>(nlmsg_data(message));
            // error_ holds a positive errno. An error message too short to hold a code, or one
            // whose code is not negative, such as a plain acknowledgement, is reported as EIO
            // because no dump came.
            error_ = nlmsg_valid_hdr(message, sizeof(nlmsgerr)) && answer->error < 0 ? -answer->error : EIO;
            return state_ = State::failed;
        }
        // type_ is the request's type, while the answers carry the matching RTM_NEW type, which
        // the parsers check. A message they refuse is left out and the dump goes on.
        switch (type_) {
            case RTM_GETLINK:
                if (auto link = statisticsOnly_ ? linkStatisticsFromMessage(message) : linkFromMessage(message))
                    into_.links.push_back(std::move(*link));
                break;
            case RTM_GETADDR:
                if (auto address = addressFromMessage(message)) into_.addresses.push_back(std::move(*address));
                break;
            case RTM_GETROUTE:
                if (auto route = routeFromMessage(message)) into_.routes.push_back(std::move(*route));
                break;
            default: break;
        }
    }
    return state_;
}

bool Changes::namesAddressesOf(std::int32_t index) const {
    return std::find(addressLinks.begin(), addressLinks.end(), index) != addressLinks.end();
}

// Adds what another reading noticed to this one. A flag once set stays set, and link indexes are
// appended without removing duplicates, so a link that changed twice is listed twice. other must
// be a different object, because a vector can't insert a range of its own elements.
void Changes::merge(const Changes& other) {
    any = any || other.any;
    overrun = overrun || other.overrun;
    routes = routes || other.routes;
    linkRemoved = linkRemoved || other.linkRemoved;
    links.insert(links.end(), other.links.begin(), other.links.end());
    addressLinks.insert(addressLinks.end(), other.addressLinks.begin(), other.addressLinks.end());
}

// Notes which links a notification concerns without reading its attributes. length is the
// datagram's full size and received the part that reached the buffer, so a small buffer will do as
// long as the fixed header of the message fits into it.
void noteNotification(const void* datagram, std::size_t length, std::size_t received, Changes& changes) {
    changes.any = true;
    const auto* message = static_cast<const nlmsghdr*>(datagram);
    // A header that can't be read could be anything: a lost notification, as an overrun is.
    if (received < sizeof(nlmsghdr) || message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > length) {
        changes.overrun = true;
        return;
    }
    // Both values are at least the 16-byte header by now, so the subtraction can't wrap. With 64
    // bytes received of a 1400-byte link message, the payload is 64 - 16 = 48, enough for the
    // 16-byte ifinfomsg.
    const std::size_t payload = std::min<std::size_t>(received, message->nlmsg_len) - NLMSG_HDRLEN;
    switch (message->nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR:
            if (payload < sizeof(ifaddrmsg)) {
                changes.overrun = true;
                break;
            }
            changes.addressLinks.push_back(
                static_cast<std::int32_t>(static_cast<const ifaddrmsg*>(NLMSG_DATA(message))->ifa_index));
            break;
        case RTM_NEWLINK:
        case RTM_DELLINK:
            if (payload < sizeof(ifinfomsg)) {
                changes.overrun = true;
                break;
            }
            if (message->nlmsg_type == RTM_DELLINK) changes.linkRemoved = true;
            changes.links.push_back(static_cast<const ifinfomsg*>(NLMSG_DATA(message))->ifi_index);
            break;
        default: changes.routes = true; break;  // routes, rules, and whatever else the groups carry
    }
}

// Tells whether a route's prefix contains the outside address of its family, the one lookups are
// made for. In doubt it answers true, which only costs a fresh dump, while a wrong false would let
// a route that matters be applied without one.
bool coversOutside(const Route& route) {
    const std::uint8_t* outside = route.family == AF_INET ? kOutsideV4 : kOutsideV6;
    const std::size_t bits = route.destinationLength;
    if (bits == 0) return true;
    // Also guarantees the byte read for a partial prefix: a /20 needs 20 bits, so at least 3 bytes
    // pass here and index 2 exists.
    if (route.destination.size() * 8 < bits) return true;  // unsound: counted as covering
    const auto* destination = reinterpret_cast<const std::uint8_t*>(route.destination.data());
    for (std::size_t i = 0; i < bits / 8; ++i)
        if (destination[i] != outside[i]) return false;
    if (bits % 8 == 0) return true;
    // Keeps the leading bits of the last, partly covered byte. For a /20, 20 % 8 = 4, so 0xFF
    // shifted left by 4 and cut to a byte is 0xF0, and the upper half of the third byte is
    // compared.
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    return (destination[bits / 8] & mask) == (outside[bits / 8] & mask);
}

namespace {

// The routes the kernel makes for an address (its local, broadcast and anycast routes, and the
// multicast ones of a link that is up) in the local table: a notification of one says the whole
// route, and one a lookup of the outside addresses can never take is applied as it is.
bool appliedAsNotified(const Route& route) {
    // A route that fails this test is not lost: noteNotified sets the routes flag for it instead
    // of recording an event.
    if (route.table != RT_TABLE_LOCAL || route.nextHops.size() > 1 || coversOutside(route)) return false;
    return route.type == RTN_LOCAL || route.type == RTN_BROADCAST || route.type == RTN_ANYCAST ||
           route.type == RTN_MULTICAST;
}

// What names a route in the table, for a replacement or a removal: family, table, type,
// destination, metric and next hops.
std::string routeKey(const Route& r) {
    // Builds the key as a byte string for use as a map key within this process, numbers in host
    // byte order. Protocol and scope are left out, so routes differing only in those share a key.
    std::string key;
    key.reserve(32 + r.destination.size());
    key += static_cast<char>(r.family);
    key.append(reinterpret_cast<const char*>(&r.table), sizeof r.table);
    key += static_cast<char>(r.type);
    key += static_cast<char>(r.destinationLength);
    // A marker for whether a metric was sent, since the value written next is 0 both for a metric
    // of 0 and for none.
    key += static_cast<char>(r.priority ? 1 : 0);
    const std::uint32_t priority = r.priority.value_or(0);
    key.append(reinterpret_cast<const char*>(&priority), sizeof priority);
    // Variable parts are preceded by their length, so the bytes of one field can't run into the
    // next and make two different routes look alike.
    key += static_cast<char>(r.destination.size());
    key += r.destination;
    for (const NextHop& h : r.nextHops) {
        key.append(reinterpret_cast<const char*>(&h.outputIndex), sizeof h.outputIndex);
        key += static_cast<char>(h.gateway.size());
        key += h.gateway;
    }
    return key;
}

}  // namespace

// Sorts one notification into what can be applied directly and what needs dumps: whole asks for
// everything afresh, routes for the route tables, and the lists hold events in order of arrival.
// Unlike noteNotification it reads attributes, so the message must have been received in full.
void noteNotified(const nlmsghdr* message, std::size_t received, Notified& notified) {
    notified.any = true;
    if (received < sizeof(nlmsghdr) || message->nlmsg_len < NLMSG_HDRLEN || received < message->nlmsg_len) {
        notified.whole = true;  // cut short: what it said is unknown
        return;
    }
    switch (message->nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR:
            if (!nlmsg_valid_hdr(message, sizeof(ifaddrmsg))) {
                notified.whole = true;
                break;
            }
            notified.addressLinks.push_back(
                static_cast<std::int32_t>(static_cast<const ifaddrmsg*>(nlmsg_data(message))->ifa_index));
            break;
        case RTM_NEWLINK:
        case RTM_DELLINK: {
            if (!nlmsg_valid_hdr(message, sizeof(ifinfomsg))) {
                notified.whole = true;
                break;
            }
            const auto* header = static_cast<const ifinfomsg*>(nlmsg_data(message));
            // A bridge's messages about its ports (AF_BRIDGE) tell no link's whole record, and
            // their RTM_DELLINK removes a port from its bridge, not the link.
            if (header->ifi_family != AF_UNSPEC) {
                notified.whole = true;
                break;
            }
            // A removal carries only the index, as nothing else of the link is needed to drop it.
            // An addition and a change look the same here; applyNotified tells them apart by
            // whether the index is already listed.
            Notified::LinkEvent event;
            event.removed = message->nlmsg_type == RTM_DELLINK;
            event.link.index = header->ifi_index;
            if (!event.removed) {
                auto link = linkFromMessage(message);
                if (!link) {
                    notified.whole = true;
                    break;
                }
                link->statistics.reset();  // as the snapshot's dumps, which skip them
                event.link = std::move(*link);
            }
            notified.links.push_back(std::move(event));
            break;
        }
        case RTM_NEWROUTE:
        case RTM_DELROUTE: {
            if (!nlmsg_valid_hdr(message, sizeof(rtmsg))) {
                notified.whole = true;
                break;
            }
            // Cached exceptions (path MTU, redirects) are no entry of the dumped table.
            if (static_cast<const rtmsg*>(nlmsg_data(message))->rtm_flags & RTM_F_CLONED) break;
            std::optional<Route> route;
            // A replacement carries the new route but does not say which one it displaced, so an
            // event keyed by the new route could leave the old one standing. Messages with either
            // flag leave route empty and end in the routes flag below.
            if ((message->nlmsg_flags & (NLM_F_REPLACE | NLM_F_APPEND)) == 0) {
                if (message->nlmsg_type == RTM_NEWROUTE) {
                    route = routeFromMessage(message);
                } else {  // read as the route it removes
                    // The message is const and the route parser takes only RTM_NEWROUTE, hence a
                    // copy with the type changed. Words of four bytes give it the alignment of a
                    // netlink header, and the size is rounded up: 61 bytes need 64 / 4 = 16 words.
                    std::vector<std::uint32_t> copy((message->nlmsg_len + 3) / 4);
                    std::memcpy(copy.data(), message, message->nlmsg_len);
                    auto* header = reinterpret_cast<nlmsghdr*>(copy.data());
                    header->nlmsg_type = RTM_NEWROUTE;
                    route = routeFromMessage(header);
                }
            }
            // The type is taken from the message and not from the copy, whose type was
            // overwritten, so a removal is still recorded as one.
            if (route && appliedAsNotified(*route))
                notified.routeEvents.push_back({message->nlmsg_type == RTM_DELROUTE, std::move(*route)});
            else
                notified.routes = true;
            break;
        }
        default: notified.routes = true; break;  // policy rules, and whatever else the groups carry
    }
}

// Applies link events, then route events, and appends each notified index to changedLinks, removed
// links and repeats included. It looks at neither the address links nor the whole and routes
// flags, which are the caller's to handle. On false the links are already changed and the routes
// partly moved out, so the snapshot must be thrown away; work on a copy.
bool applyNotified(Snapshot& snapshot, const Notified& notified, std::vector<std::int32_t>& changedLinks) {
    auto& links = snapshot.links;
    bool removed = false;
    for (const Notified::LinkEvent& event : notified.links) {
        const std::int32_t index = event.link.index;
        // The search relies on links sorted by index, and inserting at the position it finds keeps
        // them sorted for the next event.
        auto at = std::lower_bound(links.begin(), links.end(), index,
                                   [](const Link& link, std::int32_t i) { return link.index < i; });
        const bool listed = at != links.end() && at->index == index;
        if (event.removed) {
            // A removal for a link that is not listed is no error: the link may have come and gone
            // since the snapshot.
            if (listed) links.erase(at);
            snapshot.sysfs.erase(index);
            removed = true;
        } else if (listed) {
            *at = event.link;
        } else {
            links.insert(at, event.link);
        }
        changedLinks.push_back(index);
    }
    if (removed) makeConsistent(snapshot);  // the addresses and routes of links gone go with them

    if (notified.routeEvents.empty()) return true;
    // The events' net effect on each route first, then one pass over the table: under fast
    // churn hundreds of notifications come between two refreshes, and a table holds a local
    // route for every address.
    struct Effect {
        // Whether the first event for this route was a removal, which implies the table held it
        // before. Added then removed leaves this false with no route, so nothing is done; removed
        // then added leaves it true, so the table must hold the route or the function gives up.
        bool firstRemoves = false;
        std::optional<Route> route;  // what stands after the events; none when removed
        bool matched = false;
    };
    std::unordered_map<std::string, Effect> effects;
    // Points at the keys inside the map. That holds because an unordered_map does not move its
    // elements when it grows, and nothing is erased from it here.
    std::vector<const std::string*> order;  // of first arrival, for the routes added
    // A cheap filter for the pass over the table: a key is built only for local-table routes whose
    // destination some event mentions, not for every route.
    std::unordered_set<std::string> destinations;
    for (const Notified::RouteEvent& event : notified.routeEvents) {
        auto [it, fresh] = effects.try_emplace(routeKey(event.route));
        if (fresh) {
            it->second.firstRemoves = event.removed;
            order.push_back(&it->first);
        }
        if (event.removed) it->second.route.reset();
        else it->second.route = event.route;
        destinations.insert(event.route.destination);
    }
    std::vector<Route> routes;
    routes.reserve(snapshot.routes.size() + effects.size());
    for (Route& r : snapshot.routes) {
        if (r.table == RT_TABLE_LOCAL && destinations.contains(r.destination)) {
            auto it = effects.find(routeKey(r));
            // Each effect is used on one table entry, the first with its key. A route that still
            // stands takes the place of the old entry, so an addition of a route already held
            // makes no duplicate; one that was removed is simply not carried over.
            if (it != effects.end() && !it->second.matched) {
                it->second.matched = true;
                if (it->second.route) routes.push_back(*it->second.route);
                continue;
            }
        }
        routes.push_back(std::move(r));
    }
    // What the table did not hold is appended in order of arrival, since the map's own order is
    // arbitrary.
    for (const std::string* key : order) {
        const Effect& effect = effects.at(*key);
        if (effect.matched) continue;
        if (effect.firstRemoves) return false;  // a removal of a route the table does not hold
        if (effect.route) routes.push_back(*effect.route);
    }
    snapshot.routes = std::move(routes);
    return true;
}

// Builds a snapshot from netlink messages laid end to end. Messages that no parser accepts, such
// as the end of a dump, are passed over. The result is null when the bytes do not divide into
// whole messages or when they hold no link.
std::shared_ptr<const Snapshot> snapshotFromMessages(std::string_view bytes) {
    // Copied into words: a recording read from a file need not be aligned as a socket buffer is.
    std::vector<std::uint32_t> buffer((bytes.size() + 3) / 4);
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    auto snapshot = std::make_shared<Snapshot>();
    auto* message = reinterpret_cast<nlmsghdr*>(buffer.data());
    int remaining = static_cast<int>(bytes.size());
    for (; nlmsg_ok(message, remaining); message = nlmsg_next(message, &remaining)) {
        // Each parser accepts a single message type, so at most one of the three gives a record
        // and their order does not affect the result.
        if (auto link = linkFromMessage(message)) snapshot->links.push_back(std::move(*link));
        else if (auto address = addressFromMessage(message)) snapshot->addresses.push_back(std::move(*address));
        else if (auto route = routeFromMessage(message)) {
            // A dump's answers come with NLM_F_MULTI; a single one answers a route lookup.
            if (message->nlmsg_flags & NLM_F_MULTI) snapshot->routes.push_back(std::move(*route));
            else if (route->family == AF_INET) snapshot->lookedUpDefaultV4 = std::move(*route);
            else snapshot->lookedUpDefaultV6 = std::move(*route);
        }
    }
    // Bytes left over mean a message that was cut short. The count may also end below zero and is
    // then accepted: a last message of 61 bytes without padding is stepped over as 64, leaving -3.
    if (remaining > 0 || snapshot->links.empty()) return nullptr;
    makeConsistent(*snapshot);
    return snapshot;
}

}  // namespace kz::platform::linux_backend::net
