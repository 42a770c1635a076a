#pragma once

// The live source of link, address and route facts: rtnetlink through libnl, kept fresh by
// notifications instead of a dump per read.
//
// One socket is subscribed to RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR,
// RTNLGRP_IPV4_ROUTE and RTNLGRP_IPV6_ROUTE and never read for content. A read polls it with no
// timeout: when nothing has arrived since the last dump (no notification, no overrun) the last
// snapshot is served; otherwise the socket is drained and links, addresses and routes are dumped
// afresh. The kernel queues a notification before the call that made the change returns, so a
// read that follows a change always sees it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/NetFacts.h"

struct nl_sock;

namespace kz::platform::linux_backend::net {

class NetlinkFacts final : public LinkFactsSource {
public:
    // Opens the sockets in the calling thread's network namespace; null when netlink can't be had.
    static std::unique_ptr<NetlinkFacts> open();
    ~NetlinkFacts() override;
    NetlinkFacts(const NetlinkFacts&) = delete;
    NetlinkFacts& operator=(const NetlinkFacts&) = delete;

    std::shared_ptr<const Snapshot> snapshot() override;
    std::optional<Wireless> wireless(std::int32_t index) override;

    // Dumps afresh whether or not anything changed, and publishes the result.
    std::shared_ptr<const Snapshot> redump();

    // Dumps that came back with NLM_F_DUMP_INTR are redone this many times before the read fails.
    static constexpr int kMaxDumpAttempts = 8;
    // Whole refreshes redone while changes keep arriving during them (the last one is published).
    static constexpr int kMaxRefreshRounds = 3;

private:
    NetlinkFacts(nl_sock* monitor, nl_sock* dump, nl_sock* generic);
    bool changed() const;  // a notification or an overrun is waiting on the subscribed socket
    void drain();
    std::shared_ptr<const Snapshot> dumpAll();
    std::shared_ptr<const Snapshot> refresh(std::uint64_t begunAtCall, bool force);

    struct Publication {
        std::shared_ptr<const Snapshot> snapshot;
        std::uint64_t begun = 0;  // number of the refresh that made it
    };

    nl_sock* monitor_;
    nl_sock* dump_;
    nl_sock* generic_;
    int monitorFd_;
    std::vector<char> buffer_;  // dump datagrams, used under refreshMutex_
    Published<Publication> published_;
    std::atomic<std::uint64_t> begun_{0};
    std::atomic<bool> refreshing_{false};
    // Serialises refreshes (drain, dump, publish) and the two request sockets. Without it, a
    // thread could drain the notification of a change while another publishes an older dump,
    // and later reads would serve that dump as fresh. Reads of an unchanged snapshot never take it.
    std::mutex refreshMutex_;
};

// The facts source of a backend root: the live kernel for "/", else the datagrams recorded in
// <root>/netlink/rtnetlink (no file: no facts, every snapshot null). The live source answers for
// the network namespace of the calling thread.
inline constexpr const char* kRecordingPath = "netlink/rtnetlink";
std::unique_ptr<LinkFactsSource> openLinkFacts(const RootDir& root);

// The answers of the three dumps (links, addresses, routes) of the calling thread's network
// namespace as received, in the form read from kRecordingPath; absent when a dump fails.
std::optional<std::string> recordLinkDumps();

}  // namespace kz::platform::linux_backend::net
