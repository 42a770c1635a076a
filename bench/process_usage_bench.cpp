// A KZProcessResourceUsage sample on the live backend against a hand-written /proc loop that reads
// the same files for every pid (stat, statm, the owner and, for root's processes, status; io,
// cmdline, the exe link, the fd count) and keeps the same figures, at this machine's own process
// count and with 2,000 extra sleeping children; the two run interleaved, "ratio" is the headline.
// The floor links only the C++ runtime: no library, no parser shared with it.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZProcessResourceUsage.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/ExtraProcesses.h"
#include "support/Interleaved.h"

namespace {

using kz::bench::setExtraChildren;

struct Entry {
    int pid = 0, ppid = 0, nice = 0;
    char state = 0;
    char comm[64] = {};
    unsigned long long utime = 0, stime = 0, threads = 0, start = 0, vsize = 0, rss = 0, shared = 0;
    unsigned uid = 0;
    unsigned long long readBytes = 0, writeBytes = 0, fds = 0;
    std::string cmdline;
    char exe[4096] = {};
};

// Read to the end, as every reader of the project must (a kernel may hand out less per read).
ssize_t readFile(int dfd, const char* path, char* buffer, std::size_t size) {
    const int fd = ::openat(dfd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t used = 0;
    for (ssize_t n; used < size && (n = ::read(fd, buffer + used, size - used)) > 0;) used += static_cast<std::size_t>(n);
    ::close(fd);
    return static_cast<ssize_t>(used);
}

// The floor: one readdir scan and, per pid, the files a sample with the default details reads.
std::size_t handWrittenSample(std::vector<Entry>& out) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 0;
    const int dfd = ::dirfd(dir);
    char buffer[4096];
    char path[64];
    std::size_t used = 0;
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
        if (used == out.size()) out.emplace_back();
        Entry& e = out[used];
        std::snprintf(path, sizeof path, "%s/stat", d->d_name);
        ssize_t n = readFile(dfd, path, buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        buffer[n] = '\0';
        const char* open = std::strchr(buffer, '(');
        const char* close = std::strrchr(buffer, ')');
        if (open == nullptr || close == nullptr) continue;
        e.pid = std::atoi(buffer);
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(close - open - 1), sizeof e.comm - 1);
        std::memcpy(e.comm, open + 1, length);
        e.comm[length] = '\0';
        e.state = close[2];
        char* at = const_cast<char*>(close) + 3;
        unsigned long long field[25] = {};
        for (int i = 4; i <= 24; ++i) field[i] = std::strtoull(at, &at, 10);
        e.ppid = static_cast<int>(field[4]);
        e.utime = field[14];
        e.stime = field[15];
        e.nice = static_cast<int>(static_cast<long long>(field[19]));
        e.threads = field[20];
        e.start = field[22];
        e.vsize = field[23];
        e.rss = field[24];
        const bool kernelThread = (field[9] & 0x00200000) != 0;

        std::snprintf(path, sizeof path, "%s/statm", d->d_name);
        if ((n = readFile(dfd, path, buffer, sizeof buffer - 1)) > 0) {
            buffer[n] = '\0';
            char* s = buffer;
            std::strtoull(s, &s, 10);
            std::strtoull(s, &s, 10);
            e.shared = std::strtoull(s, &s, 10);
        }
        struct stat info {};
        if (!kernelThread && ::fstatat(dfd, d->d_name, &info, 0) == 0) e.uid = info.st_uid;
        if (!kernelThread && info.st_uid == 0) {
            std::snprintf(path, sizeof path, "%s/status", d->d_name);
            if ((n = readFile(dfd, path, buffer, sizeof buffer - 1)) > 0) {
                buffer[n] = '\0';
                if (const char* uid = std::strstr(buffer, "\nUid:")) {
                    char* s = const_cast<char*>(uid) + 5;
                    std::strtoul(s, &s, 10);
                    e.uid = static_cast<unsigned>(std::strtoul(s, &s, 10));
                }
            }
        }
        std::snprintf(path, sizeof path, "%s/io", d->d_name);
        if ((n = readFile(dfd, path, buffer, sizeof buffer - 1)) > 0) {
            buffer[n] = '\0';
            if (const char* r = std::strstr(buffer, "read_bytes: ")) e.readBytes = std::strtoull(r + 12, nullptr, 10);
            if (const char* w = std::strstr(buffer, "\nwrite_bytes: ")) e.writeBytes = std::strtoull(w + 14, nullptr, 10);
        }
        e.cmdline.clear();
        if (!kernelThread) {
            std::snprintf(path, sizeof path, "%s/cmdline", d->d_name);
            const int fd = ::openat(dfd, path, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                while ((n = ::read(fd, buffer, sizeof buffer)) > 0) e.cmdline.append(buffer, static_cast<std::size_t>(n));
                ::close(fd);
            }
            std::snprintf(path, sizeof path, "%s/exe", d->d_name);
            const ssize_t linked = ::readlinkat(dfd, path, e.exe, sizeof e.exe - 1);
            e.exe[linked > 0 ? linked : 0] = '\0';
        }
        std::snprintf(path, sizeof path, "%s/fd", d->d_name);
        e.fds = ::fstatat(dfd, path, &info, 0) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
        ++used;
    }
    ::closedir(dir);
    return used;
}

