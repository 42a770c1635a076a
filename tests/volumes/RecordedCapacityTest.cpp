// The capacities file of a recorded tree: what is written reads back, and any line that is not
// whole and sound names no capacity.

#include <gtest/gtest.h>

#include "platform/linux/parsers/RecordedCapacity.h"

namespace {

using kz::platform::linux_backend::parsers::findRecordedCapacity;
using kz::platform::linux_backend::parsers::recordedCapacityLine;

TEST(RecordedCapacity, WrittenLinesReadBackForTheirMountOnly) {
    struct statvfs c {};
    c.f_bsize = 4096;
    c.f_frsize = 1024;
    c.f_blocks = 66051011;
    c.f_bfree = 13393611;
    c.f_bavail = 10021542;
    c.f_files = 16515072;
    c.f_ffree = 15622187;
    c.f_favail = 15622187;
    c.f_flag = ST_RDONLY;
    c.f_namemax = 255;
    const std::string text = recordedCapacityLine(7, c) + recordedCapacityLine(18446744073709551615u, c);
    auto back = findRecordedCapacity(text, 7);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->f_bsize, c.f_bsize);
    EXPECT_EQ(back->f_frsize, c.f_frsize);
    EXPECT_EQ(back->f_blocks, c.f_blocks);
    EXPECT_EQ(back->f_bfree, c.f_bfree);
    EXPECT_EQ(back->f_bavail, c.f_bavail);
    EXPECT_EQ(back->f_files, c.f_files);
    EXPECT_EQ(back->f_favail, c.f_favail);
    EXPECT_EQ(back->f_flag, c.f_flag);
    EXPECT_EQ(back->f_namemax, c.f_namemax);
    EXPECT_TRUE(findRecordedCapacity(text, 18446744073709551615u));
    EXPECT_FALSE(findRecordedCapacity(text, 8));
}

TEST(RecordedCapacity, UnsoundLinesNameNothing) {
    const char* unsound[] = {
        "",
        "7",
        "7 4096 4096 10 5 5 10 5 5 0",          // a field short
        "7 4096 4096 10 5 5 10 5 5 0 255 1",    // a field over
        "7 4096 4096 10 5 5 10 5 5 0 255x",     // trailing text
        "7 4096 4096 -10 5 5 10 5 5 0 255",     // a sign
        "7 4096 4096 10 5 5 10 5 5 18446744073709551616 255",  // beyond 64 bits
        "7 4096 4096 10\x00 5 5 10 5 5 0 255",
        "\xff\xfe garbage",
    };
    for (const char* line : unsound) EXPECT_FALSE(findRecordedCapacity(line, 7)) << line;
    // A sound line after an unsound one still counts; of two sound lines the last wins.
    auto last = findRecordedCapacity("7 x\n7 1 1 1 1 1 1 1 1 0 1\r\n7 2 2 2 2 2 2 2 2 0 2\n", 7);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->f_blocks, 2u);
}

}  // namespace
