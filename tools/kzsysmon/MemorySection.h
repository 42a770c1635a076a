#pragma once

// The memory section's conversion, apart from the section itself so `watch` shows the same.

#include <KZSystemMonitoring/KZHardwareRAMUsage.h>

#include "Report.h"

namespace kzsysmon {

// The collector's sizes and its answer (null when absent), as the report shows them.
Json ramJson(const KZHardwareRAMUsage& ram);

}  // namespace kzsysmon
