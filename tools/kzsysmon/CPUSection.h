#pragma once

// The CPU section's conversions, apart from the section itself so `watch` shows the same.

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZLoadAverage.h>

#include <memory>
#include <string>

#include "Report.h"

namespace kzsysmon {

// A load share; NaN (no tick in the interval) has no JSON form and is null.
Json loadJson(double value);
// The sampler's answer as the report shows it (null when absent).
Json cpuJson(const std::shared_ptr<KZHardwareCPUUsageData>& data);
// The processors' clocks and the load average as the report shows them (null when absent).
Json frequencyJson(const std::shared_ptr<KZCPUFrequencyData>& data);
Json loadAverageJson(const std::shared_ptr<KZLoadAverageData>& data);
// "2.60 GHz" from 1 GHz up, whole MHz below; "n/a" for no number.
std::string frequencyText(const Json& hertz);
// "0.42 0.30 0.25", the 1, 5 and 15 minute loads of loadAverageJson's record.
std::string loadText(const Json& record);
// A load share in text, "n/a" when it is not a number.
std::string percent(const Json& value);

}  // namespace kzsysmon
