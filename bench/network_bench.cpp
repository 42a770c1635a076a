// The network sources and the listing on the live backends, at scale: inside network namespaces
// the benchmark makes (1, 100 and 1,000 veth interfaces besides lo, each up with an IPv4
// address; sysfs mounted from inside each below a root of the benchmark's), the library's
// KZNetworkInfo::networkInterfaces beside its floor, a hand-written one-shot netlink dump of
// links, addresses and routes (bench/support/NetlinkFloor.h), timed in turn in each iteration;
// one store read from an unchanged snapshot, outside a listing and inside one, and alone beside
// the floors of its freshness check; one registry
// lookup by name; and listings on 32 threads while the namespace changes 300-400 times a second.
// Beside them, on this machine's own namespace, the sources as a host sees them.
// Needs root for the namespaces; without it only the host's figures are given.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "network/sources/ReadBatch.h"
#include "platform/Platform.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "support/AddressChange.h"
#include "support/DefaultRun.h"
#include "support/Interleaved.h"
#include "support/NetlinkFloor.h"
#include "support/TestNetns.h"

namespace {

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace p = kz::platform;
using Clock = std::chrono::steady_clock;

// ---- a namespace of the benchmark's own ----

// Runs fn with the calling thread inside the namespace, then brings it home.
template <class Fn>
bool inside(const std::string& name, Fn fn) {
    const int in = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0 && home >= 0 && ::setns(in, CLONE_NEWNET) == 0;
    if (ok) {
        fn();
        ok = ::setns(home, CLONE_NEWNET) == 0;
    }
    if (in >= 0) ::close(in);
    if (home >= 0) ::close(home);
    return ok;
}

// n veth interfaces besides lo (n / 2 pairs; one end whose peer lives in a second namespace for
// n = 1), each up with an address of its own; the store and registry backends of a root whose
// sys is that namespace's sysfs, sharing one facts source opened inside it.
class Machine {
public:
    explicit Machine(int n) : n_(n) {}
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine() {
        store_.reset();
        liveStore_.reset();
        registry_.reset();
        facts_.reset();
        if (mounted_) ::umount2((root_ / "sys").c_str(), MNT_DETACH);
        // Nothing is removed while a mount may still hang below the root.
        std::error_code ignored;
        if (!root_.empty() && (!mounted_ || !std::filesystem::exists(root_ / "sys/class", ignored)))
            std::filesystem::remove_all(root_, ignored);
    }

