#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/parsers/Meminfo.h"
#include "platform/linux/parsers/ProcStat.h"
#include "platform/linux/parsers/Scan.h"

using namespace kz::platform::linux_backend::parsers;

namespace {

TEST(ProcStatParser, CpuLines) {
    struct Case {
        std::string_view line;
        bool valid;
        std::uint32_t cpu = 0;
        std::uint64_t user = 0, nice = 0, system = 0, idle = 0, steal = 0, guestNice = 0;
    };
    const Case cases[] = {
        {"cpu0 1 2 3 4 5 6 7 8 9 10", true, 0, 1, 2, 3, 4, 8, 10},
        {"cpu12 10 20 30 40", true, 12, 10, 20, 30, 40, 0, 0},               // oldest kernels: 4 columns
        {"cpu3 1 2 3 4 5 6 7", true, 3, 1, 2, 3, 4, 0, 0},                   // no steal, no guest
        {"cpu1  1 2 3 4 5 6 7 8 9 10 11 12", true, 1, 1, 2, 3, 4, 8, 10},    // future columns ignored
        {"cpu1 1 2 3 4 ", true, 1, 1, 2, 3, 4, 0, 0},                         // trailing blank
        {"cpu0 18446744073709551615 0 0 0", true, 0, UINT64_MAX, 0, 0, 0, 0, 0},
        {"cpu0 18446744073709551616 0 0 0", false},                            // beyond 64 bits
        {"cpu0 1 2 3", false},                                                 // truncated
        {"cpu0 12345678 23456789012 3 4", true, 0, 12345678, 23456789012, 3, 4, 0, 0},  // eight-byte runs
        {"cpu0 1234567 12345678901234567 30000000 4000000000", true, 0, 1234567, 12345678901234567, 30000000,
         4000000000, 0, 0},
        {"cpu0 00000000000000000000001 2 3 4", true, 0, 1, 2, 3, 4, 0, 0},     // past 19 digits, still fits
        {"cpu0 1 \r2 3 4", true, 0, 1, 2, 3, 4, 0, 0},                          // blank runs start with a space
        {"cpu0 1\r2 3 4", false},
        {"cpu0 1 2 3 4\r", false},
        {"cpu0 1234567:99999 2 3 4", false},                                   // ':' follows '9' in ASCII
        {"cpu0 12345678\xb0 2 3 4", false},
        {"cpu0 1 2 3 x4", false},                                              // letters in a counter
        {"cpu0 1 2 3 4x", false},
        {"cpu0 1 2 -3 4", false},
        {"cpu0", false},
        {"cpu01x 1 2 3 4", false},
        {"cpu 1 2 3 4", false},                                                // the aggregate line
        {"cpux 1 2 3 4", false},
        {"intr 1 2 3 4", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = parseCpuLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!parsed) continue;
        EXPECT_EQ(parsed->cpu, c.cpu);
        EXPECT_EQ(parsed->user, c.user);
        EXPECT_EQ(parsed->nice, c.nice);
        EXPECT_EQ(parsed->system, c.system);
        EXPECT_EQ(parsed->idle, c.idle);
        EXPECT_EQ(parsed->steal, c.steal);
        EXPECT_EQ(parsed->guestNice, c.guestNice);
    }
}

// Lines of every length from the shortest to well past 64 bytes, so each column lands at every
// place in the sixteen-byte loads and the word-sized conversions, and both sides of the limits
// at 16 and 64 bytes are crossed: the values must not depend on where a column falls.
TEST(ProcStatParser, CpuLinesOfEveryLengthAndLayout) {
    const std::uint64_t values[] = {7, 123456789012, 0, 42, 99999999, 100000000, 5, 1234567890123456, 12345678901234567, 3};
    for (std::size_t zeros = 0; zeros <= 3; ++zeros) {
        for (std::size_t blanks = 1; blanks <= 4; ++blanks) {
            for (std::size_t columns = 4; columns <= 10; ++columns) {
                std::string line = "cpu5";
                for (std::size_t i = 0; i < columns; ++i)
                    line += (i % 2 == 0 ? std::string(blanks, ' ') : std::string(" \t")) + std::string(zeros, '0') +
                            std::to_string(values[i]);
                SCOPED_TRACE(line);
                auto parsed = parseCpuLine(line);
                ASSERT_TRUE(parsed);
                EXPECT_EQ(parsed->cpu, 5u);
                const std::uint64_t got[] = {parsed->user, parsed->nice,    parsed->system, parsed->idle,  parsed->iowait,
                                             parsed->irq,  parsed->softirq, parsed->steal,  parsed->guest, parsed->guestNice};
                for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], i < columns ? values[i] : 0u) << i;

                // Any one byte of a column made a letter, or a blank run made to start with a
                // CR, spoils the line wherever it falls.
                for (std::size_t at = 4; at < line.size(); ++at) {
                    std::string bad = line;
                    if (isDigit(bad[at])) {
                        bad[at] = 'x';
                    } else if (isDigit(bad[at - 1])) {
                        bad[at] = '\r';
                    } else {
                        continue;
                    }
                    EXPECT_FALSE(parseCpuLine(bad)) << at;
                }
            }
        }
    }
}

