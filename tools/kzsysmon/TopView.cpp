#include "TopView.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Format.h"
#include "TerminalText.h"

namespace kzsysmon {
namespace {

// The width the header is laid out for when the rows are not cut (batch mode).
constexpr std::size_t kBatchWidth = 80;
// A meter's narrowest: a label, the brackets, a few bars and its figure.
constexpr std::size_t kMeterWidth = 20;

std::string format(const char* pattern, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// A meter: "label[||||||     figure]", exactly `width` columns; share 0 to 1 (absent: no bars).
std::string meter(const std::string& label, std::optional<double> share, const std::string& figure, std::size_t width) {
    const std::size_t inside = width > label.size() + 2 ? width - label.size() - 2 : 0;
    std::string bars(inside, ' ');
    if (share && std::isfinite(*share)) {
        const double clamped = std::clamp(*share, 0.0, 1.0);
        const auto n = static_cast<std::size_t>(std::lround(clamped * static_cast<double>(inside)));
        std::fill_n(bars.begin(), std::min(n, inside), '|');
    }
    if (figure.size() <= inside) bars.replace(inside - figure.size(), figure.size(), figure);
    return label + "[" + bars + "]";
}

std::string rate(const std::optional<double>& bytesPerSecond) {
    if (!bytesPerSecond || !std::isfinite(*bytesPerSecond)) return "n/a";
    return humanBytes(static_cast<std::uint64_t>(std::llround(std::max(0.0, *bytesPerSecond)))) + "/s";
}

std::string cut(const std::string& ascii, std::size_t width) { return width == 0 ? ascii : ascii.substr(0, width); }

// The header's lines, each with its priority: on a short screen the least needed go first.
struct HeaderLine {
    SafeText text;
    int priority;  // smaller is kept longer
};

std::vector<std::string> processorLines(const TopHeader& h, std::size_t width) {
    std::vector<std::string> lines;
    const std::size_t n = h.processors.size();
    if (n == 0) return lines;
    std::size_t idWidth = 1;
    for (const auto& p : h.processors) idWidth = std::max(idWidth, std::to_string(p.id).size());
    const std::size_t columns = std::max<std::size_t>(1, std::min(n, width / kMeterWidth));
    const std::size_t cell = width / columns;
    std::string line;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = h.processors[i];
        std::string label = std::to_string(p.id);
        label.insert(0, idWidth + 1 - label.size(), ' ');
        const std::string figure = !p.online ? "off" : p.load ? format("%.1f%%", *p.load) : "n/a";
        line += meter(label, p.load ? std::optional<double>(*p.load / 100.0) : std::nullopt, figure, cell);
        if ((i + 1) % columns == 0 || i + 1 == n) {
            lines.push_back(line);
            line.clear();
        }
    }
    return lines;
}

std::string averageLine(const TopHeader& h, std::size_t width) {
    double sum = 0;
    std::size_t measured = 0;
    for (const auto& p : h.processors)
        if (p.online && p.load) sum += *p.load, ++measured;
    const std::optional<double> mean = measured ? std::optional<double>(sum / static_cast<double>(measured)) : std::nullopt;
    const std::string figure = (mean ? format("%.1f%%", *mean) : std::string("n/a")) + " of " +
                               std::to_string(h.processors.size());
    return meter("CPU", mean ? std::optional<double>(*mean / 100.0) : std::nullopt, figure, width);
}

std::string memoryMeter(const char* label, std::optional<std::uint64_t> used, std::optional<std::uint64_t> total,
                        std::size_t width) {
    if (!used || !total) return meter(label, std::nullopt, "n/a", width);
    const std::optional<double> share =
        *total ? std::optional<double>(static_cast<double>(*used) / static_cast<double>(*total)) : std::nullopt;
    return meter(label, share, compactBytes(*used) + "/" + compactBytes(*total), width);
}

std::string tasksLine(const TopHeader& h) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "Tasks: %" PRIu64 ", %" PRIu64 " thr; %" PRIu64 " running, %" PRIu64 " sleeping, %" PRIu64
                  " stopped, %" PRIu64 " zombie",
                  h.tasks, h.threads, h.running, h.sleeping, h.stopped, h.zombie);
    std::string line = buffer;
    if (h.loadAverage) {
        const auto& l = *h.loadAverage;
        std::snprintf(buffer, sizeof buffer, "   Load average: %.2f %.2f %.2f", l[0], l[1], l[2]);
        line += buffer;
    }
    if (h.uptimeSeconds) line += "   Uptime: " + humanDuration(*h.uptimeSeconds);
    return line;
}

