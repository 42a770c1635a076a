#pragma once

// Raw network facts of a Linux system as plain records: what rtnetlink says about links,
// addresses and routes, and what /sys/class/net says about each link, at one moment. The store, the preferences and the I/O registry backends
// are built as functions of these records; nothing here knows their schema.
//
// Byte strings (names, hardware and IP addresses) are kept exactly as the kernel gives them:
// interface names may hold any byte but '/', ':', blanks and NUL, and need not be UTF-8.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/network/ReadBatch.h"
#include "platform/linux/network/SysfsNet.h"

namespace kz::platform::linux_backend::net {

// IFLA_STATS64: the link's 64-bit counters since it was created, the first eight fields of
// rtnl_link_stats64 (the struct has grown since; later fields are not kept).
struct LinkStatistics {
    std::uint64_t rxPackets = 0, txPackets = 0, rxBytes = 0, txBytes = 0;
    std::uint64_t rxErrors = 0, txErrors = 0, rxDropped = 0, txDropped = 0;
    bool operator==(const LinkStatistics&) const = default;
};

struct Link {
    std::int32_t index = 0;
    std::string name;                      // IFLA_IFNAME, raw bytes
    std::uint32_t flags = 0;               // ifi_flags: IFF_UP, IFF_RUNNING, IFF_LOWER_UP, IFF_LOOPBACK, ...
    std::uint16_t arpType = 0;             // ifi_type: ARPHRD_ETHER, ARPHRD_LOOPBACK, ...
    std::uint8_t operState = 0;            // IFLA_OPERSTATE (IF_OPER_UNKNOWN when the kernel gives none)
    std::optional<bool> carrier;           // IFLA_CARRIER
    std::string kind;                      // IFLA_LINKINFO/IFLA_INFO_KIND: "veth", "bridge", ...; empty for hardware
    std::int32_t master = 0;               // IFLA_MASTER: the bridge or bond it is enslaved to; 0 for none
    std::int32_t link = 0;                 // IFLA_LINK: the lower link (VLAN parent, veth peer); 0 for none
    std::uint32_t mtu = 0;                 // IFLA_MTU
    std::optional<std::uint32_t> minMtu;   // IFLA_MIN_MTU (kernels from 4.10)
    std::optional<std::uint32_t> maxMtu;   // IFLA_MAX_MTU
    std::string address;                   // IFLA_ADDRESS, raw bytes (6 for Ethernet); empty when none
    std::string permanentAddress;          // IFLA_PERM_ADDRESS (kernels from 5.6, hardware only)
    std::optional<LinkStatistics> statistics;  // IFLA_STATS64; absent from dumps that skip statistics

    bool operator==(const Link&) const = default;
};

struct Address {
    std::uint8_t family = 0;               // AF_INET or AF_INET6
    std::int32_t index = 0;                // the link it belongs to
    std::string address;                   // IFA_LOCAL, else IFA_ADDRESS: 4 or 16 raw bytes
    std::string peer;                      // IFA_ADDRESS when it differs from IFA_LOCAL (point-to-point)
    std::uint8_t prefixLength = 0;
    std::string broadcast;                 // IFA_BROADCAST (IPv4), raw bytes; empty when none
    std::uint32_t flags = 0;               // IFA_FLAGS, else ifa_flags: IFA_F_PERMANENT, IFA_F_TEMPORARY, ...
    std::uint8_t scope = 0;                // RT_SCOPE_UNIVERSE, RT_SCOPE_LINK, RT_SCOPE_HOST
    std::string label;                     // IFA_LABEL (IPv4 only): "eth0" or an alias such as "eth0:1"
    // IFA_CACHEINFO lifetimes in seconds, kForever for a permanent address; absent without cacheinfo.
    std::optional<std::uint32_t> validLifetime;
    std::optional<std::uint32_t> preferredLifetime;
    std::optional<std::uint8_t> protocol;  // IFA_PROTO (kernels from 6.0): IFAPROT_KERNEL_RA, ...

