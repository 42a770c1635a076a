// The cost of one /metrics scrape of `kzsysmon serve`, beside the library calls it makes: the
// collector and text rendering alone, and a whole HTTP scrape, with SMART cached, on this
// machine as it is and with 2,000 extra sleeping processes.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>
#include <prometheus/text_serializer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "processes/KZProcessRunning.h"
#include "processes/ProcessNames.h"
#include "serve/Collector.h"
#include "serve/Server.h"
#include "usage/DiskTimes.h"
#include "usage/MemoryAvailability.h"
#include "usage/VolumeListing.h"

namespace {

const std::vector<std::string> kNames = {"sshd", "cron", "kz-no-such-process"};

// Exactly the library calls one scrape makes, their answers thrown away.
void libraryCalls() {
    benchmark::DoNotOptimize(KZHardwareInfo::model());
    benchmark::DoNotOptimize(KZHardwareInfo::processorTypeName());
    benchmark::DoNotOptimize(KZHardwareInfo::processorManufacturerName());
    benchmark::DoNotOptimize(KZSystemInfo::osVersionDescription());
    benchmark::DoNotOptimize(KZHardwareInfo::kernelVersion());
    benchmark::DoNotOptimize(getNumberOfLogicalProcessors());
    benchmark::DoNotOptimize(getNumberOfPhysicalProcessors());
    benchmark::DoNotOptimize(getMaximumFrequencyOfProcessors());
    benchmark::DoNotOptimize(getPhysicalMemorySize());
    benchmark::DoNotOptimize(getPhysicalMemoryPageSize());
    benchmark::DoNotOptimize(KZHardwareInfo::l2CacheSize());
    benchmark::DoNotOptimize(KZHardwareInfo::l3CacheSize());
    benchmark::DoNotOptimize(KZHardwareInfo::bootDate());
    benchmark::DoNotOptimize(KZSystemInfo::secondsFromUTC());
    {
        KZHardwareCPUUsage sampler;
        benchmark::DoNotOptimize(sampler.collectCPUUsageData());
    }
    const KZHardwareRAMUsage ram;
    benchmark::DoNotOptimize(ram.collectRAMUsageData());
    benchmark::DoNotOptimize(kz::collectMemoryAvailability());
    benchmark::DoNotOptimize(kz::listVolumesUsageData());
    // The processes area: one listing of names for the count and every name's verdict.
    if (auto listing = kz::listProcessNames(false))
        for (const auto& name : kNames) benchmark::DoNotOptimize(KZProcessRunning::verdictForName(name, &*listing));
    benchmark::DoNotOptimize(KZDiskIOCounters::collectDiskIOCounters());
    benchmark::DoNotOptimize(kz::collectDiskTimes());
    benchmark::DoNotOptimize(KZNetworkIOCounters::collectNetworkIOCounters());
    benchmark::DoNotOptimize(KZNetworkInfo::networkInterfaces());
    benchmark::DoNotOptimize(KZContainerLimits::collectContainerLimitsData());
}

// Extra sleeping processes for the range's argument, ended when it goes.
struct Sleepers {
    explicit Sleepers(long count) {
        for (long i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::pause();
                ::_exit(0);
            }
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
    std::vector<pid_t> pids;
};

kzsysmon::serve::SmartCache& cachedSmart() {
    static kzsysmon::serve::SmartCache* cache = [] {
        auto* c = new kzsysmon::serve::SmartCache(std::chrono::hours(1), [] {
            return kzsysmon::serve::SmartCache::Disks{
                KZHardwareVolumeStatusData::initWithName("Disk", "S-1", std::string("Verified"))};
        });
        c->start();
        while (!c->snapshot().lastSuccess) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return c;
    }();
    return *cache;
}

// Each benchmark makes one untimed round first: the first use of a thread (the library's
// per-thread buffers and listing state, a civetweb worker's first connection) costs a few
// milliseconds once, which a repetition of a few dozen iterations would otherwise spread over
// its mean. A long-running exporter pays it once per handler thread.
void BM_LibraryCalls(benchmark::State& state) {
    Sleepers sleepers(state.range(0));
    libraryCalls();
    for (auto _ : state) libraryCalls();
}

// args: extra processes, whether the limits collector runs (off: every other area, still with
// the per-collector timing and scrape series).
void BM_CollectAndRender(benchmark::State& state) {
    Sleepers sleepers(state.range(0));
    const kzsysmon::serve::Collector collector(kNames, &cachedSmart(),
                                               state.range(1) ? std::vector<std::string>{} : std::vector<std::string>{"limits"});
    const prometheus::TextSerializer serializer;
    benchmark::DoNotOptimize(serializer.Serialize(collector.Collect()));
    for (auto _ : state) benchmark::DoNotOptimize(serializer.Serialize(collector.Collect()));
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// A client that scrapes as Prometheus does: one GET per scrape with Prometheus' request headers
// (gzip accepted), the answer read to its Content-Length. keepAlive reuses the connection while
// the server keeps it open; otherwise every scrape connects afresh and hangs up after the answer.
class ScrapeClient {
public:
    ScrapeClient(int port, bool keepAlive, bool gzip) : port_(port), keepAlive_(keepAlive) {
        request_ = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nUser-Agent: Prometheus/2.45.0\r\n"
                   "Accept: application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
                   "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n" +
                   std::string(gzip ? "Accept-Encoding: gzip\r\n" : "") +
                   "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n\r\n";
    }
    ~ScrapeClient() { hangUp(); }
    ScrapeClient(const ScrapeClient&) = delete;
    ScrapeClient& operator=(const ScrapeClient&) = delete;

    // The body's size, 0 when the scrape failed.
    std::size_t scrape() {
        // As Go's transport does, an idle connection the server has closed is not reused, and a
        // reused one that fails before any answer is retried once on a fresh connection.
        if (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) != 0) hangUp();
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool reused = fd_ >= 0;
            if (fd_ < 0) fd_ = connectLoopback(port_);
            if (fd_ < 0) return 0;
            std::size_t body = 0;
            if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request_.size()))
                body = readAnswer();
            if (!keepAlive_ || body == 0 || serverCloses_) hangUp();
            if (body != 0 || !reused) return body;
        }
        return 0;
    }

    // Connections made so far: 1 when every scrape went over one kept-alive connection.
    std::size_t connections() const { return connections_; }

