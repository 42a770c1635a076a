// Per-processor loads, disk and network counters on the live backend, each beside its floor: a
// minimal hand-written read and parse of the same files or netlink dump. Run interleaved so the machine's load falls on
// both alike:
//   io_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//            --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/NetlinkFloor.h"

namespace {

char buffer[1 << 16];

std::size_t readFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // To end of file: seq_file hands out a page per read.
    std::size_t used = 0;
    for (ssize_t n; used < sizeof buffer && (n = ::read(fd, buffer + used, sizeof buffer - used)) > 0;)
        used += static_cast<std::size_t>(n);
    ::close(fd);
    return used;
}

// Sums the numbers of the lines starting with "cpu" followed by a digit.
std::uint64_t sumCpuLines(std::size_t size) {
    std::uint64_t total = 0;
    const char* p = buffer;
    const char* end = buffer + size;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (eol == nullptr) eol = end;
        if (eol - p > 4 && std::memcmp(p, "cpu", 3) == 0 && p[3] >= '0' && p[3] <= '9') {
            std::uint64_t value = 0;
            for (const char* c = p + 3; c < eol; ++c) {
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

void BM_CollectProcessorUsageData(benchmark::State& state) {
    KZHardwareProcessorUsage sampler;
    for (auto _ : state) benchmark::DoNotOptimize(sampler.collectProcessorUsageData());
}
BENCHMARK(BM_CollectProcessorUsageData);

void BM_FloorProcStatAndOnline(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sumCpuLines(readFile("/proc/stat")));
        benchmark::DoNotOptimize(readFile("/sys/devices/system/cpu/online"));
    }
}
BENCHMARK(BM_FloorProcStatAndOnline);

void BM_CollectDiskIOCounters(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KZDiskIOCounters::collectDiskIOCounters(true));
}
BENCHMARK(BM_CollectDiskIOCounters);

// Every line's numbers summed, and the whole-disk set from one listing of /sys/block: the least
// that tells partitions from disks.
void BM_FloorDiskstats(benchmark::State& state) {
    std::vector<std::string> disks;
    for (auto _ : state) {
        disks.clear();
        if (DIR* dir = ::opendir("/sys/block")) {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') disks.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        const std::size_t size = readFile("/proc/diskstats");
        std::uint64_t total = 0;
        const char* p = buffer;
        const char* end = buffer + size;
        while (p < end) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (eol == nullptr) eol = end;
            const char* c = p;
            for (int field = 0; c < eol; ++field) {
                while (c < eol && *c == ' ') ++c;
                const char* start = c;
                while (c < eol && *c != ' ') ++c;
                if (field == 2) {
                    const std::string_view name(start, static_cast<std::size_t>(c - start));
                    total += std::find(disks.begin(), disks.end(), name) != disks.end();
                } else {
                    std::uint64_t value = 0;
                    for (const char* d = start; d < c; ++d) value = value * 10 + static_cast<std::uint64_t>(*d - '0');
                    total += value;
                }
            }
            p = eol + 1;
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_FloorDiskstats);

void BM_CollectNetworkIOCounters(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(KZNetworkIOCounters::collectNetworkIOCounters());
}
BENCHMARK(BM_CollectNetworkIOCounters);

void BM_FloorLinkStatisticsDump(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kz::bench::linkStatisticsDump());
}
BENCHMARK(BM_FloorLinkStatisticsDump);

}  // namespace

BENCHMARK_MAIN();
