// Property-list parsing against libplist's own parse and free of the same bytes, so the cost of
// the syntax check before it and the conversion after it shows. Two documents: a profiler-sized
// one (200 records) and a 200,000-key dictionary, where any step that is quadratic in the number
// of entries stands out against libplist alone.

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// One dictionary of 200,000 keys, each holding a short string. Written out by hand rather than
// built through plist_dict_set_item, whose own look-up per key is not what is measured here.
constexpr int kLargeKeys = 200000;

std::string largeXml() {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    for (int i = 0; i < kLargeKeys; ++i) {
        const std::string n = std::to_string(i);
        out += "\t<key>key" + n + "</key>\n\t<string>value " + n + "</string>\n";
    }
    out += "</dict>\n</plist>\n";
    return out;
}

// The binary form: objects 0 .. N-1 keys, N .. 2N-1 values, 2N the dictionary (the top object);
// 4-byte references and offsets.
std::string largeBinary() {
    std::string out = "bplist00";
    auto be = [&](std::uint64_t v, int width) {
        for (int k = width - 1; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    auto marker = [&](int kind, std::uint64_t size) {
        if (size < 15) {
            out += static_cast<char>((kind << 4) | static_cast<int>(size));
        } else {
            out += static_cast<char>((kind << 4) | 0x0F);
            out += static_cast<char>(0x12);  // a 4-byte integer follows
            be(size, 4);
        }
    };
    const std::uint64_t objects = 2 * static_cast<std::uint64_t>(kLargeKeys) + 1;
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects);
    auto ascii = [&](const std::string& text) {
        offsets.push_back(out.size());
        marker(0x5, text.size());
        out += text;
    };
    for (int i = 0; i < kLargeKeys; ++i) ascii("key" + std::to_string(i));
    for (int i = 0; i < kLargeKeys; ++i) ascii("value " + std::to_string(i));
    offsets.push_back(out.size());
    marker(0xD, kLargeKeys);
    for (std::uint64_t r = 0; r < 2 * static_cast<std::uint64_t>(kLargeKeys); ++r) be(r, 4);
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) be(offset, 4);
    out.append(6, '\0');
    out += static_cast<char>(4);  // offset size
    out += static_cast<char>(4);  // reference size
    be(objects, 8);
    be(objects - 1, 8);  // the top object
    be(table, 8);
    return out;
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

// range(0): binary or XML; range(1): the 200,000-key dictionary or the 200 records.
std::string document(const benchmark::State& state) {
    const bool binary = state.range(0) != 0;
    if (state.range(1) == 0) return serialised(binary);
    return binary ? largeBinary() : largeXml();
}

// The number of entries the top dictionary must have, so a document the generator got wrong
// fails the run instead of timing a refusal.
std::size_t expectedEntries(const benchmark::State& state) {
    return state.range(1) == 0 ? 1 : static_cast<std::size_t>(kLargeKeys);
}

void BM_ParsePropertyList(benchmark::State& state) {
    const std::string bytes = document(state);
    for (auto _ : state) {
        auto value = kz::platform::linux_backend::parsers::parsePropertyList(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (value.entries().size() != expectedEntries(state)) {
            state.SkipWithError("the document did not parse");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParsePropertyList)
    ->ArgNames({"binary", "keys200k"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_LibplistParseAndFree(benchmark::State& state) {
    const std::string bytes = document(state);
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
        if (plist_dict_get_size(root) != expectedEntries(state)) {
            plist_free(root);
            state.SkipWithError("the document did not parse");
            break;
        }
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LibplistParseAndFree)
    ->ArgNames({"binary", "keys200k"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
