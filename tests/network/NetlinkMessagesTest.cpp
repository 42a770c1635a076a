// Single rtnetlink and nl80211 messages into records: sound messages whole, unsound ones not at all.
#include <gtest/gtest.h>

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>
#include <memory>
#include <string>

#include "platform/linux/network/NetlinkMessages.h"

namespace net = kz::platform::linux_backend::net;

namespace {

// nl_msg is reference counted by libnl, and the deleter gives back the one reference the
// allocation made. Headers got through nlmsg_hdr point into the message's buffer, so the owning
// Message has to outlive any use of them; the tests keep it in a named variable or a case array
// for that reason.
struct MessageDeleter {
    void operator()(nl_msg* message) const { nlmsg_free(message); }
};
using Message = std::unique_ptr<nl_msg, MessageDeleter>;

// Lays a message out as a kernel reply is: the netlink header, the fixed family header padded to
// four bytes, then the attributes. The callback must run after the append, since a parser looks
// for attributes behind the family header. Header may be any plain type: ifinfomsg gives a whole
// link header, a std::uint16_t a payload too short for one, an int the status that a dump's end
// carries.
template <typename Header>
Message build(int type, const Header& header, const std::function<void(nl_msg*)>& attributes = {}) {
    // Allocated with flags 0; datagram() or the test itself writes flags and sequence numbers into
    // the header later where they matter.
    Message message(nlmsg_alloc_simple(type, 0));
    nlmsg_append(message.get(), const_cast<Header*>(&header), sizeof header, NLMSG_ALIGNTO);
    if (attributes) attributes(message.get());
    return message;
}

std::string v4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return std::string(reinterpret_cast<const char*>(&a), 4);
}
std::string v6(const char* text) {
    in6_addr a{};
    inet_pton(AF_INET6, text, &a);
    return std::string(reinterpret_cast<const char*>(&a), 16);
}
// The attribute's length is the string's size and no terminator is added, so the caller decides
// exactly how many bytes a parser sees. Names that need their closing NUL go through
// nla_put_string instead.
void put(nl_msg* m, int type, const std::string& bytes) { nla_put(m, type, static_cast<int>(bytes.size()), bytes.data()); }

// An Ethernet link that is up and has a lower layer, unless the caller passes other flags. The
// struct is zeroed first, so the fields not set here, such as the change mask, stay 0.
ifinfomsg linkHeader(int index, unsigned flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP) {
    ifinfomsg h{};
    h.ifi_family = AF_UNSPEC;
    h.ifi_type = ARPHRD_ETHER;
    h.ifi_index = index;
    h.ifi_flags = flags;
    return h;
}

// The length is spelled out because the second byte is zero: built from the bare literal the
// string would stop after one byte, and the permanent address below, which starts with a zero,
// would be empty.
const std::string kMac("\x02\x00\x5e\x10\x00\x01", 6);
const std::string kPermanentMac("\x00\x1b\x21\x3a\x4b\x5c", 6);

}  // namespace

// Each attribute has a value different from its neighbours', so a converter that mixes two of them
// up fails here: master 3 against link 2, or the three MTU values 1496, 68 and 9212.
TEST(NetlinkLinkMessage, CarriesEveryFactOfAVlanOnABridge) {
    auto message = build(RTM_NEWLINK, linkHeader(7), [](nl_msg* m) {
        nla_put_string(m, IFLA_IFNAME, "eth0.10");
        nla_put_u32(m, IFLA_MTU, 1496);
        nla_put_u32(m, IFLA_MIN_MTU, 68);
        nla_put_u32(m, IFLA_MAX_MTU, 9212);
        nla_put_u32(m, IFLA_MASTER, 3);
        nla_put_u32(m, IFLA_LINK, 2);
        nla_put_u8(m, IFLA_OPERSTATE, IF_OPER_UP);
        nla_put_u8(m, IFLA_CARRIER, 1);
        put(m, IFLA_ADDRESS, kMac);
        put(m, IFLA_PERM_ADDRESS, kPermanentMac);
        // nla_nest_start writes a header whose length is filled in by nla_nest_end. What is put
        // between the two belongs to the nest, so the kind has to be written before the nest is
        // closed.
        nlattr* info = nla_nest_start(m, IFLA_LINKINFO);
        nla_put_string(m, IFLA_INFO_KIND, "vlan");
        nla_nest_end(m, info);
    });
    const auto link = net::linkFromMessage(nlmsg_hdr(message.get()));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->index, 7);
    EXPECT_EQ(link->name, "eth0.10");
    EXPECT_EQ(link->flags, static_cast<unsigned>(IFF_UP | IFF_RUNNING | IFF_LOWER_UP));
    EXPECT_EQ(link->arpType, ARPHRD_ETHER);
    EXPECT_EQ(link->operState, IF_OPER_UP);
    // The carrier is optional, so this holds only if the attribute was present and nonzero. The
    // next test has a message without it, where the answer must be absent and not false.
    EXPECT_EQ(link->carrier, true);
    EXPECT_EQ(link->kind, "vlan");
    EXPECT_EQ(link->master, 3);
    EXPECT_EQ(link->link, 2);
    EXPECT_EQ(link->mtu, 1496u);
    EXPECT_EQ(link->minMtu, 68u);
    EXPECT_EQ(link->maxMtu, 9212u);
    // The current and the permanent hardware address differ on purpose: the first comes from
    // IFLA_ADDRESS, the second from IFLA_PERM_ADDRESS, and neither may stand in for the other.
    EXPECT_EQ(link->address, kMac);
    EXPECT_EQ(link->permanentAddress, kPermanentMac);
}

TEST(NetlinkLinkMessage, KeepsNamesAsBytesAndLeavesOutWhatTheKernelDidNotSay) {
    // The name holds bytes that aren't valid UTF-8 and a space, and must come back unchanged. The
    // header's flags are 0, and the name is the only attribute, which leaves the optional facts
    // absent.
    auto message = build(RTM_NEWLINK, linkHeader(9, 0), [](nl_msg* m) { nla_put_string(m, IFLA_IFNAME, "v\xff\xfe x"); });
    const auto link = net::linkFromMessage(nlmsg_hdr(message.get()));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->name, "v\xff\xfe x");
    EXPECT_EQ(link->carrier, std::nullopt);
    EXPECT_EQ(link->minMtu, std::nullopt);
    EXPECT_TRUE(link->kind.empty());
    EXPECT_TRUE(link->permanentAddress.empty());
}

