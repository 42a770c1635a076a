#pragma once

// Available memory and swap space, beside KZHardwareRAMUsageData (whose public record has no
// such fields). Internal: the shared library does not export it; kzsysmon's exporter gives
// them as the gauges users alert on.

#include <cstdint>
#include <optional>

namespace kz {

// In bytes; each absent when the platform does not state it.
struct MemoryAvailability {
    std::optional<std::uint64_t> availableBytes;  // the kernel's estimate of memory new work can have without swapping
    std::optional<std::uint64_t> swapTotalBytes;  // swap space configured (0: none)
    std::optional<std::uint64_t> swapFreeBytes;   // of it, unused
};

// Absent when the platform's figures could not be read.
std::optional<MemoryAvailability> collectMemoryAvailability();

}  // namespace kz