    static constexpr std::uint32_t kForever = 0xFFFFFFFFu;
    bool operator==(const Address&) const = default;
};

struct NextHop {
    std::string gateway;                   // RTA_GATEWAY raw bytes; empty when directly connected
    std::int32_t outputIndex = 0;          // the output link; 0 when the route names none
    bool operator==(const NextHop&) const = default;
};

struct Route {
    std::uint8_t family = 0;
    std::uint32_t table = 0;               // RTA_TABLE, else rtm_table (RT_TABLE_MAIN = 254, LOCAL = 255)
    std::uint8_t type = 0;                 // RTN_UNICAST, RTN_LOCAL, RTN_BROADCAST, ...
    std::uint8_t protocol = 0;             // RTPROT_KERNEL, RTPROT_BOOT, RTPROT_STATIC, RTPROT_RA, RTPROT_DHCP, ...
    std::uint8_t scope = 0;
    std::string destination;               // RTA_DST raw bytes; empty for the default route
    std::uint8_t destinationLength = 0;    // rtm_dst_len
    std::optional<std::uint32_t> priority; // RTA_PRIORITY (the metric)
    // RTA_GATEWAY + RTA_OIF as one next hop, or the RTA_MULTIPATH list; empty for blackholes.
    std::vector<NextHop> nextHops;

    bool isDefault() const { return destinationLength == 0; }
    bool operator==(const Route&) const = default;
};

// One consistent view: every address and route refers to a link of the same snapshot (entries
// of links that vanished between the dumps are left out). Links in index order; addresses and
// routes in the kernel's dump order. The sysfs facts were read right after the dumps, by link
// index; a link missing there has no sysfs directory under that name and index (renamed or gone
// in between, or /sys showing another namespace).
struct Snapshot {
    std::vector<Link> links;
    std::vector<Address> addresses;
    std::vector<Route> routes;
    // The route the kernel would take to an outside address (RTM_GETROUTE to 8.8.8.8 and
    // 2001:4860:4860::8888), policy rules and every table included; absent when it has none, or
    // a recording holds no such answer.
    std::optional<Route> lookedUpDefaultV4, lookedUpDefaultV6;
    std::map<std::int32_t, SysfsInterface> sysfs;
    // Set when some link's sysfs facts could not be read for want of descriptors or memory:
    // sysfs then lacks, or holds part of, what the links have, and is no answer of its own.
    bool sysfsStarved = false;