    bool make() {
        if (!ns_.create()) return false;
        root_ = std::filesystem::temp_directory_path() / ns_.name();
        std::filesystem::create_directories(root_ / "sys");
        std::ofstream batch(root_ / "links.batch");
        if (n_ == 1) {
            if (!peer_.create()) return false;
            batch << "link add v0 type veth peer name w0 netns " << peer_.name() << "\n";
            names_.push_back("v0");
        } else {
            for (int j = 0; j < n_ / 2; ++j) {
                char v[16], w[16];
                std::snprintf(v, sizeof v, "v%d", j);
                std::snprintf(w, sizeof w, "w%d", j);
                batch << "link add " << v << " type veth peer name " << w << "\n";
                names_.emplace_back(v);
                names_.emplace_back(w);
            }
        }
        batch << "link set lo up\n";
        for (std::size_t i = 0; i < names_.size(); ++i)
            batch << "link set " << names_[i] << " up\naddr add 10." << (i >> 8) << '.' << (i & 0xFF)
                  << ".1/32 dev " << names_[i] << "\n";
        batch.close();
        if (!ns_.ip("-batch " + (root_ / "links.batch").string())) return false;
        if (!inside(ns_.name(), [&] {
                mounted_ = ::mount("sysfs", (root_ / "sys").c_str(), "sysfs", 0, nullptr) == 0;
                facts_ = net::NetlinkFacts::open(root_.string());
            }) ||
            !mounted_ || !facts_)
            return false;
        // New links keep the kernel busy for a while (IPv6 duplicate address detection, the link
        // watch): the figures are taken once a second and a half passes without a change.
        const auto start = Clock::now();
        auto quietSince = start;
        for (std::uint64_t dumps = ~0ull; Clock::now() - quietSince < std::chrono::milliseconds(1500) &&
                                          Clock::now() - start < std::chrono::seconds(30);) {
            (void)facts_->snapshot();
            if (facts_->snapshotDumps() != dumps) {
                dumps = facts_->snapshotDumps();
                quietSince = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        store_ = std::make_unique<lb::LinuxSystemConfiguration>(root_.string(), nullptr, facts_);
        liveStore_ = std::make_unique<lb::LinuxSystemConfiguration>("/", facts_);
        registry_ = std::make_unique<lb::LinuxIORegistry>(root_.string(), nullptr, facts_);
        return true;
    }

    const std::string& namespaceName() const { return ns_.name(); }
    // An interface in the middle of the index order.
    const std::string& middle() const { return names_[names_.size() / 2]; }
    lb::LinuxSystemConfiguration& store() { return *store_; }
    // A store of the namespace's facts whose resolver files are this machine's (root "/"), as a
    // process's own store is; store() reads them below the benchmark's tree root.
    lb::LinuxSystemConfiguration& liveStore() { return *liveStore_; }
    lb::LinuxIORegistry& registry() { return *registry_; }
    std::uint64_t dumps() const { return facts_->snapshotDumps(); }

private:
    int n_;
    kz::test::TestNetns ns_{"kzbnch"};
    kz::test::TestNetns peer_{"kzbnchpeer"};
    std::filesystem::path root_;
    bool mounted_ = false;
    std::vector<std::string> names_;
    std::shared_ptr<net::NetlinkFacts> facts_;
    std::unique_ptr<lb::LinuxSystemConfiguration> store_;
    std::unique_ptr<lb::LinuxSystemConfiguration> liveStore_;
    std::unique_ptr<lb::LinuxIORegistry> registry_;
};

// Made on first use, kept for the program's life (the namespaces go with the destructors at exit).
Machine* machine(int n) {
    static std::map<int, std::unique_ptr<Machine>> machines;
    auto& slot = machines[n];
    if (!slot) {
        slot = std::make_unique<Machine>(n);
        if (!slot->make()) std::fprintf(stderr, "namespace with %d interfaces could not be made\n", n);
    }
    return slot.get();
}

// The machine's backends installed, and the calling thread inside its namespace (for the floor),
// for the scope of one benchmark.
class Using {
public:
    explicit Using(Machine& m) : store_(m.store()), registry_(m.registry()) {
        const int in = ::open(("/run/netns/" + m.namespaceName()).c_str(), O_RDONLY | O_CLOEXEC);
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        entered_ = in >= 0 && home_ >= 0 && ::setns(in, CLONE_NEWNET) == 0;
        if (in >= 0) ::close(in);
    }
    ~Using() {
        if (entered_) (void)::setns(home_, CLONE_NEWNET);
        if (home_ >= 0) ::close(home_);
    }
    bool entered() const { return entered_; }

private:
    p::ScopedOverride<p::SystemConfiguration> store_;
    p::ScopedOverride<p::IORegistry> registry_;
    int home_ = -1;
    bool entered_ = false;
};

// ---- in the namespaces ----

void BM_ListingVsDump(benchmark::State& state) {
    Machine* m = machine(static_cast<int>(state.range(0)));
    Using use(*m);
    if (!use.entered() || KZNetworkInfo::networkInterfaces().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the namespace's listing is not whole");
        return;
    }
    auto floor = [] { benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump()); };
    auto listing = [] { benchmark::DoNotOptimize(KZNetworkInfo::networkInterfaces()); };
    kz::bench::runInterleaved(state, floor, listing);
}
BENCHMARK(BM_ListingVsDump)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One store read from an unchanged snapshot: alone (its own freshness check) and inside a
// listing's batch (the batch's model). The store is below the benchmark's tree root, where the
// resolver files are stat'ed on every lone read; BM_LoneStoreRead has the live root's too.
void BM_StoreRead(benchmark::State& state) {
    Machine* m = machine(static_cast<int>(state.range(0)));
    Using use(*m);
    const std::string key = "State:/Network/Interface/" + m->middle() + "/IPv4";
    KZSCDynamicStore store;
    if (store.dictionaryForKey(key).isAbsent()) {
        state.SkipWithError("the store lacks the key");
        return;
    }
    std::optional<kz::NetworkReadBatch> batch;
    if (state.range(1) != 0) batch.emplace();
    for (auto _ : state) benchmark::DoNotOptimize(store.dictionaryForKey(key));
}
BENCHMARK(BM_StoreRead)->ArgsProduct({{1, 100, 1000}, {0, 1}})->ArgNames({"interfaces", "batch"});

// The floors of a lone store read, written with the C++ runtime and the system calls alone: a
// zero-timeout poll over a subscribed rtnetlink socket, an inotify descriptor watching /etc and
// /proc/self/mountinfo (the one check a read needs when the resolver's files are watched), or
// over the socket alone followed by a stat of /etc/resolv.conf and of resolved's per-link
// directory (the check without a watch); then a hash lookup of the key, its value shared.
class LoneReadFloor {
public:
    explicit LoneReadFloor(std::size_t keys) {
        netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        (void)::bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        (void)::inotify_add_watch(inotify_, "/etc", IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVE);
        mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        for (std::size_t i = 0; i < keys; ++i)
            values_.emplace("State:/Network/Interface/v" + std::to_string(i) + "/IPv4",
                            std::make_shared<const std::string>("10.0.0.1"));
        key_ = "State:/Network/Interface/v" + std::to_string(keys / 2) + "/IPv4";
    }
    ~LoneReadFloor() {
        for (const int fd : {netlink_, inotify_, mounts_})
            if (fd >= 0) ::close(fd);
    }
    bool valid() const { return netlink_ >= 0 && inotify_ >= 0 && mounts_ >= 0; }
    std::shared_ptr<const std::string> watched() const {
        pollfd entries[3] = {{netlink_, POLLIN, 0}, {inotify_, POLLIN, 0}, {mounts_, POLLPRI, 0}};
        benchmark::DoNotOptimize(::poll(entries, 3, 0));
        return lookup();
    }
    std::shared_ptr<const std::string> stated() const {
        pollfd entry{netlink_, POLLIN, 0};
        benchmark::DoNotOptimize(::poll(&entry, 1, 0));
        struct stat info {};
        benchmark::DoNotOptimize(::stat("/etc/resolv.conf", &info));
        benchmark::DoNotOptimize(::stat("/run/systemd/resolve/netif", &info));
        return lookup();
    }

private:
    std::shared_ptr<const std::string> lookup() const {
        const auto found = values_.find(key_);
        return found != values_.end() ? found->second : nullptr;
    }
    int netlink_ = -1, inotify_ = -1, mounts_ = -1;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> values_;
    std::string key_;
};

// One store read alone (its own freshness check, no batch) from an unchanged snapshot, timed in
// turn with the two floors above, the order rotated every iteration. root 1: the resolver files
// are this machine's (a process's own store); root 0: below the benchmark's tree (a root that is
// not "/", as a replay's).
void BM_LoneStoreRead(benchmark::State& state) {
    Machine* m = machine(static_cast<int>(state.range(0)));
    Using use(*m);
    p::ScopedOverride<p::SystemConfiguration> root(state.range(1) != 0 ? m->liveStore() : m->store());
    const std::string key = "State:/Network/Interface/" + m->middle() + "/IPv4";
    KZSCDynamicStore store;
    LoneReadFloor floor(static_cast<std::size_t>(state.range(0)) * 10);
    if (!floor.valid() || store.dictionaryForKey(key).isAbsent()) {
        state.SkipWithError("the store lacks the key, or the floor its descriptors");
        return;
    }
    std::vector<double> times[3];
    auto run = [&](int which) {
        const auto start = Clock::now();
        if (which == 0) benchmark::DoNotOptimize(floor.watched());
        if (which == 1) benchmark::DoNotOptimize(floor.stated());
        if (which == 2) benchmark::DoNotOptimize(store.dictionaryForKey(key));
        times[which].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    };
    int turn = 0;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) run((turn + i) % 3);
        turn = (turn + 1) % 3;
    }
    const double watched = kz::bench::median(times[0]), stated = kz::bench::median(times[1]),
                 library = kz::bench::median(times[2]);
    state.counters["floor_us"] = watched;
    state.counters["stat_floor_us"] = stated;
    state.counters["library_us"] = library;
    state.counters["ratio"] = watched > 0 ? library / watched : 0;
    state.counters["ratio_stat_floor"] = stated > 0 ? library / stated : 0;
}
BENCHMARK(BM_LoneStoreRead)->ArgsProduct({{1, 1000}, {1, 0}})->ArgNames({"interfaces", "root"});

