#pragma once

// Sleeping children that make the process table larger for a benchmark: forked or ended to reach
// the count asked, each dying with the benchmark (PR_SET_DEATHSIG), optionally renamed.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace kz::bench {

// name: the children's command name (PR_SET_NAME), or null to keep the benchmark's own.
inline void setExtraChildren(std::size_t count, const char* name = nullptr) {
    static std::vector<pid_t> children;
    while (children.size() > count) {
        ::kill(children.back(), SIGKILL);
        ::waitpid(children.back(), nullptr, 0);
        children.pop_back();
    }
    const pid_t parent = ::getpid();
    while (children.size() < count) {
        const pid_t child = ::fork();
        if (child < 0) break;
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            if (name != nullptr) ::prctl(PR_SET_NAME, name);
            for (;;) ::pause();
        }
        children.push_back(child);
    }
}

// The main of a benchmark program that starts extra children: runs the benchmarks the command
// line names, then ends every child still running.
inline int runThenEndExtraChildren(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setExtraChildren(0);
    return 0;
}

}  // namespace kz::bench
