/*
 * Reports network interface counters in two ways: as the figures the kernel layer gives, and as
 * per-second rates since the previous sample. The rate path keeps the last counters and their
 * clock reading in the object, so it takes successive calls on one instance to give an interval.
 * Both paths return an empty list when the kernel query fails.
 */
#include <KZSystemMonitoring/KZNetworkIOUsage.h>

#include "platform/Platform.h"
#include "usage/CounterRates.h"

using namespace kz::platform;
using kz::usage::CounterRates;

std::vector<std::shared_ptr<KZNetworkIOCountersData>> KZNetworkIOCounters::collectNetworkIOCounters() {
    std::vector<std::shared_ptr<KZNetworkIOCountersData>> out;
    // Reused by the calling thread: the list keeps its capacity between calls.
    thread_local std::vector<InterfaceCounters> interfaces;
    if (kernel().interface_counters(&interfaces) != 0) return out;
    // The records share one allocation (each keeps the block alive).
    auto block = std::make_shared<KZNetworkIOCountersData[]>(interfaces.size());
    out.reserve(interfaces.size());
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const auto& c = interfaces[i];
        std::shared_ptr<KZNetworkIOCountersData> data(block, &block[i]);
        data->setName(c.name);
        data->setIndex(c.index);
        data->setBytesReceived(c.bytesReceived);
        data->setBytesSent(c.bytesSent);
        data->setPacketsReceived(c.packetsReceived);
        data->setPacketsSent(c.packetsSent);
        data->setErrorsReceived(c.errorsReceived);
        data->setErrorsSent(c.errorsSent);
        data->setDropsReceived(c.dropsReceived);
        data->setDropsSent(c.dropsSent);
        out.push_back(std::move(data));
    }
    return out;
}

std::vector<std::shared_ptr<KZNetworkIOUsageData>> KZNetworkIOUsage::collectNetworkIOUsageData() {
    std::vector<std::shared_ptr<KZNetworkIOUsageData>> out;
    std::vector<InterfaceCounters> interfaces;
    Kernel& k = kernel();
    const std::uint64_t now = k.clock_gettime_nsec_np(kClockMonotonicRaw);
    // A failed clock or counter read returns before the held sample is touched, so the next good
    // call measures from the older one: samples at 1 s and 3 s with a failure at 2 s span 2 s.
    if (now == 0 || k.interface_counters(&interfaces) != 0) return out;

    const CounterRates<Held> rates(previous_, previousTime_, now);
    std::vector<Held> held;
    held.reserve(interfaces.size());
    out.reserve(interfaces.size());
    for (const auto& c : interfaces) {
        // Paired by name and index: a renamed interface (same index) and a re-created one (same
        // name, new index) start afresh.
        Held h{c.name,
               c.index,
               {c.bytesReceived, c.packetsReceived, c.errorsReceived, c.dropsReceived, c.bytesSent, c.packetsSent,
                c.errorsSent, c.dropsSent}};
        auto data = std::make_shared<KZNetworkIOUsageData>();
        data->setName(c.name);
        data->setIndex(c.index);
        CounterRates<Held>::Rates r;
        if (rates.measure(h, r)) data->setInterval(rates.seconds());
        // The indices follow the order of the counters in h above, so r[4] is bytes sent;
        // reordering one list without the other would mislabel the rates.
        data->setBytesReceivedPerSecond(r[0]);
        data->setPacketsReceivedPerSecond(r[1]);
        data->setErrorsReceivedPerSecond(r[2]);
        data->setDropsReceivedPerSecond(r[3]);
        data->setBytesSentPerSecond(r[4]);
        data->setPacketsSentPerSecond(r[5]);
        data->setErrorsSentPerSecond(r[6]);
        data->setDropsSentPerSecond(r[7]);
        held.push_back(std::move(h));
        out.push_back(std::move(data));
    }
    // Counters and time are replaced together, after every rate is taken, so the next interval
    // matches its base; interfaces no longer listed drop out here.
    previous_ = std::move(held);
    previousTime_ = now;
    return out;
}
