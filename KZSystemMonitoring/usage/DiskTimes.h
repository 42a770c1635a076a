#pragma once

// Time each whole disk spent on its completed reads and writes, beside KZDiskIOCountersData
// (whose public record has no such field). Internal: the shared library does not export it;
// kzsysmon's exporter gives them as the disks' latency counters.

#include <optional>
#include <string>
#include <vector>

namespace kz {

// Seconds summed over the completed requests since the device appeared (requests in flight
// together each count): over the completed count, the mean time of one request.
struct DiskTimes {
    std::string name;
    double readSeconds = 0, writeSeconds = 0;
};

// Whole disks, in the kernel's order; absent when the counters could not be read.
std::optional<std::vector<DiskTimes>> collectDiskTimes();

}  // namespace kz
