// Process listing on the live backend against a hand-written /proc loop that reads the same
// fields (pid, state letter, command name, executable path), at this machine's own process count
// and with 2,000 extra sleeping children, the two run interleaved; "ratio" is the headline.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZHardwareProcessUsage.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "processes/KZProcessLister.h"
#include "support/ExtraProcesses.h"
#include "support/Interleaved.h"

namespace {

using kz::bench::setExtraChildren;

struct Entry {
    int pid;
    char state;
    char comm[17];
    std::size_t pathOffset;  // in the listing's paths
    int pathLength;
};

struct Listing {
    std::vector<Entry> entries;
    std::string paths;  // every path read, one after the other
};

// The floor: one readdir scan, one read of each stat file, and a readlink of the exe link only
// where the command name fills the kernel's 15 bytes (the only names a longer file name can have
// been cut to), right after that process's stat file. The paths are kept one after the other, as
// a listing would keep them, not each in a page of its own (at 10,000 processes that layout alone
// cost the floor a tenth).
std::size_t handWrittenListing(Listing& listing) {
    std::vector<Entry>& out = listing.entries;
    out.clear();
    listing.paths.clear();
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 0;
    const int dfd = ::dirfd(dir);
    char buffer[4096];
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
        char path[sizeof d->d_name + 8];
        std::snprintf(path, sizeof path, "%s/stat", d->d_name);
        const int fd = ::openat(dfd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n <= 0) continue;
        const char* open = static_cast<const char*>(std::memchr(buffer, '(', static_cast<std::size_t>(n)));
        const char* close = static_cast<const char*>(::memrchr(buffer, ')', static_cast<std::size_t>(n)));
        if (open == nullptr || close == nullptr || close + 2 >= buffer + n) continue;
        Entry& e = out.emplace_back();
        e.pid = std::atoi(buffer);
        e.state = close[2];
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(close - open - 1), 16);
        std::memcpy(e.comm, open + 1, length);
        e.comm[length] = '\0';
        e.pathOffset = listing.paths.size();
        e.pathLength = 0;
        if (length < 15) continue;
        std::snprintf(path, sizeof path, "%s/exe", d->d_name);
        char target[4096];
        e.pathLength = static_cast<int>(::readlinkat(dfd, path, target, sizeof target - 1));
        if (e.pathLength > 0) listing.paths.append(target, static_cast<std::size_t>(e.pathLength));
    }
    ::closedir(dir);
    return out.size();
}

// Each library call beside the floor, interleaved (support/Interleaved.h); "ratio" is the headline.
void BM_AllProcessesVsFloor(benchmark::State& state) {
    setExtraChildren(static_cast<std::size_t>(state.range(0)));
    Listing entries;
    entries.entries.reserve(16384);
    entries.paths.reserve(1 << 20);
    std::size_t count = 0;
    kz::bench::runInterleaved(
        state, [&] { benchmark::DoNotOptimize(handWrittenListing(entries)); },
        [&] {
            auto list = KZProcessLister::allProcesses();
            count = list.size();
            benchmark::DoNotOptimize(list.data());
        });
    state.counters["processes"] = static_cast<double>(count);
}

void BM_CollectProcessesUsageDataVsFloor(benchmark::State& state) {
    setExtraChildren(static_cast<std::size_t>(state.range(0)));
    Listing entries;
    entries.entries.reserve(16384);
    entries.paths.reserve(1 << 20);
    std::size_t count = 0;
    kz::bench::runInterleaved(
        state, [&] { benchmark::DoNotOptimize(handWrittenListing(entries)); },
        [&] {
            auto data = KZHardwareProcessUsage::collectProcessesUsageData();
            count = data->numberOfProcesses();
            benchmark::DoNotOptimize(data.get());
        });
    state.counters["processes"] = static_cast<double>(count);
}

// Three seconds per run: at 10,000 processes a pair takes about 0.4 s, and the default half second
// left a median of one or two pairs.
BENCHMARK(BM_AllProcessesVsFloor)->Arg(0)->Arg(2000)->Arg(10000)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectProcessesUsageDataVsFloor)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kz::bench::runThenEndExtraChildren(argc, argv); }
