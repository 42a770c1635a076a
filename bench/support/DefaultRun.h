#pragma once

// The main of a benchmark program whose contenders and floors are separate benchmarks: unless
// the caller chooses its own repetitions, every benchmark runs 7 times in random interleaving
// and only the aggregates are reported, so the machine's noise falls on floor and library alike.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace kz::bench {

inline int runInterleavedByDefault(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::string repetitions = "--benchmark_repetitions=7";
    static std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!given) {
        arguments.push_back(interleave.data());
        arguments.push_back(repetitions.data());
        arguments.push_back(aggregates.data());
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kz::bench