void BM_SampleVsFloor(benchmark::State& state) {
    setExtraChildren(static_cast<std::size_t>(state.range(0)));
    std::vector<Entry> entries;
    entries.reserve(8192);
    KZProcessResourceUsage sampler;
    std::size_t count = 0;
    kz::bench::runInterleaved(
        state, [&] { benchmark::DoNotOptimize(handWrittenSample(entries)); },
        [&] {
            auto list = sampler.collectProcessResourceUsageData();
            count = list.size();
            benchmark::DoNotOptimize(list.data());
        });
    state.counters["processes"] = static_cast<double>(count);
}

// The exporter's sample: each process's status alone (no detail), the cheapest a sample gets.
void BM_LeanSample(benchmark::State& state) {
    setExtraChildren(static_cast<std::size_t>(state.range(0)));
    KZProcessResourceUsage sampler(0);
    std::size_t count = 0;
    for (auto _ : state) {
        auto list = sampler.collectProcessResourceUsageData();
        count = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["processes"] = static_cast<double>(count);
}

// psutil's process_iter(['name', 'cpu_percent', 'memory_info', 'username', 'num_threads']) in a
// Python kept running beside, one pass per line it is sent, against a sample with the details
// those attributes need (user, shared memory) and one with the defaults; interleaved, "ratio" is
// the library over psutil. Skipped where /usr/bin/python3 has no psutil.
constexpr const char* kPsutilLoop =
    "import sys, psutil\n"
    "attrs = ['name', 'cpu_percent', 'memory_info', 'username', 'num_threads']\n"
    "for line in sys.stdin:\n"
    "    n = sum(1 for p in psutil.process_iter(attrs))\n"
    "    sys.stdout.write('%d\\n' % n)\n"
    "    sys.stdout.flush()\n";

struct Python {
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;
    Python() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl("/usr/bin/python3", "python3", "-c", kPsutilLoop, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to = ::fdopen(in[1], "w");
        from = ::fdopen(out[0], "r");
    }
    // One pass; its process count, or -1 when Python or psutil is not there.
    long pass() {
        if (to == nullptr || from == nullptr) return -1;
        std::fputs("go\n", to);
        std::fflush(to);
        char line[64];
        if (std::fgets(line, sizeof line, from) == nullptr) return -1;
        return std::atol(line);
    }
    ~Python() {
        if (to) std::fclose(to);
        if (from) std::fclose(from);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

void BM_SampleVsPsutil(benchmark::State& state) {
    setExtraChildren(static_cast<std::size_t>(state.range(0)));
    Python python;
    if (python.pass() < 0) {
        state.SkipWithError("no psutil in /usr/bin/python3");
        return;
    }
    KZProcessResourceUsage sampler(state.range(1) != 0 ? KZProcessResourceUsage::kDetailsDefault
                                                       : KZProcessResourceUsage::kDetailUser |
                                                             KZProcessResourceUsage::kDetailSharedMemory);
    long psutilCount = 0;
    std::size_t count = 0;
    kz::bench::runInterleaved(
        state, [&] { psutilCount = python.pass(); },
        [&] {
            auto list = sampler.collectProcessResourceUsageData();
            count = list.size();
            benchmark::DoNotOptimize(list.data());
        });
    state.counters["processes"] = static_cast<double>(count);
    state.counters["psutil_processes"] = static_cast<double>(psutilCount);
}

BENCHMARK(BM_SampleVsFloor)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);
// Second argument: 0 for psutil's attributes' details, 1 for the default details.
BENCHMARK(BM_SampleVsPsutil)->Args({0, 0})->Args({0, 1})->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeanSample)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kz::bench::runThenEndExtraChildren(argc, argv); }
