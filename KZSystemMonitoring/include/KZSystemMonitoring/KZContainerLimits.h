#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// One pressure (PSI) figure: the share of wall time in which some (or all) runnable tasks of the
// group stalled on the resource, averaged over 10, 60 and 300 seconds, and the total stall.
class KZ_EXPORT KZResourcePressureData : public KZObject {
public:
    double someAvg10() const { return someAvg10_; }
    double someAvg60() const { return someAvg60_; }
    double someAvg300() const { return someAvg300_; }
    std::uint64_t someTotal() const { return someTotal_; }  // microseconds
    // The "full" figures; absent for a resource the kernel keeps none for (CPU before 5.13).
    std::optional<double> fullAvg10() const { return fullAvg10_; }
    std::optional<double> fullAvg60() const { return fullAvg60_; }
    std::optional<double> fullAvg300() const { return fullAvg300_; }
    std::optional<std::uint64_t> fullTotal() const { return fullTotal_; }

    void setSomeAvg10(double v) { someAvg10_ = v; }
    void setSomeAvg60(double v) { someAvg60_ = v; }
    void setSomeAvg300(double v) { someAvg300_ = v; }
    void setSomeTotal(std::uint64_t v) { someTotal_ = v; }
    void setFullAvg10(std::optional<double> v) { fullAvg10_ = v; }
    void setFullAvg60(std::optional<double> v) { fullAvg60_ = v; }
    void setFullAvg300(std::optional<double> v) { fullAvg300_ = v; }
    void setFullTotal(std::optional<std::uint64_t> v) { fullTotal_ = v; }

private:
    double someAvg10_ = 0, someAvg60_ = 0, someAvg300_ = 0;
    std::uint64_t someTotal_ = 0;
    std::optional<double> fullAvg10_, fullAvg60_, fullAvg300_;
    std::optional<std::uint64_t> fullTotal_;
};

// The limits of the calling process's own control group, beside which the host's figures
// (getNumberOfLogicalProcessors, getPhysicalMemorySize) tell the machine's. Each limit is
// either a value, or explicitly none ("...Unlimited" true), or not known (absent and false:
// the controller is not there or its file is missing or unreadable). Never a huge number.
class KZ_EXPORT KZContainerLimitsData : public KZObject {
public:
    // 1 when any of the group's controllers is a cgroup v1 one (v1 or hybrid layout), else 2.
    int controlGroupVersion() const { return controlGroupVersion_; }
    const std::string& controlGroupPath() const { return controlGroupPath_; }

    // CPUs' worth of time the quota allows per period (quota / period, e.g. 1.5).
    std::optional<double> cpuQuota() const { return cpuQuota_; }
    bool cpuQuotaUnlimited() const { return cpuQuotaUnlimited_; }
    // CPUs the group may run on.
    std::optional<std::uint32_t> cpusetCPUCount() const { return cpusetCPUCount_; }
    // What the group can use at most: the smallest of the quota, the cpuset and the host's
    // logical CPU count; 0 when none of them is known.
    double effectiveCPUCount() const { return effectiveCPUCount_; }

    std::optional<std::uint64_t> memoryLimit() const { return memoryLimit_; }  // bytes
    bool memoryUnlimited() const { return memoryUnlimited_; }
    std::optional<std::uint64_t> memoryUsage() const { return memoryUsage_; }  // bytes

    std::optional<std::uint64_t> processLimit() const { return processLimit_; }
    bool processUnlimited() const { return processUnlimited_; }
    std::optional<std::uint64_t> processCount() const { return processCount_; }

    std::optional<std::uint64_t> cpuPeriods() const { return cpuPeriods_; }
    std::optional<std::uint64_t> cpuThrottledPeriods() const { return cpuThrottledPeriods_; }
    std::optional<std::uint64_t> cpuThrottledTime() const { return cpuThrottledTime_; }  // microseconds

    // Null where the kernel keeps no pressure figures for the group.
    std::shared_ptr<KZResourcePressureData> cpuPressure() const { return cpuPressure_; }
    std::shared_ptr<KZResourcePressureData> memoryPressure() const { return memoryPressure_; }
    std::shared_ptr<KZResourcePressureData> ioPressure() const { return ioPressure_; }

    void setControlGroupVersion(int v) { controlGroupVersion_ = v; }
    void setControlGroupPath(const std::string& v) { controlGroupPath_ = v; }
    void setCpuQuota(std::optional<double> v) { cpuQuota_ = v; }
    void setCpuQuotaUnlimited(bool v) { cpuQuotaUnlimited_ = v; }
    void setCpusetCPUCount(std::optional<std::uint32_t> v) { cpusetCPUCount_ = v; }
    void setEffectiveCPUCount(double v) { effectiveCPUCount_ = v; }
    void setMemoryLimit(std::optional<std::uint64_t> v) { memoryLimit_ = v; }
    void setMemoryUnlimited(bool v) { memoryUnlimited_ = v; }
    void setMemoryUsage(std::optional<std::uint64_t> v) { memoryUsage_ = v; }
    void setProcessLimit(std::optional<std::uint64_t> v) { processLimit_ = v; }
    void setProcessUnlimited(bool v) { processUnlimited_ = v; }
    void setProcessCount(std::optional<std::uint64_t> v) { processCount_ = v; }
    void setCpuPeriods(std::optional<std::uint64_t> v) { cpuPeriods_ = v; }
    void setCpuThrottledPeriods(std::optional<std::uint64_t> v) { cpuThrottledPeriods_ = v; }
    void setCpuThrottledTime(std::optional<std::uint64_t> v) { cpuThrottledTime_ = v; }
    void setCpuPressure(std::shared_ptr<KZResourcePressureData> v) { cpuPressure_ = std::move(v); }
    void setMemoryPressure(std::shared_ptr<KZResourcePressureData> v) { memoryPressure_ = std::move(v); }
    void setIoPressure(std::shared_ptr<KZResourcePressureData> v) { ioPressure_ = std::move(v); }

private:
    int controlGroupVersion_ = 0;
    std::string controlGroupPath_;
    std::optional<double> cpuQuota_;
    bool cpuQuotaUnlimited_ = false;
    std::optional<std::uint32_t> cpusetCPUCount_;
    double effectiveCPUCount_ = 0;
    std::optional<std::uint64_t> memoryLimit_;
    bool memoryUnlimited_ = false;
    std::optional<std::uint64_t> memoryUsage_;
    std::optional<std::uint64_t> processLimit_;
    bool processUnlimited_ = false;
    std::optional<std::uint64_t> processCount_;
    std::optional<std::uint64_t> cpuPeriods_, cpuThrottledPeriods_, cpuThrottledTime_;
    std::shared_ptr<KZResourcePressureData> cpuPressure_, memoryPressure_, ioPressure_;
};

class KZ_EXPORT KZContainerLimits : public KZObject {
public:
    // The calling process's control group, or null where there is none the platform can read.
    static std::shared_ptr<KZContainerLimitsData> collectContainerLimitsData();
};
