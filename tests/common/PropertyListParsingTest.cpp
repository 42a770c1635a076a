#include <gtest/gtest.h>

#include <plist/plist.h>
#include <pthread.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <vector>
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

namespace {

using kz::platform::linux_backend::parsers::kMaxPropertyListDepth;

// A binary property list of the given objects, object 0 on top, with the given field widths.
std::string bigEndian(std::uint64_t v, std::size_t width) {
    std::string out(width, '\0');
    for (std::size_t k = 0; k < width && k < 8; ++k) out[width - 1 - k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return out;
}

// A binary property list of the given objects, object 0 on top, with the given field widths.
std::string binaryPlist(const std::vector<std::string>& objects, std::size_t offsetSize, std::size_t refSize) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    const std::uint64_t table = out.size();
    for (auto o : offsets) out += bigEndian(o, offsetSize);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    return out + bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
}

// `depth` arrays each holding the next; `lengthWidth` 0 writes the count in the marker, else as
// an integer of that many bytes.
std::string nestedBinaryWith(std::size_t depth, std::size_t offsetSize, std::size_t refSize, std::size_t lengthWidth) {
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < depth; ++i) {
        if (i + 1 == depth) {
            objects.push_back(std::string(1, '\xA0'));
            break;
        }
        std::string o;
        if (lengthWidth == 0) {
            o += '\xA1';
        } else {
            o += '\xAF';
            o += static_cast<char>(0x10 | std::countr_zero(lengthWidth));
            o += bigEndian(1, lengthWidth);
        }
        objects.push_back(o + bigEndian(i + 1, refSize));
    }
    return binaryPlist(objects, offsetSize, refSize);
}

TEST(PropertyListLinux, DepthHiddenInXMLSyntaxIsStillMeasured) {
    // Each level opens an array and then shows a tag counter a closing tag that libplist skips:
    // in a processing instruction, a comment opened as "<!-->", a quoted attribute, a DOCTYPE subset.
    struct Case {
        const char* name;
        std::string open;
        bool readableAtLimit;
    } cases[] = {
        {"processing instruction", "<array><?pi > </array> ?>", true},
        {"comment", "<array><!--> </array> -->", true},
        {"quoted attribute", "<array a=\"/>\">", true},
        {"quoted attribute in instruction", "<array><?pi a=\"?>\" </array> ?>", true},
        {"DOCTYPE subset", "<array><!DOCTYPE x [ > </array> ]>", false},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(parseOnSmallStack(nestedXML(100000, c.open, "</array>")).isAbsent()) << c.name;
        EXPECT_EQ(parseOnSmallStack(nestedXML(kMaxPropertyListDepth, c.open, "</array>")).isArray(), c.readableAtLimit)
            << c.name;
    }
}

TEST(PropertyListLinux, DepthInEveryBinaryEncodingIsMeasured) {
    struct Case {
        std::size_t offsetSize, refSize, lengthWidth;
    } cases[] = {{3, 3, 0}, {4, 4, 1}, {4, 4, 2}, {4, 4, 4}, {4, 4, 8}, {4, 4, 16}, {4, 16, 0}, {16, 4, 0}, {8, 8, 8}, {5, 7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offsetSize << " ref " << c.refSize << " length " << c.lengthWidth);
        EXPECT_TRUE(parseOnSmallStack(nestedBinaryWith(100000, c.offsetSize, c.refSize, c.lengthWidth)).isAbsent());
        auto atLimit = parseOnSmallStack(nestedBinaryWith(kMaxPropertyListDepth, c.offsetSize, c.refSize, c.lengthWidth));
        ASSERT_TRUE(atLimit.isArray());
        EXPECT_EQ(atLimit.count(), 1u);
    }
}

