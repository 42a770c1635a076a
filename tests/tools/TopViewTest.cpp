// `kzsysmon top`'s screen over hand-made snapshots: the order and filter of the table, and lines
// that stay within the screen and aligned in their columns whatever names and command lines
// hold (escape sequences, invalid UTF-8, wide characters, 100 KiB of arguments), from 20x5 to
// 400x120.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "TopView.h"

namespace {

using kzsysmon::TopSort;
using kzsysmon::TopView;

// Builds one table record. Without a cpu value the process counts as not measured yet, and without
// arguments it gets a one-word command line made from its name. An empty vector is different: it
// stays empty, as for kthread below.
std::shared_ptr<KZProcessResourceUsageData> process(int pid, const std::string& name, std::optional<double> cpu,
                                                    std::uint64_t resident, double seconds,
                                                    std::optional<std::vector<std::string>> arguments = std::nullopt,
                                                    std::optional<std::string> user = "root") {
    auto p = std::make_shared<KZProcessResourceUsageData>();
    p->setPid(pid);
    p->setName(name);
    p->setCpuPercent(cpu);
    p->setResidentBytes(resident);
    p->setVirtualBytes(resident * 4);
    // The share is taken of 1e9 bytes, not of the snapshot's memoryTotal, so 100 << 20 resident
    // gives about 10.5 %.
    p->setMemoryPercent(static_cast<double>(resident) / 1e9 * 100);
    p->setUserCPUSeconds(seconds);
    p->setState(3);
    p->setStateCode('S');
    p->setThreadCount(1);
    p->setUserName(std::move(user));
    p->setUserID(0);
    // Tests whether the optional holds a value, not whether the vector has elements, so an
    // explicitly empty command line is kept and not replaced by the default path.
    p->setCommandLine(arguments ? arguments : std::optional<std::vector<std::string>>(std::vector<std::string>{"/usr/bin/" + name}));
    return p;
}

kzsysmon::TopSnapshot snapshot() {
    kzsysmon::TopSnapshot s;
    // Processor 15 is offline although it carries a load of 90.0, and processor 3 is online
    // without a measurement. The others run from 0 to 84 % in steps of 6.
    for (std::uint32_t id = 0; id < 16; ++id) s.header.processors.push_back({id, id != 15, id == 3 ? std::nullopt : std::optional<double>(id * 6.0)});
    s.header.memoryTotal = 16ull << 30;
    s.header.memoryUsed = 5ull << 30;
    s.header.swapTotal = 2ull << 30;
    s.header.swapFree = 1ull << 30;
    // 86400 + 2 * 3600 + 3 * 60 + 4, which the header has to show as 1d 02:03:04.
    s.header.uptimeSeconds = 93784;
    s.header.loadAverage = {{0.5, 1.25, 12.0}};
    // diskWrite is left unset on purpose: the header test expects "write n/a" beside the 1.50
    // KiB/s that these 1536 bytes give.
    s.header.diskRead = 1536;
    s.header.networkIn = 0;
    s.processes = {
        process(10, "idle", 0.0, 1 << 20, 1.0),
        process(20, "busy", 150.0, 100 << 20, 30.0),
        process(30, "fresh", std::nullopt, 500 << 20, 0.5),  // not measured yet: after every measured one
        process(40, "old", 2.0, 50 << 20, 9000.0, std::vector<std::string>{"old", "--Mode=SERVER"}),
        process(5, "kthread", 1.0, 0, 2.0, std::vector<std::string>{}),
    };
    // Has to follow the filling of s.processes, since the header's task counts are taken from that
    // list.
    kzsysmon::countTasks(s.header, s.processes);
    return s;
}

// Passes the snapshot through topRows, which applies both the filter and the order, and keeps just
// the pids, so that a test can compare a whole table in one line.
std::vector<int> pids(const kzsysmon::TopSnapshot& s, const TopView& view) {
    std::vector<int> out;
    for (const auto* p : kzsysmon::topRows(s.processes, view)) out.push_back(p->pid());
    return out;
}

TEST(TopView, SortsAndFilters) {
    const auto s = snapshot();
    TopView view;
    // A default view sorts by CPU, largest first: 150, 2, 1 and 0 %, then pid 30, which has no
    // figure.
    EXPECT_EQ(pids(s, view), (std::vector<int>{20, 40, 5, 10, 30}));
    view.sort = TopSort::memory;
    // Resident sizes of 500, 100, 50, 1 and 0 MiB; the process without a CPU figure leads here, so
    // being unmeasured matters to the CPU order alone.
    EXPECT_EQ(pids(s, view), (std::vector<int>{30, 20, 40, 10, 5}));
    view.sort = TopSort::time;
    EXPECT_EQ(pids(s, view), (std::vector<int>{40, 20, 5, 10, 30}));
    view.sort = TopSort::pid;
    EXPECT_EQ(pids(s, view), (std::vector<int>{5, 10, 20, 30, 40}));
    view.reverse = true;
    EXPECT_EQ(pids(s, view), (std::vector<int>{40, 30, 20, 10, 5}));

    // The filter looks in names and arguments, without regard to case.
    view = TopView{};
    // Found only in the argument "--Mode=SERVER" of pid 40, whose name is "old", so this match
    // shows that arguments are searched and case is ignored.
    view.filter = "mode=server";
    EXPECT_EQ(pids(s, view), (std::vector<int>{40}));
    view.filter = "BUSY";
    EXPECT_EQ(pids(s, view), (std::vector<int>{20}));
    bool counted = false;  // the status line says how many the filter lets through
    for (const auto& line : kzsysmon::topScreen(s, view, 80, 24, true).lines)
        counted = counted || line.text.find("Filter: BUSY (1 of 5)") != std::string::npos;
    EXPECT_TRUE(counted);
    view.filter = "no such text";
    EXPECT_TRUE(pids(s, view).empty());
    const auto screen = kzsysmon::topScreen(s, view, 80, 24, true);
    EXPECT_EQ(screen.matching, 0u);
    EXPECT_NE(screen.lines.back().text.find("PID"), std::string::npos);  // the heading, no rows
}

TEST(TopView, FiguresInTheirColumns) {
    EXPECT_EQ(kzsysmon::compactBytes(0), "0");
    EXPECT_EQ(kzsysmon::compactBytes(1536), "1.5K");
    EXPECT_EQ(kzsysmon::compactBytes(500ull << 20), "500M");
    // Four digits of mebibytes would widen the column, so the figure moves up a unit: 1023 / 1024
    // rounds to 1.0G.
    EXPECT_EQ(kzsysmon::compactBytes(1023ull << 20), "1.0G");
    EXPECT_EQ(kzsysmon::compactBytes(20ull << 40), "20T");
    // 62 minutes are 3720 seconds, and the remaining 3.456 is rounded to hundredths.
    EXPECT_EQ(kzsysmon::cpuTime(3723.456), "62:03.46");
    EXPECT_EQ(kzsysmon::cpuTime(0), "0:00.00");
    // 600001 seconds are 10000 minutes and 1 second; at this length the hundredths are dropped.
    EXPECT_EQ(kzsysmon::cpuTime(600000.0 + 1.0), "10000:01");

    const auto s = snapshot();
    TopView view;
    view.fullCommands = true;
    const auto screen = kzsysmon::topScreen(s, view, 120, 40, true);
    std::string busy, fresh, kthread;
    for (const auto& line : screen.lines) {
        if (line.text.find("busy") != std::string::npos) busy = line.text;
        if (line.text.find("fresh") != std::string::npos) fresh = line.text;
        if (line.text.find("kthread") != std::string::npos) kthread = line.text;
    }
    EXPECT_NE(busy.find(" 150.0 "), std::string::npos) << busy;
    EXPECT_NE(busy.find("/usr/bin/busy"), std::string::npos) << busy;
    // Not measured yet is "-", never 0.0; a process without arguments is its name in brackets.
    EXPECT_NE(fresh.find(" S     - "), std::string::npos) << fresh;
    EXPECT_NE(kthread.find("[kthread]"), std::string::npos) << kthread;
    // The header: tasks, uptime, memory and swap meters, the processor that measured nothing.
    std::string header;
    for (const auto& line : screen.lines) header += line.text + "\n";
    EXPECT_NE(header.find("Tasks: 5, 5 thr; 0 running, 5 sleeping"), std::string::npos) << header;
    EXPECT_NE(header.find("Uptime: 1d 02:03:04"), std::string::npos) << header;
    EXPECT_NE(header.find("Load average: 0.50 1.25 12.00"), std::string::npos) << header;
    EXPECT_NE(header.find("5.0G/16G"), std::string::npos) << header;
    // The snapshot stores free swap while the meter shows used swap: 2 GiB less 1 GiB free.
    EXPECT_NE(header.find("1.0G/2.0G"), std::string::npos) << header;
    EXPECT_NE(header.find("n/a]"), std::string::npos) << header;
    EXPECT_NE(header.find("off]"), std::string::npos) << header;
    EXPECT_NE(header.find("Disk: read 1.50 KiB/s write n/a"), std::string::npos) << header;
}

// A line's width in terminal columns, UTF-8 decoded (the test's names use one- and two-column
// characters only).
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // Continuation bytes (10xxxxxx) belong to a character already counted at its lead byte.
        if ((c & 0xC0) == 0x80) continue;
        // Lead bytes from 0xE0 start sequences of three or four bytes, taken as two columns wide.
        // A narrow character of three bytes would be counted too wide.
        n += c >= 0xE0 ? 2 : 1;
    }
    return n;
}

