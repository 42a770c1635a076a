/*
 * Turns the kernel layer's control group facts into one container limits record, or null when the
 * facts cannot be read. Limits, usage, throttling counters and pressure are copied over, with
 * unstated limits left unset. The effective CPU count is derived here as the smallest positive
 * bound among the host's processors, the cpuset and the quota.
 */
#include <KZSystemMonitoring/KZContainerLimits.h>

#include <KZSystemMonitoring/KZHardwareInfo.h>

#include <algorithm>

#include "platform/Platform.h"

using namespace kz::platform;

namespace {

std::shared_ptr<KZResourcePressureData> pressure(const std::optional<Pressure>& p) {
    if (!p) return nullptr;
    auto data = std::make_shared<KZResourcePressureData>();
    data->setSomeAvg10(p->some.avg10);
    data->setSomeAvg60(p->some.avg60);
    data->setSomeAvg300(p->some.avg300);
    data->setSomeTotal(p->some.totalMicroseconds);
    // The full figures are optional on their own; without them only the some figures are set.
    if (p->full) {
        data->setFullAvg10(p->full->avg10);
        data->setFullAvg60(p->full->avg60);
        data->setFullAvg300(p->full->avg300);
        data->setFullTotal(p->full->totalMicroseconds);
    }
    return data;
}

// A limit as the record holds it: a value, or explicitly none, or neither when not stated.
template <class SetValue, class SetUnlimited>
void apply(const GroupLimit& limit, SetValue setValue, SetUnlimited setUnlimited) {
    if (!limit.stated) return;
    if (limit.unlimited) setUnlimited(true);
    else setValue(limit.value);
}

}  // namespace

std::shared_ptr<KZContainerLimitsData> KZContainerLimits::collectContainerLimitsData() {
    ControlGroupFacts facts;
    if (kernel().control_group_facts(&facts) != 0) return nullptr;
    auto data = std::make_shared<KZContainerLimitsData>();
    data->setControlGroupVersion(facts.version);
    data->setControlGroupPath(facts.path);

    // Quota over period is a number of CPUs: 150000 over 100000 microseconds gives 1.5. The period
    // check keeps the division from a zero divisor.
    if (facts.cpuQuotaMicroseconds.stated && facts.cpuPeriodMicroseconds > 0) {
        if (facts.cpuQuotaMicroseconds.unlimited) data->setCpuQuotaUnlimited(true);
        else data->setCpuQuota(static_cast<double>(facts.cpuQuotaMicroseconds.value) /
                               static_cast<double>(facts.cpuPeriodMicroseconds));
    }
    if (facts.cpusetCpus && *facts.cpusetCpus > 0) data->setCpusetCPUCount(facts.cpusetCpus);
    // The group can use no more than its quota, its cpuset and the host's CPUs allow.
    double effective = 0;
    // An effective value of 0 means no bound yet, and bounds of 0 or less are ignored. With 8
    // processors, a cpuset of 4 and a quota of 1.5, it goes 8, 4, 1.5.
    auto tighten = [&effective](double bound) {
        if (bound > 0 && (effective == 0 || bound < effective)) effective = bound;
    };
    tighten(static_cast<double>(std::max(0, getNumberOfLogicalProcessors())));
    // Read back from the record, so a cpuset or quota rejected above sets no bound.
    if (data->cpusetCPUCount()) tighten(static_cast<double>(*data->cpusetCPUCount()));
    if (data->cpuQuota()) tighten(*data->cpuQuota());
    // Stays 0 when no bound was known.
    data->setEffectiveCPUCount(effective);

    apply(facts.memoryLimitBytes, [&](std::uint64_t v) { data->setMemoryLimit(v); },
          [&](bool v) { data->setMemoryUnlimited(v); });
    data->setMemoryUsage(facts.memoryCurrentBytes);
    apply(facts.pidsLimit, [&](std::uint64_t v) { data->setProcessLimit(v); },
          [&](bool v) { data->setProcessUnlimited(v); });
    data->setProcessCount(facts.pidsCurrent);
    data->setCpuPeriods(facts.cpuPeriods);
    data->setCpuThrottledPeriods(facts.cpuThrottledPeriods);
    data->setCpuThrottledTime(facts.cpuThrottledMicroseconds);
    data->setCpuPressure(pressure(facts.cpuPressure));
    data->setMemoryPressure(pressure(facts.memoryPressure));
    data->setIoPressure(pressure(facts.ioPressure));
    return data;
}