TEST(PropertyListLinux, SharedAndCyclicBinaryReferences) {
    // A shared object is measured once, and read as a copy at each place.
    auto shared = parse(binaryPlist({"\xA2\x01\x01", "\xA1\x02", "\x51x"}, 1, 1));
    ASSERT_TRUE(shared.isArray());
    EXPECT_EQ(*shared.at(1).at(0).asString(), "x");
    // Depth reached through a shared object a second time, by a longer path, still counts: object 1
    // starts a chain of 63 arrays, object 64 holds object 1 once more.
    auto sharing = [](char second) {
        std::vector<std::string> objects = {std::string("\xA2\x01") + second};
        for (char i = 1; i < 63; ++i) objects.push_back(std::string("\xA1") + static_cast<char>(i + 1));
        objects.push_back(std::string(1, '\xA0'));
        objects.push_back("\xA1\x01");
        return binaryPlist(objects, 1, 1);
    };
    EXPECT_TRUE(parse(sharing('\x01')).isArray());
    EXPECT_TRUE(parse(sharing('\x40')).isAbsent());
    // A container that holds itself, directly or further down.
    EXPECT_TRUE(parse(binaryPlist({std::string("\xA1\x00", 2)}, 1, 1)).isAbsent());
    EXPECT_TRUE(parse(binaryPlist({"\xA1\x01", "\xA1\x02", std::string("\xA1\x00", 2)}, 1, 1)).isAbsent());
}

double secondsOf(const PropertyListValue& v) { return v.asDate() ? v.asDate()->timeIntervalSince1970() : -1.0; }

TEST(PropertyListLinux, ValuesComeBackAsWritten) {
    struct IntegerCase {
        const char* text;
        Number expected;
    } integers[] = {
        {"010", Number::int64(10)},  // decimal, not octal
        {"0x1F", Number::int64(31)},
        {" +7 ", Number::int64(7)},
        {"1<!-- c -->2", Number::int64(12)},
        {"-9223372036854775808", Number::int64(std::numeric_limits<std::int64_t>::min())},
        {"18446744073709551615", Number::uint64(std::numeric_limits<std::uint64_t>::max())},
    };
    for (const auto& c : integers) {
        auto v = parse(kHeader + "<integer>" + c.text + "</integer></plist>");
        ASSERT_TRUE(v.asNumber()) << c.text;
        EXPECT_EQ(*v.asNumber(), c.expected) << c.text;
    }
    // Dates far from 2001 do not wrap through 32-bit seconds.
    struct DateCase {
        const char* text;
        double unixSeconds;
    } dates[] = {
        {"2100-01-01T00:00:00Z", 4102444800.0}, {"1900-01-01T00:00:00Z", -2208988800.0},
        {"2070-06-15T12:34:56Z", 3170061296.0}, {"0001-01-01T00:00:00Z", -62135596800.0},
        {"9999-12-31T23:59:59Z", 253402300799.0}, {"2000-02-29T00:00:00Z", 951782400.0},
    };
    for (const auto& c : dates)
        EXPECT_EQ(secondsOf(parse(kHeader + "<date>" + c.text + "</date></plist>")), c.unixSeconds) << c.text;
    auto data = parse(kHeader + "<data>\n  AAEC\n  AA==\n</data></plist>");
    ASSERT_TRUE(data.asData());
    EXPECT_EQ(*data.asData(), (std::vector<std::uint8_t>{0, 1, 2, 0}));
    EXPECT_EQ(*parse(kHeader + "<string>&lt;caf&#xE9;&amp;<![CDATA[&x]]></string></plist>").asString(), "<caf\xC3\xA9&&x");

    // Binary: signed 8-byte and unsigned 16-byte integers, fractional dates far out, UTF-16 pairs.
    auto number = [](const std::string& object) { return parse(binaryPlist({object}, 1, 1)).asNumber(); };
    EXPECT_EQ(number(std::string("\x13") + bigEndian(~std::uint64_t{0}, 8)), Number::int64(-1));
    EXPECT_EQ(number(std::string("\x14") + bigEndian(~std::uint64_t{0}, 16)), Number::uint64(~std::uint64_t{0}));
    for (double sinceEpoch2001 : {3.5e9 + 0.25, -2.5e9 - 0.5}) {
        auto date = parse(binaryPlist({std::string("\x33") + bigEndian(std::bit_cast<std::uint64_t>(sinceEpoch2001), 8)}, 1, 1));
        EXPECT_EQ(secondsOf(date), 978307200.0 + sinceEpoch2001);
    }
    EXPECT_EQ(*parse(binaryPlist({std::string("\x62\xD8\x3D\xDE\x00", 5)}, 1, 1)).asString(), "\xF0\x9F\x98\x80");
}

