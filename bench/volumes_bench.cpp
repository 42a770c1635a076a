// The volume listing against the least a program could do to learn the same capacities: one read
// of the mount table and a statvfs per mount point; and against that loop reading each block
// device's removable flag as well, which the listing needs to leave removable disks out. Each pair
// runs interleaved (support/Interleaved.h), "ratio" the headline, at this machine's mounts and
// with 20 more (tmpfs, in a private mount namespace of this process: in the table every listing
// reads, not volumes). Beside them, the cost of reading a volume's label from its superblock
// (libblkid), which a volume pays when udev's by-label links don't name it: on a machine without
// them (containers, minimal systems) every block-device volume pays it on every listing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/foundation/BlockDevice.h"
#include "support/Interleaved.h"

namespace {

// Extra tmpfs mounts below a scratch directory; false when this process may not make them.
std::string scratch;
std::vector<std::string> extraMounts;
bool privateMounts = false;

bool setExtraMounts(std::size_t count) {
    while (extraMounts.size() > count) {
        ::umount2(extraMounts.back().c_str(), MNT_DETACH);
        ::rmdir(extraMounts.back().c_str());
        extraMounts.pop_back();
    }
    while (extraMounts.size() < count) {
        if (!privateMounts || scratch.empty()) return false;
        const std::string point = scratch + "/m" + std::to_string(extraMounts.size());
        ::mkdir(point.c_str(), 0755);
        if (::mount("kzbench", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
            ::rmdir(point.c_str());
            return false;
        }
        extraMounts.push_back(point);
    }
    return true;
}

std::string readTable() {
    std::string table;
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return table;
    char buffer[16384];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) table.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return table;
}

// One read of sysfs's removable flag of the disk of MAJ:MIN: the device's own, else (a
// partition) its parent's. The character read, or 0.
char removableFlag(const std::string& device) {
    char flag = 0;
    for (const char* suffix : {"/removable", "/../removable"}) {
        const std::string path = "/sys/dev/block/" + device + suffix;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::read(fd, &flag, 1) != 1) flag = 0;
        ::close(fd);
        break;
    }
    return flag;
}

// The floors: the table once, then per mount a statvfs (and, once per block device, its disk's
// removable flag).
std::uint64_t floorListing(bool withRemovable, std::size_t& mounts) {
    const std::string table = readTable();
    std::uint64_t total = 0;
    std::vector<std::string> devices;
    mounts = 0;
    for (std::size_t start = 0; start < table.size();) {
        std::size_t end = table.find('\n', start);
        if (end == std::string::npos) end = table.size();
        // Fields: id, parent, MAJ:MIN, root, mount point (escapes left undecoded: fine for these mounts).
        std::size_t field[5];
        field[0] = start;
        for (int i = 1; i < 5; ++i) field[i] = table.find(' ', field[i - 1]) + 1;
        const std::string device = table.substr(field[2], field[3] - field[2] - 1);
        const std::string mountPoint = table.substr(field[4], table.find(' ', field[4]) - field[4]);
        struct statvfs info {};
        if (::statvfs(mountPoint.c_str(), &info) == 0) total += std::uint64_t{info.f_blocks} * info.f_frsize;
        if (withRemovable && !device.starts_with("0:") && std::find(devices.begin(), devices.end(), device) == devices.end()) {
            devices.push_back(device);
            total += static_cast<std::uint64_t>(removableFlag(device));
        }
        ++mounts;
        start = end + 1;
    }
    return total;
}

void volumesVsFloor(benchmark::State& state, bool withRemovable) {
    if (!setExtraMounts(static_cast<std::size_t>(state.range(0)))) {
        state.SkipWithError("no private mount namespace for the extra mounts");
        return;
    }
    std::size_t mounts = 0, volumes = 0;
    kz::bench::runInterleaved(
        state, [&] { benchmark::DoNotOptimize(floorListing(withRemovable, mounts)); },
        [&] {
            auto listed = KZHardwareVolumeUsage::collectVolumesUsageData();
            volumes = listed.size();
            benchmark::DoNotOptimize(listed);
        });
    state.counters["mounts"] = static_cast<double>(mounts);
    state.counters["volumes"] = static_cast<double>(volumes);
}

void BM_CollectVolumesVsStatvfsLoop(benchmark::State& state) { volumesVsFloor(state, false); }
void BM_CollectVolumesVsStatvfsRemovableLoop(benchmark::State& state) { volumesVsFloor(state, true); }
BENCHMARK(BM_CollectVolumesVsStatvfsLoop)->Arg(0)->Arg(20);
BENCHMARK(BM_CollectVolumesVsStatvfsRemovableLoop)->Arg(0)->Arg(20);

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

int main(int argc, char** argv) {
    // The extra mounts live in a mount namespace of this process alone, made before the library
    // opens anything, so that its paths resolve there.
    privateMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    char pattern[] = "/tmp/kzmounts.XXXXXX";
    if (privateMounts && ::mkdtemp(pattern) != nullptr) scratch = pattern;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setExtraMounts(0);
    if (!scratch.empty()) ::rmdir(scratch.c_str());
    return 0;
}
