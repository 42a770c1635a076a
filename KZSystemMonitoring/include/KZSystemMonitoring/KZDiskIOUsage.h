#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// One block device's cumulative I/O counters since it appeared.
class KZ_EXPORT KZDiskIOCountersData : public KZObject {
public:
    const std::string& name() const { return name_; }
    bool partition() const { return partition_; }
    std::uint64_t reads() const { return reads_; }
    std::uint64_t writes() const { return writes_; }
    std::uint64_t bytesRead() const { return bytesRead_; }
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    // Milliseconds with at least one request in flight.
    std::uint64_t busyTime() const { return busyTime_; }

    void setName(const std::string& value) { name_ = value; }
    void setPartition(bool value) { partition_ = value; }
    void setReads(std::uint64_t value) { reads_ = value; }
    void setWrites(std::uint64_t value) { writes_ = value; }
    void setBytesRead(std::uint64_t value) { bytesRead_ = value; }
    void setBytesWritten(std::uint64_t value) { bytesWritten_ = value; }
    void setBusyTime(std::uint64_t value) { busyTime_ = value; }

private:
    std::string name_;
    bool partition_ = false;
    std::uint64_t reads_ = 0, writes_ = 0, bytesRead_ = 0, bytesWritten_ = 0, busyTime_ = 0;
};

class KZ_EXPORT KZDiskIOCounters : public KZObject {
public:
    // Every whole disk (and every partition too when asked), in the kernel's order; the empty
    // list when the platform keeps no counters or the query fails.
    static std::vector<std::shared_ptr<KZDiskIOCountersData>> collectDiskIOCounters(bool includePartitions = false);
};

// One block device's I/O over one interval: rates per second and the busy share in percent.
// A rate is NaN where the device has no earlier sample to measure from (a sampler's first
// sample, a device that appeared or was re-created, a counter that went backwards or wrapped).
class KZ_EXPORT KZDiskIOUsageData : public KZObject {
public:
    const std::string& name() const { return name_; }
    bool partition() const { return partition_; }
    // Seconds since the previous sample of this device; 0 when there was none.
    double interval() const { return interval_; }
    double readsPerSecond() const { return readsPerSecond_; }
    double writesPerSecond() const { return writesPerSecond_; }
    double bytesReadPerSecond() const { return bytesReadPerSecond_; }
    double bytesWrittenPerSecond() const { return bytesWrittenPerSecond_; }
    // Share of the interval with a request in flight, 0 to 100.
    double busyPercent() const { return busyPercent_; }

    void setName(const std::string& value) { name_ = value; }
    void setPartition(bool value) { partition_ = value; }
    void setInterval(double value) { interval_ = value; }
    void setReadsPerSecond(double value) { readsPerSecond_ = value; }
    void setWritesPerSecond(double value) { writesPerSecond_ = value; }
    void setBytesReadPerSecond(double value) { bytesReadPerSecond_ = value; }
    void setBytesWrittenPerSecond(double value) { bytesWrittenPerSecond_ = value; }
    void setBusyPercent(double value) { busyPercent_ = value; }

private:
    std::string name_;
    bool partition_ = false;
    double interval_ = 0.0;
    double readsPerSecond_ = 0.0, writesPerSecond_ = 0.0, bytesReadPerSecond_ = 0.0, bytesWrittenPerSecond_ = 0.0;
    double busyPercent_ = 0.0;
};

// A disk I/O sampler: keeps the counters of its latest successful sample and measures the next
// against them, device by device. One sampler must not be used from two threads at once.
class KZ_EXPORT KZDiskIOUsage : public KZObject {
public:
    explicit KZDiskIOUsage(bool includePartitions = false) : includePartitions_(includePartitions) {}

    // One record per device present now, or the empty list when the query fails (the held
    // sample then stays). Devices that vanished are left out.
    std::vector<std::shared_ptr<KZDiskIOUsageData>> collectDiskIOUsageData();

private:
    struct Held {
        std::string name;
        std::uint64_t identity = 0;  // the device numbers, major in the upper half
        std::array<std::uint64_t, 5> counters{};  // reads, writes, bytes read, bytes written, busy time
    };
    bool includePartitions_;
    std::uint64_t previousTime_ = 0;
    std::vector<Held> previous_;
};
