// KZNetworkInfo networkInterfaces: over the store, preferences and registry fakes for 1, 4 and
// 16 services (the library's own cost per interface, and the store reads it makes per interface),
// and on the live backend beside the minimal one-shot netlink dump that is its floor.
// The live pair is registered only when the native backend lists services.

#include <benchmark/benchmark.h>

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/NetlinkFloor.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "platform/Platform.h"
#include "support/FakeIORegistry.h"
#include "support/FakeSystemConfiguration.h"

namespace {

namespace p = kz::platform;
using kz::Number;
using kz::PropertyListValue;

// n enabled Ethernet services, each with every entity the bundle reads (eight reads a bundle).
struct FakeNetwork {
    // Both fakes sit in one object so that a benchmark can build them together and keep them alive
    // for as long as the overrides that point the library at them.
    kz::testing::FakeSystemConfiguration sc;
    kz::testing::FakeIORegistry registry;

    explicit FakeNetwork(int n) {
        for (int i = 0; i < n; ++i) {
            // The fixed part is 24 characters and the padded index 12, so an id takes 36
            // characters plus the terminator and fits in 40 bytes; i = 3 ends in 000000000003.
            char id[40];
            std::snprintf(id, sizeof id, "AAAAAAAA-0000-0000-0000-%012d", i);
            const std::string name = "en" + std::to_string(i);
            kz::testing::FakeSystemConfiguration::Service service;
            service.serviceID = id;
            service.name = name;
            kz::testing::FakeSystemConfiguration::Interface interface;
            interface.bsdName = name;
            interface.displayName = "Ethernet " + name;
            interface.type = std::string(p::kSCNetworkInterfaceTypeEthernet);
            interface.hardwareAddress = "02:00:00:00:00:01";
            service.interface = interface;
            sc.services.push_back(service);

            // Address entries are arrays even for one address, while Router and ConfigMethod are
            // plain strings, so only the former go through this helper.
            auto list = [](const char* v) { return PropertyListValue::array({PropertyListValue::string(v)}); };
            // Service keys carry the id and still need a Setup: or State: prefix; interface keys
            // carry the BSD name and already have State:. For i = 0 the latter gives
            // State:/Network/Interface/en0/IPv4.
            const std::string s = std::string("/Network/Service/") + id + "/";
            const std::string f = "State:/Network/Interface/" + name + "/";
            sc.setValue("Setup:" + s + "Interface", PropertyListValue::dictionary({}));
            sc.setValue(f + "IPv4", PropertyListValue::dictionary({{"Addresses", list("192.168.1.10")}}));
            sc.setValue("Setup:" + s + "IPv4", PropertyListValue::dictionary({{"ConfigMethod", PropertyListValue::string("DHCP")}}));
            sc.setValue("State:" + s + "IPv4", PropertyListValue::dictionary({{"Addresses", list("192.168.1.10")},
                                                                              {"Router", PropertyListValue::string("192.168.1.1")}}));
            sc.setValue(f + "IPv6", PropertyListValue::dictionary({{"Addresses", list("2001:db8::10")}}));
            sc.setValue("Setup:" + s + "IPv6", PropertyListValue::dictionary({{"ConfigMethod", PropertyListValue::string("Automatic")}}));
            sc.setValue("State:" + s + "IPv6", PropertyListValue::dictionary({{"Addresses", list("2001:db8::10")}}));
            sc.setValue("State:" + s + "DNS", PropertyListValue::dictionary({{"ServerAddresses", list("1.1.1.1")}}));
            // Set although the interface is typed Ethernet, so a read of this key finds a value
            // too.
            sc.setValue(f + "AirPort", PropertyListValue::dictionary({{"Power Status", PropertyListValue::boolean(true)}}));
            // The registry entry is filed under the same name as bsdName above; that shared name
            // is what ties the two fakes together.
            registry.addInterface(name, {{"IOBuiltin", PropertyListValue::boolean(true)}},
                                  std::vector<std::pair<std::string, PropertyListValue>>{
                                      {"IOLinkStatus", PropertyListValue::number(Number::int32(3))},
                                      {"IOLinkSpeed", PropertyListValue::number(Number::int64(1000000000))},
                                      {"IOModel", PropertyListValue::string("I219-V")}});
        }
    }
};

// Per-interface figures: "per_interface" is seconds per merged interface; "store_reads" the value
// reads each interface cost (the service listing's own reads included).
void perInterfaceCounters(benchmark::State& state, std::int64_t interfaces, double reads) {
    // Total interfaces merged over the whole run: 2,000 iterations over 4 services make 8,000.
    const double made = static_cast<double>(state.iterations()) * static_cast<double>(interfaces);
    // A rate divides the total by the elapsed time and the inversion turns it into time per
    // interface: 8,000 in 0.4 s is 20,000 a second, shown as 50 microseconds.
    state.counters["per_interface"] = benchmark::Counter(made, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // A negative count means the reads were not counted, and the counter is left out; zero is
    // still reported.
    if (reads >= 0) state.counters["store_reads"] = reads / made;
}

void BM_NetworkInterfacesFake(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Declared before the overrides, so it is destroyed after them and they never outlast the
    // fakes.
    FakeNetwork network(n);
    p::ScopedOverride<p::SystemConfiguration> sc(network.sc);
    p::ScopedOverride<p::IORegistry> io(network.registry);
    // The count is taken after setup and subtracted after the loop, so only reads made by the
    // timed calls are charged.
    const int before = network.sc.callsFor("SCDynamicStoreCopyValue");
    for (auto _ : state) benchmark::DoNotOptimize(KZNetworkInfo::networkInterfaces());
    perInterfaceCounters(state, n, network.sc.callsFor("SCDynamicStoreCopyValue") - before);
}
// Fixed iterations: the fake keeps every key it was asked for.
BENCHMARK(BM_NetworkInterfacesFake)->Arg(1)->Arg(4)->Arg(16)->Iterations(2000);

// ---- live ----

void BM_NetworkInterfacesLive(benchmark::State& state) {
    // Kept outside the loop because the counters need it afterwards; it holds the length of the
    // last listing, which then stands for every iteration.
    std::int64_t interfaces = 0;
    for (auto _ : state) {
        const auto list = KZNetworkInfo::networkInterfaces();
        interfaces = static_cast<std::int64_t>(list.size());
        benchmark::DoNotOptimize(list);
    }
    // An empty listing would leave nothing to divide by, so no figures are given. The -1 drops
    // store_reads, as no fake is there to count them.
    if (interfaces > 0) perInterfaceCounters(state, interfaces, -1);
}

void BM_FloorOneShotDump(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump());
}

// Registered at run time because the choice depends on a query of the live backend, made while no
// override is in force. The floor goes with the live figure, since it has no use alone; the fake
// benchmark is registered statically and runs either way.
void registerLiveBenchmarks() {
    if (KZSCNetworkServiceFactory::networkServices().empty()) {
        std::fprintf(stderr, "live network backend answers no services: the live figures are left out\n");
        return;
    }
    benchmark::RegisterBenchmark("BM_NetworkInterfacesLive", BM_NetworkInterfacesLive);
    benchmark::RegisterBenchmark("BM_FloorOneShotDump", BM_FloorOneShotDump);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the run, which only sees benchmarks registered by then. The live query is
    // therefore made even when a filter selects only the fakes.
    registerLiveBenchmarks();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left is a mistyped or
    // unknown option and ends the program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
