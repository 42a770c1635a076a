// Network interface counters: rtnetlink's 64-bit link statistics, through the root's network facts.

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/network/NetFacts.h"

namespace kz::platform::linux_backend {
namespace {

thread_local std::vector<net::Link> links;

}  // namespace

int LinuxKernel::interface_counters(std::vector<InterfaceCounters>* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // Live: one link dump with statistics on every call. Recorded: the recorded link dump,
    // converted by the same functions.
    if (!facts_->linkStatistics(links)) return -1;
    // The kernel dumps in index order already; sorted only when it did not.
    const auto byIndex = [](const net::Link& a, const net::Link& b) { return a.index < b.index; };
    if (!std::is_sorted(links.begin(), links.end(), byIndex)) std::sort(links.begin(), links.end(), byIndex);
    out->clear();
    out->reserve(links.size());
    for (const auto& link : links) {
        // A link the kernel sent no statistics for has no counters to tell (never invented zeros).
        if (!link.statistics) continue;
        const auto& s = *link.statistics;
        InterfaceCounters counters;
        counters.name = link.name;
        counters.index = static_cast<std::uint32_t>(link.index);
        counters.bytesReceived = s.rxBytes;
        counters.bytesSent = s.txBytes;
        counters.packetsReceived = s.rxPackets;
        counters.packetsSent = s.txPackets;
        counters.errorsReceived = s.rxErrors;
        counters.errorsSent = s.txErrors;
        counters.dropsReceived = s.rxDropped;
        counters.dropsSent = s.txDropped;
        out->push_back(std::move(counters));
    }
    return 0;
}

}  // namespace kz::platform::linux_backend
