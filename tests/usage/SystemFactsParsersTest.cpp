// The parsers of the load average, the swap areas, the CPU clock files and the utmp records.

#include <gtest/gtest.h>

#include <utmpx.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/parsers/SystemFacts.h"
#include "platform/linux/parsers/Utmp.h"

using namespace kz::platform::linux_backend::parsers;

namespace {

TEST(SystemFactsParsers, Loadavg) {
    struct Case {
        std::string_view text;
        bool valid;
        double one = 0, five = 0, fifteen = 0;
        std::optional<std::uint64_t> runnable = std::nullopt, total = std::nullopt;
    };
    const Case cases[] = {
        {"0.42 0.30 0.25 1/180 4242\n", true, 0.42, 0.30, 0.25, 1, 180},
        {"123.00 45.50 0.00 700/70000 1", true, 123, 45.5, 0, 700, 70000},
        {"0.42 0.30 0.25\n", true, 0.42, 0.30, 0.25},           // no task field: counts unknown
        {"0.42 0.30 0.25 x/180 1\n", true, 0.42, 0.30, 0.25},   // a malformed count spoils the counts only
        {"0.42 0.30 0.25 181/180 1\n", true, 0.42, 0.30, 0.25}, // more runnable than there are tasks
        {"0.42 0.30 0.25 1/ 1\n", true, 0.42, 0.30, 0.25},
        {"0.42 0.30\n", false},                                  // missing figures
        {"-0.42 0.30 0.25 1/180 1\n", false},                    // negative
        {"nan 0.30 0.25 1/180 1\n", false},
        {"inf 0.30 0.25 1/180 1\n", false},
        {"1e3 0.30 0.25 1/180 1\n", false},
        {"0.4.2 0.30 0.25 1/180 1\n", false},
        {"", false},
        {"\n0.42 0.30 0.25 1/180 1\n", false},                   // only the first line counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto parsed = parseLoadavg(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_DOUBLE_EQ(parsed->one, c.one);
        EXPECT_DOUBLE_EQ(parsed->five, c.five);
        EXPECT_DOUBLE_EQ(parsed->fifteen, c.fifteen);
        EXPECT_EQ(parsed->runnable, c.runnable);
        EXPECT_EQ(parsed->total, c.total);
    }
}

TEST(SystemFactsParsers, OctalEscapesOfPaths) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"/dev/sda2", "/dev/sda2"},
        {"/swap\\040file", "/swap file"},
        {"/a\\011b\\012c\\134d", "/a\tb\nc\\d"},  // tab, line feed, the backslash itself
        {"\\377", "\xff"},                         // a byte that is no UTF-8 stays a byte
        {"/x\\04", std::nullopt},                  // cut short
        {"/x\\", std::nullopt},
        {"/x\\400", std::nullopt},                 // beyond a byte
        {"/x\\08a", std::nullopt},                 // not octal
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(decodeOctalEscapes(text), expected);
    }
}

TEST(SystemFactsParsers, SwapsKeepsTheSoundLinesOnly) {
    const std::string_view text =
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
        "/dev/nvme0n1p3                          partition\t16777212\t1024\t\t-2\n"
        "/swap\\040file                          file\t\t1048572\t\t0\t\t10\n"
        "/dev/zram0                              partition\tnotanumber\t0\t\t100\n"  // not a number
        "/dev/zram1                              partition\t100\t0\n"                 // missing priority
        "/dev/zram2                              partition\t100\t0\t5\textra\n"       // a field too many
        "/dev/zram3                              partition\t100\t0\t99999999999\n"    // priority beyond 32 bits
        "/broken\\04                             file\t\t4\t\t0\t\t1\n"               // cut escape
        "\n"
        "/dev/sdb1 partition 18446744073709551615 0 -1";                              // last line, no line feed
    const auto lines = parseSwaps(text);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[0].path, "/dev/nvme0n1p3");
    EXPECT_EQ((*lines)[0].kind, "partition");
    EXPECT_EQ((*lines)[0].sizeKilobytes, 16777212u);
    EXPECT_EQ((*lines)[0].usedKilobytes, 1024u);
    EXPECT_EQ((*lines)[0].priority, -2);
    EXPECT_EQ((*lines)[1].path, "/swap file");
    EXPECT_EQ((*lines)[1].priority, 10);
    EXPECT_EQ((*lines)[2].sizeKilobytes, UINT64_MAX);

    // The header alone: no swap in use. Without it the text is not the swap list.
    const auto none = parseSwaps("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(parseSwaps(""));
    EXPECT_FALSE(parseSwaps("/dev/sda2 partition 100 0 -2\n"));
}

