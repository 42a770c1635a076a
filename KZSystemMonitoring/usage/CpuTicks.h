#pragma once

// The tick arithmetic every CPU sampler shares: one processor's four deltas between two
// samples of the kernel's counter array, and a share of an interval in percent. Inline: they
// run for every processor of every sample.

#include <cstddef>
#include <cstdint>

#include "platform/Kernel.h"

namespace kz::usage {

struct ProcessorTicks {
    double user = 0, system = 0, idle = 0, nice = 0;
};

namespace detail {

// Reads a counter of the first sample: the kernel's array type is signed, but the entries are
// wrapping tick counts, so one of 2^31 or more is a large count, not a negative one.
inline double rawTicks(platform::integer_t entry) { return static_cast<double>(static_cast<std::uint32_t>(entry)); }

// A delta between two samples: taken modulo 2^32 and read as signed, so a counter that wrapped
// between them still yields its true small positive delta. A negative reading is a counter that
// went backwards (a hypervisor, suspend, a kernel's accounting fix): that state gets no ticks for
// the interval, so no share falls below 0 or the others rise above 100. A step of 2^31 or more
// (248 days of one state at 100 Hz in one interval) cannot be told from a decrease and is one.
inline double deltaTicks(platform::integer_t now, platform::integer_t before) {
    const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(before));
    return difference < 0 ? 0.0 : static_cast<double>(difference);
}

}  // namespace detail

// Processor i's ticks (entries 4i .. 4i+3 of both arrays): against before, the deltas modulo
// 2^32 read as signed, a negative one (a counter that went backwards) counting as none; without
// before (a first sample), the raw counters read as unsigned 32-bit.
inline ProcessorTicks processorTicks(const platform::integer_t* now, const platform::integer_t* before, std::size_t i) {
    using namespace platform;
    const std::size_t b = i * CPU_STATE_MAX;
    ProcessorTicks t;
    if (before != nullptr) {
        t.user = detail::deltaTicks(now[b + CPU_STATE_USER], before[b + CPU_STATE_USER]);
        t.system = detail::deltaTicks(now[b + CPU_STATE_SYSTEM], before[b + CPU_STATE_SYSTEM]);
        t.idle = detail::deltaTicks(now[b + CPU_STATE_IDLE], before[b + CPU_STATE_IDLE]);
        t.nice = detail::deltaTicks(now[b + CPU_STATE_NICE], before[b + CPU_STATE_NICE]);
    } else {
        t.user = detail::rawTicks(now[b + CPU_STATE_USER]);
        t.system = detail::rawTicks(now[b + CPU_STATE_SYSTEM]);
        t.idle = detail::rawTicks(now[b + CPU_STATE_IDLE]);
        t.nice = detail::rawTicks(now[b + CPU_STATE_NICE]);
    }
    return t;
}

// A share of the interval in percent: ticks x factor (factor = 100 / total), clamped to 100
// where rounding puts it just above (no share exceeds the total, but 11 x (100 / 11) is
// 100.00000000000001). NaN (no tick) stays NaN.
inline double percent(double ticks, double factor) {
    const double load = ticks * factor;
    return load > 100.0 ? 100.0 : load;
}

}  // namespace kz::usage
