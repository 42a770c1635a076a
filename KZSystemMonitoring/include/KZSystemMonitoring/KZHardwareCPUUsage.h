#pragma once

#include <cstdint>
#include <memory>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// CPU load over one interval: the time since the sampler's previous successful sample, or since
// the machine started for a sampler's first sample. Loads are percentages (0 to 100).
class KZ_EXPORT KZHardwareCPUUsageData : public KZObject {
public:
    double systemLoad() const { return systemLoad_; }
    double userLoad() const { return userLoad_; }
    // User, system and nice together; totalLoad + idleLoad is 100 within rounding.
    double totalLoad() const { return totalLoad_; }
    double idleLoad() const { return idleLoad_; }
    // Idle ticks in the interval, summed over all processors.
    std::int64_t idleTime() const { return idleTime_; }
    // All ticks in the interval (user, system, idle and nice), summed over all processors.
    std::int64_t totalMachineTime() const { return totalMachineTime_; }

    void setSystemLoad(double value) { systemLoad_ = value; }
    void setUserLoad(double value) { userLoad_ = value; }
    void setTotalLoad(double value) { totalLoad_ = value; }
    void setIdleLoad(double value) { idleLoad_ = value; }
    void setIdleTime(std::int64_t value) { idleTime_ = value; }
    void setTotalMachineTime(std::int64_t value) { totalMachineTime_ = value; }

private:
    double systemLoad_ = 0.0;
    double userLoad_ = 0.0;
    double totalLoad_ = 0.0;
    double idleLoad_ = 0.0;
    std::int64_t idleTime_ = 0;
    std::int64_t totalMachineTime_ = 0;
};

// A CPU load sampler. It holds the kernel's per-processor tick array of its latest successful
// sample (four 32-bit counters per processor: user, system, idle, nice) and measures each new
// sample against it. One sampler must not be used from two threads at once; separate samplers
// share nothing.
//
// Ownership: the held array is the very one the kernel handed out. The sampler gives it back
// (vm_deallocate, entry count x 4 bytes) when a later successful sample replaces it and when the
// sampler is destroyed. The sampler cannot be copied (two owners would release one array
// twice); moving hands the held sample over and leaves the source empty. A kernel backend
// installed as an override must outlive the samplers that sampled through it.
class KZ_EXPORT KZHardwareCPUUsage : public KZObject {
public:
    KZHardwareCPUUsage() = default;
    ~KZHardwareCPUUsage() override;
    KZHardwareCPUUsage(const KZHardwareCPUUsage&) = delete;
    KZHardwareCPUUsage& operator=(const KZHardwareCPUUsage&) = delete;
    KZHardwareCPUUsage(KZHardwareCPUUsage&& other) noexcept;
    KZHardwareCPUUsage& operator=(KZHardwareCPUUsage&& other) noexcept;

    // The loads since the previous successful sample, or null when the kernel query fails (the
    // held sample then stays as it was). When no tick passed, every load is NaN (0 x 100/0).
    //
    // - First sample (or after a change in the kernel's entry count, e.g. a processor added):
    //   the figures are the raw counters since boot, each read as unsigned 32-bit.
    // - Later samples: each delta is taken modulo 2^32 and read as signed, so a counter that
    //   wrapped still yields its small positive delta; a negative one (a counter that went
    //   backwards) counts as no ticks. Every load is within 0 to 100, or NaN.
    // - A kernel answer with fewer than 4 entries per processor is malformed: the new array is
    //   given back at once and the result is null, as for a failed query. Neither array is ever
    //   read past its entry count.
    std::shared_ptr<KZHardwareCPUUsageData> collectCPUUsageData();

    // The held sample. The setters only store: they neither give back the array held before
    // nor copy the new one; whatever they store is owned (and later given back) by the sampler.
    std::int32_t* previousCPUInfo() const { return previousCPUInfo_; }
    void setPreviousCPUInfo(std::int32_t* info) { previousCPUInfo_ = info; }
    std::uint32_t previousCPUInfoCount() const { return previousCPUInfoCount_; }
    void setPreviousCPUInfoCount(std::uint32_t count) { previousCPUInfoCount_ = count; }

private:
    void releaseHeld();

    std::int32_t* previousCPUInfo_ = nullptr;
    std::uint32_t previousCPUInfoCount_ = 0;
};
