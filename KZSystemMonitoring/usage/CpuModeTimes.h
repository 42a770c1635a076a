#pragma once

// Processor time by the kernel's own modes, beside KZHardwareCPUUsage's four states (which merge
// some of them). Internal: the shared library does not export it; kzsysmon's exporter names its
// cpu_seconds_total modes as the kernel does.

#include <cstdint>
#include <optional>
#include <vector>

namespace kz {

// Seconds since boot of one online CPU in each mode.
struct CpuModeSeconds {
    std::uint32_t cpu = 0;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
};

// Every online CPU, in CPU number order; absent when the platform cannot tell.
std::optional<std::vector<CpuModeSeconds>> collectCpuModeSeconds();

}  // namespace kz