TEST(SystemFactsParsers, ClockFiles) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> kilohertz[] = {
        {"2400000\n", 2'400'000'000u}, {"800000", 800'000'000u}, {" 1 \n", 1000u},
        {"0\n", std::nullopt},          // no reading
        {"<unknown>\n", std::nullopt}, {"-1\n", std::nullopt}, {"2.4\n", std::nullopt}, {"", std::nullopt},
        {"18446744073709551615\n", std::nullopt},  // beyond 64 bits once in hertz
    };
    for (const auto& [text, expected] : kilohertz) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(parseKilohertz(text), expected);
    }

    const std::string_view cpuinfo =
        "processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2596.122\n\n"
        "processor\t: 1\ncpu MHz\t\t: 800\n\n"
        "processor\t: 2\n\n"                      // no clock (ARM prints none)
        "processor\t: 3\ncpu MHz\t\t: -1.0\n\n"   // negative
        "processor\t: 4\ncpu MHz\t\t: nan\n\n"
        "processor\t: 5\ncpu MHz\t\t: 0.000\n\n"  // no reading
        "processor\t: x\ncpu MHz\t\t: 1000\n\n"   // no processor number
        "cpu MHz\t\t: 1000\n\n"
        "processor\t: 7\ncpu MHz\t\t: 1000.5";
    const auto clocks = parseCpuInfoMegahertz(cpuinfo);
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> expected = {
        {0, 2'596'122'000u}, {1, 800'000'000u}, {7, 1'000'500'000u}};
    EXPECT_EQ(clocks, expected);
    EXPECT_TRUE(parseCpuInfoMegahertz("").empty());
}

// A record as the C library writes it.
struct utmpx record(short type, const char* user, const char* line, const char* host, std::int32_t seconds,
                    std::int32_t microseconds, pid_t pid) {
    struct utmpx r;
    std::memset(&r, 0, sizeof r);
    r.ut_type = type;
    std::strncpy(r.ut_user, user, sizeof r.ut_user);
    std::strncpy(r.ut_line, line, sizeof r.ut_line);
    std::strncpy(r.ut_host, host, sizeof r.ut_host);
    r.ut_tv.tv_sec = seconds;
    r.ut_tv.tv_usec = microseconds;
    r.ut_pid = pid;
    return r;
}

std::string bytesOf(const std::vector<struct utmpx>& records) {
    std::string out;
    for (const auto& r : records) out.append(reinterpret_cast<const char*>(&r), sizeof r);
    return out;
}

TEST(SystemFactsParsers, UtmpTakesTheLoginRecords) {
    ASSERT_EQ(utmpRecordSize(), sizeof(struct utmpx));
    struct utmpx full = record(USER_PROCESS, "", "pts/9", "", 1, 0, 9);
    std::memset(full.ut_user, 'u', sizeof full.ut_user);  // a name filling its field has no NUL
    const std::string bytes = bytesOf({
        record(BOOT_TIME, "reboot", "~", "6.1.0", 1700000000, 0, 0),
        record(USER_PROCESS, "alice", "pts/0", "192.0.2.7", 1700000100, 250000, 4242),
        record(LOGIN_PROCESS, "LOGIN", "tty1", "", 1700000000, 0, 600),
        record(DEAD_PROCESS, "", "pts/1", "", 1700000200, 0, 0),
        record(USER_PROCESS, "", "pts/2", "", 1700000300, 0, 77),           // no user: no login
        record(USER_PROCESS, "bob", "tty2", "", 1700000400, 1000000, 78),   // microseconds out of range
        record(USER_PROCESS, "bob", "tty3", "", -5, 0, 79),                 // before the epoch
        record(USER_PROCESS, "bob", "tty4", "", 1700000500, 0, 80),
        full,
    });
    const auto sessions = parseUtmp(bytes);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].user, "alice");
    EXPECT_EQ(sessions[0].terminal, "pts/0");
    EXPECT_EQ(sessions[0].host, "192.0.2.7");
    EXPECT_EQ(sessions[0].seconds, 1700000100);
    EXPECT_EQ(sessions[0].microseconds, 250000);
    EXPECT_EQ(sessions[0].pid, 4242);
    EXPECT_EQ(sessions[1].terminal, "tty4");
    EXPECT_EQ(sessions[2].user, std::string(sizeof full.ut_user, 'u'));

    // A record cut short is what a writer left unfinished; an empty file has no one.
    EXPECT_EQ(parseUtmp(bytes.substr(0, bytes.size() - 1)).size(), 2u);
    EXPECT_EQ(parseUtmp(bytes.substr(0, 2 * sizeof(struct utmpx) - 1)).size(), 0u);
    EXPECT_EQ(parseUtmp(bytes.substr(0, 2 * sizeof(struct utmpx))).size(), 1u);
    EXPECT_TRUE(parseUtmp("").empty());
    EXPECT_TRUE(parseUtmp(std::string(sizeof(struct utmpx) * 3, '\xff')).empty());  // garbage types
}

}  // namespace
