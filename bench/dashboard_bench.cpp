// The cost of one dashboard snapshot (GET /api/v1/snapshot's document, built and written as
// text) beside exactly the library calls it makes, run back to back and paired in one iteration.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZHardwareSensors.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZPowerSources.h>
#include <KZSystemMonitoring/KZSwapUsage.h>
#include <KZSystemMonitoring/KZSystemInfo.h>


#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "Format.h"
#include "processes/KZProcessLister.h"
#include "serve/Dashboard.h"
#include "serve/Server.h"
#include "serve/Snapshot.h"

namespace {

// The samplers the snapshot's rates keep, kept here the same way.
struct Samplers {
    KZHardwareCPUUsage cpu;
    KZHardwareProcessorUsage processors;
    KZDiskIOUsage disks;
    KZNetworkIOUsage interfaces;
};

// Exactly the library calls one snapshot makes (without SMART, which is a copy of the cache),
// their answers thrown away: the rates, then the report's sections but CPU and Disks, then the
// process listing for the running processes.
void libraryCalls(Samplers& s) {
    benchmark::DoNotOptimize(s.cpu.collectCPUUsageData());
    benchmark::DoNotOptimize(s.processors.collectProcessorUsageData());
    benchmark::DoNotOptimize(s.disks.collectDiskIOUsageData());
    benchmark::DoNotOptimize(s.interfaces.collectNetworkIOUsageData());
    benchmark::DoNotOptimize(KZLoadAverage::collectLoadAverageData());
    benchmark::DoNotOptimize(KZCPUFrequency::collectCPUFrequencyData());
    benchmark::DoNotOptimize(KZHardwareSensors::collectHardwareSensorsData());
    benchmark::DoNotOptimize(KZPowerSources::collectPowerSourcesData());
    // Hardware
    std::free(getHardwareModel());
    std::free(getProcessorTypeName());
    benchmark::DoNotOptimize(getNumberOfPhysicalProcessors());
    benchmark::DoNotOptimize(getNumberOfLogicalProcessors());
    benchmark::DoNotOptimize(getMaximumFrequencyOfProcessors());
    benchmark::DoNotOptimize(getPhysicalMemorySize());
    benchmark::DoNotOptimize(getPhysicalMemoryPageSize());
    benchmark::DoNotOptimize(isProcessor64bit());
    benchmark::DoNotOptimize(KZHardwareInfo::model());
    benchmark::DoNotOptimize(KZHardwareInfo::bootDate());
    benchmark::DoNotOptimize(KZHardwareInfo::osRevision());
    benchmark::DoNotOptimize(KZHardwareInfo::kernelVersion());
    benchmark::DoNotOptimize(KZHardwareInfo::processorTypeName());
    benchmark::DoNotOptimize(KZHardwareInfo::processorManufacturerName());
    benchmark::DoNotOptimize(KZHardwareInfo::l2CacheSize());
    benchmark::DoNotOptimize(KZHardwareInfo::l3CacheSize());
    // System
    benchmark::DoNotOptimize(KZSystemInfo::username());
    benchmark::DoNotOptimize(KZSystemInfo::computerName());
    benchmark::DoNotOptimize(KZSystemInfo::osVersionDescription());
    benchmark::DoNotOptimize(KZSystemInfo::osManufacturer());
    benchmark::DoNotOptimize(KZSystemInfo::osProductName());
    benchmark::DoNotOptimize(KZSystemInfo::uptime());
    benchmark::DoNotOptimize(KZSystemInfo::secondsFromUTC());
    // Users
    benchmark::DoNotOptimize(KZLoggedInUsers::collectLoggedInUsersData());
    // Memory
    const KZHardwareRAMUsage ram;
    benchmark::DoNotOptimize(ram.totalRAMSize());
    benchmark::DoNotOptimize(ram.totalRAMPageSize());
    benchmark::DoNotOptimize(ram.collectRAMUsageData());
    benchmark::DoNotOptimize(KZSwapUsage::collectSwapUsageData());
    // Volumes, processes, network
    benchmark::DoNotOptimize(KZHardwareVolumeUsage::collectVolumesUsageData());
    benchmark::DoNotOptimize(KZHardwareProcessUsage::collectProcessesUsageData());
    benchmark::DoNotOptimize(KZNetworkInfo::networkInterfaces());
    benchmark::DoNotOptimize(KZProcessLister::allProcesses());
    // Sensors, power
    benchmark::DoNotOptimize(KZHardwareSensors::collectHardwareSensorsData());
    benchmark::DoNotOptimize(KZPowerSources::collectPowerSourcesData());
}

// Rates sampled on every call, so each snapshot makes every call above.
kzsysmon::serve::SnapshotRates& everyTime() {
    static kzsysmon::serve::SnapshotRates rates(std::chrono::milliseconds(0));
    return rates;
}

std::string snapshot() { return kzsysmon::jsonText(kzsysmon::serve::snapshotDocument(everyTime(), nullptr)); }

void BM_LibraryCalls(benchmark::State& state) {
    Samplers samplers;
    libraryCalls(samplers);  // the first use of the thread's buffers, untimed
    for (auto _ : state) libraryCalls(samplers);
}
BENCHMARK(BM_LibraryCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Snapshot(benchmark::State& state) {
    benchmark::DoNotOptimize(snapshot());
    std::size_t bytes = 0;
    for (auto _ : state) bytes = snapshot().size();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A kept-alive HTTP client of the exporter's own server: GET /api/v1/snapshot, the answer read to
// its Content-Length. The server's snapshot is built afresh for each request (the shared
// document's once-a-second reuse is left out), so each request makes every library call.
class SnapshotClient {
public:
    SnapshotClient() {
        kzsysmon::serve::registerSnapshotBuilder([](const kzsysmon::serve::SmartCache*) { return snapshot(); });
        server_ = kzsysmon::serve::makeServer("127.0.0.1:0", nullptr);
        port_ = server_->port();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~SnapshotClient() {
        ::close(fd_);
        server_.reset();
        kzsysmon::serve::registerSnapshotBuilder(kzsysmon::serve::snapshotText);
    }
    SnapshotClient(const SnapshotClient&) = delete;
    SnapshotClient& operator=(const SnapshotClient&) = delete;

    // The body's length; 0 when the answer was not a 200.
    std::size_t get() {
        static constexpr std::string_view kRequest = "GET /api/v1/snapshot HTTP/1.1\r\nHost: bench\r\n\r\n";
        if (::send(fd_, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size())) return 0;
        std::string in;
        char buffer[16384];
        std::size_t headerEnd = std::string::npos;
        std::size_t length = 0;
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return 0;
            in.append(buffer, static_cast<std::size_t>(n));
            if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = in.find("Content-Length: ");
                if (at == std::string::npos || at > headerEnd) return 0;
                length = std::stoul(in.substr(at + 16));
            }
            if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + length) break;
        }
        return in.starts_with("HTTP/1.1 200") ? length : 0;
    }

private:
    std::unique_ptr<kzsysmon::serve::HttpServer> server_;
    int port_ = 0;
    int fd_ = -1;
};

void BM_SnapshotRequest(benchmark::State& state) {
    SnapshotClient client;
    std::size_t bytes = client.get();
    for (auto _ : state) bytes = client.get();
    if (bytes == 0) state.SkipWithError("the snapshot was not answered");
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both halves in each iteration, each timed on its own: the same moment of this shared host for
// both. The counters are the medians over the iterations and the snapshot's excess; with
// http:1 the snapshot is a whole request to the exporter's server over loopback.
void BM_PairedSnapshot(benchmark::State& state) {
    const bool http = state.range(0) != 0;
    std::unique_ptr<SnapshotClient> client;
    if (http) client = std::make_unique<SnapshotClient>();
    Samplers samplers;
    libraryCalls(samplers);
    benchmark::DoNotOptimize(http ? client->get() : snapshot().size());
    std::vector<double> library, built;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        libraryCalls(samplers);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(http ? client->get() : snapshot().size());
        const auto t2 = std::chrono::steady_clock::now();
        library.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        built.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    if (library.empty()) return;
    const double l = median(library), s = median(built);
    state.counters["library_us"] = l;
    state.counters["snapshot_us"] = s;
    state.counters["added_pct"] = 100.0 * (s - l) / l;
}
BENCHMARK(BM_PairedSnapshot)->ArgName("http")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
