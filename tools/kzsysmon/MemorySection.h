#pragma once

// The memory section's conversion, apart from the section itself so `watch` shows the same.

#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZSwapUsage.h>

#include <memory>

#include "Report.h"

namespace kzsysmon {

// The collector's sizes and its answer (null when absent), as the report shows them.
Json ramJson(const KZHardwareRAMUsage& ram);
// The swap areas and traffic (null when absent), as the report shows them.
Json swapJson(const std::shared_ptr<KZSwapUsageData>& data);

}  // namespace kzsysmon
