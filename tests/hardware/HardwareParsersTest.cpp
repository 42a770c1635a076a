// Parsers of the hardware and system facts, over tiny inline samples of real kernel text and of
// the ugly variants a machine or a hostile file can hold.

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/parsers/CpuInfo.h"
#include "platform/linux/parsers/OsRelease.h"
#include "platform/linux/parsers/Meminfo.h"
#include "platform/linux/parsers/ProcStat.h"
#include "platform/linux/parsers/Sysfs.h"

using namespace kz::platform::linux_backend::parsers;
using namespace std::string_literals;
using std::nullopt;

namespace {

TEST(SysfsParser, Numbers) {
    struct Case { std::string text; std::optional<std::uint64_t> expected; } cases[] = {
        {"4200000\n", 4200000}, {"0", 0}, {"  7 \n", 7}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", nullopt}, {"", nullopt}, {"\n", nullopt}, {"-1", nullopt},
        {"12abc", nullopt}, {"1.5", nullopt}, {"1 2", nullopt}, {"\xff", nullopt}, {"1\0"s, nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseUnsigned(c.text), c.expected) << c.text;
    EXPECT_EQ(parseSigned("-1\n"), -1);
    EXPECT_EQ(parseSigned("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseSigned("9223372036854775808"), nullopt);
    EXPECT_EQ(parseSigned("--1"), nullopt);
    EXPECT_EQ(parseSigned("-"), nullopt);
}

TEST(SysfsParser, CpuLists) {
    using List = std::vector<std::uint32_t>;
    struct Case { std::string text; std::optional<List> expected; } cases[] = {
        {"0-3,5,7-8\n", List{0, 1, 2, 3, 5, 7, 8}},
        {"0", List{0}},
        {"\n", List{}},  // no CPU of that kind
        {"3,1-2,2", List{1, 2, 3}},  // unordered and overlapping entries
        {"3-1", nullopt},
        {"0-3,", nullopt},
        {",0", nullopt},
        {"0--3", nullopt},
        {"0-", nullopt},
        {"a-b", nullopt},
        {"0 - 3", nullopt},
        {"0-4294967295", nullopt},  // would be billions of entries
        {"65535", List{65535}},
        {"65536", nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCpuList(c.text), c.expected) << c.text;
}

TEST(SysfsParser, CacheSizes) {
    struct Case { std::string text; std::optional<std::uint64_t> expected; } cases[] = {
        {"32K\n", 32768}, {"8192K", 8388608}, {"1M", 1048576}, {"2G", 2147483648ull}, {"512", 512},
        {"K", nullopt}, {"", nullopt}, {"32k", nullopt}, {"32 K", nullopt}, {"lots", nullopt},
        {"-32K", nullopt}, {"18014398509481984K", nullopt},  // 2^54 KiB overflows
    };
    for (const auto& c : cases) EXPECT_EQ(parseCacheSize(c.text), c.expected) << c.text;
}

TEST(ProcStatParser, BootTime) {
    EXPECT_EQ(parseBootTime("cpu  1 2 3\nintr 5\nbtime 1600000000\nprocesses 9\n"), 1600000000);
    EXPECT_EQ(parseBootTime("btime 1600000000"), 1600000000);  // no final line end
    for (std::string bad : {"", "cpu 1 2\n", "btime\n", "btime -5\n", "btime 12x\n", "xbtime 5\n",
                            "btime 99999999999999999999\n"})
        EXPECT_EQ(parseBootTime(bad), nullopt) << bad;
}

TEST(MeminfoParser, MemTotal) {
    EXPECT_EQ(parseMemTotalBytes("MemTotal:       16303504 kB\nMemFree: 1 kB\n"), 16303504ull * 1024);
    for (std::string bad : {"", "MemFree: 1 kB\n", "MemTotal: 12 MB\n", "MemTotal: kB\n", "MemTotal: 12\n",
                            "MemTotal: 18014398509481984 kB\n", "MemTotal: \xff kB\n"})
        EXPECT_EQ(parseMemTotalBytes(bad), nullopt) << bad;
}

TEST(CpuInfoParser, X86) {
    auto info = parseCpuInfo(
        "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel\t\t: 1\nmodel name\t: AMD EPYC 7B13 \n"
        "flags\t\t: fpu sse2 lm constant_tsc\n\nprocessor\t: 1\nvendor_id\t: Other\n");
    EXPECT_EQ(info.architecture, CpuArchitecture::X86);
    EXPECT_EQ(info.brand, "AMD EPYC 7B13");  // the first block's, trailing blank dropped
    EXPECT_EQ(info.vendor, "AuthenticAMD");
    EXPECT_EQ(info.is64bitCapable, true);

    // A 32-bit CPU: flags without lm ("lahf_lm" is not "lm").
    info = parseCpuInfo("vendor_id\t: GenuineIntel\nmodel name\t: Pentium M\nflags\t\t: fpu lahf_lm lmx\n");
    EXPECT_EQ(info.is64bitCapable, false);

    // Missing fields stay absent instead of borrowing another line.
    info = parseCpuInfo("vendor_id\t: GenuineIntel\nmodel\t\t: 158\n");
    EXPECT_EQ(info.brand, nullopt);
    EXPECT_EQ(info.is64bitCapable, nullopt);
    info = parseCpuInfo("vendor_id\t:\nmodel name\t:   \n");
    EXPECT_EQ(info.vendor, nullopt);
    EXPECT_EQ(info.brand, nullopt);
}

TEST(CpuInfoParser, Arm) {
    // arm64: no name line, the implementer code names the vendor.
    auto info = parseCpuInfo("processor\t: 0\nFeatures\t: fp asimd\nCPU implementer\t: 0x41\n"
                             "CPU architecture: 8\nCPU part\t: 0xd08\n");
    EXPECT_EQ(info.architecture, CpuArchitecture::Arm);
    EXPECT_EQ(info.brand, nullopt);
    EXPECT_EQ(info.vendor, "ARM");
    EXPECT_EQ(info.is64bitCapable, true);

    // 32-bit kernels: "model name", or the older capitalised "Processor" (not the index line).
    info = parseCpuInfo("processor\t: 0\nmodel name\t: ARMv7 Processor rev 4 (v7l)\nCPU implementer\t: 0x51\n"
                        "CPU architecture: 7\n");
    EXPECT_EQ(info.brand, "ARMv7 Processor rev 4 (v7l)");
    EXPECT_EQ(info.vendor, "Qualcomm");
    EXPECT_EQ(info.is64bitCapable, false);
    info = parseCpuInfo("Processor\t: AArch64 Processor rev 4 (aarch64)\nprocessor\t: 0\n"
                        "CPU implementer\t: 0x61\nCPU architecture: AArch64\n");
    EXPECT_EQ(info.brand, "AArch64 Processor rev 4 (aarch64)");
    EXPECT_EQ(info.vendor, "Apple");
    EXPECT_EQ(info.is64bitCapable, true);
    info = parseCpuInfo("CPU implementer\t: 0x7e\nCPU architecture: 5TEJ\n");
    EXPECT_EQ(info.vendor, nullopt);  // an unlisted code is not given a name
    EXPECT_EQ(info.is64bitCapable, false);

    for (std::string code : {"0x41", "65", " 0x41\t"}) EXPECT_EQ(armImplementerName(code), "ARM") << code;
    for (std::string code : {"", "0x", "0xzz", "0x100000041", "0x99"}) EXPECT_EQ(armImplementerName(code), nullopt) << code;
}

TEST(CpuInfoParser, UglyInput) {
    EXPECT_EQ(parseCpuInfo("").architecture, CpuArchitecture::Unknown);
    auto info = parseCpuInfo("\xff\xfe garbage\nmodel name\nvendor_id");  // lines without a colon
    EXPECT_EQ(info.architecture, CpuArchitecture::Unknown);
    EXPECT_EQ(info.brand, nullopt);
    // A value with a NUL would be cut short by every C reader: absent.
    EXPECT_EQ(cpuInfoField("model name\t: Fake\0CPU\n"s, "model name"), nullopt);
    // Non-UTF-8 bytes are handed on as they are; the library decides what they decode to.
    EXPECT_EQ(parseCpuInfo("vendor_id\t: \xc3\x28\n").vendor, "\xc3\x28");
    // Truncated mid-line: the part that is there counts.
    EXPECT_EQ(parseCpuInfo("vendor_id\t: Genu").vendor, "Genu");
    EXPECT_EQ(parseCpuInfo("isa\t\t: rv64imafdc\n").is64bitCapable, true);
    EXPECT_EQ(parseCpuInfo("isa\t\t: rv32imac\n").is64bitCapable, false);
}

TEST(OsReleaseParser, QuotingRules) {
    struct Case { std::string written; std::optional<std::string> expected; } cases[] = {
        {"plain", "plain"},
        {"\"Debian GNU/Linux\"", "Debian GNU/Linux"},
        {"'single $x \\n'", "single $x \\n"},  // literal inside single quotes
        {R"("a \"q\" \\ \$ \` b")", "a \"q\" \\ $ ` b"},
        {R"("keep \n")", "keep \\n"},  // other escapes keep their backslash
        {R"("a"'b'c)", "abc"},  // concatenated parts
        {R"(un\ quoted)", "un quoted"},
        {"trailing   ", "trailing"},
        {"\"  inside  \"  ", "  inside  "},
        {"inner blank", "inner blank"},
        {"", ""},
        {"\"\"", ""},
        {"\"unterminated", nullopt},
        {"'unterminated", nullopt},
        {"\"ends in \\", nullopt},
        {"dangling\\", nullopt},
        {"nul\0byte"s, nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseOsReleaseValue(c.written), c.expected) << c.written;
}

TEST(OsReleaseParser, Lines) {
    auto file = parseOsRelease(
        "# comment\n\n  NAME=\"Example\"\r\nVERSION_ID=1\nbad key=x\n1ID=x\nID =x\nNOEQUALS\n=x\n"
        "BROKEN=\"open\nVERSION_ID=2\nEMPTY=\n   # indented comment\nLAST='x'");
    EXPECT_EQ(file.value("NAME"), "Example");  // CRLF line end tolerated
    EXPECT_EQ(file.value("VERSION_ID"), "2");  // a later assignment replaces an earlier one
    EXPECT_EQ(file.value("EMPTY"), "");
    EXPECT_EQ(file.value("LAST"), "x");
    EXPECT_EQ(file.value("BROKEN"), nullopt);
    EXPECT_EQ(file.value("ID"), nullopt);
    EXPECT_EQ(file.value("1ID"), nullopt);
    ASSERT_EQ(file.entries().size(), 4u);
    EXPECT_EQ(file.entries()[1].first, "VERSION_ID");  // at the place of its first assignment
    EXPECT_TRUE(parseOsRelease("").entries().empty());
    EXPECT_TRUE(parseOsRelease("\xff\xfe\x00\x01"s).entries().empty());
}

}  // namespace