// One registry lookup by name (matching, iterator, entry, its properties and controller).
void BM_RegistryLookup(benchmark::State& state) {
    Machine* m = machine(static_cast<int>(state.range(0)));
    Using use(*m);
    const std::optional<std::string> name = m->middle();
    if (!KZIONetworkInterfaceFactory::lookUpHardwareInterface(name).record) {
        state.SkipWithError("the registry lacks the interface");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(KZIONetworkInterfaceFactory::lookUpHardwareInterface(name));
}
BENCHMARK(BM_RegistryLookup)->Arg(1)->Arg(100)->Arg(1000);

double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// 32 threads listing for three seconds while another adds and deletes an address about 350
// times a second; the listings' latency percentiles beside the floor's median measured meanwhile.
void BM_ListingsUnderChurn(benchmark::State& state) {
    Machine* m = machine(static_cast<int>(state.range(0)));
    Using use(*m);
    if (!use.entered()) {
        state.SkipWithError("no namespace");
        return;
    }
    constexpr int kThreads = 32;
    constexpr auto kPeriod = std::chrono::microseconds(2850);  // ~350 changes a second
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> changes{0};
        const std::uint64_t dumpsBefore = m->dumps();
        std::thread churn([&] {
            inside(m->namespaceName(), [&] {
                const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
                const int index = static_cast<int>(::if_nametoindex(m->middle().c_str()));
                auto next = Clock::now();
                for (int n = 0; !stop.load(); ++n) {
                    const std::uint32_t address = 0x0AFFFF00u | static_cast<std::uint32_t>((n / 2) & 0xFF);
                    if (kz::test::changeIPv4Address(fd, static_cast<unsigned>(index), address, n % 2 == 0)) ++changes;
                    next += kPeriod;
                    std::this_thread::sleep_until(next);
                }
                ::close(fd);
            });
        });
        const auto start = Clock::now(), until = start + std::chrono::seconds(3);
        std::vector<std::vector<double>> latencies(kThreads);
        std::vector<std::thread> listers;
        for (int t = 0; t < kThreads; ++t)
            listers.emplace_back([&, t] {
                while (Clock::now() < until) {
                    const auto begun = Clock::now();
                    benchmark::DoNotOptimize(KZNetworkInfo::networkInterfaces());
                    latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
                }
            });
        std::vector<double> floors;
        while (Clock::now() < until) {
            const auto begun = Clock::now();
            benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump());
            floors.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto& t : listers) t.join();
        stop = true;
        churn.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<double> all;
        for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        state.SetIterationTime(seconds);
        state.counters["listings"] = static_cast<double>(all.size());
        state.counters["changes_per_s"] = static_cast<double>(changes.load()) / seconds;
        state.counters["dumps_per_s"] = static_cast<double>(m->dumps() - dumpsBefore) / seconds;
        const double floorMedian = percentile(floors, 0.5);
        state.counters["floor_ms"] = floorMedian;
        state.counters["p50_ms"] = percentile(all, 0.5);
        state.counters["p90_ms"] = percentile(all, 0.9);
        state.counters["p99_ms"] = percentile(all, 0.99);
        state.counters["max_ms"] = percentile(all, 1.0);
        state.counters["p99_over_floor"] = floorMedian > 0 ? percentile(all, 0.99) / floorMedian : 0;
    }
}
BENCHMARK(BM_ListingsUnderChurn)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One listing after another while an address is added to or removed from a link every 0.2 s,
// beside quiet listings and the floor, all on one thread and interleaved: rounds of a quiet
// second and two changing ones, each listing followed by a floor dump. The bound is on every
// listing: max_over_quiet is the slowest listing under change over the median quiet one.
void BM_ListingsWithAChangeEvery200ms(benchmark::State& state) {
    Machine* m = machine(static_cast<int>(state.range(0)));
    Using use(*m);
    if (!use.entered() || KZNetworkInfo::networkInterfaces().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the namespace's listing is not whole");
        return;
    }
    for (auto _ : state) {
        std::vector<double> quiet, changing, floors;
        long changes = 0;
        const std::uint64_t dumpsBefore = m->dumps();
        auto timed = [](auto work) {
            const auto begun = Clock::now();
            work();
            return std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        };
        auto list = [] { benchmark::DoNotOptimize(KZNetworkInfo::networkInterfaces()); };
        auto floor = [] { benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump()); };
        for (int round = 0; round < 3; ++round) {
            for (const auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until;) {
                quiet.push_back(timed(list));
                floors.push_back(timed(floor));
            }
            std::atomic<bool> stop{false};
            std::thread churn([&] {
                inside(m->namespaceName(), [&] {
                    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
                    const int index = static_cast<int>(::if_nametoindex(m->middle().c_str()));
                    auto next = Clock::now();
                    for (int n = 0; !stop.load(); ++n) {
                        const std::uint32_t address = 0x0AFEFE00u | static_cast<std::uint32_t>((n / 2) & 0xFF);
                        if (kz::test::changeIPv4Address(fd, static_cast<unsigned>(index), address, n % 2 == 0)) ++changes;
                        next += std::chrono::milliseconds(200);
                        while (!stop.load() && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    ::close(fd);
                });
            });
            for (const auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
                changing.push_back(timed(list));
                floors.push_back(timed(floor));
            }
            stop = true;
            churn.join();
        }
        const double quietMedian = percentile(quiet, 0.5);
        state.counters["changes"] = static_cast<double>(changes);
        state.counters["dumps"] = static_cast<double>(m->dumps() - dumpsBefore);
        state.counters["floor_ms"] = percentile(floors, 0.5);
        state.counters["quiet_ms"] = quietMedian;
        state.counters["quiet_max_ms"] = percentile(quiet, 1.0);  // the machine's own noise, for scale
        state.counters["changing_p50_ms"] = percentile(changing, 0.5);
        state.counters["changing_max_ms"] = percentile(changing, 1.0);
        state.counters["max_over_quiet"] = quietMedian > 0 ? percentile(changing, 1.0) / quietMedian : 0;
        state.counters["listings"] = static_cast<double>(changing.size());
    }
}
BENCHMARK(BM_ListingsWithAChangeEvery200ms)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

// ---- this machine's own namespace ----

void BM_HostDictionaryForKey(benchmark::State& state) {
    KZSCDynamicStore store;
    const std::string key = "State:/Network/Interface";
    if (store.dictionaryForKey(key).isAbsent()) state.SkipWithError("the store has no interface list");
    for (auto _ : state) benchmark::DoNotOptimize(store.dictionaryForKey(key));
}
BENCHMARK(BM_HostDictionaryForKey);

void BM_HostNetworkServices(benchmark::State& state) {
    if (KZSCNetworkServiceFactory::networkServices().empty()) state.SkipWithError("no services");
    for (auto _ : state) benchmark::DoNotOptimize(KZSCNetworkServiceFactory::networkServices());
}
BENCHMARK(BM_HostNetworkServices);

void BM_HostHardwareInterfaces(benchmark::State& state) {
    if (KZIONetworkInterfaceFactory::hardwareInterfaces().empty()) state.SkipWithError("no registry entries");
    for (auto _ : state) benchmark::DoNotOptimize(KZIONetworkInterfaceFactory::hardwareInterfaces());
}
BENCHMARK(BM_HostHardwareInterfaces);

void BM_HostListingVsDump(benchmark::State& state) {
    if (KZNetworkInfo::networkInterfaces().empty()) state.SkipWithError("no interfaces");
    auto floor = [] { benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump()); };
    auto listing = [] { benchmark::DoNotOptimize(KZNetworkInfo::networkInterfaces()); };
    kz::bench::runInterleaved(state, floor, listing);
}
BENCHMARK(BM_HostListingVsDump);

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "not root: the namespace figures are left out\n");
        static std::string filter = "--benchmark_filter=BM_Host";
        std::vector<char*> arguments(argv, argv + argc);
        arguments.push_back(filter.data());
        return kz::bench::runInterleavedByDefault(static_cast<int>(arguments.size()), arguments.data());
    }
    // The namespaces' sysfs mounts and names live in a mount namespace of the program's own, so
    // that a run stopped midway leaves none of them behind.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        std::fprintf(stderr, "no mount namespace of its own: a stopped run may leave sysfs mounts in %s\n",
                     std::filesystem::temp_directory_path().c_str());
    return kz::bench::runInterleavedByDefault(argc, argv);
}
