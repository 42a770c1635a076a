#pragma once

// The tick arithmetic every CPU sampler shares: one processor's four deltas between two
// samples of the kernel's counter array, and a share of an interval in percent.

#include <cstddef>

#include "platform/Kernel.h"

namespace kz::usage {

struct ProcessorTicks {
    double user = 0, system = 0, idle = 0, nice = 0;
};

// Processor i's ticks (entries 4i .. 4i+3 of both arrays): against before, the deltas modulo
// 2^32 read as signed, a negative one (a counter that went backwards) counting as none; without
// before (a first sample), the raw counters read as unsigned 32-bit.
ProcessorTicks processorTicks(const platform::integer_t* now, const platform::integer_t* before, std::size_t i);

// A share of the interval in percent: ticks x factor (factor = 100 / total), clamped to 100
// where rounding puts it just above. NaN (no tick) stays NaN.
double percent(double ticks, double factor);

}  // namespace kz::usage