// Each message breaks one rule, so a failure points at one check. The deletion would be a sound
// link if its type were RTM_NEWLINK, and the short header carries two bytes, padded to four, where
// ifinfomsg needs sixteen.
TEST(NetlinkLinkMessage, RefusesUnsoundMessages) {
    struct Case {
        const char* name;
        Message message;
    };
    // Two bytes where the MTU is a 32-bit value. A wrong length voids the whole link, although its
    // name is sound; the MTU isn't merely left out.
    const char shortMtu[2] = {1, 2};
    Case cases[] = {
        {"no name", build(RTM_NEWLINK, linkHeader(2), [](nl_msg* m) { nla_put_u32(m, IFLA_MTU, 1500); })},
        {"empty name", build(RTM_NEWLINK, linkHeader(2), [](nl_msg* m) { nla_put_string(m, IFLA_IFNAME, ""); })},
        {"unterminated name",
         build(RTM_NEWLINK, linkHeader(2), [](nl_msg* m) { nla_put(m, IFLA_IFNAME, 4, "eth0"); })},
        {"short MTU", build(RTM_NEWLINK, linkHeader(2),
                            [&](nl_msg* m) {
                                nla_put_string(m, IFLA_IFNAME, "eth0");
                                nla_put(m, IFLA_MTU, 2, shortMtu);
                            })},
        {"index 0", build(RTM_NEWLINK, linkHeader(0), [](nl_msg* m) { nla_put_string(m, IFLA_IFNAME, "eth0"); })},
        {"a deletion", build(RTM_DELLINK, linkHeader(2), [](nl_msg* m) { nla_put_string(m, IFLA_IFNAME, "eth0"); })},
        {"short header", build(RTM_NEWLINK, std::uint16_t{0})},
    };
    for (auto& c : cases) EXPECT_FALSE(net::linkFromMessage(nlmsg_hdr(c.message.get()))) << c.name;
}

namespace {

// ifa_flags is eight bits wide, so a larger flag is cut off by the cast: IFA_F_NOPREFIXROUTE is
// 0x200 and would become 0. Such flags have to be sent in the 32-bit IFA_FLAGS attribute. The
// prefix isn't checked here, which lets a test pass 33 for IPv4.
ifaddrmsg addressHeader(int family, int prefix, int index, unsigned flags = IFA_F_PERMANENT, int scope = RT_SCOPE_UNIVERSE) {
    ifaddrmsg h{};
    h.ifa_family = static_cast<unsigned char>(family);
    h.ifa_prefixlen = static_cast<unsigned char>(prefix);
    h.ifa_flags = static_cast<unsigned char>(flags);
    h.ifa_scope = static_cast<unsigned char>(scope);
    h.ifa_index = static_cast<unsigned>(index);
    return h;
}

// Both lifetimes are in seconds, preferred first. The other two members of the struct, the
// timestamps, stay 0.
void cacheinfo(nl_msg* m, unsigned preferred, unsigned valid) {
    ifa_cacheinfo info{};
    info.ifa_prefered = preferred;
    info.ifa_valid = valid;
    nla_put(m, IFA_CACHEINFO, sizeof info, &info);
}

}  // namespace

// The header's flags are 0 while IFA_FLAGS holds 0x200, so the expected flags can come only from
// the attribute. The two lifetimes differ, 150 and 300, to catch a swap.
TEST(NetlinkAddressMessage, ReadsAnIPv4AliasWithItsLifetimes) {
    auto message = build(RTM_NEWADDR, addressHeader(AF_INET, 24, 2, 0), [](nl_msg* m) {
        put(m, IFA_LOCAL, v4("192.168.1.20"));
        put(m, IFA_ADDRESS, v4("192.168.1.20"));
        put(m, IFA_BROADCAST, v4("192.168.1.255"));
        nla_put_string(m, IFA_LABEL, "eth0:1");
        nla_put_u32(m, IFA_FLAGS, IFA_F_NOPREFIXROUTE);
        cacheinfo(m, 150, 300);
        nla_put_u8(m, IFA_PROTO, 4);
    });
    const auto address = net::addressFromMessage(nlmsg_hdr(message.get()));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->family, AF_INET);
    EXPECT_EQ(address->index, 2);
    EXPECT_EQ(address->address, v4("192.168.1.20"));
    // IFA_LOCAL and IFA_ADDRESS are equal here, which is how an ordinary IPv4 address is sent. A
    // peer is recorded when they differ, as in the tunnel of the next test.
    EXPECT_TRUE(address->peer.empty());
    EXPECT_EQ(address->prefixLength, 24);
    EXPECT_EQ(address->broadcast, v4("192.168.1.255"));
    EXPECT_EQ(address->label, "eth0:1");
    EXPECT_EQ(address->flags, static_cast<unsigned>(IFA_F_NOPREFIXROUTE));  // IFA_FLAGS over the 8-bit field
    EXPECT_EQ(address->validLifetime, 300u);
    EXPECT_EQ(address->preferredLifetime, 150u);
    EXPECT_EQ(address->protocol, 4);
}

TEST(NetlinkAddressMessage, ReadsIPv6AndPointToPointForms) {
    auto temporary = build(RTM_NEWADDR, addressHeader(AF_INET6, 64, 3, IFA_F_TEMPORARY | IFA_F_DEPRECATED),
                           [](nl_msg* m) {
                               put(m, IFA_ADDRESS, v6("2001:db8::1234"));
                               cacheinfo(m, 0, 3600);
                           });
    const auto six = net::addressFromMessage(nlmsg_hdr(temporary.get()));
    ASSERT_TRUE(six);
    EXPECT_EQ(six->address, v6("2001:db8::1234"));
    // There is no IFA_FLAGS attribute in this message, so the flags fall back to the header's
    // eight-bit field, which is wide enough for these two.
    EXPECT_EQ(six->flags, static_cast<unsigned>(IFA_F_TEMPORARY | IFA_F_DEPRECATED));
    EXPECT_EQ(six->protocol, std::nullopt);
    EXPECT_TRUE(six->label.empty());

    auto pointToPoint = build(RTM_NEWADDR, addressHeader(AF_INET, 32, 4), [](nl_msg* m) {
        put(m, IFA_LOCAL, v4("10.8.0.2"));
        put(m, IFA_ADDRESS, v4("10.8.0.1"));
    });
    const auto tunnel = net::addressFromMessage(nlmsg_hdr(pointToPoint.get()));
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->address, v4("10.8.0.2"));
    EXPECT_EQ(tunnel->peer, v4("10.8.0.1"));
    // Without IFA_CACHEINFO the lifetime is absent. It must not read as 0, which would mean an
    // address that has already run out.
    EXPECT_EQ(tunnel->validLifetime, std::nullopt);
}