private:
    std::size_t readAnswer() {
        std::string data;
        char buffer[65536];
        std::size_t headerEnd = std::string::npos, length = 0;
        for (;;) {
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t field = data.find("\r\nContent-Length: ");
                if (field == std::string::npos || field > headerEnd) return 0;
                length = std::strtoull(data.c_str() + field + 18, nullptr, 10);
                const std::size_t close = data.find("\r\nConnection: close");
                serverCloses_ = close != std::string::npos && close < headerEnd;
                headerEnd += 4;
            }
            if (headerEnd != std::string::npos && data.size() >= headerEnd + length) return length;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return 0;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void hangUp() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
            ++connections_;
        }
    }

    int port_;
    bool keepAlive_;
    std::string request_;
    int fd_ = -1;
    bool serverCloses_ = false;
    std::size_t connections_ = 0;
};

// The exporter's own server (its options and request filter); args: extra processes, whether the
// client keeps its connection alive, whether it accepts gzip.
void BM_HttpScrape(benchmark::State& state) {
    Sleepers sleepers(state.range(0));
    auto collector = std::make_shared<kzsysmon::serve::Collector>(kNames, &cachedSmart());
    const auto server = kzsysmon::serve::makeServer("127.0.0.1:0", collector);
    ScrapeClient client(server->port(), state.range(1) != 0, state.range(2) != 0);
    std::size_t bytes = client.scrape();
    const std::size_t warmUp = client.connections();
    for (auto _ : state) {
        bytes = client.scrape();
        if (bytes == 0) {
            state.SkipWithError("scrape failed");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["scrapes_per_connection"] =
        static_cast<double>(state.iterations()) / static_cast<double>(std::max<std::size_t>(client.connections() - warmUp, 1));
}

// The same kept-alive, gzip scrape paired with the library calls it makes: each iteration makes
// the calls on the bench thread, then one scrape, each timed on its own. On a shared host whose
// speed drifts from one second to the next, the pair sees the same machine; the counters are the
// medians over the iterations and the scrape's excess over the calls (a lower bound: the calls,
// made after waiting for the scrape, run slower than back to back).
void BM_PairedScrape(benchmark::State& state) {
    Sleepers sleepers(state.range(0));
    auto collector = std::make_shared<kzsysmon::serve::Collector>(kNames, &cachedSmart());
    const auto server = kzsysmon::serve::makeServer("127.0.0.1:0", collector);
    ScrapeClient client(server->port(), true, true);
    libraryCalls();
    if (client.scrape() == 0) {
        state.SkipWithError("scrape failed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> library, scrape;
    for (auto _ : state) {
        const auto start = Clock::now();
        libraryCalls();
        const auto middle = Clock::now();
        const std::size_t bytes = client.scrape();
        const auto end = Clock::now();
        if (bytes == 0) {
            state.SkipWithError("scrape failed");
            return;
        }
        library.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
        scrape.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
    }
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    const double libraryMedian = median(library), scrapeMedian = median(scrape);
    state.counters["library_us"] = libraryMedian;
    state.counters["scrape_us"] = scrapeMedian;
    state.counters["added_pct"] = 100.0 * (scrapeMedian - libraryMedian) / libraryMedian;
}

// The CPU column is the whole process's CPU time (the server's worker and the client as well as
// the bench thread), the work a scrape costs apart from waiting for a CPU or a wake-up.
BENCHMARK(BM_LibraryCalls)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_CollectAndRender)
    ->ArgNames({"procs", "limits"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({2000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_HttpScrape)
    ->ArgNames({"procs", "keepalive", "gzip"})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({0, 0, 0})
    ->Args({2000, 0, 1})
    ->Args({2000, 1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PairedScrape)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
