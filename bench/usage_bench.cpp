// CPU and memory collection on the live backend, each beside the floor: a minimal hand-written
// read and parse of the same /proc files.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

char buffer[1 << 16];

std::size_t readFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // To end of file: seq_file hands out a page per read (/proc/vmstat is longer).
    std::size_t used = 0;
    for (ssize_t n; used < sizeof buffer && (n = ::read(fd, buffer + used, sizeof buffer - used)) > 0;)
        used += static_cast<std::size_t>(n);
    ::close(fd);
    return used;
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

// The same plus what the compressor figure reads: the zram devices' mm_stat, found by one
// listing of /sys/block where the zram driver is present.
void BM_FloorMeminfoVmstatAndZram(benchmark::State& state) {
    char path[300];
    for (auto _ : state) {
        benchmark::DoNotOptimize(sumLines(readFile("/proc/meminfo"), "M"));
        benchmark::DoNotOptimize(sumLines(readFile("/proc/vmstat"), "pswpout"));
        if (::access("/sys/class/zram-control", F_OK) != 0) continue;
        DIR* dir = ::opendir("/sys/block");
        if (dir == nullptr) continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "zram", 4) != 0) continue;
            std::snprintf(path, sizeof path, "/sys/block/%s/mm_stat", entry->d_name);
            benchmark::DoNotOptimize(readFile(path));
        }
        ::closedir(dir);
    }
}
BENCHMARK(BM_FloorMeminfoVmstatAndZram);

}  // namespace

BENCHMARK_MAIN();
