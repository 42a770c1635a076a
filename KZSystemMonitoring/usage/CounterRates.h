#pragma once

// Rates of cumulative counters between two samples, for the samplers of devices and interfaces
// that come and go (disk I/O, network I/O). One copy of the delta rules:
// - an entry is measured only against the held entry of the same name and the same identity
//   (device numbers, interface index): a name that came back with another identity, or an
//   identity under another name, is a new device or interface, a fresh start;
// - any counter below its held value (a 32-bit wrap, a reset) is a fresh start too, never a
//   negative rate;
// - the first sample, and a clock that did not move, have nothing to measure from.
// A fresh start gives NaN rates; the next sample measures from it.
//
// Held is a sampler's own record of one entry: `name`, `identity` and `counters` (a std::array).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kz::usage {

template <typename Held>
class CounterRates {
public:
    static constexpr std::size_t kCounters = std::tuple_size_v<decltype(Held::counters)>;
    using Rates = std::array<double, kCounters>;

    CounterRates(const std::vector<Held>& previous, std::uint64_t previousTime, std::uint64_t now)
        : previous_(previous),
          seconds_(previousTime != 0 && now > previousTime ? static_cast<double>(now - previousTime) / 1e9 : 0.0) {}

    // Seconds since the held sample; 0 when there is none to measure from.
    double seconds() const { return seconds_; }

    // The per-second rates of current against its held entry; false, with every rate NaN,
    // when this is a fresh start.
    bool measure(const Held& current, Rates& rates) const {
        const auto it = seconds_ == 0.0 ? previous_.end()
                                        : std::find_if(previous_.begin(), previous_.end(),
                                                       [&](const Held& p) { return p.name == current.name; });
        bool paired = it != previous_.end() && it->identity == current.identity;
        for (std::size_t i = 0; paired && i < kCounters; ++i) paired = current.counters[i] >= it->counters[i];
        for (std::size_t i = 0; i < kCounters; ++i)
            rates[i] = paired ? static_cast<double>(current.counters[i] - it->counters[i]) / seconds_ : std::nan("");
        return paired;
    }

private:
    const std::vector<Held>& previous_;
    double seconds_;
};

}  // namespace kz::usage
