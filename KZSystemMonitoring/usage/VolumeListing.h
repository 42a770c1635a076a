#pragma once

// The volume listing behind KZHardwareVolumeUsage::collectVolumesUsageData, with the URL each
// record was read from. Internal: the shared library does not export it; kzsysmon's exporter
// labels each volume by its mount point.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

namespace kz {

// (volume URL, record) for exactly the volumes collectVolumesUsageData lists, in its order.
std::vector<std::pair<std::string, std::shared_ptr<KZHardwareVolumeUsageData>>> listVolumesUsageData();

}  // namespace kz
