#pragma once

// The live source of network facts: rtnetlink, kept fresh by notifications instead of a dump per
// read, with each link's /sys/class/net facts read once per refresh.
//
// One socket is subscribed to RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR,
// RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE and the rule groups. A read polls it with no timeout:
// when nothing has arrived since the last refresh (no notification, no overrun) the last
// snapshot is served; otherwise the socket is drained and what its notifications say is applied
// to a copy of the last snapshot (applyNotifications): a notified link's addresses are read
// again, the kernel's local routes of addresses applied, and the links and routes dumped again
// only when links, other routes or rules changed; sysfs facts are read only for changed links.
// The first refresh, an overrun, and notifications that can't be applied (cut short, unreadable,
// a bridge's port messages) have links, addresses and routes dumped afresh and every link's
// sysfs facts read. Under churn the kernel marks whole-table address dumps
// interrupted: a second subscription, read only during the address dumps, names the links that
// changed meanwhile, and only those are read again, each with a dump of its own, so that every
// link's addresses come from one reading (see readAddresses). The kernel queues the notification of an address, route
// or administrative link change before the call that made it returns, so a read that follows such
// a change sees it. A carrier change is not announced by the call that caused it: the driver flips
// the carrier at once, but the notification (with IFF_RUNNING and the operational state) comes
// from the kernel's deferred link watch, which holds an event until a second after its previous
// run (for any link of the machine). A read sees the new carrier only after that: about 20 ms later
// on a veth pair here when the link watch was idle, up to a second when it had just run (and on
// physical NICs). Until then reads serve the snapshot from before, unless another notification
// brings a refresh.
//
// Each process has its own subscription: the sockets are of the process that opened them. A child
// forked after that opens its own on its first call (in the namespace the facts were opened in)
// and closes, never reads, the inherited copies, so parent and child never drain each other's
// notifications. The fork is seen through a pthread_atfork handler; a child made by a bare clone()
// or _Fork(), which run no handlers, must not use facts opened before it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/network/NetFacts.h"
#include "platform/linux/network/NetlinkDump.h"

struct nl_sock;

namespace kz::platform::linux_backend::net {
struct Changes;
struct Notified;
}

namespace kz::platform::linux_backend::net {

class NetlinkFacts final : public LinkFactsSource {
public:
    // Opens the sockets in the calling thread's network namespace, reading sysfs below
    // sysfsRoot (told to recorder when given); null when netlink can't be had.
    static std::unique_ptr<NetlinkFacts> open(std::string sysfsRoot = "/", RootRecorder* recorder = nullptr);
    ~NetlinkFacts() override;
    NetlinkFacts(const NetlinkFacts&) = delete;
    NetlinkFacts& operator=(const NetlinkFacts&) = delete;

    std::shared_ptr<const Snapshot> snapshot() override;
    std::optional<Wireless> wireless(std::int32_t index) override;
    // One link dump with statistics on a socket of its own, so the counters never wait for a
    // refresh; concurrent calls take turns on it.
    bool linkStatistics(std::vector<Link>& out) override;
    // The epoch of this process's watch over the live root's resolver files, polled with the
    // subscription by every snapshot() (set up at the first call; absent without inotify).
    std::optional<std::uint64_t> resolverEpoch() override;

    // Dumps afresh whether or not anything changed, and publishes the result.
    std::shared_ptr<const Snapshot> redump();

    // Dump requests the snapshots of this process have cost so far (three per refresh, more when
    // interrupted).
    std::uint64_t snapshotDumps() const;
    // Refreshes this process made so far; a caller that took the result of a refresh already
    // under way made none.
    std::uint64_t refreshesMade() const;

    // Whole refreshes redone while links keep coming or going during them (the last one is
    // published).
    static constexpr int kMaxRefreshRounds = 3;
    // Readings of one link's addresses before a refresh gives up on a link that keeps changing.
    static constexpr int kMaxLinkAttempts = 16;

private:
    struct Channel;
    NetlinkFacts(std::unique_ptr<Channel> channel, UniqueFd netns, std::string sysfsRoot, RootRecorder* recorder);
    // This process's sockets and state; null when a forked child could not open its own.
    Channel* channel();
    Channel* reopenAfterFork(Channel* inherited, std::uint64_t generation);
    // One round of dumps; *unsettled when links came or went meanwhile.
    std::shared_ptr<const Snapshot> dumpAll(Channel& channel, bool* unsettled);
    bool readAddresses(Channel& channel, Snapshot& snapshot, Changes& round);
    // Reads the addresses of each suspect link again, each from one reading (readAddresses).
    bool rereadAddresses(Channel& channel, Snapshot& snapshot, std::vector<std::int32_t> suspects, Changes& round);
    // The last snapshot with what the notifications say applied; null when only whole dumps
    // will do (or a reading failed).
    std::shared_ptr<const Snapshot> applyNotifications(Channel& channel, const Snapshot& last, const Notified& notified);
    std::shared_ptr<const Snapshot> refresh(Channel& channel, std::uint64_t begunAtCall, bool force);

    // Replaced only in a forked child, by the first of its threads to call; the replaced one is
    // kept (closed) until destruction, as racing threads may still look at its generation.
    std::atomic<Channel*> channel_;
    UniqueFd netns_;  // the namespace the sockets were opened in, for a forked child's own
    RootDir sysfsRoot_;
};

// The facts source of a backend root, to be shared by every backend of that root: the live
// kernel for "/" (reading sysfs below it, and telling recorder), else the datagrams recorded in
// <root>/netlink/rtnetlink with the sysfs facts of the recorded tree (no file: no facts, every
// snapshot null). Nothing is opened or read until the first call; the live source then answers
// for the network namespace of the thread making that call.
inline constexpr const char* kRecordingPath = "netlink/rtnetlink";
std::shared_ptr<LinkFactsSource> openLinkFacts(std::string root, RootRecorder* recorder = nullptr);

// The answers of the three dumps (links with their statistics, addresses, routes) of the
// calling thread's network namespace as received, in the form read from kRecordingPath; absent
// when a dump fails.
std::optional<std::string> recordLinkDumps();

}  // namespace kz::platform::linux_backend::net