TEST(ProcStatParser, EveryColumnMustFitEvenPastTheTenRead) {
    EXPECT_TRUE(parseCpuLine("cpu0 1 2 3 4 5 6 7 8 9 10 11 18446744073709551615"));
    EXPECT_FALSE(parseCpuLine("cpu0 1 2 3 4 5 6 7 8 9 10 11 18446744073709551616"));
    EXPECT_FALSE(parseCpuLine("cpu0 1 2 3 4 5 6 7 8 9 10 11 99999999999999999999 12"));
    EXPECT_FALSE(parseCpuLine("cpu0 1 2 3 4 5 6 7 8 9 10 11 1-2"));
    // An index that takes the whole line, up to and past 64 bytes, leaves no columns.
    for (std::size_t digits : {13, 60, 61, 62}) EXPECT_FALSE(parseCpuLine("cpu" + std::string(digits, '0'))) << digits;
    // A run of 20 digits and more still fits with its leading zeros, in either path.
    EXPECT_TRUE(parseCpuLine("cpu0 000000000000000000000000000000000001 2 3 4"));
    EXPECT_EQ(parseCpuLine("cpu0 1 2 3 00000000000000000000000000000000000000000000000000000000000000000000000000009")->idle, 9u);
}

constexpr std::string_view kMeminfo =
    "MemTotal:       16000000 kB\n"
    "MemFree:         1000000 kB\n"
    "Active(anon):     200000 kB\n"
    "Inactive(anon):   300000 kB\n"
    "Active(file):     400000 kB\n"
    "Inactive(file):   500000 kB\n"
    "Unevictable:        1000 kB\n"
    "SUnreclaim:         2000 kB\n"
    "KernelStack:        3000 kB\n"
    "PageTables:         4000 kB\n"
    "HugePages_Total:       0\n";

TEST(MeminfoParser, ReadsTheNeededFigures) {
    auto m = parseMeminfo(kMeminfo);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->memFree, 1000000u);
    EXPECT_EQ(m->activeAnon, 200000u);
    EXPECT_EQ(m->inactiveAnon, 300000u);
    EXPECT_EQ(m->activeFile, 400000u);
    EXPECT_EQ(m->inactiveFile, 500000u);
    EXPECT_EQ(m->unevictable, 1000u);
    EXPECT_EQ(m->sUnreclaim, 2000u);
    EXPECT_EQ(m->kernelStack, 3000u);
    EXPECT_EQ(m->pageTables, 4000u);
    EXPECT_EQ(m->zswap, 0u);  // no zswap line

    std::string withZswap(kMeminfo);
    withZswap += "Zswap:              512 kB\nZswapped:          2048 kB\n";
    auto z = parseMeminfo(withZswap);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->zswap, 512u);
}

