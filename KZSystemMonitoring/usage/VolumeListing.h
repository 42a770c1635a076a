#pragma once

// The volume listing behind KZHardwareVolumeUsage::collectVolumesUsageData, with the URL each
// record was read from. Internal: the shared library does not export it; kzsysmon's exporter
// labels each volume by its mount point.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

namespace kz {

// (volume URL, record) for exactly the volumes collectVolumesUsageData lists, in its order.
std::vector<std::pair<std::string, std::shared_ptr<KZHardwareVolumeUsageData>>> listVolumesUsageData();

// The same volumes with their file-node counts, which the public record has no field for: asked
// in the same property request, so from the same capacity reading. Each count is absent where
// the backend does not tell it (a file system without an inode table, a platform without the
// figure).
struct ListedVolume {
    std::string url;
    std::shared_ptr<KZHardwareVolumeUsageData> usage;
    std::optional<std::uint64_t> inodesTotal, inodesFree;
};
std::vector<ListedVolume> listVolumesWithInodes();

}  // namespace kz