// A wrong length or range refuses the whole address, even where the attribute is a secondary one
// such as the broadcast or the lifetimes. An IPv4 prefix ends at 32, so 33 is the first length
// beyond it, and link index 0 names no link.
TEST(NetlinkAddressMessage, RefusesUnsoundMessages) {
    struct Case {
        const char* name;
        Message message;
    };
    Case cases[] = {
        {"no address", build(RTM_NEWADDR, addressHeader(AF_INET, 24, 2))},
        {"IPv6 bytes in an IPv4 message",
         build(RTM_NEWADDR, addressHeader(AF_INET, 24, 2), [](nl_msg* m) { put(m, IFA_LOCAL, v6("::1")); })},
        {"prefix beyond the family", build(RTM_NEWADDR, addressHeader(AF_INET, 33, 2),
                                           [](nl_msg* m) { put(m, IFA_LOCAL, v4("10.0.0.1")); })},
        {"unknown family", build(RTM_NEWADDR, addressHeader(AF_PACKET, 0, 2),
                                 [](nl_msg* m) { put(m, IFA_LOCAL, v4("10.0.0.1")); })},
        {"short cacheinfo", build(RTM_NEWADDR, addressHeader(AF_INET, 24, 2),
                                  [](nl_msg* m) {
                                      put(m, IFA_LOCAL, v4("10.0.0.1"));
                                      // Four bytes under IFA_CACHEINFO, where the struct of four
                                      // 32-bit fields takes sixteen.
                                      nla_put_u32(m, IFA_CACHEINFO, 5);
                                  })},
        {"short broadcast", build(RTM_NEWADDR, addressHeader(AF_INET, 24, 2),
                                  [](nl_msg* m) {
                                      put(m, IFA_LOCAL, v4("10.0.0.1"));
                                      put(m, IFA_BROADCAST, "\x0a\x00");
                                  })},
        {"no link", build(RTM_NEWADDR, addressHeader(AF_INET, 24, 0), [](nl_msg* m) { put(m, IFA_LOCAL, v4("10.0.0.1")); })},
    };
    for (auto& c : cases) EXPECT_FALSE(net::addressFromMessage(nlmsg_hdr(c.message.get()))) << c.name;
}

namespace {

// A unicast route with the remaining fields zeroed. rtm_table is eight bits wide, so it holds the
// main table and the 100 used further down; tables above 255 need RTA_TABLE, which several of the
// tests add in any case.
rtmsg routeHeader(int family, int dstLength, int protocol = RTPROT_STATIC, int table = RT_TABLE_MAIN) {
    rtmsg h{};
    h.rtm_family = static_cast<unsigned char>(family);
    h.rtm_dst_len = static_cast<unsigned char>(dstLength);
    h.rtm_table = static_cast<unsigned char>(table);
    h.rtm_protocol = static_cast<unsigned char>(protocol);
    h.rtm_type = RTN_UNICAST;
    return h;
}

// Appends one entry of an RTA_MULTIPATH list, so it must be called while that nest is open. An
// entry is an rtnexthop followed by its own attributes, and it is rtnh_len, not a nest, that says
// where it ends.
void nexthop(nl_msg* m, int index, const std::string& gateway) {
    // The length has to be known before the gateway is written, since the header goes first. For
    // an IPv6 gateway it is 8 bytes of rtnexthop plus 4 + 16 of attribute, 28 in all; without a
    // gateway it is just the 8.
    const int attributesLength = gateway.empty() ? 0 : nla_total_size(static_cast<int>(gateway.size()));
    rtnexthop hop{};
    hop.rtnh_len = static_cast<unsigned short>(sizeof hop + static_cast<std::size_t>(attributesLength));
    hop.rtnh_ifindex = index;
    nlmsg_append(m, &hop, sizeof hop, RTNH_ALIGNTO);
    if (!gateway.empty()) put(m, RTA_GATEWAY, gateway);
}

}  // namespace

// A route has its next hops in one list whichever way they were sent: a lone RTA_GATEWAY with
// RTA_OIF gives a list of one, RTA_MULTIPATH one entry for each hop in the order sent. A
// destination length of 0 makes it a default route, which needs no RTA_DST.
TEST(NetlinkRouteMessage, ReadsDefaultRoutesSingleAndMultipath) {
    auto dhcp = build(RTM_NEWROUTE, routeHeader(AF_INET, 0, RTPROT_DHCP), [](nl_msg* m) {
        nla_put_u32(m, RTA_TABLE, RT_TABLE_MAIN);
        put(m, RTA_GATEWAY, v4("192.168.1.1"));
        nla_put_u32(m, RTA_OIF, 2);
        nla_put_u32(m, RTA_PRIORITY, 100);
    });
    const auto route = net::routeFromMessage(nlmsg_hdr(dhcp.get()));
    ASSERT_TRUE(route);
    EXPECT_TRUE(route->isDefault());
    EXPECT_EQ(route->protocol, RTPROT_DHCP);
    EXPECT_EQ(route->table, static_cast<unsigned>(RT_TABLE_MAIN));
    EXPECT_EQ(route->priority, 100u);
    ASSERT_EQ(route->nextHops.size(), 1u);
    EXPECT_EQ(route->nextHops[0], (net::NextHop{v4("192.168.1.1"), 2}));

    auto multipath = build(RTM_NEWROUTE, routeHeader(AF_INET6, 0, RTPROT_RA), [](nl_msg* m) {
        nlattr* list = nla_nest_start(m, RTA_MULTIPATH);
        nexthop(m, 2, v6("fe80::1"));
        nexthop(m, 3, v6("fe80::2"));
        nla_nest_end(m, list);
    });
    const auto ra = net::routeFromMessage(nlmsg_hdr(multipath.get()));
    ASSERT_TRUE(ra);
    ASSERT_EQ(ra->nextHops.size(), 2u);
    EXPECT_EQ(ra->nextHops[0], (net::NextHop{v6("fe80::1"), 2}));
    EXPECT_EQ(ra->nextHops[1], (net::NextHop{v6("fe80::2"), 3}));

    auto connected = build(RTM_NEWROUTE, routeHeader(AF_INET, 24, RTPROT_KERNEL), [](nl_msg* m) {
        put(m, RTA_DST, v4("192.168.1.0"));
        nla_put_u32(m, RTA_OIF, 2);
    });
    const auto subnet = net::routeFromMessage(nlmsg_hdr(connected.get()));
    ASSERT_TRUE(subnet);
    EXPECT_EQ(subnet->destination, v4("192.168.1.0"));
    EXPECT_EQ(subnet->destinationLength, 24);
    // A directly connected subnet has no gateway, so its single hop has an empty gateway and the
    // output link's index.
    EXPECT_EQ(subnet->nextHops, (std::vector<net::NextHop>{{"", 2}}));
}

// A destination length of 24 needs the destination itself, and an IPv4 route can't take a 16-byte
// gateway. The IPMR family is also used for RTM_NEWROUTE messages, but those aren't IPv4 or IPv6
// routes.
TEST(NetlinkRouteMessage, RefusesUnsoundMessages) {
    struct Case {
        const char* name;
        Message message;
    };
    Case cases[] = {
        {"prefix without destination", build(RTM_NEWROUTE, routeHeader(AF_INET, 24))},
        {"gateway of the wrong family",
         build(RTM_NEWROUTE, routeHeader(AF_INET, 0), [](nl_msg* m) { put(m, RTA_GATEWAY, v6("fe80::1")); })},
        {"next hop longer than its list", build(RTM_NEWROUTE, routeHeader(AF_INET, 0),
                                                [](nl_msg* m) {
                                                    rtnexthop hop{};
                                                    // The entry claims 200 bytes inside an attribute of
                                                    // 8. A walk that trusted the claim would read past
                                                    // the message.
                                                    hop.rtnh_len = 200;
                                                    nla_put(m, RTA_MULTIPATH, sizeof hop, &hop);
                                                })},
        {"multicast routing family", build(RTM_NEWROUTE, routeHeader(RTNL_FAMILY_IPMR, 0))},
    };
    for (auto& c : cases) EXPECT_FALSE(net::routeFromMessage(nlmsg_hdr(c.message.get()))) << c.name;
}

