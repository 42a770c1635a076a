#include "usage/CpuTicks.h"

#include <cstdint>

namespace kz::usage {
namespace {

using platform::integer_t;

// Reads a counter of the first sample: the kernel's array type is signed, but the entries are
// wrapping tick counts, so one of 2^31 or more is a large count, not a negative one.
double rawTicks(integer_t entry) { return static_cast<double>(static_cast<std::uint32_t>(entry)); }

// A delta between two samples: taken modulo 2^32 and read as signed, so a counter that wrapped
// between them still yields its true small positive delta. A negative reading is a counter that
// went backwards (a hypervisor, suspend, a kernel's accounting fix): that state gets no ticks for
// the interval, so no share falls below 0 or the others rise above 100. A step of 2^31 or more
// (248 days of one state at 100 Hz in one interval) cannot be told from a decrease and is one.
double deltaTicks(integer_t now, integer_t before) {
    const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(before));
    return difference < 0 ? 0.0 : static_cast<double>(difference);
}

}  // namespace

ProcessorTicks processorTicks(const integer_t* now, const integer_t* before, std::size_t i) {
    using namespace platform;
    const std::size_t b = i * CPU_STATE_MAX;
    ProcessorTicks t;
    if (before != nullptr) {
        t.user = deltaTicks(now[b + CPU_STATE_USER], before[b + CPU_STATE_USER]);
        t.system = deltaTicks(now[b + CPU_STATE_SYSTEM], before[b + CPU_STATE_SYSTEM]);
        t.idle = deltaTicks(now[b + CPU_STATE_IDLE], before[b + CPU_STATE_IDLE]);
        t.nice = deltaTicks(now[b + CPU_STATE_NICE], before[b + CPU_STATE_NICE]);
    } else {
        t.user = rawTicks(now[b + CPU_STATE_USER]);
        t.system = rawTicks(now[b + CPU_STATE_SYSTEM]);
        t.idle = rawTicks(now[b + CPU_STATE_IDLE]);
        t.nice = rawTicks(now[b + CPU_STATE_NICE]);
    }
    return t;
}

// No share exceeds the total, but sum x (100 / total) can round to just above 100
// (11 x (100 / 11) is 100.00000000000001).
double percent(double ticks, double factor) {
    const double load = ticks * factor;
    return load > 100.0 ? 100.0 : load;
}

}  // namespace kz::usage