const char* sortName(TopSort sort) {
    switch (sort) {
        case TopSort::memory: return "RES";
        case TopSort::time: return "TIME+";
        case TopSort::pid: return "PID";
        default: return "CPU%";
    }
}

// The ASCII case-blind search of the filter in a process's name and command line.
bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

bool matches(const KZProcessResourceUsageData& p, std::string_view filter) {
    if (filter.empty()) return true;
    if (p.name() && contains(*p.name(), filter)) return true;
    if (p.commandLine())
        for (const auto& argument : *p.commandLine())
            if (contains(argument, filter)) return true;
    return false;
}

// The command column's raw text: the name, or the arguments joined by blanks; a process with no
// arguments (a kernel thread) is its name in brackets, as ps shows it. `limit` bytes at most
// (0: all): escaping only widens text, so that many bytes fill that many columns.
std::string commandText(const KZProcessResourceUsageData& p, bool full, std::size_t limit) {
    const std::string name = p.name() ? *p.name() : "?";
    if (!full) return name;
    if (!p.commandLine() || p.commandLine()->empty()) return "[" + name + "]";
    std::string text;
    for (const auto& argument : *p.commandLine()) {
        if (!text.empty()) text += ' ';
        if (limit != 0 && text.size() + argument.size() > limit) {
            text.append(argument, 0, limit - std::min(limit, text.size()));
            break;
        }
        text += argument;
    }
    return text;
}

std::string userText(const KZProcessResourceUsageData& p, bool utf8) {
    SafeText user = p.userName() ? safeText(*p.userName(), utf8)
                    : p.userID() ? safeText(std::to_string(*p.userID()), utf8)
                                 : safeText("?", utf8);
    // Cut to the column with a '+' at its end, as top marks a longer name (leftColumns fills
    // the place of a wide character it cuts, so the cut is seven columns).
    if (user.width > 8) return leftColumns(user, 7) + "+";
    return padded(user, 8);
}

constexpr std::string_view kHeading = "    PID USER      NI  VIRT   RES S  CPU%  MEM%     TIME+ COMMAND";

std::string row(const KZProcessResourceUsageData& p, const TopView& view, std::size_t width, bool utf8) {
    char cells[128];
    const char state = p.stateCode() >= 0x21 && p.stateCode() < 0x7F ? p.stateCode() : '?';
    const std::string cpu = !p.cpuPercent()      ? "-"
                            : *p.cpuPercent() < 999.95 ? format("%.1f", *p.cpuPercent())
                                                 : format("%.0f", *p.cpuPercent());
    const std::string mem = p.memoryPercent() ? format("%.1f", *p.memoryPercent()) : "-";
    std::snprintf(cells, sizeof cells, "%7d %s %3d %5s %5s %c %5s %5s %9s ", static_cast<int>(p.pid()),
                  userText(p, utf8).c_str(), p.nice(), compactBytes(p.virtualBytes()).c_str(),
                  compactBytes(p.residentBytes()).c_str(), state, cpu.c_str(), mem.c_str(),
                  cpuTime(p.userCPUSeconds() + p.systemCPUSeconds()).c_str());
    std::string line = cells;
    const std::size_t fixed = kHeading.size() - std::string_view("COMMAND").size();
    const std::size_t room = width == 0 ? 0 : (width > fixed ? width - fixed : 0);
    if (width != 0 && room == 0) {
        SafeText whole{line, fixed};
        return leftColumns(whole, width);
    }
    const SafeText command = safeText(commandText(p, view.fullCommands, room == 0 ? 0 : room * 4), utf8);
    return line + (room == 0 ? command.text : leftColumns(command, room));
}

}  // namespace

