// CPU and memory collection on the live backend, each beside the floor: a minimal hand-written
// read and parse of the same /proc files.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

char buffer[1 << 16];

std::size_t readFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Sums every number on the lines starting with the given prefix.
std::uint64_t sumLines(std::size_t size, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    std::uint64_t total = 0;
    const char* p = buffer;
    const char* end = buffer + size;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (eol == nullptr) eol = end;
        if (static_cast<std::size_t>(eol - p) > length && std::memcmp(p, prefix, length) == 0) {
            std::uint64_t value = 0;
            for (const char* c = p + length; c < eol; ++c) {
                if (*c >= '0' && *c <= '9') value = value * 10 + static_cast<std::uint64_t>(*c - '0');
                else {
                    total += value;
                    value = 0;
                }
            }
            total += value;
        }
        p = eol + 1;
    }
    return total;
}

void BM_CollectCPUUsageData(benchmark::State& state) {
    KZHardwareCPUUsage sampler;
    for (auto _ : state) benchmark::DoNotOptimize(sampler.collectCPUUsageData());
}
BENCHMARK(BM_CollectCPUUsageData);

void BM_FloorProcStat(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sumLines(readFile("/proc/stat"), "cpu"));
}
BENCHMARK(BM_FloorProcStat);

void BM_ReadPossible(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readFile("/sys/devices/system/cpu/possible"));
}
BENCHMARK(BM_ReadPossible);

void BM_CollectRAMUsageData(benchmark::State& state) {
    KZHardwareRAMUsage ram;
    ram.setTotalRAMPageSize(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    for (auto _ : state) benchmark::DoNotOptimize(ram.collectRAMUsageData());
}
BENCHMARK(BM_CollectRAMUsageData);

void BM_FloorMeminfoAndVmstat(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sumLines(readFile("/proc/meminfo"), "M"));
        benchmark::DoNotOptimize(sumLines(readFile("/proc/vmstat"), "pswpout"));
    }
}
BENCHMARK(BM_FloorMeminfoAndVmstat);

}  // namespace

BENCHMARK_MAIN();
