// The CPU one exporter scrape costs (the collectors, as Collector::Collect runs them, without the
// HTTP server), at this machine's own process count and with 2,000 extra sleeping processes, with
// 0, 1 and 100 --process names. Each benchmark iteration is one round of both counts, the order
// swapped every round: the median CPU of a scrape at each, and "ratio" (+2,000 over natural),
// with the process counts each ran at; with and without --process-states.
// CPU is the process's own (CLOCK_PROCESS_CPUTIME_ID: user and system, the kernel's /proc work
// included), so that other builders' load on the machine does not count.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "processes/ProcessNames.h"
#include "serve/Collector.h"
#include "support/ExtraProcesses.h"
#include "support/Interleaved.h"

namespace {

bool renameChildren = true;

// Sleepers under a name of their own, as a daemon or a shell has: the bench's own name fills the
// kernel's 15 bytes, which would have every listing read each one's executable link as well
// (BM_..._LongNames keeps it).
void setExtraChildren(std::size_t count) { kz::bench::setExtraChildren(count, renameChildren ? "kz-sleeper" : nullptr); }

double cpuMicroseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// 1 name: one that runs; 100: ten that run (some with a path) and ninety that do not.
std::vector<std::string> names(std::size_t count) {
    const std::vector<std::string> running = {"systemd", "bash", "sshd", "cron", "/usr/bin/bash",
                                              "init", "sleep", "dbus-daemon", "/bin/sh", "agetty"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(i < running.size() ? running[i] : "kz-absent-" + std::to_string(i));
    return out;
}

constexpr int kScrapesPerCount = 9;

// The median CPU of kScrapesPerCount runs of work.
template <class Work>
double medianCpu(Work&& work) {
    std::vector<double> times;
    for (int i = 0; i < kScrapesPerCount; ++i) {
        const double start = cpuMicroseconds();
        work();
        times.push_back(cpuMicroseconds() - start);
    }
    return kz::bench::median(times);
}

// The processes /proc lists now: on a shared machine other jobs' processes come and go, so the
// counts each half ran at are part of the figure.
double processCount() {
    DIR* directory = ::opendir("/proc");
    if (directory == nullptr) return 0;
    double count = 0;
    while (dirent* entry = ::readdir(directory))
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++count;
    ::closedir(directory);
    return count;
}

struct Halves {
    double natural = 0, crowded = 0;            // medians over the rounds of measure's figure
    double naturalProcs = 0, crowdedProcs = 0;  // the process counts each half ran at
};

// One round per benchmark iteration: measure() at the natural count and with 2,000 extra
// sleepers, the order swapped every round.
template <class Measure>
Halves alternateCounts(benchmark::State& state, Measure&& measure) {
    std::vector<double> natural, crowded, naturalCount, crowdedCount;
    bool naturalFirst = true;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            const bool atNatural = (half == 0) == naturalFirst;
            state.PauseTiming();
            setExtraChildren(atNatural ? 0 : 2000);
            state.ResumeTiming();
            (atNatural ? natural : crowded).push_back(measure());
            (atNatural ? naturalCount : crowdedCount).push_back(processCount());
        }
        naturalFirst = !naturalFirst;
    }
    setExtraChildren(0);
    return {kz::bench::median(natural), kz::bench::median(crowded), kz::bench::median(naturalCount),
            kz::bench::median(crowdedCount)};
}

void BM_ScrapeCpuAtPlus2000VsNatural(benchmark::State& state) {
    setExtraChildren(0);
    renameChildren = state.range(1) == 0;
    const kzsysmon::serve::Collector collector(names(static_cast<std::size_t>(state.range(0))), nullptr, {}, {}, {},
                                               state.range(2) != 0);
    const Halves h = alternateCounts(state, [&] {
        return medianCpu([&] {
            auto families = collector.Collect();
            benchmark::DoNotOptimize(families.data());
        });
    });
    state.counters["natural_procs"] = h.naturalProcs;
    state.counters["plus2000_procs"] = h.crowdedProcs;
    state.counters["natural_cpu_us"] = h.natural;
    state.counters["plus2000_cpu_us"] = h.crowded;
    state.counters["ratio"] = h.natural > 0 ? h.crowded / h.natural : 0;
}

// The least any listing of run states or names pays: open, read and close of every
// /proc/PID/stat, nothing parsed, libc alone; the same rounds and counters.
int bareStatScan() {
    DIR* directory = ::opendir("/proc");
    if (directory == nullptr) return 0;
    const int fd = ::dirfd(directory);
    char buffer[4096], path[64];
    int read = 0;
    while (dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "%s/stat", entry->d_name);
        const int stat = ::openat(fd, path, O_RDONLY | O_CLOEXEC);
        if (stat < 0) continue;
        if (::read(stat, buffer, sizeof buffer) > 0) ++read;
        ::close(stat);
    }
    ::closedir(directory);
    return read;
}

void BM_BareStatScanAtPlus2000VsNatural(benchmark::State& state) {
    setExtraChildren(0);
    renameChildren = true;
    const Halves h = alternateCounts(state, [] { return medianCpu([] { benchmark::DoNotOptimize(bareStatScan()); }); });
    state.counters["natural_cpu_us"] = h.natural;
    state.counters["plus2000_cpu_us"] = h.crowded;
    state.counters["ratio"] = h.natural > 0 ? h.crowded / h.natural : 0;
}

// What kzsysmon_processes alone costs (kz::countProcesses: the connector table's size where it
// is followed, else one /proc listing; no per-process read); the same rounds and counters.
void BM_CountAtPlus2000VsNatural(benchmark::State& state) {
    setExtraChildren(0);
    renameChildren = true;
    const Halves h =
        alternateCounts(state, [] { return medianCpu([] { benchmark::DoNotOptimize(kz::countProcesses()); }); });
    state.counters["natural_cpu_us"] = h.natural;
    state.counters["plus2000_cpu_us"] = h.crowded;
    state.counters["per_extra_process_us"] = (h.crowded - h.natural) / 2000;
}

BENCHMARK(BM_BareStatScanAtPlus2000VsNatural)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAtPlus2000VsNatural)->Iterations(4)->Unit(benchmark::kMillisecond);

// First argument: the --process names; second: 1 when the sleepers keep the bench's long name;
// third: 1 with --process-states (every process's stat read in each scrape).
BENCHMARK(BM_ScrapeCpuAtPlus2000VsNatural)
    ->ArgNames({"names", "longnames", "states"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({100, 0, 0})
    ->Args({0, 1, 0})
    ->Args({100, 1, 0})
    ->Args({0, 0, 1})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kz::bench::runThenEndExtraChildren(argc, argv); }
