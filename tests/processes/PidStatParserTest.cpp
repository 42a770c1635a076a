/*
 * Feeds literal text to four parsers: a stat line split into pid, command name and state, a
 * directory name read as a pid, a state letter mapped to a number, and the task total of a loadavg
 * line. Malformed text must give an empty result, not a partly filled one. The tests share no
 * state and never read the live /proc.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/parsers/PidStat.h"

using namespace kz::platform::linux_backend::parsers;

namespace {

TEST(PidStatParser, FindsTheFieldsFromTheLastParenthesis) {
    struct Case {
        std::string_view line;
        std::int32_t pid;
        std::string_view comm;
        char state;
    };
    using namespace std::string_view_literals;
    // The name ends at the last parenthesis, so pid 42 gives "a) R 1 2" and 'T'; stopping at the
    // first would give "a" and 'R'. The pid 13 strings need the sv suffix, since a view built from
    // a plain literal ends at the NUL.
    const Case cases[] = {
        {"1 (systemd) S 0 1 1 0 -1\n", 1, "systemd", 'S'},
        {"42 (a) R 1 2) T 1 42\n", 42, "a) R 1 2", 'T'},       // a name that mimics the fields
        {"7 (my prog) D 1\n", 7, "my prog", 'D'},
        {"8 ((sd-pam)) S 1 8\n", 8, "(sd-pam)", 'S'},
        {"9 (two\nlines) Z 1\n", 9, "two\nlines", 'Z'},
        {"10 () R 1\n", 10, "", 'R'},
        {"11 ( ) R -1\n", 11, " ", 'R'},
        {"12 (\xff\xfe) t 1\n", 12, "\xff\xfe", 't'},
        {"13 (a\0b) S 1\n"sv, 13, "a\0b"sv, 'S'},
        {"2147483647 (max) X 0\n", 2147483647, "max", 'X'},
    };
    for (const auto& c : cases) {
        auto parsed = parsePidStat(c.line);
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->pid, c.pid) << c.line;
        EXPECT_EQ(parsed->comm, c.comm) << c.line;
        EXPECT_EQ(parsed->state, c.state) << c.line;
    }
}

TEST(PidStatParser, RefusesCutOrGarbledLines) {
    // A pid must lie in 1 to 2147483647, with no sign, leading zero or blank before it.
    const std::string_view bad[] = {
        "",
        "\n",
        "1 (cut",                   // cut inside the name
        "1 (cut\n",
        "1 (cut) S 1 2",            // no line end: the read stopped short
        "1 (cut) S\n",              // nothing after the state
        "1 (cut) \n",
        "1 (cut) S x\n",
        "1 (cut) S 1x 2\n",
        "1 (cut) S -\n",
        "1 (cut) S  1\n",
        "1 (cut) SS 1\n",
        "1 (cut)S 1\n",
        "1(cut) S 1\n",
        "x (cut) S 1\n",
        "-1 (neg) S 1\n",
        "0 (zero) S 1\n",
        "01 (lead) S 1\n",
        "2147483648 (big) S 1\n",
        "99999999999 (bigger) S 1\n",
        " 1 (space) S 1\n",
    };
    for (std::string_view line : bad) EXPECT_FALSE(parsePidStat(line)) << '"' << line << '"';
}

TEST(PidStatParser, DirectoryNamesAndStateLetters) {
    EXPECT_EQ(parsePid("1"), 1);
    EXPECT_EQ(parsePid("4194304"), 4194304);
    // 4294967297 is 2^32 + 1, which would pass as pid 1 if it were cut to 32 bits.
    for (std::string_view name : {"", "0", "007", "self", "12abc", "-3", "+3", "1 ", "4294967297"})
        EXPECT_FALSE(parsePid(name)) << name;

    const std::map<char, char> letters = {{'R', 2}, {'W', 2}, {'S', 3}, {'D', 3}, {'I', 3}, {'K', 3}, {'P', 3},
                                          {'T', 4}, {'t', 4}, {'Z', 5}, {'X', 5}, {'x', 5}, {'?', 0}, {'r', 0}};
    for (auto [letter, state] : letters) EXPECT_EQ(processStateForLetter(letter), state) << letter;
}

TEST(PidStatParser, LoadavgTaskCount) {
    // The count is the number after the slash. A missing final line end is accepted, but text
    // ending right at the total is not, because its last digits could be lost.
    const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
        {"0.52 0.58 0.59 3/1834 91245\n", 1834},
        {"0.00 0.00 0.00 0/1 1", 1},
        {"10.10 9.99 8.00 12/4194304 7\n", 4194304},
        {"0.52 0.58 0.59 1834 91245\n", std::nullopt},   // no running/total pair
        {"0.52 0.58 3/1834 91245\n", std::nullopt},      // a load figure missing
        {"0.52 0.58 0.59 3/ 91245\n", std::nullopt},
        {"0.52 0.58 0.59 3/1834", std::nullopt},          // cut before the last pid
        {"0.52  0.58 0.59 3/1834 1\n", std::nullopt},
        {"0.52 0.58 0.59 3/-4 1\n", std::nullopt},
        {"0.52 0.58 0.59 3/99999999999999999999999 1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(parseLoadavgTaskCount(text), count) << '"' << text << '"';
}

}  // namespace
