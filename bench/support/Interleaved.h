#pragma once

// A contender timed beside its floor in one benchmark: each iteration runs both, the order
// swapped every time, so the machine's noise (other users, frequency changes) falls on both alike.
// The headline is "ratio", the contender's median over the floor's; "floor_us" and "library_us"
// are the medians themselves. The benchmark's own time counts both runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kz::bench {

template <class Work>
double timedMicroseconds(Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double>& values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

template <class Floor, class Contender>
void runInterleaved(benchmark::State& state, Floor floor, Contender contender) {
    std::vector<double> floorTimes, contenderTimes;
    bool floorFirst = true;
    for (auto _ : state) {
        if (floorFirst) {
            floorTimes.push_back(timedMicroseconds(floor));
            contenderTimes.push_back(timedMicroseconds(contender));
        } else {
            contenderTimes.push_back(timedMicroseconds(contender));
            floorTimes.push_back(timedMicroseconds(floor));
        }
        floorFirst = !floorFirst;
    }
    const double floorMedian = median(floorTimes);
    const double contenderMedian = median(contenderTimes);
    state.counters["floor_us"] = floorMedian;
    state.counters["library_us"] = contenderMedian;
    state.counters["ratio"] = floorMedian > 0 ? contenderMedian / floorMedian : 0;
}

}  // namespace kz::bench
