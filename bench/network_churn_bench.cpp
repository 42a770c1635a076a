// The live network facts under address churn, in a network namespace this program makes: a link
// with 2,000 addresses, a quiet link, and (for the churn cases) one thread adding and removing an
// address on the big link every 2 ms while another does so on the quiet link's peer as fast as the
// kernel takes it, so that whole-table address dumps come back interrupted. Measured: one forced
// refresh, one listing (KZNetworkInfo::networkInterfaces over the namespace's backends) and one
// listing made of a single refresh, quiet and under churn, each interleaved with the floor, a hand-written one-shot dump of links,
// addresses and routes on a raw netlink socket that uses nothing but libc. The headline counters
// are library_us (median) and ratio (library over floor); "dumps" counts dump requests per
// iteration, "failed" the refreshes that found no consistent view.
// Needs root (to make the namespace); says why and measures nothing otherwise.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include "platform/Platform.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "support/AddressChange.h"
#include "support/Interleaved.h"
#include "support/NetlinkFloor.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace p = kz::platform;

namespace {

constexpr int kAddresses = 2000;
std::string whyNot;  // set when the namespace could not be made

// Adds and removes 10.<net>.0.<n>/32 on a link, pausing between requests, until destroyed.
class Churn {
public:
    Churn(const char* link, unsigned net, std::chrono::microseconds pause)
        : thread_([this, index = ::if_nametoindex(link), net, pause] { run(index, net, pause); }) {}
    ~Churn() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(unsigned index, unsigned net, std::chrono::microseconds pause) {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        for (unsigned i = 0; fd >= 0 && index != 0 && !stop_; ++i) {
            for (int type : {RTM_NEWADDR, RTM_DELADDR}) {
                const std::uint32_t address = (10u << 24) | (net << 16) | (i % 200 + 1);
                if (!kz::test::changeIPv4Address(fd, index, address, type == RTM_NEWADDR)) break;
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
            }
        }
        if (fd >= 0) ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Churning {
    Churn big{"kzbig0", 99, std::chrono::microseconds(2000)};
    Churn other{"kzq1", 98, std::chrono::microseconds(0)};
};

std::shared_ptr<net::NetlinkFacts>& facts() {
    static std::shared_ptr<net::NetlinkFacts> instance = net::NetlinkFacts::open("/");
    return instance;
}

bool ready(benchmark::State& state) {
    if (!whyNot.empty() || !facts()) {
        state.SkipWithError(whyNot.empty() ? "netlink facts could not be opened" : whyNot.c_str());
        return false;
    }
    return true;
}

// Arg 0: quiet; 1: under churn.
void BM_Refresh(benchmark::State& state) {
    if (!ready(state)) return;
    auto& source = *facts();
    std::unique_ptr<Churning> churn;
    if (state.range(0) != 0) churn = std::make_unique<Churning>();
    const std::uint64_t dumps = source.snapshotDumps();
    int failed = 0;
    kz::bench::runInterleaved(
        state, [] { benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump()); },
        [&] {
            if (!source.redump()) ++failed;
        });
    state.counters["dumps"] = benchmark::Counter(static_cast<double>(source.snapshotDumps() - dumps) / static_cast<double>(state.iterations()));
    state.counters["failed"] = failed;
}
BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Listing(benchmark::State& state) {
    if (!ready(state)) return;
    lb::LinuxSystemConfiguration config("/", nullptr, facts());
    lb::LinuxIORegistry registry("/", nullptr, facts());
    p::ScopedOverride<p::SystemConfiguration> useConfig(config);
    p::ScopedOverride<p::IORegistry> useRegistry(registry);
    std::unique_ptr<Churning> churn;
    if (state.range(0) != 0) churn = std::make_unique<Churning>();
    const std::uint64_t dumps = facts()->snapshotDumps();
    std::size_t shortest = SIZE_MAX;
    kz::bench::runInterleaved(
        state, [] { benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump()); },
        [&] { shortest = std::min(shortest, KZNetworkInfo::networkInterfaces().size()); });
    state.counters["dumps"] = benchmark::Counter(static_cast<double>(facts()->snapshotDumps() - dumps) / static_cast<double>(state.iterations()));
    state.counters["fewest_interfaces"] = static_cast<double>(shortest);
}
BENCHMARK(BM_Listing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A listing made of one refresh: the snapshot of one forced refresh handed to backends of its
// own, then the listing over it (what a listing costs once it takes one snapshot for all its
// reads), quiet and under churn.
void BM_ListingOfOneRefresh(benchmark::State& state) {
    if (!ready(state)) return;
    auto recorded = std::make_shared<net::RecordedLinkFacts>();
    lb::LinuxSystemConfiguration config("/", nullptr, recorded);
    lb::LinuxIORegistry registry("/", nullptr, recorded);
    p::ScopedOverride<p::SystemConfiguration> useConfig(config);
    p::ScopedOverride<p::IORegistry> useRegistry(registry);
    std::unique_ptr<Churning> churn;
    if (state.range(0) != 0) churn = std::make_unique<Churning>();
    std::size_t shortest = SIZE_MAX;
    kz::bench::runInterleaved(
        state, [] { benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump()); },
        [&] {
            recorded->set(facts()->redump());
            shortest = std::min(shortest, KZNetworkInfo::networkInterfaces().size());
        });
    state.counters["fewest_interfaces"] = static_cast<double>(shortest);
}
BENCHMARK(BM_ListingOfOneRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The namespace: lo, kzbig0/kzbig1 (2,000 addresses on kzbig0), kzq0/kzq1 (two on kzq0).
std::string makeNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace (needs root)";
    const char* setup =
        "ip link set lo up && ip link add kzbig0 type veth peer name kzbig1 && "
        "ip link add kzq0 type veth peer name kzq1 && ip link set kzbig0 up && ip link set kzbig1 up && "
        "ip link set kzq0 up && ip link set kzq1 up && ip addr add 10.2.0.1/24 dev kzq0 && "
        "ip addr add 2001:db8:2::1/64 dev kzq0 nodad";
    if (std::system(setup) != 0) return "cannot make veth links in the namespace";
    FILE* batch = ::popen("ip -batch -", "w");
    if (batch == nullptr) return "cannot run ip";
    for (int i = 0; i < kAddresses; ++i) std::fprintf(batch, "addr add 10.1.%d.%d/16 dev kzbig0\n", i / 250, i % 250 + 1);
    if (::pclose(batch) != 0) return "cannot add the addresses";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    whyNot = makeNamespace();  // before any thread: every thread made later lives in it
    if (!whyNot.empty()) std::fprintf(stderr, "network_churn_bench: %s\n", whyNot.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
