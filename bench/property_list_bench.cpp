// Property-list parsing against libplist's own parse and free of the same bytes, so the cost of
// the syntax check before it and the conversion after it shows.

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdint>
#include <string>

#include "platform/linux/parsers/PropertyListParsing.h"

namespace {

// A profiler-sized document: 200 records of a few typed fields each.
plist_t sampleTree() {
    plist_t items = plist_new_array();
    for (int i = 0; i < 200; ++i) {
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "_name", plist_new_string(("disk " + std::to_string(i)).c_str()));
        plist_dict_set_item(item, "size", plist_new_uint(1000204886016ull + i));
        plist_dict_set_item(item, "ratio", plist_new_real(0.25 * i));
        plist_dict_set_item(item, "removable", plist_new_bool(static_cast<std::uint8_t>(i % 2)));
        plist_dict_set_item(item, "checked", plist_new_date(700000000 + i, 0));
        plist_array_append_item(items, item);
    }
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "_items", items);
    return root;
}

std::string serialised(bool binary) {
    plist_t root = sampleTree();
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (binary) plist_to_bin(root, &bytes, &length);
    else plist_to_xml(root, &bytes, &length);
    std::string out(bytes, length);
    if (binary) plist_to_bin_free(bytes);
    else plist_to_xml_free(bytes);
    plist_free(root);
    return out;
}

void BM_ParsePropertyList(benchmark::State& state) {
    const std::string bytes = serialised(state.range(0) != 0);
    for (auto _ : state) {
        auto value = kz::platform::linux_backend::parsers::parsePropertyList(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParsePropertyList)->ArgName("binary")->Arg(0)->Arg(1);

void BM_LibplistParseAndFree(benchmark::State& state) {
    const std::string bytes = serialised(state.range(0) != 0);
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LibplistParseAndFree)->ArgName("binary")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