namespace {

// The generic netlink form of build(): genlmsg_put writes the netlink header and the command
// header, with port, sequence number, private header length and flags 0, and the attributes
// follow. The callback is called without a test for empty, so a message without attributes passes
// a lambda that does nothing.
Message genl(std::uint8_t command, const std::function<void(nl_msg*)>& attributes) {
    Message message(nlmsg_alloc());
    genlmsg_put(message.get(), 0, 0, 0x1c, 0, 0, command, 1);
    attributes(message.get());
    return message;
}

}  // namespace

TEST(Nl80211Message, ReadsAnAssociatedStationAndItsPowerSave) {
    auto station = genl(NL80211_CMD_NEW_INTERFACE, [](nl_msg* m) {
        nla_put_u32(m, NL80211_ATTR_IFINDEX, 3);
        nla_put_string(m, NL80211_ATTR_IFNAME, "wlan0");
        nla_put_u32(m, NL80211_ATTR_IFTYPE, NL80211_IFTYPE_STATION);
        nla_put_u32(m, NL80211_ATTR_WIPHY, 0);
        // The SSID is a counted run of bytes with no terminator, seven here, and the \xff makes it
        // invalid UTF-8. It has to arrive byte for byte.
        nla_put(m, NL80211_ATTR_SSID, 7, "Caf\xc3\xa9\xff!");
    });
    const auto wireless = net::wirelessFromMessage(nlmsg_hdr(station.get()));
    ASSERT_TRUE(wireless);
    EXPECT_EQ(wireless->index, 3);
    EXPECT_EQ(wireless->name, "wlan0");
    EXPECT_EQ(wireless->iftype, static_cast<unsigned>(NL80211_IFTYPE_STATION));
    EXPECT_EQ(wireless->wiphy, 0u);
    EXPECT_EQ(wireless->ssid, std::string("Caf\xc3\xa9\xff!"));

    // An interface that has joined no network sends no SSID. The record is still made, with the
    // SSID absent and not an empty string.
    auto idle = genl(NL80211_CMD_NEW_INTERFACE, [](nl_msg* m) { nla_put_u32(m, NL80211_ATTR_IFINDEX, 3); });
    EXPECT_EQ(net::wirelessFromMessage(nlmsg_hdr(idle.get()))->ssid, std::nullopt);

    // Both states are tried because a disabled power save is a real answer, false, and must be
    // told apart from one that was never given.
    for (auto [state, expected] : {std::pair{NL80211_PS_ENABLED, true}, std::pair{NL80211_PS_DISABLED, false}}) {
        auto ps = genl(NL80211_CMD_GET_POWER_SAVE, [&](nl_msg* m) { nla_put_u32(m, NL80211_ATTR_PS_STATE, state); });
        EXPECT_EQ(net::powerSaveFromMessage(nlmsg_hdr(ps.get())), expected);
    }
}

TEST(Nl80211Message, RefusesUnsoundMessages) {
    auto longSsid = genl(NL80211_CMD_NEW_INTERFACE, [](nl_msg* m) {
        nla_put_u32(m, NL80211_ATTR_IFINDEX, 3);
        // An SSID has at most 32 bytes, so 33 is the first length refused. The temporary string
        // lives until the call ends, by which time nla_put has copied it.
        nla_put(m, NL80211_ATTR_SSID, 33, std::string(33, 'x').data());
    });
    auto otherCommand = genl(NL80211_CMD_NEW_STATION, [](nl_msg* m) { nla_put_u32(m, NL80211_ATTR_IFINDEX, 3); });
    auto noIndex = genl(NL80211_CMD_NEW_INTERFACE, [](nl_msg* m) { nla_put_string(m, NL80211_ATTR_IFNAME, "wlan0"); });
    auto noState = genl(NL80211_CMD_GET_POWER_SAVE, [](nl_msg*) {});
    EXPECT_FALSE(net::wirelessFromMessage(nlmsg_hdr(longSsid.get())));
    EXPECT_FALSE(net::wirelessFromMessage(nlmsg_hdr(otherCommand.get())));
    EXPECT_FALSE(net::wirelessFromMessage(nlmsg_hdr(noIndex.get())));
    EXPECT_FALSE(net::powerSaveFromMessage(nlmsg_hdr(noState.get())));
}

