/*
 * Runs the parsers behind per-process usage figures on literal text: the long stat line, page
 * counts, the effective user id, byte counters, the open files limit and the passwd lookup of a
 * name by id. Most checks pair a well-formed text with damaged ones, and a damaged or incomplete
 * text must give no result, so that a caller can tell a real zero from a figure that could not be
 * read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "platform/linux/parsers/PidUsage.h"

using namespace kz::platform::linux_backend::parsers;
using namespace std::string_view_literals;

namespace {

// Counting the pid as field 1, user and system ticks are fields 14 and 15 (250 and 180) and
// resident pages are field 24 (3200). The neighbours of the ticks hold 3520 and 14000, so reading
// one field off shows up as a wrong value.
constexpr std::string_view kSystemd =
    "1 (systemd) S 0 1 1 0 -1 4194560 51234 8471234 120 3520 250 180 14000 6000 20 0 1 0 12 23105536 3200 "
    "18446744073709551615 1 1 0 0 0 0 671173123 4096 1260 0 0 0 17 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

TEST(PidStatUsageParser, TakesTheFieldsAfterTheLastParenthesis) {
    auto s = parsePidStatUsage(kSystemd);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pid, 1);
    EXPECT_EQ(s->comm, "systemd");
    EXPECT_EQ(s->state, 'S');
    EXPECT_EQ(s->parentPid, 0);
    EXPECT_EQ(s->flags, 4194560u);
    EXPECT_EQ(s->userTicks, 250u);
    EXPECT_EQ(s->systemTicks, 180u);
    EXPECT_EQ(s->nice, 0);
    EXPECT_EQ(s->threads, 1u);
    EXPECT_EQ(s->startTicks, 12u);
    EXPECT_EQ(s->virtualBytes, 23105536u);
    EXPECT_EQ(s->residentPages, 3200u);

    // A name that mimics fields, with a line end; a negative nice; only 24 fields (old kernels
    // and the shortest line that carries every field used).
    auto mimic = parsePidStatUsage("9 (a) R 1 2\n3) R 7 9 9 0 -1 64 0 0 0 0 11 12 -1 -1 39 -20 3 0 99 4096 2\n");
    // The name holds a line end, so the line cannot be cut at the first one. The -1 values in
    // fields 16 and 17 do not refuse the line, while a negative field 14 does in the next test.
    ASSERT_TRUE(mimic);
    EXPECT_EQ(mimic->comm, "a) R 1 2\n3");
    EXPECT_EQ(mimic->parentPid, 7);
    EXPECT_EQ(mimic->nice, -20);
    EXPECT_EQ(mimic->threads, 3u);
    EXPECT_EQ(mimic->residentPages, 2u);
}

TEST(PidStatUsageParser, RefusesLinesNotOfItsShape) {
    // 3000000000 is below 2^32, so that nice value is refused only by a signed 32-bit limit.
    for (std::string_view line : {
             "1 (x) S 0 1 1 0 -1 4194560 100\n"sv,  // cut before the fields used
             "1 (x) S 0 1 1 0 -1 4194560 1 1 1 1 250 180 0 0 20 0 1 0 12 23105536 3200"sv,  // no line end
             "1 (x) S 0 1 1 0 -1 4194560 1 1 1 1 -250 180 0 0 20 0 1 0 12 23105536 3200\n"sv,  // negative time
             "1 (x) S 0 1 1 0 -1 4194560 1 1 1 1 250 180 0 0 20 0 1 0 12 2x 3200\n"sv,  // garbled
             "1 (x) S 0 1 1 0 -1 4194560 1 1 1 1 250 180 0 0 20 0 1 0 12 23105536  3200\n"sv,  // two blanks
             "1 (x) S 0 1 1 0 -1 4194560 1 1 1 1 250 180 0 0 20 0 99999999999 0 12 1 1\n"sv,  // threads past 32 bits
             "1 (x) S 0 1 1 0 -1 4194560 1 1 1 1 250 180 0 0 20 3000000000 1 0 12 1 1\n"sv,  // nice past 32 bits
             ""sv,
         })
        EXPECT_FALSE(parsePidStatUsage(line)) << line;
}

TEST(PidUsageParsers, SmallFilesTable) {
    EXPECT_EQ(parseStatmSharedPages("5641 3200 2100 243 0 1066 0\n"), 2100u);
    // Zero pages is a valid reading, distinct from no result.
    EXPECT_EQ(parseStatmSharedPages("0 0 0 0 0 0 0\n"), 0u);
    EXPECT_EQ(parseStatmSharedPages("5641 3200\n"), std::nullopt);
    EXPECT_EQ(parseStatmSharedPages("5641 3200 21x0 1\n"), std::nullopt);

    constexpr std::string_view status = "Name:\tsshd\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n";
    EXPECT_EQ(parseStatusEffectiveUid(status), 0u);  // the effective id, not the real one
    EXPECT_EQ(parseStatusEffectiveUid("Uid:\t4294967295\t4294967294\t0\t0\n"), 4294967294u);
    EXPECT_EQ(parseStatusEffectiveUid("Uid:\t1000\n"), std::nullopt);
    // 4294967296 is 2^32 and would wrap to 0, root's id, if it were cut to 32 bits.
    EXPECT_EQ(parseStatusEffectiveUid("Uid:\t1\t4294967296\t0\t0\n"), std::nullopt);
    EXPECT_EQ(parseStatusEffectiveUid("Name:\tx\n"), std::nullopt);

    // The last key ends in "write_bytes" too, so a search for that text anywhere could pick up its
    // 0 instead of 8192.
    auto io = parsePidIO("rchar: 5\nwchar: 6\nsyscr: 1\nsyscw: 2\nread_bytes: 4096\nwrite_bytes: 8192\ncancelled_write_bytes: 0\n");
    ASSERT_TRUE(io);
    EXPECT_EQ(io->readBytes, 4096u);
    EXPECT_EQ(io->writtenBytes, 8192u);
    // Both counters are required; one alone gives no result.
    EXPECT_FALSE(parsePidIO("rchar: 5\nread_bytes: 4096\n"));
    EXPECT_FALSE(parsePidIO("read_bytes: -1\nwrite_bytes: 0\n"));

    // The row's name contains blanks, and the value wanted is the first column after it, the soft
    // limit: 1024, not 524288.
    auto limit = parseOpenFilesLimit(
        "Limit                     Soft Limit           Hard Limit           Units     \n"
        "Max open files            1024                 524288               files     \n");
    ASSERT_TRUE(limit);
    EXPECT_FALSE(limit->unlimited);
    EXPECT_EQ(limit->value, 1024u);
    limit = parseOpenFilesLimit("Max open files            unlimited            unlimited            files     \n");
    ASSERT_TRUE(limit);
    EXPECT_TRUE(limit->unlimited);
    EXPECT_FALSE(parseOpenFilesLimit("Max processes             63382                63382                processes \n"));
    EXPECT_FALSE(parseOpenFilesLimit("Max open files            10x24    1  files\n"));

    // The comment and "+" lines have no id field and must be skipped without ending the search, or
    // alice would not be found.
    constexpr std::string_view passwd = "root:x:0:0:root:/root:/bin/bash\n# comment\n+\n:x:7:7::/:\nalice:x:1000:1000::/home/alice:/bin/sh\nbob:x:1000:1:::\n";
    EXPECT_EQ(passwdNameForUid(passwd, 0), "root");
    EXPECT_EQ(passwdNameForUid(passwd, 1000), "alice");  // the first entry of that id
    EXPECT_EQ(passwdNameForUid(passwd, 7), std::nullopt);  // an entry without a name is none
    EXPECT_EQ(passwdNameForUid(passwd, 5), std::nullopt);
}

}  // namespace