std::string compactBytes(std::uint64_t bytes) {
    if (bytes == 0) return "0";
    static const char* units = "KMGTPE";
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 999.5 && unit < 5) value /= 1024.0, ++unit;
    return format(value < 9.95 ? "%.1f" : "%.0f", value) + units[unit];
}

std::string cpuTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const auto hundredths = static_cast<std::uint64_t>(std::llround(seconds * 100.0));
    const std::uint64_t minutes = hundredths / 6000, rest = hundredths % 6000;
    char buffer[48];
    if (minutes >= 10000) std::snprintf(buffer, sizeof buffer, "%" PRIu64 ":%02u", minutes, static_cast<unsigned>(rest / 100));
    else std::snprintf(buffer, sizeof buffer, "%" PRIu64 ":%02u.%02u", minutes, static_cast<unsigned>(rest / 100),
                       static_cast<unsigned>(rest % 100));
    return buffer;
}

void countTasks(TopHeader& header, const TopProcesses& processes) {
    header.tasks = processes.size();
    header.running = header.sleeping = header.stopped = header.zombie = header.threads = 0;
    for (const auto& p : processes) {
        header.threads += p->threadCount();
        switch (p->state()) {
            case 2: ++header.running; break;
            case 1:
            case 3: ++header.sleeping; break;
            case 4: ++header.stopped; break;
            case 5: ++header.zombie; break;
            default: break;
        }
    }
}

std::vector<const KZProcessResourceUsageData*> topRows(const TopProcesses& processes, const TopView& view) {
    std::vector<const KZProcessResourceUsageData*> rows;
    rows.reserve(processes.size());
    for (const auto& p : processes)
        if (p && matches(*p, view.filter)) rows.push_back(p.get());
    const auto byPid = [](const KZProcessResourceUsageData* a, const KZProcessResourceUsageData* b) {
        return a->pid() < b->pid();
    };
    // "Before" in the chosen order, largest first; ties by pid so rows do not jump about.
    const auto before = [&](const KZProcessResourceUsageData* a, const KZProcessResourceUsageData* b) {
        switch (view.sort) {
            case TopSort::cpu: {
                const double x = a->cpuPercent().value_or(-1), y = b->cpuPercent().value_or(-1);
                if (x != y) return x > y;
                break;
            }
            case TopSort::memory:
                if (a->residentBytes() != b->residentBytes()) return a->residentBytes() > b->residentBytes();
                break;
            case TopSort::time: {
                const double x = a->userCPUSeconds() + a->systemCPUSeconds(), y = b->userCPUSeconds() + b->systemCPUSeconds();
                if (x != y) return x > y;
                break;
            }
            case TopSort::pid: break;
        }
        return byPid(a, b);
    };
    if (view.reverse) std::sort(rows.begin(), rows.end(), [&](auto a, auto b) { return before(b, a); });
    else std::sort(rows.begin(), rows.end(), before);
    return rows;
}

