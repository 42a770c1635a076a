// The network sources' regular expression: extracting a service id from a store key compiles the
// expression on every call, so the compile is the cost that matters. Beside it, the same compile
// and search with std::regex (the engine not chosen), and a search with a pattern compiled once.

#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "common/RegularExpression.h"
#include "network/sources/KZSCDynamicStore.h"

namespace {

const std::string kKey = "Setup:/Network/Service/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/Interface";

void BM_ServiceUUIDFromServiceKey(benchmark::State& state) {
    KZSCDynamicStore store;
    for (auto _ : state) benchmark::DoNotOptimize(store.serviceUUIDFromServiceKey(kKey));
}
BENCHMARK(BM_ServiceUUIDFromServiceKey);

void BM_ServiceUUIDNoMatch(benchmark::State& state) {
    KZSCDynamicStore store;
    const std::string lower = "Setup:/Network/Service/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/Interface";
    for (auto _ : state) benchmark::DoNotOptimize(store.serviceUUIDFromServiceKey(lower));
}
BENCHMARK(BM_ServiceUUIDNoMatch);

void BM_StdRegexCompileAndSearch(benchmark::State& state) {
    for (auto _ : state) {
        std::regex expression(std::string(KZSCDynamicStore::kServiceUUIDPattern));
        std::smatch match;
        benchmark::DoNotOptimize(std::regex_search(kKey, match, expression));
    }
}
BENCHMARK(BM_StdRegexCompileAndSearch);

void BM_PrecompiledSearch(benchmark::State& state) {
    auto expression = kz::RegularExpression::compile(KZSCDynamicStore::kServiceUUIDPattern);
    for (auto _ : state) benchmark::DoNotOptimize(expression->firstMatch(kKey));
}
BENCHMARK(BM_PrecompiledSearch);

}  // namespace

BENCHMARK_MAIN();
