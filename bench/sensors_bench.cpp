// Every sensor of the AMD desktop fixture (tests/fixtures/linux/sensors-amd-desktop: k10temp,
// nct6798 with 15 voltages, 7 fans and 11 temperatures, amdgpu, nvme; about 250 attribute files
// read) beside its floor, a hand-written loop over the same files that uses nothing but POSIX
// calls: list each chip, read the same attributes to their end, parse them with strtoll. Interleaved in one
// benchmark (bench/support/Interleaved.h): "ratio" is the library's median over the floor's.
//   sensors_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// Two roots:
// - Tree: the fixture as a tree root, as --root replays it. RootDir confines every open below a
//   tree (an O_PATH probe and an fstat before each file is opened): the floor does not, so this
//   shows what that safety costs.
// - Live: run as root, the program enters a mount namespace of its own and binds the fixture's
//   sys over /sys, so the live backend (root "/") reads the fixture as it reads a machine. Where
//   the namespace can't be had (not root) these benchmarks are skipped with the reason.
// In the live namespace psutil's sensors_temperatures() (psutil reads /sys/class/hwmon at a fixed
// path) is timed by /usr/bin/python3 and printed before the benchmarks, when that Python has psutil.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZHardwareSensors.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "support/Interleaved.h"

namespace {

const std::string kFixture = std::string(KZ_SOURCE_DIR) + "/tests/fixtures/linux/sensors-amd-desktop";
bool gLive = false;

// ---- the floor: POSIX calls only ----------------------------------------------------------------

char gBuffer[4096];

// Read to end of file, as every reader of the backend must (seq_file may hand out less than asked;
// docs/measurements.md, "Files read to their end"): the read that finds the end is part of the floor.
bool readText(int directory, const char* name, std::size_t* size) {
    const int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, gBuffer + used, sizeof gBuffer - 1 - used);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        used += static_cast<std::size_t>(n);
        if (n == 0 || used == sizeof gBuffer - 1) break;
    }
    ::close(fd);
    gBuffer[used] = '\0';
    *size = used;
    return true;
}

long long readNumber(int directory, const char* name) {
    std::size_t size = 0;
    if (!readText(directory, name, &size)) return 0;
    return std::strtoll(gBuffer, nullptr, 10);
}

bool isSensorFile(const char* name) {
    for (const char* prefix : {"temp", "fan", "in", "curr", "power"}) {
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) != 0 || name[length] < '0' || name[length] > '9') continue;
        const char* attribute = std::strchr(name, '_');
        if (attribute == nullptr) return false;
        ++attribute;
        for (const char* wanted : {"input", "label", "min", "max", "crit", "alarm", "fault", "average"})
            if (std::strcmp(attribute, wanted) == 0) return true;
        const std::size_t a = std::strlen(attribute);
        return a > 6 && std::strcmp(attribute + a - 6, "_alarm") == 0;
    }
    return false;
}

