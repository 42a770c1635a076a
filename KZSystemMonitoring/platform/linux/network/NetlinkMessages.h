#pragma once

// Conversion of single netlink messages into the plain records of NetFacts.h, apart from any
// socket so that recorded or hostile bytes can be fed in. Each function takes one message whose
// nlmsg_len the caller has checked against its buffer (nlmsg_ok) and returns the record, or
// absent when the message is of another type or malformed anywhere (a short header, an attribute
// shorter than its type, an address of the wrong length for its family, an unterminated name):
// a record is made from a whole, sound message or not at all.

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/network/NetFacts.h"

namespace kz::platform::linux_backend::net {

// The outside addresses whose route the route lookups ask for (8.8.8.8, 2001:4860:4860::8888):
// public resolvers, standing for "anywhere outside".
inline constexpr std::uint8_t kOutsideV4[4] = {8, 8, 8, 8};
inline constexpr std::uint8_t kOutsideV6[16] = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88};
// Whether the route's destination holds its family's outside address (a default route does).
bool coversOutside(const Route& route);

std::optional<Link> linkFromMessage(const nlmsghdr* message);        // RTM_NEWLINK
// The same message's index, name, flags, type and statistics only, for the counters' hot path:
// the same checks on the attributes it reads (a link without statistics is still a link).
std::optional<Link> linkStatisticsFromMessage(const nlmsghdr* message);
std::optional<Address> addressFromMessage(const nlmsghdr* message);  // RTM_NEWADDR
std::optional<Route> routeFromMessage(const nlmsghdr* message);      // RTM_NEWROUTE

// nl80211 (generic netlink, whose message type is the family's dynamic id): the answer to
// NL80211_CMD_GET_INTERFACE (command NL80211_CMD_NEW_INTERFACE), and the power-save state of
// the answer to NL80211_CMD_GET_POWER_SAVE (true for NL80211_PS_ENABLED).
std::optional<Wireless> wirelessFromMessage(const nlmsghdr* message);
std::optional<bool> powerSaveFromMessage(const nlmsghdr* message);
// The transmit bitrate (100 kbit/s units) of one answer to NL80211_CMD_GET_STATION (command
// NL80211_CMD_NEW_STATION): NL80211_RATE_INFO_BITRATE32, else the 16-bit NL80211_RATE_INFO_BITRATE;
// absent when the station tells none (or 0) or its nested attributes are unsound.
std::optional<std::uint32_t> txBitrateFromMessage(const nlmsghdr* message);

// The answers to one dump request (RTM_GETLINK, RTM_GETADDR or RTM_GETROUTE), fed datagram by
// datagram as the socket delivers them. Messages of another sequence number (late answers of an
// abandoned request) are skipped. A dump the kernel marks NLM_F_DUMP_INTR anywhere (its table
// changed while it was read) ends as interrupted, an error message as failed, NLMSG_DONE as done;
// the records collected are only to be used when it is done.
class DumpReader {
public:
    enum class State { reading, done, interrupted, failed };
    // statisticsOnly: links are converted by linkStatisticsFromMessage.
    DumpReader(int requestType, std::uint32_t sequence, Snapshot& into, bool statisticsOnly = false)
        : type_(requestType), sequence_(sequence), into_(into), statisticsOnly_(statisticsOnly) {}
    // The datagram must be aligned as a socket buffer is (4 bytes).
    State feed(const void* datagram, std::size_t length);
    State state() const { return state_; }
    // The error the kernel answered with once failed (ENODEV: the link asked for is gone), else 0.
    int error() const { return error_; }

private:
    int type_;
    std::uint32_t sequence_;
    Snapshot& into_;
    bool statisticsOnly_;
    bool interrupted_ = false;
    int error_ = 0;
    State state_ = State::reading;
};

// What the notifications drained from a subscribed socket named: which links' addresses changed,
// whether links appeared, changed or went, whether routes or rules changed, whether some were
// lost. Only the headers are read, so notifications may come cut short.
struct Changes {
    bool any = false;
    bool overrun = false;                       // ENOBUFS: notifications were lost
    bool routes = false;                        // routes or policy rules
    bool linkRemoved = false;                   // RTM_DELLINK
    std::vector<std::int32_t> links;            // ifi_index of each RTM_NEWLINK, in arrival order
    std::vector<std::int32_t> addressLinks;     // ifa_index of each RTM_NEWADDR and RTM_DELADDR

    bool namesAddressesOf(std::int32_t index) const;
    void merge(const Changes& other);
};

// Notes one notification datagram (its first message; the kernel sends one a datagram) of
// `length` bytes, of which `received` were kept, into changes. Anything unreadable counts as a
// change of every kind it could be.
void noteNotification(const void* datagram, std::size_t length, std::size_t received, Changes& changes);

// What the notifications read from the refresh's subscription say, whole messages in the order
// they came, for a refresh that applies them to the snapshot before instead of dumping again.
// Link messages carry the whole link and are applied as they are; an address notification
// names a link whose addresses are read again (one filtered dump: the kernel's order, one
// consistent reading); the kernel's own routes of an address (table local, not covering the
// outside addresses the lookups ask for) are applied; anything else that moves routes or rules
// has the routes dumped again and the lookups redone.
struct Notified {
    struct LinkEvent {
        bool removed = false;  // RTM_DELLINK: only link.index is set
        Link link;
    };
    struct RouteEvent {
        bool removed = false;
        Route route;
    };
    bool any = false;
    // Lost (ENOBUFS), cut short, unreadable or of a kind not applied here (a bridge port's link
    // message): only whole dumps give the right view.
    bool whole = false;
    bool routes = false;  // routes or rules changed beyond what routeEvents says
    std::vector<LinkEvent> links;
    std::vector<std::int32_t> addressLinks;  // ifa_index of each RTM_NEWADDR and RTM_DELADDR
    std::vector<RouteEvent> routeEvents;
};

// Notes one notification message (received of its nlmsg_len bytes were kept) into notified.
void noteNotified(const nlmsghdr* message, std::size_t received, Notified& notified);

// Applies the link and route events of notified to snapshot, links kept in index order; the
// addresses, routes and sysfs facts of a removed link go with it. False when a route event does
// not fit the table (a removal of a route it does not hold): the routes must be dumped again.
// The indexes of links added, changed or removed are appended to changedLinks.
bool applyNotified(Snapshot& snapshot, const Notified& notified, std::vector<std::int32_t>& changedLinks);

// A snapshot from recorded datagrams: the answers of link, address and route dumps one after
// the other, as a socket received them, then those of the route lookups (a route message without
// NLM_F_MULTI: the looked-up route of its family); other messages are skipped. Made consistent as a live
// snapshot is; null when the bytes hold no link at all or end inside a message.
std::shared_ptr<const Snapshot> snapshotFromMessages(std::string_view bytes);

}  // namespace kz::platform::linux_backend::net
