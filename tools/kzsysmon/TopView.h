#pragma once

// `kzsysmon top`'s screen as lines of text, apart from the terminal: the full-screen view and
// --batch draw the same lines, and the tests check them over hand-made snapshots.

#include <KZSystemMonitoring/KZProcessResourceUsage.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kzsysmon {

struct TopProcessor {
    std::uint32_t id = 0;
    bool online = true;
    std::optional<double> load;  // percent; absent when nothing was measured in the interval
};

// The figures above the table; each absent when the machine did not give it.
struct TopHeader {
    std::time_t time = 0;
    std::vector<TopProcessor> processors;
    std::optional<std::uint64_t> memoryTotal, memoryUsed, memoryAvailable;
    std::optional<std::uint64_t> swapTotal, swapFree;
    std::optional<std::int64_t> uptimeSeconds;
    std::optional<std::array<double, 3>> loadAverage;
    // Bytes per second, summed over the whole disks and over the interfaces but loopback.
    std::optional<double> diskRead, diskWritten, networkIn, networkOut;
    // From the process rows' states.
    std::uint64_t tasks = 0, running = 0, sleeping = 0, stopped = 0, zombie = 0, threads = 0;
};

using TopProcesses = std::vector<std::shared_ptr<KZProcessResourceUsageData>>;

struct TopSnapshot {
    TopHeader header;
    TopProcesses processes;
};

enum class TopSort { cpu, memory, time, pid };

// What the person chose: order, filter, command lines, help, and how far the table is scrolled.
struct TopView {
    TopSort sort = TopSort::cpu;
    bool reverse = false;
    bool fullCommands = false;
    std::string filter;  // raw bytes as typed; matched without regard to ASCII case
    bool editingFilter = false;
    bool help = false;
    std::size_t scroll = 0;
};

struct TopLine {
    std::string text;       // at most the screen's width in columns, safe for the terminal
    bool emphasis = false;  // the table's heading: drawn in reverse video
};

struct TopScreen {
    std::vector<TopLine> lines;
    std::size_t tableRows = 0;  // process rows the screen has room for
    std::size_t matching = 0;   // processes the filter lets through
};

// The task counts of the header, from the process rows.
void countTasks(TopHeader& header, const TopProcesses& processes);

// The processes the view lets through, in its order (CPU %, memory and time largest first, pid
// smallest first; unmeasured CPU % last; ties by pid).
std::vector<const KZProcessResourceUsageData*> topRows(const TopProcesses& processes, const TopView& view);

// The screen for `width` columns and `height` lines. width 0: rows are not cut (the header is
// laid out for 80 columns); height 0: every row (batch mode). The view's scroll is used as it is;
// the caller keeps it below `matching`.
TopScreen topScreen(const TopSnapshot& snapshot, const TopView& view, std::size_t width, std::size_t height, bool utf8);

// The help screen the `h` key shows.
std::vector<TopLine> topHelp(std::size_t width, std::size_t height);

// 1536 -> "1.5K", 524288000 -> "500M", 0 -> "0": at most five characters.
std::string compactBytes(std::uint64_t bytes);
// CPU seconds as top's TIME+: 3723.45 -> "62:03.45"; minutes:seconds without hundredths from
// 10000 minutes on.
std::string cpuTime(double seconds);

}  // namespace kzsysmon
