// The cost of one /metrics scrape of `kzsysmon serve`, beside the library calls it makes: the
// collector and text rendering alone, and a whole HTTP scrape, with SMART cached, on this
// machine as it is and with 2,000 extra sleeping processes.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>
#include <prometheus/exposer.h>
#include <prometheus/text_serializer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "serve/Collector.h"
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
    benchmark::DoNotOptimize(kz::listVolumesUsageData());
    benchmark::DoNotOptimize(KZHardwareProcessUsage::collectProcessesUsageData());
    for (const auto& name : kNames) benchmark::DoNotOptimize(KZProcessInfo::processIsRunning(name));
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

void BM_LibraryCalls(benchmark::State& state) {
    Sleepers sleepers(state.range(0));
    for (auto _ : state) libraryCalls();
}

void BM_CollectAndRender(benchmark::State& state) {
    Sleepers sleepers(state.range(0));
    const kzsysmon::serve::Collector collector(kNames, &cachedSmart());
    const prometheus::TextSerializer serializer;
    for (auto _ : state) benchmark::DoNotOptimize(serializer.Serialize(collector.Collect()));
}

std::string scrape(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

void BM_HttpScrape(benchmark::State& state) {
    Sleepers sleepers(state.range(0));
    auto collector = std::make_shared<kzsysmon::serve::Collector>(kNames, &cachedSmart());
    prometheus::Exposer exposer(std::vector<std::string>{"listening_ports", "127.0.0.1:0", "num_threads", "2"});
    exposer.RegisterCollectable(collector);
    const int port = exposer.GetListeningPorts().front();
    std::size_t bytes = 0;
    for (auto _ : state) bytes = scrape(port).size();
    state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_LibraryCalls)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CollectAndRender)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HttpScrape)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
