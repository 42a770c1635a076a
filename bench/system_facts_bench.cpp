// The CPU clocks, load average, swap areas and login sessions on the live backend, each beside
// its floor: a bare read of the same files (cpufreq's per CPU, cpuinfo only where the machine
// has no cpufreq, as the backend does).

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZSwapUsage.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace {

char buffer[1 << 16];

// The whole file, read to its end (seq_file lists come a page per read).
std::size_t readAll(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

void BM_CollectLoadAverageData(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KZLoadAverage::collectLoadAverageData());
}
BENCHMARK(BM_CollectLoadAverageData);

void BM_FloorLoadavg(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readAll("/proc/loadavg"));
}
BENCHMARK(BM_FloorLoadavg);

void BM_CollectCPUFrequencyData(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KZCPUFrequency::collectCPUFrequencyData());
}
BENCHMARK(BM_CollectCPUFrequencyData);

void BM_FloorClocks(benchmark::State& state) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (auto _ : state) {
        std::size_t bytes = readAll("/sys/devices/system/cpu/online");
        bool cpufreq = false;
        for (long cpu = 0; cpu < cpus; ++cpu) {
            const std::string directory = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
            const std::size_t current = readAll((directory + "scaling_cur_freq").c_str());
            if (current == 0) continue;
            cpufreq = true;
            bytes += current + readAll((directory + "scaling_min_freq").c_str()) + readAll((directory + "scaling_max_freq").c_str());
        }
        if (!cpufreq) bytes += readAll("/proc/cpuinfo");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_FloorClocks);

void BM_CollectSwapUsageData(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KZSwapUsage::collectSwapUsageData());
}
BENCHMARK(BM_CollectSwapUsageData);

void BM_FloorSwapsAndVmstat(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readAll("/proc/swaps") + readAll("/proc/vmstat"));
}
BENCHMARK(BM_FloorSwapsAndVmstat);

void BM_CollectLoggedInUsersData(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KZLoggedInUsers::collectLoggedInUsersData());
}
BENCHMARK(BM_CollectLoggedInUsersData);

void BM_FloorUtmp(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readAll("/var/run/utmp"));
}
BENCHMARK(BM_FloorUtmp);

}  // namespace

BENCHMARK_MAIN();