TEST(MeminfoParser, AvailableAndSwapAreAbsentWithoutASoundLineOfTheirOwn) {
    EXPECT_FALSE(parseMeminfo(kMeminfo)->memAvailable);  // before 3.14: no line, no figure
    EXPECT_FALSE(parseMeminfo(kMeminfo)->swapTotal);
    const std::string sound = std::string(kMeminfo) +
                              "MemAvailable:    9000000 kB\nSwapCached:  7 kB\nSwapTotal:  2097148 kB\nSwapFree:  0 kB\n";
    auto m = parseMeminfo(sound);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->memAvailable, 9000000u);
    EXPECT_EQ(m->swapTotal, 2097148u);
    EXPECT_EQ(m->swapFree, 0u);  // a 0 that is stated is a figure
    // A malformed or repeated line spoils its own figure only; the required ones still answer.
    const std::string spoiled = std::string(kMeminfo) +
                                "MemAvailable: 12 pages\nSwapTotal: 5 kB\nSwapTotal: 6 kB\nSwapFree: 3 kB\n";
    auto s = parseMeminfo(spoiled);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->memAvailable);
    EXPECT_FALSE(s->swapTotal);
    EXPECT_EQ(s->swapFree, 3u);
    EXPECT_EQ(s->memFree, 1000000u);
}

TEST(MeminfoParser, RejectsMissingOrMalformedRequiredLines) {
    auto replace = [](std::string_view from, std::string_view to) {
        std::string text(kMeminfo);
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string cases[] = {
        replace("SUnreclaim:         2000 kB\n", ""),                 // missing field
        replace("SUnreclaim:         2000 kB", "SUnreclaim:  2x00 kB"),  // letters
        replace("SUnreclaim:         2000 kB", "SUnreclaim:"),          // truncated
        replace("SUnreclaim:         2000 kB", "SUnreclaim:         2000"),
        replace("SUnreclaim:         2000 kB", "SUnreclaim:         2000 MB"),
        replace("SUnreclaim:         2000 kB", "SUnreclaim:         -2000 kB"),
        replace("SUnreclaim:         2000 kB", "SUnreclaim:         99999999999999999999 kB"),
        replace("PageTables:         4000 kB\n", "PageTables:         4000 kB\nPageTables: 1 kB\n"),  // twice
        replace("MemFree:", "Memfree:"),
        std::string(kMeminfo) + "Zswap:  12 pages\n",  // an optional line that is present must be sound
        "",
        "\xff\xfe garbage\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseMeminfo(text));
    }
    // Lines the parser has no use for may be odd.
    EXPECT_TRUE(parseMeminfo(std::string(kMeminfo) + "Weird line without colon\nDirectMap4k: lots\n"));
}

TEST(VmstatParser, FindsOneField) {
    constexpr std::string_view vmstat = "pswpin 3\npswpout 42\npswpout_zero 9\npgfault 1\n";
    EXPECT_EQ(parseVmstatField(vmstat, "pswpout"), 42u);
    EXPECT_EQ(parseVmstatField(vmstat, "pswpin"), 3u);
    EXPECT_EQ(parseVmstatField("pswpout 42", "pswpout"), 42u);  // no final line end
    EXPECT_EQ(parseVmstatField(vmstat, "pgmajfault"), std::nullopt);
    EXPECT_EQ(parseVmstatField("pswpout\n", "pswpout"), std::nullopt);
    EXPECT_EQ(parseVmstatField("pswpout 4a2\n", "pswpout"), std::nullopt);
    EXPECT_EQ(parseVmstatField("pswpout 4 2\n", "pswpout"), std::nullopt);
    EXPECT_EQ(parseVmstatField("pswpout 1\npswpout 2\n", "pswpout"), std::nullopt);
    EXPECT_EQ(parseVmstatField("", "pswpout"), std::nullopt);
}

TEST(ZramParser, MemUsedIsTheThirdField) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        // The kernel's layout: nine right-aligned columns (older kernels print seven or eight).
        {"314572800 99614720 104857600        0 104857600     1200        0        3        0\n", 104857600},
        {"       0        0        0        0        0        0        0\n", 0},
        {"1 2 3", 3},
        {"\t1\t2\t3\n", 3},
        {"1 2\n", std::nullopt},
        {"1 2 3x 4\n", std::nullopt},
        {"1 2 -3 4\n", std::nullopt},
        {"1 x 3 4\n", std::nullopt},
        {"1 2 99999999999999999999 4\n", std::nullopt},
        {"\n1 2 3\n", std::nullopt},  // the figures are on the first line
        {"", std::nullopt},
    };
    for (const auto& [text, used] : cases) EXPECT_EQ(parseZramMemUsed(text), used) << text;
}

}  // namespace
