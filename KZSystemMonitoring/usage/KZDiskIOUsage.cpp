#include <KZSystemMonitoring/KZDiskIOUsage.h>

#include <algorithm>
#include <cmath>

#include "platform/Platform.h"

using namespace kz::platform;

namespace {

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

std::vector<std::shared_ptr<KZDiskIOUsageData>> KZDiskIOUsage::collectDiskIOUsageData() {
    std::vector<std::shared_ptr<KZDiskIOUsageData>> out;
    std::vector<BlockDeviceCounters> devices;
    Kernel& k = kernel();
    const std::uint64_t now = k.clock_gettime_nsec_np(kClockMonotonicRaw);
    if (now == 0 || !readCounters(includePartitions_, devices)) return out;

    const bool haveTime = previousTime_ != 0 && now > previousTime_;
    const double seconds = haveTime ? static_cast<double>(now - previousTime_) / 1e9 : 0.0;
    std::vector<Held> held;
    held.reserve(devices.size());
    out.reserve(devices.size());
    for (const auto& d : devices) {
        Held h{d.name, d.major, d.minor, d.reads, d.writes, d.bytesRead, d.bytesWritten, d.busyMilliseconds};
        auto data = std::make_shared<KZDiskIOUsageData>();
        data->setName(d.name);
        data->setPartition(d.partition);
        // The same name with other device numbers is a new device; a counter below the held one
        // (a 32-bit kernel's wrap, a driver reset) is a fresh start, never a negative rate.
        const auto it = std::find_if(previous_.begin(), previous_.end(), [&](const Held& p) { return p.name == d.name; });
        const bool paired = haveTime && it != previous_.end() && it->major == d.major && it->minor == d.minor &&
                            d.reads >= it->reads && d.writes >= it->writes && d.bytesRead >= it->bytesRead &&
                            d.bytesWritten >= it->bytesWritten && d.busyMilliseconds >= it->busyTime;
        if (paired) {
            auto rate = [seconds](std::uint64_t a, std::uint64_t b) { return static_cast<double>(a - b) / seconds; };
            data->setInterval(seconds);
            data->setReadsPerSecond(rate(d.reads, it->reads));
            data->setWritesPerSecond(rate(d.writes, it->writes));
            data->setBytesReadPerSecond(rate(d.bytesRead, it->bytesRead));
            data->setBytesWrittenPerSecond(rate(d.bytesWritten, it->bytesWritten));
            // The kernel's busy time is in whole jiffies turned to milliseconds: it can pass the
            // interval by a tick.
            const double busy = static_cast<double>(d.busyMilliseconds - it->busyTime) / (seconds * 10.0);
            data->setBusyPercent(std::min(busy, 100.0));
        } else {
            const double none = std::nan("");
            data->setReadsPerSecond(none);
            data->setWritesPerSecond(none);
            data->setBytesReadPerSecond(none);
            data->setBytesWrittenPerSecond(none);
            data->setBusyPercent(none);
        }
        held.push_back(std::move(h));
        out.push_back(std::move(data));
    }
    previous_ = std::move(held);
    previousTime_ = now;
    return out;
}
