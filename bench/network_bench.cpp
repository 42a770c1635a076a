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
#include "support/DefaultRun.h"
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

int main(int argc, char** argv) { return kz::bench::runInterleavedByDefault(argc, argv); }
