#pragma once

// The one way this backend asks rtnetlink for a table: a dump request on a raw socket and its
// answers received into one reused buffer, converted in place by DumpReader. The facts snapshot
// (links, addresses, routes), the interface counters (links with statistics) and a recording's
// dumps all go through it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/network/NetFacts.h"

namespace kz::platform::linux_backend::net {

// What a link dump carries. Statistics are the bulk of each link message, so the snapshot's
// dump asks the kernel to leave them out; the counters want little else.
enum class LinkDetail {
    withoutStatistics,  // every attribute but IFLA_STATS64 (RTEXT_FILTER_SKIP_STATS)
    withStatistics,     // everything, as a recording keeps it
    statisticsOnly,     // everything asked, only index, name, flags, type and statistics converted
};

// A request socket of the calling thread's network namespace. Not for concurrent use: its owner
// serialises the dumps.
class DumpSocket {
public:
    DumpSocket();
    DumpSocket(const DumpSocket&) = delete;
    DumpSocket& operator=(const DumpSocket&) = delete;

    // False when no netlink socket could be had, or after close().
    bool valid() const { return fd_.get() >= 0; }
    // Gives up the descriptor and the buffers. Closing a copy a fork inherited leaves the
    // parent's socket open.
    void close() {
        fd_.reset();
        std::vector<std::uint32_t>().swap(buffer_);
        std::vector<std::uint32_t>().swap(gathered_);
    }

    // One dump of links (RTM_GETLINK), addresses (RTM_GETADDR) or routes (RTM_GETROUTE) into the
    // matching table of `into`, which it replaces. A dump the kernel marks NLM_F_DUMP_INTR is asked
    // for again, kMaxAttempts times at most; the datagrams of the attempt that succeeded are
    // appended to *raw when given. False (errno set, the table unspecified) when it fails.
    bool dump(int type, Snapshot& into, LinkDetail links = LinkDetail::withoutStatistics, std::string* raw = nullptr);

    enum class Outcome { done, interrupted, failed };
    // One request of the table into `into` (replacing that table), its records kept even when
    // the kernel marks the dump interrupted: which of them still hold is for the caller to tell.
    // failed: errno set.
    Outcome attempt(int type, Snapshot& into, LinkDetail links = LinkDetail::withoutStatistics, std::string* raw = nullptr);

    // The addresses of one link, IPv4 then IPv6, appended to out: two dumps the kernel filters
    // by index under strict checking (NETLINK_GET_STRICT_CHK, kernels from 4.20; an older one
    // sends every link's, and the others are dropped here). The kernel marks no filtered dump interrupted, so only the caller, watching the
    // notifications, can tell whether the link changed meanwhile: received() is called once
    // both answers are in, before any is converted (the end of that window). *atOnce tells
    // whether each answer's records came in one datagram, which the kernel fills in one pass
    // over the link's list: such an answer is exact whatever changed. failed: errno set, ENODEV when the
    // link is gone.
    Outcome linkAddresses(std::int32_t index, std::vector<Address>& out, const std::function<void()>& received,
                          bool* atOnce);

    // Asks which route the kernel would take to an outside address of the family (AF_INET or
    // AF_INET6), policy rules included: an RTM_GETROUTE lookup, which sends no traffic. The answer
    // goes into into.lookedUpDefaultV4/V6 (reset when the kernel has no route) and its datagram is
    // appended to *raw when given. False (errno set) when the socket fails.
    bool lookup(std::uint8_t family, Snapshot& into, std::string* raw = nullptr);

    // Dump requests sent so far, retries and per-link requests included.
    std::uint64_t requests() const { return requests_.load(std::memory_order_relaxed); }
    static constexpr int kMaxAttempts = 8;

private:
    Outcome dumpOnce(int type, Snapshot& into, LinkDetail links, std::string* raw);
    // Sends a dump request and gathers its answer; the sequence number, or 0 (errno set).
    std::uint32_t request(int type, LinkDetail links, std::uint8_t family, std::int32_t index);
    // Converts what gather() received for the request into the table.
    Outcome convert(int type, std::uint32_t sequence, Snapshot& into, LinkDetail links, const std::uint32_t* bytes,
                    std::size_t length);
    void discardPending();
    bool setStrict(bool on);
    // One datagram from the kernel into `into` (at most `capacity` bytes): its length, or -1
    // (errno set).
    ssize_t receive(void* into, std::size_t capacity);
    // Every datagram of the answer to `sequence`, received before any is converted (the kernel
    // makes the next datagram only as the last is read, so converting in between would widen
    // the window in which a change marks the dump interrupted): their bytes appended to
    // gathered_ from byte `from`, or -1. *datagrams counts those that carried records (not
    // the NLMSG_DONE a kernel may send in a datagram of its own).
    ssize_t gather(std::uint32_t sequence, std::string* raw, std::size_t from, int* datagrams);

    UniqueFd fd_;
    bool strict_ = false;
    std::uint32_t sequence_ = 0;
    std::vector<std::uint32_t> buffer_;    // 4-byte aligned, as DumpReader wants
    std::vector<std::uint32_t> gathered_;  // a whole answer, its capacity reused
    std::atomic<std::uint64_t> requests_{0};
};

}  // namespace kz::platform::linux_backend::net