// Answers to NL80211_CMD_GET_STATION: the transmit bitrate in 100 kbit/s, the 32-bit value
// first; anything else absent.
TEST(Nl80211Message, ReadsTheStationsTransmitBitrate) {
    using Nest = std::function<void(nl_msg*)>;
    // Wraps a rate callback in the nests of a station answer. An empty callback leaves TX_BITRATE
    // out altogether. The receive rate is a decoy of 1, so a converter that took the wrong nest
    // would return 1. TX_BITRATE comes last in STA_INFO, and the overrun check below relies on its
    // content ending the message.
    const auto station = [](std::uint8_t command, const Nest& rate) {
        return genl(command, [&](nl_msg* m) {
            nla_put_u32(m, NL80211_ATTR_IFINDEX, 3);
            nla_put(m, NL80211_ATTR_MAC, 6, "\x02\x11\x22\x33\x44\x55");
            nlattr* info = nla_nest_start(m, NL80211_ATTR_STA_INFO);
            nla_put_u32(m, NL80211_STA_INFO_INACTIVE_TIME, 40);
            nlattr* rx = nla_nest_start(m, NL80211_STA_INFO_RX_BITRATE);  // the receive rate is not the speed
            nla_put_u32(m, NL80211_RATE_INFO_BITRATE32, 1);
            nla_nest_end(m, rx);
            if (rate) {
                nlattr* tx = nla_nest_start(m, NL80211_STA_INFO_TX_BITRATE);
                rate(m);
                nla_nest_end(m, tx);
            }
            nla_nest_end(m, info);
        });
    };
    struct Case {
        const char* what;
        Message message;
        std::optional<std::uint32_t> expected;
    };
    Case cases[] = {
        {"32-bit and 16-bit rates", station(NL80211_CMD_NEW_STATION, [](nl_msg* m) {
             nla_put_u16(m, NL80211_RATE_INFO_BITRATE, 8667);
             // In units of 100 kbit/s, 8667 is 866.7 Mbit/s.
             nla_put_u32(m, NL80211_RATE_INFO_BITRATE32, 8667);
             nla_put_u8(m, NL80211_RATE_INFO_VHT_MCS, 9);
         }), 8667},
        {"32-bit rate beyond 16 bits", station(NL80211_CMD_NEW_STATION, [](nl_msg* m) {
             // The 16-bit attribute ends at 65535, or 6553.5 Mbit/s, so a rate of 96077 can be
             // given only in the 32-bit one.
             nla_put_u32(m, NL80211_RATE_INFO_BITRATE32, 96077);  // 9.6 Gbit/s
         }), 96077},
        {"16-bit rate only", station(NL80211_CMD_NEW_STATION, [](nl_msg* m) {
             nla_put_u16(m, NL80211_RATE_INFO_BITRATE, 540);
         }), 540},
        {"no TX_BITRATE", station(NL80211_CMD_NEW_STATION, nullptr), std::nullopt},
        {"TX_BITRATE without a rate", station(NL80211_CMD_NEW_STATION, [](nl_msg* m) {
             nla_put_u8(m, NL80211_RATE_INFO_MCS, 7);
         }), std::nullopt},
        {"a rate of 0", station(NL80211_CMD_NEW_STATION, [](nl_msg* m) {
             // A rate of 0 counts as unknown and is reported as absent, so a caller never gets 0
             // as a speed.
             nla_put_u32(m, NL80211_RATE_INFO_BITRATE32, 0);
         }), std::nullopt},
        {"BITRATE32 two bytes short", station(NL80211_CMD_NEW_STATION, [](nl_msg* m) {
             // The value would fit, but the attribute is two bytes long where four are due, so it
             // isn't read as a number.
             nla_put_u16(m, NL80211_RATE_INFO_BITRATE32, 8667);
         }), std::nullopt},
        {"BITRATE one byte short", station(NL80211_CMD_NEW_STATION, [](nl_msg* m) {
             nla_put_u8(m, NL80211_RATE_INFO_BITRATE, 54);
         }), std::nullopt},
        {"another command", station(NL80211_CMD_NEW_INTERFACE, [](nl_msg* m) {
             // The payload is the one an answer of the right command would have; the command alone
             // makes the rate absent.
             nla_put_u32(m, NL80211_RATE_INFO_BITRATE32, 8667);
         }), std::nullopt},
        {"no STA_INFO", genl(NL80211_CMD_NEW_STATION, [](nl_msg* m) { nla_put_u32(m, NL80211_ATTR_IFINDEX, 3); }),
         std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(net::txBitrateFromMessage(nlmsg_hdr(c.message.get())), c.expected) << c.what;

    // Garbage where the nests are: an inner attribute running past its nest, a nest cut short,
    // a TX_BITRATE that is no nest at all. Absent, and nothing read beyond the message.
    auto overrun = station(NL80211_CMD_NEW_STATION, [](nl_msg* m) { nla_put_u32(m, NL80211_RATE_INFO_BITRATE32, 8667); });
    // The attribute is 8 bytes long to begin with, so the steps make it 16, 72 and 65528: just
    // past its nest, far past the message, and close to the largest value the 16-bit length can
    // hold without wrapping round.
    for (std::uint16_t step : {std::uint16_t(8), std::uint16_t(64), std::uint16_t(0xfff0)}) {
        // A fresh copy for each step, so the lengths don't add up. The vector is exactly as long
        // as the message, so a read past the end leaves its storage, where a memory checker can
        // see it.
        std::vector<char> bytes(static_cast<const char*>(static_cast<void*>(nlmsg_hdr(overrun.get()))),
                                static_cast<const char*>(static_cast<void*>(nlmsg_hdr(overrun.get()))) +
                                    nlmsg_hdr(overrun.get())->nlmsg_len);
        // The last attribute is BITRATE32 inside TX_BITRATE inside STA_INFO: lengthen its header.
        auto* last = reinterpret_cast<nlattr*>(bytes.data() + bytes.size() - NLA_HDRLEN - 4);
        // Makes sure the eight bytes counted back from the end, a 4-byte attribute header and a
        // 4-byte value, really are the rate before its length is overwritten. If station() put
        // something after the rate, this would stop the test.
        ASSERT_EQ(last->nla_type, NL80211_RATE_INFO_BITRATE32);
        last->nla_len = static_cast<std::uint16_t>(last->nla_len + step);
        EXPECT_EQ(net::txBitrateFromMessage(reinterpret_cast<nlmsghdr*>(bytes.data())), std::nullopt) << step;
    }
    auto flat = genl(NL80211_CMD_NEW_STATION, [](nl_msg* m) {
        nlattr* info = nla_nest_start(m, NL80211_ATTR_STA_INFO);
        // The number's own four bytes stand where a nested attribute header would. On a
        // little-endian machine 8667, 0x21db, reads as an attribute length of 8667 in a payload of
        // four bytes.
        nla_put_u32(m, NL80211_STA_INFO_TX_BITRATE, 8667);
        nla_nest_end(m, info);
    });
    EXPECT_EQ(net::txBitrateFromMessage(nlmsg_hdr(flat.get())), std::nullopt);
    Message cut(nlmsg_alloc());
    genlmsg_put(cut.get(), 0, 0, 0x1c, 0, 0, NL80211_CMD_NEW_STATION, 1);
    // 18 bytes in all, while the generic header needs four after the 16 of the netlink header.
    // Only the stated length is cut; the buffer behind it is still whole.
    nlmsg_hdr(cut.get())->nlmsg_len = NLMSG_HDRLEN + 2;  // shorter than its generic header
    EXPECT_EQ(net::txBitrateFromMessage(nlmsg_hdr(cut.get())), std::nullopt);
}

TEST(SnapshotConsistency, DropsWhatRefersToAnUnlistedLink) {
    net::Snapshot snapshot;
    auto link = [](int index, std::string name) {
        net::Link made;
        made.index = index;
        made.name = std::move(name);
        return made;
    };
    auto address = [](int index) {
        net::Address made;
        made.family = AF_INET;
        made.index = index;
        return made;
    };
    auto route = [](std::vector<net::NextHop> hops, std::uint8_t type) {
        net::Route made;
        made.family = AF_INET;
        made.nextHops = std::move(hops);
        made.type = type;
        return made;
    };
    // The links are given out of order and with index 3 twice. They come back sorted by index with
    // the first record of a repeated index kept, so "b" stays and "b-again" goes.
    snapshot.links = {link(3, "b"), link(1, "lo"), link(3, "b-again")};
    snapshot.addresses = {address(1), address(9)};
    // One unlisted next hop, link 9, drops the whole route, even though its other hop is listed.
    // The blackhole route has no hops, so it refers to no link and stays.
    snapshot.routes = {route({{"", 3}}, RTN_UNICAST), route({{"", 3}, {"", 9}}, RTN_UNICAST), route({}, RTN_BLACKHOLE)};
    net::makeConsistent(snapshot);
    ASSERT_EQ(snapshot.links.size(), 2u);
    EXPECT_EQ(snapshot.links[0].name, "lo");
    EXPECT_EQ(snapshot.links[1].name, "b");
    ASSERT_EQ(snapshot.addresses.size(), 1u);
    EXPECT_EQ(snapshot.addresses[0].index, 1);
    ASSERT_EQ(snapshot.routes.size(), 2u);
    EXPECT_EQ(snapshot.routes[1].type, RTN_BLACKHOLE);
}

namespace {

// One datagram of the given messages, each with its sequence number and flags.
std::vector<std::uint32_t> datagram(std::vector<std::tuple<Message, std::uint32_t, std::uint16_t>> messages) {
    std::string bytes;
    for (auto& [message, sequence, flags] : messages) {
        // The sequence number and flags are written into the message's own header before it is
        // copied. The function takes the messages by value, so they are freed when it returns and
        // the words it returns stand alone.
        nlmsghdr* header = nlmsg_hdr(message.get());
        header->nlmsg_seq = sequence;
        header->nlmsg_flags = flags;
        // The length is rounded up to four bytes, so the next header starts on the boundary where
        // a reader expects it.
        bytes.append(reinterpret_cast<const char*>(header), NLMSG_ALIGN(header->nlmsg_len));
    }
    // The words give the buffer the alignment an nlmsghdr needs once a reader casts to it. The
    // aligned messages make the byte count a multiple of 4, so the division loses nothing.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

// The smallest sound link message: a header and a name. Some tests have a local variable or lambda
// of the same name, which hides this function there.
Message link(int index, const char* name) {
    return build(RTM_NEWLINK, linkHeader(index), [&](nl_msg* m) { nla_put_string(m, IFLA_IFNAME, name); });
}
// The payload is an int, the status with which the dump ended: 0 for success. A dump that failed
// on its way carries a negative error number in the same place.
Message done() { return build(NLMSG_DONE, 0); }

}  // namespace

TEST(NetlinkDumpReader, DeliversADumpOnlyWhenItEndedWhole) {
    using State = net::DumpReader::State;
    // The reader counts in bytes, the datagram in four-byte words.
    auto feed = [](net::DumpReader& reader, const std::vector<std::uint32_t>& words) {
        return reader.feed(words.data(), words.size() * 4);
    };
    {  // two datagrams; a late answer of another request is not taken
        net::Snapshot into;
        net::DumpReader reader(RTM_GETLINK, 7, into);
        // The lists are filled with emplace_back because a Message can only be moved, and a braced
        // list of tuples would have to copy them.
        std::vector<std::tuple<Message, std::uint32_t, std::uint16_t>> first;
        first.emplace_back(link(1, "lo"), 7, NLM_F_MULTI);
        // Sequence number 6 where the reader was made for 7. The link must be left out of the
        // snapshot and must not disturb the state, which stays at reading until the dump's own end
        // arrives.
        first.emplace_back(link(9, "stale0"), 6, NLM_F_MULTI);
        EXPECT_EQ(feed(reader, datagram(std::move(first))), State::reading);
        std::vector<std::tuple<Message, std::uint32_t, std::uint16_t>> second;
        second.emplace_back(link(2, "eth0"), 7, NLM_F_MULTI);
        second.emplace_back(done(), 7, NLM_F_MULTI);
        EXPECT_EQ(feed(reader, datagram(std::move(second))), State::done);
        ASSERT_EQ(into.links.size(), 2u);
        EXPECT_EQ(into.links[1].name, "eth0");
    }
    {  // the table changed under the dump: marked on one message, the dump ends interrupted, its
       // records kept for the refresh to judge link by link
        net::Snapshot into;
        net::DumpReader reader(RTM_GETLINK, 7, into);
        std::vector<std::tuple<Message, std::uint32_t, std::uint16_t>> messages;
        messages.emplace_back(link(1, "lo"), 7, NLM_F_MULTI);
        // The flag is on this message alone, and the DONE that follows lacks it. The reader
        // therefore has to remember the flag until the end to report the dump as interrupted.
        messages.emplace_back(link(2, "eth0"), 7, NLM_F_MULTI | NLM_F_DUMP_INTR);
        messages.emplace_back(done(), 7, NLM_F_MULTI);
        EXPECT_EQ(feed(reader, datagram(std::move(messages))), State::interrupted);
        EXPECT_EQ(into.links.size(), 2u);
    }
    {  // an error answer, and a dump that failed on its way (a filtered one whose link went)
        const struct {
            Message answer;
            int error;
        } failures[] = {{build(NLMSG_ERROR, nlmsgerr{-EBUSY, {}}), EBUSY}, {build(NLMSG_DONE, -ENODEV), ENODEV}};
        for (const auto& failure : failures) {
            net::Snapshot into;
            net::DumpReader reader(RTM_GETADDR, 3, into);
            std::vector<std::tuple<Message, std::uint32_t, std::uint16_t>> messages;
            // The failures are const and a Message can't be copied, while datagram() takes
            // ownership of what it is given, so the bytes are cloned into a new message.
            Message copy(nlmsg_convert(nlmsg_hdr(failure.answer.get())));
            messages.emplace_back(std::move(copy), 3, NLM_F_MULTI);
            EXPECT_EQ(feed(reader, datagram(std::move(messages))), State::failed);
            // The kernel sends errors as negative numbers; the reader gives them back positive, so
            // -EBUSY is reported as EBUSY.
            EXPECT_EQ(reader.error(), failure.error);
        }
    }
}

// The watch socket's notifications as the refresh reads them, by their headers alone (cut short
// at 256 bytes): which links' addresses changed, whether links came or went, and anything
// unreadable taken as lost notifications.
TEST(NetlinkNotifications, TellWhichLinksChanged) {
    net::Changes changes;
    // Passes the message's real length and the number of bytes received, which is capped at 256
    // and never more than the message has. The results gather in one Changes, so the later
    // expectations see the earlier notifications too.
    auto note = [&](const Message& message, std::size_t received = 256) {
        const nlmsghdr* header = nlmsg_hdr(message.get());
        net::noteNotification(header, header->nlmsg_len, std::min<std::size_t>(received, header->nlmsg_len), changes);
    };
    note(build(RTM_NEWADDR, addressHeader(AF_INET, 24, 3)));
    note(build(RTM_DELADDR, addressHeader(AF_INET6, 64, 7)));
    note(link(5, "eth5"));
    EXPECT_TRUE(changes.any);
    EXPECT_FALSE(changes.overrun || changes.linkRemoved || changes.routes);
    EXPECT_EQ(changes.addressLinks, (std::vector<std::int32_t>{3, 7}));
    EXPECT_TRUE(changes.namesAddressesOf(7));
    // Link 5 itself was announced, but no address of it, so it is listed among the links and not
    // among those whose addresses changed.
    EXPECT_FALSE(changes.namesAddressesOf(5));
    EXPECT_EQ(changes.links, std::vector<std::int32_t>{5});

    note(build(RTM_DELLINK, linkHeader(5)));
    note(build(RTM_NEWROUTE, routeHeader(AF_INET, 0)));
    EXPECT_TRUE(changes.linkRemoved && changes.routes);
    EXPECT_FALSE(changes.overrun);

    net::Changes cut;
    const Message address = build(RTM_NEWADDR, addressHeader(AF_INET, 24, 3));
    const nlmsghdr* header = nlmsg_hdr(address.get());
    // 18 bytes received of 24: the netlink header is whole, but ifaddrmsg, where the link's index
    // is, isn't.
    net::noteNotification(header, header->nlmsg_len, NLMSG_HDRLEN + 2, cut);  // its ifaddrmsg cut
    EXPECT_TRUE(cut.overrun) << "a notification that names no link could be any link's";
    EXPECT_TRUE(cut.addressLinks.empty());
    // Merging has to carry the loss over; if it were dropped, the refresh would take an incomplete
    // list of links for a full one.
    changes.merge(cut);
    EXPECT_TRUE(changes.overrun);
}

// What a refresh applies from notifications, and what sends it back to whole dumps.
TEST(NetlinkNotifications, AreAppliedToTheSnapshotBeforeOrAskForWholeDumps) {
    // A host route in the local table, of the kind the kernel keeps for each of its own IPv4
    // addresses. build() leaves the flags at 0, so they are set on the finished message.
    auto localRoute = [](int type, const char* address, int index, std::uint16_t flags = 0) {
        rtmsg h = routeHeader(AF_INET, 32, RTPROT_KERNEL, RT_TABLE_LOCAL);
        h.rtm_type = RTN_LOCAL;
        h.rtm_scope = RT_SCOPE_HOST;
        Message m = build(type, h, [&](nl_msg* message) {
            nla_put_u32(message, RTA_TABLE, RT_TABLE_LOCAL);
            put(message, RTA_DST, v4(address));
            nla_put_u32(message, RTA_OIF, static_cast<std::uint32_t>(index));
        });
        nlmsg_hdr(m.get())->nlmsg_flags = flags;
        return m;
    };
    // Folds the messages in the order given, at their full length. Pointers are passed because an
    // initializer list would have to copy the messages.
    auto notified = [](std::initializer_list<const Message*> messages) {
        net::Notified n;
        for (const Message* m : messages) net::noteNotified(nlmsg_hdr(m->get()), nlmsg_hdr(m->get())->nlmsg_len, n);
        return n;
    };

    net::Snapshot before;
    before.links = {net::Link{.index = 1, .name = "lo"}, net::Link{.index = 3, .name = "eth3"}};
    before.addresses = {net::Address{.family = AF_INET, .index = 1, .address = v4("127.0.0.1")},
                        net::Address{.family = AF_INET, .index = 3, .address = v4("10.0.0.3")}};
    // The route in the snapshot is parsed from a message of the same helper as the later removal,
    // so the two records agree in the fields that the removal is matched by.
    const Message oldLocal = localRoute(RTM_NEWROUTE, "10.0.0.3", 3);
    before.routes = {*net::routeFromMessage(nlmsg_hdr(oldLocal.get()))};
    before.sysfs[1] = net::SysfsInterface{};
    before.sysfs[3] = net::SysfsInterface{};

    const Message added = link(4, "eth4"), renamed = link(3, "wan"), removed = build(RTM_DELLINK, linkHeader(1));
    const Message address = build(RTM_NEWADDR, addressHeader(AF_INET, 32, 4));
    const Message newLocal = localRoute(RTM_NEWROUTE, "10.0.0.4", 4), goneLocal = localRoute(RTM_DELROUTE, "10.0.0.3", 3);
    const net::Notified applied = notified({&added, &renamed, &removed, &address, &newLocal, &goneLocal});
    EXPECT_FALSE(applied.whole || applied.routes);
    // An address notification leaves just the index of its link, not an address to apply. That is
    // why link 4 has no address in the snapshot afterwards.
    EXPECT_EQ(applied.addressLinks, std::vector<std::int32_t>{4});

    net::Snapshot after = before;
    std::vector<std::int32_t> changed;
    ASSERT_TRUE(net::applyNotified(after, applied, changed));
    // The changed links come in the order of their events, added 4, renamed 3, removed 1, while
    // the snapshot's own list is kept in index order.
    EXPECT_EQ(changed, (std::vector<std::int32_t>{4, 3, 1}));
    ASSERT_EQ(after.links.size(), 2u);
    EXPECT_EQ(after.links[0].name, "wan");  // in index order, the new record in place of the old
    EXPECT_EQ(after.links[1].name, "eth4");
    ASSERT_EQ(after.addresses.size(), 1u);  // lo's went with it
    EXPECT_EQ(after.addresses[0].index, 3);
    EXPECT_FALSE(after.sysfs.contains(1));
    ASSERT_EQ(after.routes.size(), 1u);
    EXPECT_EQ(after.routes[0].destination, v4("10.0.0.4"));

    // A removal of a route the table does not hold: the routes are dumped again.
    net::Snapshot stale = before;
    // The same removal as above, now without the route it names. The snapshot has evidently missed
    // something, so applying fails and the caller can't go on with it.
    stale.routes.clear();
    EXPECT_FALSE(net::applyNotified(stale, notified({&goneLocal}), changed));

    // Routes and rules it does not apply, and messages it cannot, are named as such.
    const Message defaultRoute = build(RTM_NEWROUTE, routeHeader(AF_INET, 0));
    // The same kind of local route that is applied above, but with the replace flag: it displaces
    // a route that the message doesn't name.
    const Message replaced = localRoute(RTM_NEWROUTE, "10.0.0.5", 4, NLM_F_REPLACE);
    const Message outside = localRoute(RTM_NEWROUTE, "8.8.8.8", 4);  // the lookups' own address
    const Message rule = build(RTM_NEWRULE, rtmsg{});
    for (const Message* m : {&defaultRoute, &replaced, &outside, &rule}) {
        const net::Notified n = notified({m});
        // Such a message asks for the routes to be read again and leaves no event to apply, yet
        // doesn't call for whole dumps of the links.
        EXPECT_TRUE(n.routes && !n.whole && n.routeEvents.empty()) << nlmsg_hdr(m->get())->nlmsg_type;
    }
    // The kernel sends RTM_DELLINK in the bridge family when a port leaves its bridge, while the
    // link itself lives on. Taken as an ordinary removal, it would delete link 3 from the
    // snapshot.
    ifinfomsg port = linkHeader(3);
    port.ifi_family = AF_BRIDGE;  // a bridge's message about its port: no link's whole record
    const Message bridge = build(RTM_DELLINK, port);
    EXPECT_TRUE(notified({&bridge}).whole);
    EXPECT_TRUE(notified({&bridge}).links.empty());
    net::Notified cut;
    // 20 bytes reach four bytes into the 16-byte ifinfomsg, short of a whole link header, so the
    // message can't say which link it is about.
    net::noteNotified(nlmsg_hdr(added.get()), NLMSG_HDRLEN + 4, cut);
    EXPECT_TRUE(cut.whole);
}

// A recording holds the dumps' answers (NLM_F_MULTI) and then the route lookups' single answers:
// a lookup answer is the looked-up route of its family, never one of the table's routes; a
// recording without one leaves it absent, and one leaving through an unlisted link is dropped.
TEST(NetlinkRecording, KeepsTheLookedUpRouteApartFromTheTable) {
    auto mainDefault = [] {
        return build(RTM_NEWROUTE, routeHeader(AF_INET, 0), [](nl_msg* m) {
            put(m, RTA_GATEWAY, v4("192.168.1.1"));
            nla_put_u32(m, RTA_OIF, 2);
        });
    };
    // A host route to the address looked up, from table 100 and through a tunnel, so it differs
    // from the main table's default route in table, gateway and link. A mix-up of the two would
    // show in any of them.
    auto lookedUp = [](int outputIndex) {
        return build(RTM_NEWROUTE, routeHeader(AF_INET, 32, RTPROT_UNSPEC, 100), [=](nl_msg* m) {
            nla_put_u32(m, RTA_TABLE, 100);
            put(m, RTA_DST, v4("8.8.8.8"));
            put(m, RTA_GATEWAY, v4("10.9.0.1"));
            nla_put_u32(m, RTA_OIF, static_cast<std::uint32_t>(outputIndex));
        });
    };
    auto recording = [&](std::optional<int> lookupThrough) {
        std::vector<std::tuple<Message, std::uint32_t, std::uint16_t>> messages;
        messages.emplace_back(link(1, "lo"), 1, NLM_F_MULTI);
        messages.emplace_back(link(2, "eth0"), 1, NLM_F_MULTI);
        messages.emplace_back(link(3, "wg0"), 1, NLM_F_MULTI);
        messages.emplace_back(done(), 1, NLM_F_MULTI);
        messages.emplace_back(mainDefault(), 2, NLM_F_MULTI);
        messages.emplace_back(done(), 2, NLM_F_MULTI);
        // Flags 0 is what sets the lookup's answer apart: it is a single reply, without
        // NLM_F_MULTI and with no DONE after it. The type is RTM_NEWROUTE, as for the table's own
        // routes.
        if (lookupThrough) messages.emplace_back(lookedUp(*lookupThrough), 3, 0);
        const auto words = datagram(std::move(messages));
        // The view points into words, which lives until the snapshot has been made.
        return net::snapshotFromMessages(std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * 4));
    };

    const auto answered = recording(3);
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->routes.size(), 1u);
    EXPECT_EQ(answered->routes[0].table, static_cast<unsigned>(RT_TABLE_MAIN));
    ASSERT_TRUE(answered->lookedUpDefaultV4);
    EXPECT_EQ(answered->lookedUpDefaultV4->table, 100u);
    EXPECT_EQ(answered->lookedUpDefaultV4->nextHops, (std::vector<net::NextHop>{{v4("10.9.0.1"), 3}}));
    EXPECT_FALSE(answered->lookedUpDefaultV6);

    const auto unanswered = recording(std::nullopt);
    ASSERT_TRUE(unanswered);
    EXPECT_EQ(unanswered->routes.size(), 1u);
    EXPECT_FALSE(unanswered->lookedUpDefaultV4);

    // The recording lists links 1 to 3, so an answer through link 9 refers to nothing. Only that
    // answer is dropped; the snapshot is still returned.
    const auto throughUnlisted = recording(9);
    ASSERT_TRUE(throughUnlisted);
    EXPECT_FALSE(throughUnlisted->lookedUpDefaultV4);
}

// Both converters of link messages: the full one and the counters' hot path, which reads the
// name and statistics itself and must refuse what the checked parser refuses.
TEST(NetlinkLinkMessage, StatisticsAreKeptWhenSentAndUnsoundNamesOrBlocksVoidTheLink) {
    // 24 counters, 192 bytes, of which the first eight are read and the rest are 0. A longer block
    // must be accepted, since newer kernels add counters at the end.
    std::uint64_t stats[24] = {1, 2, 3, 4, 5, 6, 7, 8};  // a later kernel's longer struct
    auto full = build(RTM_NEWLINK, linkHeader(4), [&](nl_msg* m) {
        nla_put_string(m, IFLA_IFNAME, "eth1");
        put(m, IFLA_ADDRESS, kMac);
        nla_put(m, IFLA_STATS64, sizeof stats, stats);
        nla_put_u32(m, IFLA_MTU, 1500);  // attributes after the statistics are walked past
    });
    auto none = build(RTM_NEWLINK, linkHeader(4), [](nl_msg* m) { nla_put_string(m, IFLA_IFNAME, "eth1"); });
    auto shortBlock = build(RTM_NEWLINK, linkHeader(4), [&](nl_msg* m) {
        nla_put_string(m, IFLA_IFNAME, "eth1");
        // 56 bytes, one counter short of the eight that a record needs. A block that is too short
        // voids the link, while a missing one, as in the message before, just leaves the
        // statistics absent.
        nla_put(m, IFLA_STATS64, 7 * sizeof(std::uint64_t), stats);
    });
    auto unterminated = build(RTM_NEWLINK, linkHeader(4), [&](nl_msg* m) {
        nla_put(m, IFLA_IFNAME, 4, "eth1");
        nla_put(m, IFLA_STATS64, sizeof stats, stats);
    });
    auto longName = build(RTM_NEWLINK, linkHeader(4), [&](nl_msg* m) {
        // 27 characters, where IFNAMSIZ allows 15 and the closing NUL.
        nla_put_string(m, IFLA_IFNAME, "a-name-longer-than-ifnamsiz");
        nla_put(m, IFLA_STATS64, sizeof stats, stats);
    });
    auto noName = build(RTM_NEWLINK, linkHeader(4), [&](nl_msg* m) { nla_put(m, IFLA_STATS64, sizeof stats, stats); });
    auto noIndex = build(RTM_NEWLINK, linkHeader(0), [&](nl_msg* m) { nla_put_string(m, IFLA_IFNAME, "eth1"); });

    using Convert = std::optional<net::Link> (*)(const nlmsghdr*);
    // Both converters go through the same checks, so a rule changed in one of them and not in the
    // other fails here.
    for (Convert convert : {&net::linkFromMessage, &net::linkStatisticsFromMessage}) {
        auto link = convert(nlmsg_hdr(full.get()));
        ASSERT_TRUE(link && link->statistics);
        EXPECT_EQ(link->name, "eth1");
        EXPECT_EQ(link->index, 4);
        EXPECT_EQ(*link->statistics, (net::LinkStatistics{1, 2, 3, 4, 5, 6, 7, 8}));
        ASSERT_TRUE(convert(nlmsg_hdr(none.get())));
        EXPECT_FALSE(convert(nlmsg_hdr(none.get()))->statistics);
        for (const auto* unsound : {&shortBlock, &unterminated, &longName, &noName, &noIndex})
            EXPECT_FALSE(convert(nlmsg_hdr(unsound->get())));
    }
}