TopScreen topScreen(const TopSnapshot& snapshot, const TopView& view, std::size_t width, std::size_t height, bool utf8) {
    const TopHeader& h = snapshot.header;
    const std::size_t layout = width == 0 ? kBatchWidth : width;
    TopScreen screen;
    const auto rows = topRows(snapshot.processes, view);
    screen.matching = rows.size();

    // The header, trimmed to what a short screen leaves beside at least a third for the table.
    std::vector<HeaderLine> header;
    std::vector<std::string> processors = processorLines(h, layout);
    std::size_t budget = height == 0 ? SIZE_MAX : (height >= 3 ? (height - 1) * 2 / 3 : 0);
    std::optional<std::uint64_t> swapUsed;
    if (h.swapTotal && h.swapFree) swapUsed = *h.swapTotal - std::min(*h.swapTotal, *h.swapFree);
    std::vector<std::string> memory;
    if (layout >= 2 * kMeterWidth + 2) {
        const std::size_t half = layout / 2;
        memory.push_back(memoryMeter("Mem", h.memoryUsed, h.memoryTotal, half) +
                         memoryMeter(" Swp", swapUsed, h.swapTotal, layout - half));
    } else {
        memory.push_back(memoryMeter("Mem", h.memoryUsed, h.memoryTotal, layout));
        memory.push_back(memoryMeter("Swp", swapUsed, h.swapTotal, layout));
    }
    const auto ascii = [](std::string text) { return SafeText{text, text.size()}; };
    const std::string io = "Disk: read " + rate(h.diskRead) + " write " + rate(h.diskWritten) + "   Net: in " +
                           rate(h.networkIn) + " out " + rate(h.networkOut);
    // The status line: the order, and the filter (text typed by the person, shown escaped).
    SafeText status;
    const SafeText filter = safeText(view.filter, utf8);
    if (view.editingFilter) {
        status = ascii("Filter: " + filter.text + "_   (Enter keeps it, Esc clears it)");
        status.width = status.text.size() - filter.text.size() + filter.width;
    } else {
        std::string text = std::string("Sorted by ") + sortName(view.sort) + (view.reverse ? " (reversed)" : "");
        std::size_t extra = 0;
        if (!view.filter.empty()) {
            text += "   Filter: " + filter.text;
            extra = filter.text.size() - filter.width;
            text += " (" + std::to_string(rows.size()) + " of " + std::to_string(snapshot.processes.size()) + ")";
        }
        if (height != 0) text += "   h: help  q: quit";
        status = ascii(text);
        status.width -= extra;
    }
    const int statusPriority = view.editingFilter || !view.filter.empty() ? 0 : 5;
    // Every processor when they fit with the rest, else one meter of their mean.
    const std::size_t others = memory.size() + 3;
    if (processors.size() + others > budget && !processors.empty()) processors = {averageLine(h, layout)};
    for (const auto& line : processors) header.push_back({ascii(line), 1});
    for (const auto& line : memory) header.push_back({ascii(line), 2});
    header.push_back({ascii(tasksLine(h)), 3});
    header.push_back({ascii(io), 4});
    header.push_back({status, statusPriority});
    // Drop the least needed until the rest fits.
    for (int priority = 5; header.size() > budget && priority >= 0; --priority)
        for (auto it = header.end(); it != header.begin() && header.size() > budget;) {
            --it;
            if (it->priority == priority) it = header.erase(it);
        }
    for (const auto& line : header) screen.lines.push_back({width == 0 ? line.text.text : leftColumns(line.text, width), false});

    // The table.
    if (height != 0 && screen.lines.size() >= height) return screen;
    std::string heading(kHeading);
    // Cut to the screen; on the full screen padded to its width, for the reverse video to span it.
    if (width != 0 && width <= heading.size()) heading.resize(width);
    else if (width != 0 && height != 0) heading.append(width - heading.size(), ' ');
    screen.lines.push_back({heading, true});
    screen.tableRows = height == 0 ? rows.size() : height - screen.lines.size();
    const std::size_t first = height == 0 ? 0 : std::min(view.scroll, rows.size());
    for (std::size_t i = first; i < rows.size() && i - first < screen.tableRows; ++i)
        screen.lines.push_back({row(*rows[i], view, width, utf8), false});
    return screen;
}

std::vector<TopLine> topHelp(std::size_t width, std::size_t height) {
    static const char* const text[] = {
        "kzsysmon top: keys",
        "",
        "  P  sort by CPU%            M  sort by resident memory",
        "  T  sort by CPU time        N  sort by pid",
        "  R  reverse the order       c  command lines / names",
        "  / or f  filter by text in names and command lines",
        "          (Enter keeps it, Esc clears it, Backspace deletes)",
        "  Up Down PgUp PgDn Home End  scroll the table",
        "  space  refresh now         h or ?  this help",
        "  q  quit",
        "",
        "Any key returns to the table.",
    };
    std::vector<TopLine> lines;
    for (const char* line : text) {
        if (height != 0 && lines.size() >= height) break;
        lines.push_back({cut(line, width), false});
    }
    return lines;
}

}  // namespace kzsysmon
