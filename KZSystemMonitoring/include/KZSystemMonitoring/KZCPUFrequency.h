#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// One online processor's clock at the moment it was read, in hertz.
class KZ_EXPORT KZProcessorFrequencyData : public KZObject {
public:
    // The processor's number as the platform names it (on Linux, N of cpuN).
    std::uint32_t processorId() const { return processorId_; }
    std::uint64_t currentFrequency() const { return currentFrequency_; }
    // The range the frequency may be set to now (the scaling driver's policy); absent where the
    // platform tells only the current clock (on Linux without cpufreq, from /proc/cpuinfo).
    std::optional<std::uint64_t> minimumFrequency() const { return minimumFrequency_; }
    std::optional<std::uint64_t> maximumFrequency() const { return maximumFrequency_; }

    void setProcessorId(std::uint32_t value) { processorId_ = value; }
    void setCurrentFrequency(std::uint64_t value) { currentFrequency_ = value; }
    void setMinimumFrequency(std::optional<std::uint64_t> value) { minimumFrequency_ = value; }
    void setMaximumFrequency(std::optional<std::uint64_t> value) { maximumFrequency_ = value; }

private:
    std::uint32_t processorId_ = 0;
    std::uint64_t currentFrequency_ = 0;
    std::optional<std::uint64_t> minimumFrequency_, maximumFrequency_;
};

// The clocks of the online processors whose frequency the platform tells, in processor order,
// and their mean. Never empty: a machine that tells none has no record.
class KZ_EXPORT KZCPUFrequencyData : public KZObject {
public:
    const std::vector<std::shared_ptr<KZProcessorFrequencyData>>& processors() const { return processors_; }
    // The mean of the processors' current frequencies, in hertz.
    double meanFrequency() const { return meanFrequency_; }

    void setProcessors(std::vector<std::shared_ptr<KZProcessorFrequencyData>> value) { processors_ = std::move(value); }
    void setMeanFrequency(double value) { meanFrequency_ = value; }

private:
    std::vector<std::shared_ptr<KZProcessorFrequencyData>> processors_;
    double meanFrequency_ = 0;
};

class KZ_EXPORT KZCPUFrequency : public KZObject {
public:
    // The frequencies now, or null where the platform tells no processor's clock (no cpufreq
    // and no "cpu MHz" in /proc/cpuinfo, as on many ARM machines and some VMs).
    static std::shared_ptr<KZCPUFrequencyData> collectCPUFrequencyData();
};
