#include <gtest/gtest.h>

#include <plist/plist.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/parsers/PropertyListParsing.h"

using kz::Number;
using kz::PropertyListValue;
using kz::platform::linux_backend::parsers::parsePropertyList;

namespace {

PropertyListValue parse(const std::string& text) {
    return parsePropertyList({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

const std::string kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

TEST(PropertyListParser, ReadsEveryKindFromXML) {
    auto value = parse(kHeader +
                       "<dict><key>s</key><string>caf\xC3\xA9</string><key>i</key><integer>-5</integer>"
                       "<key>r</key><real>2.5</real><key>t</key><true/><key>f</key><false/>"
                       "<key>d</key><date>2001-01-01T00:00:10Z</date><key>b</key><data>AAEC</data>"
                       "<key>a</key><array><string>x</string><dict/></array></dict></plist>");
    ASSERT_TRUE(value.isDictionary());
    EXPECT_EQ(*value.valueForKey("s").asString(), "caf\xC3\xA9");
    EXPECT_EQ(value.valueForKey("i").asNumber()->int64Value(), -5);
    EXPECT_EQ(value.valueForKey("r").asNumber(), Number::real(2.5));
    EXPECT_EQ(value.valueForKey("t").asBoolean(), true);
    EXPECT_EQ(value.valueForKey("f").asBoolean(), false);
    EXPECT_EQ(value.valueForKey("d").asDate()->timeIntervalSince1970(), 978307210.0);
    EXPECT_EQ(*value.valueForKey("b").asData(), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_EQ(value.valueForKey("a").count(), 2u);
    EXPECT_TRUE(value.valueForKey("a").at(1).isDictionary());
}

TEST(PropertyListParser, ReadsBinary) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "n", plist_new_uint(42));
    plist_dict_set_item(dict, "s", plist_new_string("v"));
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    plist_free(dict);
    ASSERT_NE(bin, nullptr);
    std::string bytes(bin, length);
    plist_to_bin_free(bin);
    auto value = parse(bytes);
    EXPECT_EQ(value.valueForKey("n").asNumber()->unsignedValue(), 42u);
    EXPECT_EQ(*value.valueForKey("s").asString(), "v");
    // Truncated binary is not a property list.
    EXPECT_TRUE(parse(bytes.substr(0, bytes.size() / 2)).isAbsent());
}

TEST(PropertyListParser, GarbageIsAbsent) {
    for (const std::string& bad : {std::string(), std::string("garbage"), std::string("bplist00"),
                                   kHeader + "<dict><key>a</key>", std::string("\0\0\0", 3), kHeader + "<array><string>x</array></plist>"}) {
        EXPECT_TRUE(parse(bad).isAbsent()) << bad;
    }
}

TEST(PropertyListParser, NestingBeyondTheLimitIsAbsent) {
    auto nested = [](std::size_t depth) {
        std::string text = kHeader;
        for (std::size_t i = 0; i < depth; ++i) text += "<array>";
        for (std::size_t i = 0; i < depth; ++i) text += "</array>";
        return text + "</plist>";
    };
    EXPECT_TRUE(parse(nested(kz::platform::linux_backend::parsers::kMaxPropertyListDepth)).isArray());
    EXPECT_TRUE(parse(nested(kz::platform::linux_backend::parsers::kMaxPropertyListDepth + 10)).isAbsent());
}

}  // namespace

namespace {

TEST(PropertyListParser, NulCharactersInXMLAreRefused) {
    // libplist would accept these and then abort the process when the string is read back.
    const std::string nulByte = kHeader + "<dict><key>k</key><string>a" + std::string(1, '\0') + "b</string></dict></plist>";
    EXPECT_TRUE(parse(nulByte).isAbsent());
    for (const char* reference : {"&#0;", "&#000;", "&#x0;", "&#X00;"}) {
        EXPECT_TRUE(parse(kHeader + "<dict><key>k" + reference + "</key><string>v</string></dict></plist>").isAbsent())
            << reference;
    }
    auto fine = parse(kHeader + "<dict><key>k</key><string>&#65;&#x42;&#10;</string></dict></plist>");
    ASSERT_TRUE(fine.isDictionary());
    EXPECT_EQ(*fine.valueForKey("k").asString(), "AB\n");
}

}  // namespace

namespace {

// Runs the parse on a thread with a small stack, as a host's worker thread may have.
PropertyListValue parseOnSmallStack(const std::string& bytes) {
    struct Job {
        const std::string* bytes;
        PropertyListValue result;
    } job{&bytes, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->result = parse(*j->bytes);
        return nullptr;
    };
    EXPECT_EQ(pthread_create(&thread, &attributes, body, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return job.result;
}

std::string nestedXML(std::size_t depth, const std::string& open, const std::string& close) {
    std::string text = kHeader;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text + "</plist>";
}

// A binary property list of `depth` arrays, each holding the next.
std::string nestedBinary(std::uint32_t depth) {
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    };
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        if (i + 1 < depth) {
            out += '\xA1';
            be32(i + 1);
        } else {
            out += '\xA0';
        }
    }
    const auto table = static_cast<std::uint32_t>(out.size());
    for (auto o : offsets) be32(o);
    out += std::string(6, '\0');
    out += '\x04';  // offset size
    out += '\x04';  // reference size
    for (std::uint64_t v : {std::uint64_t{depth}, std::uint64_t{0}, std::uint64_t{table}})
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

TEST(PropertyListParser, DeepNestingIsRefusedBeforeItReachesTheParser) {
    EXPECT_TRUE(parseOnSmallStack(nestedXML(100000, "<array>", "</array>")).isAbsent());
    EXPECT_TRUE(parseOnSmallStack(nestedXML(100000, "<dict><key>k</key>", "</dict>")).isAbsent());
    EXPECT_TRUE(parseOnSmallStack(nestedBinary(100000)).isAbsent());
    // Up to the limit, on the same small stack, the document is read.
    const auto limit = kz::platform::linux_backend::parsers::kMaxPropertyListDepth;
    EXPECT_TRUE(parseOnSmallStack(nestedXML(limit, "<array>", "</array>")).isArray());
    EXPECT_TRUE(parseOnSmallStack(nestedBinary(static_cast<std::uint32_t>(limit))).isArray());
    // Tags inside comments and CDATA are not nesting.
    std::string commented = kHeader + "<array><!-- " + std::string(1000, '<') + "<array><array> --><string><![CDATA[<array>]]></string><array/></array></plist>";
    EXPECT_TRUE(parse(commented).isArray());
}

}  // namespace