// What the library reads of each chip and zone, read and parsed by hand.
long long floorRead(const std::string& sys) {
    long long sum = 0;
    char link[512];
    const std::string hwmon = sys + "/class/hwmon";
    if (DIR* chips = ::opendir(hwmon.c_str())) {
        while (const dirent* chip = ::readdir(chips)) {
            if (chip->d_name[0] == '.') continue;
            const std::string path = hwmon + "/" + chip->d_name;
            sum += ::readlink(path.c_str(), link, sizeof link);
            const int directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (directory < 0) continue;
            std::size_t size = 0;
            if (readText(directory, "name", &size)) sum += static_cast<long long>(size);
            sum += ::readlinkat(directory, "device", link, sizeof link);
            if (DIR* files = ::fdopendir(::dup(directory))) {
                while (const dirent* file = ::readdir(files)) {
                    if (!isSensorFile(file->d_name)) continue;
                    if (std::strstr(file->d_name, "_label") != nullptr) {
                        if (readText(directory, file->d_name, &size)) sum += static_cast<long long>(size);
                    } else {
                        sum += readNumber(directory, file->d_name);
                    }
                }
                ::closedir(files);
            }
            ::close(directory);
        }
        ::closedir(chips);
    }
    const std::string thermal = sys + "/class/thermal";
    if (DIR* zones = ::opendir(thermal.c_str())) {
        while (const dirent* zone = ::readdir(zones)) {
            if (std::strncmp(zone->d_name, "thermal_zone", 12) != 0) continue;
            const int directory = ::open((thermal + "/" + zone->d_name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (directory < 0) continue;
            std::size_t size = 0;
            for (const char* name : {"type", "mode"})
                if (readText(directory, name, &size)) sum += static_cast<long long>(size);
            sum += readNumber(directory, "temp");
            if (DIR* files = ::fdopendir(::dup(directory))) {
                while (const dirent* file = ::readdir(files))
                    if (std::strncmp(file->d_name, "trip_point_", 11) == 0 && std::strstr(file->d_name, "_hyst") == nullptr)
                        sum += readNumber(directory, file->d_name);
                ::closedir(files);
            }
            ::close(directory);
        }
        ::closedir(zones);
    }
    return sum;
}

// ---- contenders ---------------------------------------------------------------------------------

void run(benchmark::State& state, const std::string& root, const std::string& floorSys) {
    kz::platform::linux_backend::LinuxKernel kernel(root);
    kz::platform::ScopedOverride<kz::platform::Kernel> use(kernel);
    std::size_t sensors = 0;
    const auto data = KZHardwareSensors::collectHardwareSensorsData();
    for (const auto& chip : data->chips()) sensors += chip->sensors().size();
    state.counters["sensors"] = static_cast<double>(sensors);
    kz::bench::runInterleaved(
        state, [&] { benchmark::DoNotOptimize(floorRead(floorSys)); },
        [&] { benchmark::DoNotOptimize(KZHardwareSensors::collectHardwareSensorsData()); });
}

void BM_TreeRoot_AllSensors(benchmark::State& state) { run(state, kFixture, kFixture + "/sys"); }

void BM_LiveRoot_AllSensors(benchmark::State& state) {
    if (!gLive) {
        state.SkipWithError("no mount namespace (run as root) to bind the fixture over /sys");
        return;
    }
    run(state, "/", "/sys");
}

// The backend's call alone, without the library's records.
void BM_LiveRoot_BackendCallOnly(benchmark::State& state) {
    if (!gLive) {
        state.SkipWithError("no mount namespace (run as root) to bind the fixture over /sys");
        return;
    }
    kz::platform::linux_backend::LinuxKernel kernel("/");
    std::vector<kz::platform::SensorChipFacts> chips;
    std::vector<kz::platform::ThermalZoneFacts> zones;
    kz::bench::runInterleaved(
        state, [&] { benchmark::DoNotOptimize(floorRead("/sys")); },
        [&] { benchmark::DoNotOptimize(kernel.hardware_sensors(&chips, &zones)); });
}

BENCHMARK(BM_TreeRoot_AllSensors)->MinTime(1.0);
BENCHMARK(BM_LiveRoot_AllSensors)->MinTime(1.0);
BENCHMARK(BM_LiveRoot_BackendCallOnly)->MinTime(1.0);

// A private mount namespace with the fixture's sys bound over /sys; nothing outside this process
// (and its children) sees it, and it goes with the process.
bool enterFixtureNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount((kFixture + "/sys").c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

void timePsutil() {
    const char* script =
        "/usr/bin/python3 -c 'import timeit, psutil\n"
        "n = 2000\n"
        "t = min(timeit.repeat(psutil.sensors_temperatures, number=n, repeat=7))\n"
        "temps = sum(len(v) for v in psutil.sensors_temperatures().values())\n"
        "print(\"psutil %s sensors_temperatures(): %.1f us per call, %d temperatures\" % "
        "(psutil.__version__, t / n * 1e6, temps))' 2>&1";
    if (FILE* pipe = ::popen(script, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe) != nullptr) std::fputs(line, stdout);
        ::pclose(pipe);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gLive = enterFixtureNamespace();
    if (gLive) timePsutil();
    else std::printf("no mount namespace: the live-root benchmarks and psutil are skipped\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
