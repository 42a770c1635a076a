#pragma once

// The JSON of a `watch --json` line, apart from the command so the exporter's snapshot
// (serve/Snapshot.cpp) gives the same rates in the same shape.

#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>

#include <memory>
#include <vector>

#include "Report.h"

namespace kzsysmon {

// The per-processor loads, disk rates and interface rates of one sample; NaN (nothing to
// measure from yet) is null.
Json processorsJson(const std::vector<std::shared_ptr<KZHardwareProcessorUsageData>>& cpus);
Json disksJson(const std::vector<std::shared_ptr<KZDiskIOUsageData>>& disks);
Json interfacesJson(const std::vector<std::shared_ptr<KZNetworkIOUsageData>>& interfaces);
// The hottest temperature and the first battery, as a watch line gives them (each null when the
// machine has none).
Json sensorsJson();
// Now, as "sampleTime" (ISO 8601 UTC, milliseconds) and "sampleEpochSeconds".
Json sampleTime();

}  // namespace kzsysmon