TEST(PropertyListLinux, DocumentShapesThatStayReadable) {
    const std::string shapes[] = {
        "<dict><key>a</key><integer>1</integer></dict>",  // no plist element
        kHeader + "<array/></plist>\n<!-- trailing -->\n",
        "<?xml version=\"1.0\"?><!DOCTYPE plist [ <!ENTITY x \"y\"> ]><plist><true/></plist>",
        kHeader + "<dict>\n  <key>a</key>\n  <!-- c -->\n  <array><string/></array>\n</dict>\n</plist>",
    };
    for (const auto& s : shapes) EXPECT_FALSE(parse(s).isAbsent()) << s;
}

}  // namespace

namespace {

// A 200,000-key dictionary in which "k7" comes back twice, the last time at the very end: it keeps
// its place of first occurrence and the value written last, in either encoding. The size is the
// one the conversion once took half a minute over; only the result is checked here (the time is
// bench/property_list_bench's).
constexpr std::size_t kManyKeys = 200000;

std::vector<std::pair<std::string, std::string>> manyKeysWithRepeats() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < kManyKeys; ++i) {
        entries.emplace_back("k" + std::to_string(i), "v" + std::to_string(i));
        if (i == kManyKeys / 2) entries.emplace_back("k7", "middle");
    }
    entries.emplace_back("k7", "late");
    return entries;
}

std::string asciiObject(const std::string& text) {
    return static_cast<char>(0x50 | text.size()) + text;  // every text here is under 15 bytes
}

void expectRepeatsMerged(const PropertyListValue& value) {
    ASSERT_TRUE(value.isDictionary());
    ASSERT_EQ(value.count(), kManyKeys);
    const auto& entries = value.entries();
    EXPECT_EQ(entries[7].first, "k7");
    EXPECT_EQ(*entries[7].second.asString(), "late");
    EXPECT_EQ(entries[8].first, "k8");
    EXPECT_EQ(entries[kManyKeys / 2 + 1].first, "k" + std::to_string(kManyKeys / 2 + 1));
    EXPECT_EQ(entries.back().first, "k" + std::to_string(kManyKeys - 1));
    EXPECT_EQ(*value.valueForKey("k" + std::to_string(kManyKeys - 1)).asString(), "v" + std::to_string(kManyKeys - 1));
}

TEST(PropertyListParser, LargeDictionariesKeepFirstPlaceAndLastValueOfARepeatedKey) {
    const auto entries = manyKeysWithRepeats();

    std::string xml = kHeader + "<dict>\n";
    for (const auto& [key, text] : entries) xml += "<key>" + key + "</key><string>" + text + "</string>\n";
    expectRepeatsMerged(parse(xml + "</dict>\n</plist>\n"));

    // Object 0 the dictionary, then the keys, then the values; 4-byte references.
    const std::size_t n = entries.size();
    std::vector<std::string> objects;
    objects.reserve(2 * n + 1);
    std::string dict = "\xDF\x12" + bigEndian(n, 4);
    for (std::size_t i = 0; i < 2 * n; ++i) dict += bigEndian(1 + i, 4);
    objects.push_back(std::move(dict));
    for (const auto& entry : entries) objects.push_back(asciiObject(entry.first));
    for (const auto& entry : entries) objects.push_back(asciiObject(entry.second));
    expectRepeatsMerged(parse(binaryPlist(objects, 4, 4)));
}

TEST(PropertyListParser, LargeArraysConvertInFull) {
    // 200,000 references to one integer, and the same count of elements written out in XML.
    std::string array = "\xAF\x12" + bigEndian(kManyKeys, 4);
    for (std::size_t i = 0; i < kManyKeys; ++i) array += bigEndian(1, 4);
    const auto binary = parse(binaryPlist({array, "\x10\x2A"}, 4, 4));
    ASSERT_EQ(binary.count(), kManyKeys);
    EXPECT_EQ(binary.at(kManyKeys - 1).asNumber()->int64Value(), 42);

    std::string xml = kHeader + "<array>";
    for (std::size_t i = 0; i < kManyKeys; ++i) xml += "<integer>" + std::to_string(i) + "</integer>";
    const auto fromXml = parse(xml + "</array></plist>");
    ASSERT_EQ(fromXml.count(), kManyKeys);
    EXPECT_EQ(fromXml.at(kManyKeys - 1).asNumber()->int64Value(), static_cast<std::int64_t>(kManyKeys - 1));
}

}  // namespace