// A line as its terminal columns: one character each, a wide one and an empty string after it.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.push_back(line.substr(i, length));
        // The empty cell stands for a wide character's second column, so an index into the result
        // is a terminal column: a wide character followed by "A" puts "A" at index 2.
        if (length >= 3) out.emplace_back();
        i += length;
    }
    return out;
}

TEST(TopView, HostileNamesKeepEveryLineInsideTheScreenAndAligned) {
    // The locale is set for the whole process and stays set after this test; a system without
    // C.UTF-8 fails here.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    auto s = snapshot();
    const std::string huge(100 * 1024, 'x');
    s.processes.push_back(process(101, "esc\x1b]0;title\x07\x1b[2J", 3.0, 1 << 20, 1.0,
                                  std::vector<std::string>{"esc\x1b[31m", "\r\n\t"}, "us\x1b[1mer"));
    // 0xff can never occur in UTF-8, and 0xc3 needs a continuation byte but meets the end of the
    // name, or "(" in the argument.
    s.processes.push_back(process(102, "bad\xff\xc3", 3.0, 1 << 20, 1.0, std::vector<std::string>{"bad\xff\xc3\x28"}));
    // Wide characters fill the name (8 columns) and the user (10 columns). The second argument
    // starts with U+202E, the right-to-left override; its literal is split because the "e" of
    // "evil" would otherwise be read as another hex digit.
    s.processes.push_back(process(103, "\xe7\xa3\x81\xe7\x9b\x98\xe7\xa3\x81\xe7\x9b\x98", 3.0, 1 << 20, 1.0,
                                  std::vector<std::string>{"\xe7\xa3\x81\xe7\x9b\x98", "\xe2\x80\xae" "evil"},
                                  "\xe7\x94\xa8\xe6\x88\xb7\xe7\x94\xa8\xe6\x88\xb7\xe7\x94\xa8"));
    s.processes.push_back(process(104, "huge", 3.0, 1 << 20, 1.0, std::vector<std::string>{huge, huge}));

    for (bool full : {false, true})
        for (auto [width, height] : {std::pair<std::size_t, std::size_t>{20, 5}, {80, 24}, {400, 120}, {59, 10}}) {
            TopView view;
            view.fullCommands = full;
            const auto screen = kzsysmon::topScreen(s, view, width, height, true);
            ASSERT_LE(screen.lines.size(), height);
            // The line count serves as "no heading found"; the assertion after the loop relies on
            // it.
            std::size_t headingAt = screen.lines.size();
            for (std::size_t i = 0; i < screen.lines.size(); ++i) {
                const std::string& text = screen.lines[i].text;
                EXPECT_LE(columns(text), width) << width << "x" << height << ": " << text;
                // The cast matters where char is signed: bytes from 0x80 up would be negative and
                // pass for control characters.
                for (char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << text;
                EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;  // no reordering of what follows
                if (screen.lines[i].emphasis) headingAt = i;
            }
            ASSERT_LT(headingAt, screen.lines.size()) << width << "x" << height;
            EXPECT_GE(screen.tableRows, 1u) << width << "x" << height;
            // Every row's CPU% ends where the heading's does.
            const std::string& heading = screen.lines[headingAt].text;
            // A byte offset, used below as a column, which holds as long as the heading is ASCII
            // up to this point.
            const std::size_t cpuEnd = heading.find("CPU%");
            if (cpuEnd == std::string::npos) continue;  // a screen narrower than the columns
            for (std::size_t i = headingAt + 1; i < screen.lines.size(); ++i) {
                const std::string& text = screen.lines[i].text;
                const auto at = cells(text);
                ASSERT_GE(at.size(), cpuEnd + 5) << text;
                // The cell under the heading's "%". Were it the empty half of a wide character,
                // [0] would give a null character and fail the check below.
                const char last = at[cpuEnd + 3][0];
                EXPECT_TRUE((last >= '0' && last <= '9') || last == '-') << width << ": " << text;
                EXPECT_EQ(at[cpuEnd + 4], " ") << text;
            }
        }

    // The batch form: every row, the command column not cut, still escaped.
    TopView view;
    view.fullCommands = true;
    // Width and height of 0 ask for the form without limits.
    const auto batch = kzsysmon::topScreen(s, view, 0, 0, true);
    std::size_t rows = 0;
    for (const auto& line : batch.lines) {
        // Rows are recognised by their user: root for the five first processes and pids 102 and
        // 104, the escaped name for 101, the wide one for 103, nine in all.
        if (line.text.find(" root ") != std::string::npos || line.text.find("us\\x1b") != std::string::npos ||
            line.text.find("\xe7\x94\xa8") != std::string::npos)
            ++rows;
        for (char c : line.text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line.text.substr(0, 80);
    }
    EXPECT_EQ(rows, s.processes.size());
    // Both arguments must appear whole and joined by one blank, 204801 bytes in a single line.
    EXPECT_NE(std::find_if(batch.lines.begin(), batch.lines.end(),
                           [&](const auto& l) { return l.text.find(huge + " " + huge) != std::string::npos; }),
              batch.lines.end());
}

}  // namespace
