// Deep property lists built from the fuzzer's bytes, in XML and binary, with the syntax that can
// hide nesting from a careless count: processing instructions, comments, a DOCTYPE subset and
// quoted attributes holding '>' and tag-like text; binary offsets, references and lengths of
// every width, shared objects and cycles. The generator knows each document's true depth, so
// the parse must be absent exactly when the document is nested too deeply or holds a cycle. It
// runs on a small stack, where a miscounted document overflows inside libplist.
#include <pthread.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/parsers/PropertyListParsing.h"

namespace {

using kz::platform::linux_backend::parsers::kMaxPropertyListDepth;

struct Document {
    std::string bytes;
    bool expectAbsent = false;
};

std::size_t chooseDepth(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return in.ConsumeIntegralInRange<std::size_t>(1, kMaxPropertyListDepth);
        case 1: return in.ConsumeIntegralInRange<std::size_t>(kMaxPropertyListDepth - 2, kMaxPropertyListDepth + 2);
        default: return in.ConsumeIntegralInRange<std::size_t>(1, 6000);
    }
}

// ---- XML ----

// Text placed after an opening tag that a plain tag count would misread; all of it is either
// ignored by a parser that knows the syntax or is an ordinary value.
struct Noise {
    const char* text;
    bool value;      // needs a key of its own inside a dictionary
    bool container;  // a level of its own
};
const Noise kXmlNoise[] = {
    {"", false, false},
    {"<?pi > </array></dict> ?>", false, false},
    {"<?pi a=\"?>\" </array> ?>", false, false},
    {"<!--> </array> -->", false, false},
    {"<!-- <array><dict> -->", false, false},
    {"\n  ", false, false},
    {"<string><![CDATA[</array><array>]]></string>", true, false},
    {"<string>&lt;/array&gt;</string>", true, false},
    {"<array/>", true, true},
    {"<dict/>", true, true},
    {"<array />", true, true},
    {"<integer>7</integer>", true, false},
};

Document xml(FuzzedDataProvider& in) {
    const std::size_t depth = chooseDepth(in);
    const bool wrapped = in.ConsumeBool();
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (in.ConsumeBool()) head += "<!DOCTYPE plist [ <!ENTITY x \"</array>\"> <!-- > --> ]>\n";
    if (wrapped) head += "<plist version=\"1.0\">";
    std::string open, close;
    std::vector<bool> dicts;
    std::size_t trueDepth = depth;  // an empty container in the innermost level is one more
    for (std::size_t level = 0; level < depth; ++level) {
        const bool dict = in.ConsumeBool();
        const bool quoted = in.ConsumeBool();
        const Noise& noise = kXmlNoise[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kXmlNoise) - 1)];
        open += dict ? (quoted ? "<dict a=\"/>\">" : "<dict>") : (quoted ? "<array a=\"/>\">" : "<array>");
        if (noise.container) trueDepth = std::max(trueDepth, level + 2);
        if (dict && noise.value) open += "<key>n</key>";
        open += noise.text;
        if (dict) open += "<key>k</key>";
        dicts.push_back(dict);
    }
    for (std::size_t level = depth; level-- > 0;) close += dicts[level] ? "</dict >" : "</array>";
    // The innermost container holds nothing more: the last key needs a value.
    std::string inner = !dicts.empty() && dicts.back() ? "<true/>" : "";
    Document d;
    d.bytes = head + open + inner + close + (wrapped ? "</plist>\n" : "\n");
    d.expectAbsent = trueDepth > kMaxPropertyListDepth;
    return d;
}

// ---- Binary ----

std::string bigEndian(std::uint64_t v, std::size_t width) {
    std::string out(width, '\0');
    for (std::size_t k = 0; k < width && k < 8; ++k) out[width - 1 - k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return out;
}

std::size_t bytesFor(std::uint64_t v) {
    std::size_t n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    return n;
}

// A chain of containers, each holding the next; objects after the chain are a key and a scalar.
// Containers may also hold the shared scalar, the innermost container once more (reached again at
// a shallower level, so it never deepens the tree and the expansion stays linear) or, when asked,
// a reference back to an ancestor (a cycle).
Document binary(FuzzedDataProvider& in) {
    const std::size_t depth = chooseDepth(in);
    const std::size_t key = depth, scalar = depth + 1, objects = depth + 2;
    const std::size_t refSize = bytesFor(objects) + in.ConsumeIntegralInRange<std::size_t>(0, 9);
    const bool cycle = depth > 1 && in.ConsumeIntegralInRange(0, 7) == 0;
    const std::size_t cycleAt = cycle ? in.ConsumeIntegralInRange<std::size_t>(1, depth - 1) : 0;
    const std::size_t lengthWidths[] = {0, 1, 2, 4, 8, 16};

    std::vector<std::string> bodies;
    for (std::size_t level = 0; level < depth; ++level) {
        std::vector<std::size_t> refs;
        if (level + 1 < depth) refs.push_back(level + 1);
        if (in.ConsumeBool()) refs.push_back(scalar);
        if (level + 2 < depth && in.ConsumeIntegralInRange(0, 3) == 0) refs.push_back(depth - 1);
        if (cycle && level == cycleAt) refs.push_back(in.ConsumeIntegralInRange<std::size_t>(0, level));
        const bool dict = in.ConsumeBool();
        const std::size_t count = refs.size();
        const std::size_t width = lengthWidths[in.ConsumeIntegralInRange<std::size_t>(0, std::size(lengthWidths) - 1)];
        std::string body;
        const std::uint8_t kind = dict ? 0xD0 : (in.ConsumeBool() ? 0xA0 : 0xC0);  // dictionary, array or set
        if (width == 0 && count < 15) {
            body += static_cast<char>(kind | count);
        } else {
            const std::size_t w = width == 0 ? 1 : width;
            body += static_cast<char>(kind | 0x0F);
            body += static_cast<char>(0x10 | __builtin_ctzll(w));
            body += bigEndian(count, w);
        }
        if (dict)
            for (std::size_t i = 0; i < count; ++i) body += bigEndian(key, refSize);
        for (std::size_t r : refs) body += bigEndian(r, refSize);
        bodies.push_back(body);
    }
    bodies.push_back("\x51k");
    bodies.push_back(in.ConsumeBool() ? std::string("\x13") + bigEndian(0xFFFFFFFFFFFFFFFFull, 8) : std::string("\x09"));

    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& b : bodies) {
        offsets.push_back(out.size());
        out += b;
    }
    const std::uint64_t table = out.size();
    const std::size_t offsetSize = bytesFor(table) + in.ConsumeIntegralInRange<std::size_t>(0, 9);
    for (auto o : offsets) out += bigEndian(o, offsetSize);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    out += bigEndian(objects, 8) + bigEndian(0, 8) + bigEndian(table, 8);
    return {out, cycle || depth > kMaxPropertyListDepth};
}

struct Job {
    const Document* document;
    bool absent = false;
};

void* parseJob(void* p) {
    auto* job = static_cast<Job*>(p);
    const auto& bytes = job->document->bytes;
    auto value = kz::platform::linux_backend::parsers::parsePropertyList(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    (void)value.description();
    job->absent = value.isAbsent();
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Document document = in.ConsumeBool() ? xml(in) : binary(in);
    Job job{&document};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, parseJob, &job) != 0) __builtin_trap();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (job.absent != document.expectAbsent) __builtin_trap();
    return 0;
}
