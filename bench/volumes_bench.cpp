// The volume listing against the least a program could do to learn the same capacities: one read
// of the mount table and a statvfs per mount point. Beside it, the cost of reading a volume's
// label from its superblock (libblkid), which a volume pays when udev's by-label links don't name
// it: on a machine without them (containers, minimal systems) every block-device volume pays it
// on every listing, on top of the figures of the loop.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/linux/RootDir.h"
#include "platform/linux/foundation/MountLookup.h"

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

// An ext4 superblock labelled "KZ Data" as dev/vdb1 of a scratch root, read from the page cache:
// the probe's own cost (open, libblkid's device set-up and superblock check, close), without the
// disk's latency a first read would add.
void BM_SuperblockLabel(benchmark::State& state) {
    char pattern[] = "/tmp/kzlabel.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const std::string root = pattern;
    ::mkdir((root + "/dev").c_str(), 0755);
    std::string image(2048, '\0');
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(1024 + 0x38, 0xEF53, 2);  // magic
    put(1024 + 0x4C, 1, 4);       // dynamic revision
    put(1024 + 0x60, 0x42, 4);    // incompatible features: file type, extents (ext4)
    image.replace(1024 + 0x78, 7, "KZ Data");
    std::ofstream(root + "/dev/vdb1", std::ios::binary) << image;
    {
        kz::platform::linux_backend::RootDir dir(root);
        for (auto _ : state) {
            auto label = kz::platform::linux_backend::superblockLabel(dir, "vdb1", "ext4");
            if (!label) state.SkipWithError("no label");
            benchmark::DoNotOptimize(label);
        }
    }
    std::remove((root + "/dev/vdb1").c_str());
    ::rmdir((root + "/dev").c_str());
    ::rmdir(root.c_str());
}
BENCHMARK(BM_SuperblockLabel);

}  // namespace

BENCHMARK_MAIN();
