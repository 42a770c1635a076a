// The volume listing against the least a program could do to learn the same capacities: one read
// of the mount table and a statvfs per mount point.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <cstdint>
#include <string>

namespace {

void BM_CollectVolumesUsageData(benchmark::State& state) {
    for (auto _ : state) {
        auto volumes = KZHardwareVolumeUsage::collectVolumesUsageData();
        benchmark::DoNotOptimize(volumes);
    }
}
BENCHMARK(BM_CollectVolumesUsageData);

void BM_MountinfoStatvfsLoop(benchmark::State& state) {
    std::string table;
    std::size_t mounts = 0;
    for (auto _ : state) {
        table.clear();
        int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        char buffer[16384];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) table.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        std::uint64_t total = 0;
        mounts = 0;
        for (std::size_t start = 0; start < table.size();) {
            std::size_t end = table.find('\n', start);
            if (end == std::string::npos) end = table.size();
            // The fifth field is the mount point (escapes left undecoded: fine for these mounts).
            std::size_t field = start;
            for (int i = 0; i < 4 && field < end; ++i) field = table.find(' ', field) + 1;
            std::string mountPoint = table.substr(field, table.find(' ', field) - field);
            struct statvfs info {};
            if (::statvfs(mountPoint.c_str(), &info) == 0) total += std::uint64_t{info.f_blocks} * info.f_frsize;
            ++mounts;
            start = end + 1;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["mounts"] = static_cast<double>(mounts);
}
BENCHMARK(BM_MountinfoStatvfsLoop);

}  // namespace

BENCHMARK_MAIN();
