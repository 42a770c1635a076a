// The network sources on the live backends: one store read served from an unchanged snapshot, a
// full networkServices, hardwareInterfaces, serviceUUIDFromServiceKey on a key the store gives,
// beside the floor, a hand-written one-shot netlink dump of links, addresses and routes.
// Runs interleaved and repeated by default, so all of them see the same machine.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "support/NetlinkFloor.h"

namespace {

void BM_DictionaryForKey(benchmark::State& state) {
    KZSCDynamicStore store;
    const std::string key = "State:/Network/Interface";
    if (store.dictionaryForKey(key).isAbsent()) state.SkipWithError("the store has no interface list");
    for (auto _ : state) benchmark::DoNotOptimize(store.dictionaryForKey(key));
}
BENCHMARK(BM_DictionaryForKey);

void BM_NetworkServices(benchmark::State& state) {
    if (KZSCNetworkServiceFactory::networkServices().empty()) state.SkipWithError("no services");
    for (auto _ : state) benchmark::DoNotOptimize(KZSCNetworkServiceFactory::networkServices());
}
BENCHMARK(BM_NetworkServices);

void BM_HardwareInterfaces(benchmark::State& state) {
    if (KZIONetworkInterfaceFactory::hardwareInterfaces().empty()) state.SkipWithError("no registry entries");
    for (auto _ : state) benchmark::DoNotOptimize(KZIONetworkInterfaceFactory::hardwareInterfaces());
}
BENCHMARK(BM_HardwareInterfaces);

void BM_ServiceUUIDFromServiceKey(benchmark::State& state) {
    KZSCDynamicStore store;
    const auto keys = store.configuredNetworkServiceKeys();
    if (keys.empty()) {
        state.SkipWithError("no configured services");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(store.serviceUUIDFromServiceKey(keys.front()));
}
BENCHMARK(BM_ServiceUUIDFromServiceKey);

void BM_FloorRawDump(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump());
}
BENCHMARK(BM_FloorRawDump);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=7";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!given) {
        arguments.push_back(interleave.data());
        arguments.push_back(repetitions.data());
        arguments.push_back(aggregates.data());
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
