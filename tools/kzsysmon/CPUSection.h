#pragma once

// The CPU section's conversions, apart from the section itself so `watch` shows the same.

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>

#include <memory>
#include <string>

#include "Report.h"

namespace kzsysmon {

// A load share; NaN (no tick in the interval) has no JSON form and is null.
Json loadJson(double value);
// The sampler's answer as the report shows it (null when absent).
Json cpuJson(const std::shared_ptr<KZHardwareCPUUsageData>& data);
// A load share in text, "n/a" when it is not a number.
std::string percent(const Json& value);

}  // namespace kzsysmon
