#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// One processor's load over one interval, as KZHardwareCPUUsageData gives it for all of them:
// percentages (0 to 100) of the processor's own ticks.
class KZ_EXPORT KZHardwareProcessorUsageData : public KZObject {
public:
    // The processor's number as the platform names it (on Linux, N of cpuN).
    std::uint32_t processorId() const { return processorId_; }
    // An offline processor has no loads: they are NaN and its tick totals 0.
    bool online() const { return online_; }
    double systemLoad() const { return systemLoad_; }
    double userLoad() const { return userLoad_; }
    // User, system and nice together; totalLoad + idleLoad is 100 within rounding.
    double totalLoad() const { return totalLoad_; }
    double idleLoad() const { return idleLoad_; }
    std::int64_t idleTime() const { return idleTime_; }
    std::int64_t totalTime() const { return totalTime_; }

    void setProcessorId(std::uint32_t value) { processorId_ = value; }
    void setOnline(bool value) { online_ = value; }
    void setSystemLoad(double value) { systemLoad_ = value; }
    void setUserLoad(double value) { userLoad_ = value; }
    void setTotalLoad(double value) { totalLoad_ = value; }
    void setIdleLoad(double value) { idleLoad_ = value; }
    void setIdleTime(std::int64_t value) { idleTime_ = value; }
    void setTotalTime(std::int64_t value) { totalTime_ = value; }

private:
    std::uint32_t processorId_ = 0;
    bool online_ = false;
    double systemLoad_ = 0.0;
    double userLoad_ = 0.0;
    double totalLoad_ = 0.0;
    double idleLoad_ = 0.0;
    std::int64_t idleTime_ = 0;
    std::int64_t totalTime_ = 0;
};

// A per-processor load sampler: the same kernel tick counters and the same delta rules as
// KZHardwareCPUUsage (wraps, counters that go backwards, a changed processor set measured from
// boot), one record per processor instead of their sum. It keeps a copy of its latest
// successful sample; one sampler must not be used from two threads at once.
class KZ_EXPORT KZHardwareProcessorUsage : public KZObject {
public:
    // One record per processor in the kernel's order, or the empty list when the kernel query
    // fails (the held sample then stays). A first sample covers the time since boot; a processor
    // that came back online within the interval shows NaN loads (no ticks are counted for it).
    std::vector<std::shared_ptr<KZHardwareProcessorUsageData>> collectProcessorUsageData();

private:
    std::vector<std::int32_t> previous_;
};
