/*
 * Feeds literal kernel text to the Linux parsers and compares the fields they return, so nothing
 * here depends on the machine's own /proc or /sys. The first test covers block device counters;
 * the others cover control group limits, CPU quotas, memberships, keyed statistics, pressure and
 * mounts. Most parsers answer malformed text with an empty optional. The limit parser instead
 * returns a record whose flags say whether a limit was read. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/parsers/ControlGroup.h"
#include "platform/linux/parsers/Diskstats.h"

using namespace kz::platform::linux_backend::parsers;

namespace {

TEST(DiskstatsParser, LinesOfEveryKernelAgeAndTheUglyOnes) {
    struct Case {
        const char* line;
        bool ok;
        // The last two default to 0 so that rejected rows can stop after five zeros. The order
        // differs from the kernel's: io is the tenth counter, yet it stands before the two times.
        std::uint64_t reads, readSectors, writes, writeSectors, io, readMs = 0, writeMs = 0;
    };
    // Several rows count 1, 2, 3 and so on, so each expected value names its column: reads 1, read
    // sectors 3, read time 4, writes 5, written sectors 7, write time 8, busy time 10. A parser
    // that mixed up two columns would return the wrong digit.
    const Case cases[] = {
        // 4.18+: discards; 5.5+: flushes; before 4.18 only the eleven classic counters.
        {"   8       0 sda 100 5 2000 30 40 6 800 90 0 120 130 0 0 0 0 7 8", true, 100, 2000, 40, 800, 120, 30, 90},
        {" 259 0 nvme0n1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", true, 1, 3, 5, 7, 10, 4, 8},
        {"8 1 sda1 1 2 3 4 5 6 7 8 9 10 11", true, 1, 3, 5, 7, 10, 4, 8},
        {"8 1 sda1 1 2 3 4 5 6 7 8 9 10 11\r", true, 1, 3, 5, 7, 10, 4, 8},
        {"8 1 sda1 1 2 3 4 5 6 7 8 9 10", false, 0, 0, 0, 0, 0},                     // cut short
        {"8 1 sda1 1 2 3 -4 5 6 7 8 9 10 11", false, 0, 0, 0, 0, 0},                  // a sign
        {"8 1 sda1 1 2 3 4 5 6 7 8 9 10 11 x", false, 0, 0, 0, 0, 0},                 // trailing garbage
        {"8 1 sda1 1 2 3 4 5 6 7 8 9 10 99999999999999999999", false, 0, 0, 0, 0, 0}, // beyond 64 bits
        {"4294967296 0 sdx 1 2 3 4 5 6 7 8 9 10 11", false, 0, 0, 0, 0, 0},           // device number too wide
        {"8 1", false, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = parseDiskstatsLine(c.line);
        // Must be an ASSERT: the lines below dereference the optional.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parsed->reads, c.reads);
        EXPECT_EQ(parsed->readSectors, c.readSectors);
        EXPECT_EQ(parsed->writes, c.writes);
        EXPECT_EQ(parsed->writeSectors, c.writeSectors);
        EXPECT_EQ(parsed->ioMilliseconds, c.io);
        EXPECT_EQ(parsed->readMilliseconds, c.readMs);
        EXPECT_EQ(parsed->writeMilliseconds, c.writeMs);
    }
    EXPECT_EQ(parseDiskstatsLine("  8 0 sda 1 2 3 4 5 6 7 8 9 10 11")->name, "sda");
}

TEST(ControlGroupParsers, LimitValues) {
    struct Case {
        const char* text;
        // Separates three outcomes: no readable limit (stated false), explicitly no limit (both
        // true, value 0) and a number. A limit of "0" is therefore stated, while an empty file is
        // not.
        bool stated, unlimited;
        std::uint64_t value;
    };
    // The large number is 2^63 - 4096, the highest signed 64-bit value rounded down to a 4 KiB
    // page. Only -1 means unlimited among the negatives here; -2 is rejected.
    const Case cases[] = {
        {"max\n", true, true, 0},
        {"-1\n", true, true, 0},                    // v1 CPU quota
        {"9223372036854771712\n", true, true, 0},   // v1 memory "unlimited"
        {"536870912\n", true, false, 536870912},
        {"0\n", true, false, 0},
        {"", false, false, 0},
        {"\n", false, false, 0},
        {"12 34\n", false, false, 0},
        {"-2\n", false, false, 0},
        {"maxi\n", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const kz::platform::GroupLimit l = parseGroupLimit(c.text);
        EXPECT_EQ(l.stated, c.stated);
        EXPECT_EQ(l.unlimited, c.unlimited);
        EXPECT_EQ(l.value, c.value);
    }
}

TEST(ControlGroupParsers, CpuMaxProcCgroupAndKeyedFiles) {
    // Quota, then period: 150000 of every 100000 microseconds is one and a half CPUs.
    auto limited = parseCpuMax("150000 100000\n");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->quota.value, 150000u);
    EXPECT_EQ(limited->period, 100000u);
    EXPECT_TRUE(parseCpuMax("max 100000\n")->quota.unlimited);
    // Both fields are required, with nothing after them, and a zero period is refused.
    for (const char* bad : {"", "max", "100 0", "x 100", "100 100 100"}) EXPECT_FALSE(parseCpuMax(bad)) << bad;

    // The last line is the unified hierarchy's form: number 0 and an empty controller list. Its
    // path keeps the space.
    auto groups = parseProcCgroup("12:cpu,cpuacct:/docker/abc\n1:name=systemd:/init.scope\n0::/user.slice/a b\n");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ((*groups)[0].controllers, (std::vector<std::string>{"cpu", "cpuacct"}));
    EXPECT_EQ((*groups)[0].path, "/docker/abc");
    EXPECT_EQ((*groups)[2].hierarchy, 0u);
    EXPECT_TRUE((*groups)[2].controllers.empty());
    EXPECT_EQ((*groups)[2].path, "/user.slice/a b");
    // Empty text is a valid, empty list, unlike a malformed line, which fails the whole parse.
    EXPECT_TRUE(parseProcCgroup("")->empty());
    for (const char* bad : {"x::/", "0:/", "0::relative", "1:memory"}) EXPECT_FALSE(parseProcCgroup(bad)) << bad;

    // Keys must match in full: "throttled" finds nothing although "throttled_usec" begins with it.
    const char* stat = "nr_periods 10\nnr_throttled 3\nthrottled_usec 4500\nnr_throttled_x 9\n";
    EXPECT_EQ(parseKeyedValue(stat, "nr_throttled"), 3u);
    EXPECT_EQ(parseKeyedValue(stat, "throttled_usec"), 4500u);
    EXPECT_FALSE(parseKeyedValue(stat, "throttled"));
    EXPECT_FALSE(parseKeyedValue("nr_periods ten\n", "nr_periods"));
}

TEST(ControlGroupParsers, PressureFiles) {
    auto both = parsePressure("some avg10=1.50 avg60=0.25 avg300=0.00 total=1234\nfull avg10=0.10 avg60=0.00 avg300=0.00 total=56\n");
    ASSERT_TRUE(both);
    EXPECT_DOUBLE_EQ(both->some.avg10, 1.5);
    EXPECT_EQ(both->some.totalMicroseconds, 1234u);
    ASSERT_TRUE(both->full);
    EXPECT_EQ(both->full->totalMicroseconds, 56u);
    auto someOnly = parsePressure("some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
    ASSERT_TRUE(someOnly);
    EXPECT_FALSE(someOnly->full);
    // The "some" line is required while "full" may be absent. All three averages must be present,
    // and values such as nan, -1 and 101 are refused because they are no percentages.
    for (const char* bad : {"", "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
                            "some avg10=0.00 avg60=0.00 total=0\n", "some avg10=nan avg60=0 avg300=0 total=0\n",
                            "some avg10=-1 avg60=0 avg300=0 total=0\n", "some avg10=101 avg60=0 avg300=0 total=0\n",
                            "some avg10=1 avg60=0 avg300=0 total=x\n", "garbage\n"})
        EXPECT_FALSE(parsePressure(bad)) << bad;
}

TEST(ControlGroupParsers, CgroupMountsWithTheirControllers) {
    const char* mountinfo =
        "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
        "36 32 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw,nsdelegate\n"
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    // The ext4 line is dropped, leaving three mounts in input order. Options such as "rw" are not
    // reported as controllers.
    auto mounts = parseCgroupMounts(mountinfo);
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].controllers, (std::vector<std::string>{"cpu", "cpuacct"}));
    // The root is the directory inside the hierarchy that the mount exposes, which is distinct
    // from the mount point where it appears.
    EXPECT_EQ(mounts[1].root, "/docker/abc");
    EXPECT_TRUE(mounts[2].unified);
    EXPECT_EQ(mounts[2].mountPoint, "/sys/fs/cgroup/unified");
}

}  // namespace
