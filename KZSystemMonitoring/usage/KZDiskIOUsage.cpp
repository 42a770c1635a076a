/*
 * Reads block device counters and gives them out as raw totals, as read and write seconds per
 * disk, or as rates between two calls. All three go through readCounters, which can drop
 * partitions. The rates need state: each KZDiskIOUsage object holds its last sample and time, so
 * its first successful call has NaN rates and later ones measure from the call before.
 */
#include <KZSystemMonitoring/KZDiskIOUsage.h>

#include <algorithm>
#include <cmath>

#include "platform/Platform.h"
#include "usage/DiskTimes.h"
#include "usage/CounterRates.h"

using namespace kz::platform;
using kz::usage::CounterRates;

namespace {

// Filters the caller's vector in place, keeping the order of the remaining devices.
bool readCounters(bool includePartitions, std::vector<BlockDeviceCounters>& devices) {
    if (kernel().block_device_counters(&devices) != 0) return false;
    if (!includePartitions)
        devices.erase(std::remove_if(devices.begin(), devices.end(), [](const auto& d) { return d.partition; }),
                      devices.end());
    return true;
}

}  // namespace

std::vector<std::shared_ptr<KZDiskIOCountersData>> KZDiskIOCounters::collectDiskIOCounters(bool includePartitions) {
    std::vector<std::shared_ptr<KZDiskIOCountersData>> out;
    // Reused by the calling thread: the device list keeps its capacity between calls.
    thread_local std::vector<BlockDeviceCounters> devices;
    if (!readCounters(includePartitions, devices)) return out;
    // The records share one allocation (each keeps the block alive).
    auto block = std::make_shared<KZDiskIOCountersData[]>(devices.size());
    out.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        std::shared_ptr<KZDiskIOCountersData> data(block, &block[i]);
        data->setName(d.name);
        data->setPartition(d.partition);
        data->setReads(d.reads);
        data->setWrites(d.writes);
        data->setBytesRead(d.bytesRead);
        data->setBytesWritten(d.bytesWritten);
        data->setBusyTime(d.busyMilliseconds);
        out.push_back(std::move(data));
    }
    return out;
}

std::optional<std::vector<kz::DiskTimes>> kz::collectDiskTimes() {
    thread_local std::vector<BlockDeviceCounters> devices;
    // Partitions are left out, so a disk's time is not listed again under its partitions.
    if (!readCounters(false, devices)) return std::nullopt;
    std::vector<DiskTimes> out;
    out.reserve(devices.size());
    for (const auto& d : devices)
        out.push_back({d.name, static_cast<double>(d.readMilliseconds) / 1000.0,
                       static_cast<double>(d.writeMilliseconds) / 1000.0});
    return out;
}

std::vector<std::shared_ptr<KZDiskIOUsageData>> KZDiskIOUsage::collectDiskIOUsageData() {
    std::vector<std::shared_ptr<KZDiskIOUsageData>> out;
    std::vector<BlockDeviceCounters> devices;
    Kernel& k = kernel();
    const std::uint64_t now = k.clock_gettime_nsec_np(kClockMonotonicRaw);
    // Returning here leaves the held sample and time untouched, so the next good call measures
    // over the whole longer interval.
    if (now == 0 || !readCounters(includePartitions_, devices)) return out;

    // Keeps a reference to previous_, which therefore must not be replaced until the loop has
    // finished measuring.
    const kz::usage::CounterRates<Held> rates(previous_, previousTime_, now);
    std::vector<Held> held;
    held.reserve(devices.size());
    out.reserve(devices.size());
    for (const auto& d : devices) {
        // The same name with other device numbers is a new device.
        Held h{d.name, (std::uint64_t{d.major} << 32) | d.minor,
               {d.reads, d.writes, d.bytesRead, d.bytesWritten, d.busyMilliseconds}};
        auto data = std::make_shared<KZDiskIOUsageData>();
        data->setName(d.name);
        data->setPartition(d.partition);
        // The rates follow the order of the counters in h, so r[4] is busy milliseconds per
        // second: 500 ms more over 2 s gives 250, which becomes 25 percent.
        CounterRates<Held>::Rates r;
        // measure fills r even when it returns false, with NaN, so the setters below are safe to
        // run either way; only the interval stays unset.
        if (rates.measure(h, r)) data->setInterval(rates.seconds());
        data->setReadsPerSecond(r[0]);
        data->setWritesPerSecond(r[1]);
        data->setBytesReadPerSecond(r[2]);
        data->setBytesWrittenPerSecond(r[3]);
        // Busy milliseconds per second over ten is percent. The kernel's busy time is in whole
        // jiffies turned to milliseconds: it can pass the interval by a tick (NaN stays NaN).
        data->setBusyPercent(std::isnan(r[4]) ? r[4] : std::min(r[4] / 10.0, 100.0));
        held.push_back(std::move(h));
        out.push_back(std::move(data));
    }
    // The new sample replaces the old one whole, so a device missing from this call is forgotten
    // and starts fresh if it returns. Sample and time change together, since the next rates divide
    // by the time between them.
    previous_ = std::move(held);
    previousTime_ = now;
    return out;
}