    const Link* linkByIndex(std::int32_t index) const;
    const Link* linkByName(const std::string& name) const;
};

// Makes a snapshot consistent as the live reader delivers it: links sorted by index (the first
// of duplicate indexes kept), addresses and routes whose link is not listed dropped.
void makeConsistent(Snapshot& snapshot);

// Replaces snapshot.sysfs with the facts of each of its links read below root, each checked
// against the link's index before and after (readSysfsInterface), and kept only when the
// directory's type and hardware address are the link's own (not a link of another namespace
// that has the same name and index); sysfsStarved tells whether a read was refused for want of
// resources. With previous (the snapshot published before), a link whose netlink record is
// unchanged there keeps its sysfs facts from it: its speed, duplex and carrier change only with
// a change the kernel notifies (the link record then differs), and each sysfs read takes the
// kernel's RTNL lock, which address churn holds.
void readSysfsFacts(Snapshot& snapshot, const RootDir& root, const Snapshot* previous = nullptr);

// The same for a snapshot made from previous by notifications: previous's sysfs facts (copied
// with it) are kept but for the links of changed, read again as readSysfsFacts reads them when
// their record differs from previous's; the facts of links no longer listed are dropped.
void readSysfsFactsOf(Snapshot& snapshot, const RootDir& root, const Snapshot& previous,
                      const std::vector<std::int32_t>& changed);

// nl80211 facts of one wireless interface.
struct Wireless {
    std::int32_t index = 0;                // NL80211_ATTR_IFINDEX
    std::string name;                      // NL80211_ATTR_IFNAME
    std::optional<std::uint32_t> iftype;   // NL80211_ATTR_IFTYPE: NL80211_IFTYPE_STATION, ...
    std::optional<std::uint32_t> wiphy;    // NL80211_ATTR_WIPHY
    std::optional<std::string> ssid;       // NL80211_ATTR_SSID (raw bytes): only while associated
    std::optional<bool> powerSave;         // NL80211_CMD_GET_POWER_SAVE: NL80211_PS_ENABLED
    // The associated station's transmit bitrate in 100 kbit/s (NL80211_STA_INFO_TX_BITRATE):
    // absent when not associated or the driver does not tell it.
    std::optional<std::uint32_t> txBitrate;
    bool operator==(const Wireless&) const = default;
};

// Where the facts come from: the live kernel, or facts recorded for a fixture tree. One source
// serves every backend of a root (the store and services, the registry, the interface
// counters), so what they say together comes from one moment.
class LinkFactsSource {
public:
    virtual ~LinkFactsSource() = default;
    // The system's links, addresses, routes and sysfs facts as of this call; null when they
    // can't be had.
    virtual std::shared_ptr<const Snapshot> snapshot() = 0;
    // nl80211 facts of a wireless interface; absent when it isn't one, or nl80211 is missing.
    virtual std::optional<Wireless> wireless(std::int32_t index) = 0;
    // The links with their 64-bit counters (Link::statistics where the kernel sent them) in the
    // kernel's order, into out (its capacity reused). Counters change with every packet and raise
    // no notification, so a live source asks the kernel on every call. False (errno set) when
    // they can't be had.
    virtual bool linkStatistics(std::vector<Link>& out) = 0;

    // The epoch of the watch over the live root's resolver files (ResolverWatch) that this
    // source's freshness check polls with its own, as of the last such check: a caller that made
    // one (snapshot()) and finds the epoch it last read at knows the files unchanged since.
    // Absent when the source keeps no such watch (recorded facts, inotify unavailable) or can't
    // tell now; the first call of a live source sets the watch up.
    virtual std::optional<std::uint64_t> resolverEpoch() { return std::nullopt; }

    // A read batch of the calling thread: from beginBatch to its matching endBatch (nested
    // batches end with the outermost), consult() answers the snapshot its first call in the
    // batch took, so the store and the registry sharing this source build one listing from one
    // moment and its reads pay at most one freshness check (and one refresh).
    void beginBatch() { batch_.begin(); }
    void endBatch() { batch_.end(); }
    // The snapshot a read uses: the batch's inside one, else snapshot() as of this call.
    std::shared_ptr<const Snapshot> consult() {
        return batch_.consult([this] { return snapshot(); });
    }

private:
    ReadBatch<Snapshot> batch_;
};

// Facts handed in by a test or a recording: served as they are until replaced. The counters are
// the snapshot's links, with the statistics the recording holds.
class RecordedLinkFacts final : public LinkFactsSource {
public:
    explicit RecordedLinkFacts(std::shared_ptr<const Snapshot> snapshot = nullptr,
                               std::vector<Wireless> wireless = {});
    std::shared_ptr<const Snapshot> snapshot() override;
    std::optional<Wireless> wireless(std::int32_t index) override;
    bool linkStatistics(std::vector<Link>& out) override;
    // Replaces the facts; readers already holding the old snapshot keep it.
    void set(std::shared_ptr<const Snapshot> snapshot, std::vector<Wireless> wireless = {});

private:
    struct Facts {
        std::shared_ptr<const Snapshot> snapshot;
        std::vector<Wireless> wireless;
    };
    Published<Facts> facts_;
};

}  // namespace kz::platform::linux_backend::net
