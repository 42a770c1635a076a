#pragma once

// The Disks section's conversion, apart from the section so the exporter's snapshot shows its
// cached SMART list in the same shape.

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>

#include <memory>
#include <vector>

#include "Report.h"

namespace kzsysmon {

// The SMART records as the report shows them: {"KZHardwareVolumeStatus": {"collectVolumesStatusData": [...]}}.
Json volumesStatusJson(const std::vector<std::shared_ptr<KZHardwareVolumeStatusData>>& disks);

}  // namespace kzsysmon
