// The `processes` command: every process with its pid, run state and name (KZProcessLister); with
// --long, what each uses (KZProcessResourceUsage); --sort orders either.

#include <KZSystemMonitoring/KZProcessResourceUsage.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Format.h"
#include "common/Text.h"
#include "processes/KZProcessLister.h"

namespace kzsysmon {
namespace {

// Lists processes as a short table, a long table of resource use, or Json. The options land in a
// static ProcessesOptions, and once the command line is parsed the callback runs listProcesses,
// which either hands over to listResources or orders the plain listing and gives it to printShort.
// Both paths share resourceSample, which may sleep between two readings to get a CPU rate, and
// sortRecords, which ranks the result. In the long table, names and arguments pass through cell,
// which escapes control characters and counts terminal columns, before padded or the line itself
// takes them.
std::string_view stateName(int state) {
    switch (state) {
        case 1: return "idle";
        case 2: return "running";
        case 3: return "sleeping";
        case 4: return "stopped";
        case 5: return "zombie";
        default: return "unknown";
    }
}

// Choices that belong to this command alone; the shared ones, such as json and interval, are in
// Options.
struct ProcessesOptions {
    bool longForm = false;
    std::string sort;  // empty: the platform's order
};

void printShort(const Options& options, const std::vector<std::shared_ptr<KZProcess>>& processes) {
    if (options.json) {
        // Written as it goes, the text the whole document's jsonText would give: a document of
        // thousands of small objects costs more to build and free than the listing itself.
        std::string text = "{\"KZProcessLister\":{\"allProcesses\":[";
        bool first = true;
        for (const auto& p : processes) {
            text += first ? "{\"pid\":" : ",{\"pid\":";
            first = false;
            text += std::to_string(p->pid());
            text += ",\"state\":";
            text += std::to_string(p->state());
            text += ",\"name\":";
            // jsonText adds the quotes and escapes what the name holds. The other values are
            // integers and need neither.
            text += p->name() ? jsonText(Json(*p->name())) : std::string("null");
            text += '}';
        }
        text += "]}}\n";
        std::cout << text;
        return;
    }
    // These widths, 8 for the pid and 12 for the state, must match the ones in the row loop below.
    std::cout << std::right << std::setw(8) << "PID" << "  " << std::left << std::setw(12) << "STATE" << "NAME\n";
    for (const auto& p : processes) {
        // setw applies only to the next item written, so number and state name are joined into one
        // string first; "3 sleeping", say, is then padded to 12 as a whole.
        std::cout << std::right << std::setw(8) << p->pid() << "  " << std::left << std::setw(12)
                  << (std::to_string(p->state()) + " " + std::string(stateName(p->state())))
                  << (p->name() ? printable(*p->name()) : std::string(kAbsent)) << '\n';
    }
}

// ---- text cells: anyone may name a process, so each cell is made safe for the terminal and
// measured in the columns it takes, so the table stays aligned whatever the names hold ----

// Columns a code point takes: 0 for combining marks, 2 for the wide East Asian and emoji blocks.
int columns(char32_t c) {
    // Tested before the wide blocks; what neither list names counts as one column. U+0301 gives 0,
    // U+4E2D gives 2 and "a" gives 1.
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF) return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
        (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

// A piece of text ready for the terminal. width counts columns, not bytes, and the two differ for
// non-ASCII text.
struct Cell {
    std::string text;
    int width = 0;
};

// Control characters (C0, DEL and C1), backslashes and bytes that are not UTF-8 as escapes; at
// most `limit` columns (a cut one ends in '+'), -1 for no limit.
Cell cell(std::string_view bytes, int limit = -1) {
    // One entry per character or escape. Cutting later between entries can't split an escape or a
    // multi-byte character.
    std::vector<Cell> pieces;
    int total = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Sequence length from the lead byte's high bits: 110 means 2 bytes, 1110 means 3, 11110
        // means 4. A continuation byte in lead position matches none of them and gives 0.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char escape[8];
        // The length tests come first, so a sequence cut off by the end of the input never reaches
        // the UTF-8 check. Only the one bad byte is consumed and decoding restarts at the next:
        // 0xE2 followed by "A" becomes "\xe2" and then "A".
        if (length == 0 || i + length > bytes.size() || !kz::text::isValidUTF8(bytes.substr(i, length))) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            pieces.push_back({escape, 4});
            ++i;
        } else {
            // The mask strips the length bits from the lead byte, then each further byte adds 6
            // bits. For 0xC3 0xA9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9.
            char32_t code = length == 1 ? c : c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            // Doubling the backslash keeps a name that really contains the characters "\n"
            // distinct from one holding a newline.
            if (code == '\\') pieces.push_back({"\\\\", 2});
            else if (code == '\n') pieces.push_back({"\\n", 2});
            else if (code == '\t') pieces.push_back({"\\t", 2});
            else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
                // The escape shows the code point, not its bytes: U+009B, stored as 0xC2 0x9B,
                // prints as "\x9b", the same as a stray 0x9B byte.
                std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
                pieces.push_back({escape, 4});
            } else {
                pieces.push_back({std::string(bytes.substr(i, length)), columns(code)});
            }
            i += length;
        }
        total += pieces.back().width;
    }
    Cell out;
    // Decided on the full width before anything is copied, so text of exactly limit columns stays
    // whole and gets no "+".
    const bool cut = limit >= 0 && total > limit;
    for (const Cell& piece : pieces) {
        // One column is kept for the "+". With limit 8, "verylonguser" becomes "verylon+". A
        // two-column character that would need the last column is dropped, so the result can be
        // one column short, which padded fills.
        if (cut && out.width + piece.width > limit - 1) break;
        out.text += piece.text;
        out.width += piece.width;
    }
    if (cut && limit > 0) {
        out.text += '+';
        ++out.width;
    }
    return out;
}

// Pads by columns on the right. A cell already wider than width is returned unchanged, not cut.
std::string padded(const Cell& c, int width) { return c.text + std::string(static_cast<std::size_t>(std::max(0, width - c.width)), ' '); }

// Counts bytes as columns, so it suits ASCII text such as the formatted numbers it is given. Text
// that is too long pushes the rest of its line to the right.
std::string right(const std::string& text, int width) {
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), ' ') + text;
}

// 1536 -> "1.5K": the resident and virtual sizes in top's units, powers of 1024.
std::string compactBytes(std::uint64_t bytes) {
    static const char units[] = "BKMGTPE";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // unit stops at 6, the index of the last letter in units. The largest 64-bit value gets that
    // far and prints as "16E".
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        ++unit;
    }
    char text[16];
    // Plain bytes are printed from the integer. Scaled values get one decimal below 10 and none
    // above, so 1536 gives "1.5K" and 10240 gives "10K", which keeps them within the table's six
    // columns.
    if (unit == 0) std::snprintf(text, sizeof text, "%lluB", static_cast<unsigned long long>(bytes));
    else std::snprintf(text, sizeof text, value < 10 ? "%.1f%c" : "%.0f%c", value, units[unit]);
    return text;
}

std::string optionalBytes(const std::optional<std::uint64_t>& bytes) { return bytes ? compactBytes(*bytes) : "-"; }

// CPU time as minutes:seconds.hundredths, as top's TIME+.
std::string cpuTime(double seconds) {
    // Rounded to hundredths before splitting, so 59.999 gives 6000 and "1:00.00", not sixty
    // seconds. 75.5 gives 7550: 1 minute, 75 % 60 = 15 seconds and 50 hundredths, "1:15.50".
    // Minutes keep growing past 59.
    const auto hundredths = static_cast<std::uint64_t>(std::llround(seconds * 100));
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%02llu", static_cast<unsigned long long>(hundredths / 6000),
                  static_cast<unsigned long long>(hundredths / 100 % 60), static_cast<unsigned long long>(hundredths % 100));
    return text;
}

std::string percent(const std::optional<double>& value) {
    if (!value) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

using Records = std::vector<std::shared_ptr<KZProcessResourceUsageData>>;

// The order --sort names: the busiest first for cpu, mem and time, ascending for pid and name;
// absent figures last, ties by pid.
void sortRecords(Records& list, const std::string& key) {
    // Settles ties in the other orders, and is itself the order for "pid" and for an empty key.
    auto byPid = [](const auto& a, const auto& b) { return a->pid() < b->pid(); };
    // Takes the function that reads one figure from a record, so the three busiest-first orders
    // share a single comparison.
    auto descending = [&](auto figure) {
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            const auto x = figure(*a), y = figure(*b);
            if (x != y) return x > y;
            return byPid(a, b);
        });
    };
    // -1 stands for an absent percentage and sorts it after a real 0.0.
    if (key == "cpu") descending([](const KZProcessResourceUsageData& p) { return p.cpuPercent().value_or(-1.0); });
    else if (key == "mem") descending([](const KZProcessResourceUsageData& p) { return p.residentBytes(); });
    else if (key == "time")
        descending([](const KZProcessResourceUsageData& p) { return p.userCPUSeconds() + p.systemCPUSeconds(); });
    else if (key == "name")
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            // The names differ here, so at most one is absent. If it is b's, a goes first; if it
            // is a's, a goes after. Unnamed processes therefore end up last.
            if (a->name() != b->name()) return b->name() ? (!a->name() ? false : *a->name() < *b->name()) : true;
            return byPid(a, b);
        });
    else std::stable_sort(list.begin(), list.end(), byPid);
}

Json recordJson(const KZProcessResourceUsageData& p) {
    auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    Json arguments = nullptr;
    // Keeps two cases apart: null when the arguments are not known, an empty array when they are
    // known and there are none.
    if (p.commandLine()) {
        arguments = Json::array();
        for (const auto& argument : *p.commandLine()) arguments.push_back(argument);
    }
    Json record = Json::object();
    record["pid"] = p.pid();
    record["parentPid"] = p.parentPid();
    record["name"] = optionalText(p.name());
    record["executablePath"] = optionalText(p.executablePath());
    record["commandLine"] = arguments;
    record["userID"] = optional(p.userID());
    record["userName"] = optionalText(p.userName());
    record["state"] = p.state();
    // A zero code becomes "?" so that the string holds a printable character instead of a NUL.
    record["stateCode"] = std::string(1, p.stateCode() != 0 ? p.stateCode() : '?');
    record["startTime"] = optional(p.startTime());
    record["nice"] = p.nice();
    record["threadCount"] = p.threadCount();
    record["openDescriptorCount"] = optional(p.openDescriptorCount());
    record["residentBytes"] = p.residentBytes();
    record["virtualBytes"] = p.virtualBytes();
    record["sharedBytes"] = optional(p.sharedBytes());
    record["memoryPercent"] = optional(p.memoryPercent());
    record["userCPUSeconds"] = p.userCPUSeconds();
    record["systemCPUSeconds"] = p.systemCPUSeconds();
    record["cpuPercent"] = optional(p.cpuPercent());
    record["readBytes"] = optional(p.readBytes());
    record["writtenBytes"] = optional(p.writtenBytes());
    return record;
}

// Two samples --interval apart, so that CPU % is measured over that time (0: one sample, no rate).
Records resourceSample(const Options& options) {
    // One sampler has to make both calls, since the second measures CPU use against the first.
    KZProcessResourceUsage sampler;
    // The first reading serves only as the baseline. NaN and infinity skip it and the sleep, and a
    // finite interval is capped at 3600 seconds, during which this thread is blocked.
    if (options.interval > 0 && std::isfinite(options.interval)) {
        (void)sampler.collectProcessResourceUsageData();
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(options.interval, 3600.0)));
    }
    return sampler.collectProcessResourceUsageData();
}

void listResources(const Options& options, const ProcessesOptions& what) {
    Records list = resourceSample(options);
    // Without --sort the key is empty and sortRecords falls back to pid order, whereas the short
    // list then keeps the lister's order.
    sortRecords(list, what.sort);
    if (options.json) {
        // One record at a time into the text, each a small document: a document of thousands of
        // records costs more to build than the sample.
        std::string text = "{\"KZProcessResourceUsage\":{\"collectProcessResourceUsageData\":[";
        bool first = true;
        for (const auto& p : list) {
            if (!first) text += ',';
            first = false;
            text += jsonText(recordJson(*p));
        }
        text += "]}}\n";
        std::cout << text;
        return;
    }
    std::string out;
    // The column widths are fixed here and repeated in the right and padded calls below; changing
    // one means changing the other.
    out += "    PID    PPID USER     S  NI  THR   VIRT    RES    SHR  CPU%  MEM%     TIME+   FDS   READ  WRITE NAME             COMMAND\n";
    for (const auto& p : list) {
        std::string line;
        line += right(std::to_string(p->pid()), 7) + ' ';
        line += right(std::to_string(p->parentPid()), 7) + ' ';
        // Falls back from the user's name to the numeric id, then to "-" when neither is known.
        const std::string user = p->userName() ? *p->userName() : p->userID() ? std::to_string(*p->userID()) : "-";
        line += padded(cell(user, 8), 8) + ' ';
        // Anything outside visible ASCII, a space included, shows as "?" so that the column stays
        // one character wide.
        line += std::string(1, p->stateCode() > 0x20 && p->stateCode() < 0x7F ? p->stateCode() : '?') + ' ';
        line += right(std::to_string(p->nice()), 3) + ' ';
        line += right(std::to_string(p->threadCount()), 4) + ' ';
        line += right(compactBytes(p->virtualBytes()), 6) + ' ';
        line += right(compactBytes(p->residentBytes()), 6) + ' ';
        line += right(optionalBytes(p->sharedBytes()), 6) + ' ';
        line += right(percent(p->cpuPercent()), 5) + ' ';
        line += right(percent(p->memoryPercent()), 5) + ' ';
        line += right(cpuTime(p->userCPUSeconds() + p->systemCPUSeconds()), 9) + ' ';
        line += right(p->openDescriptorCount() ? std::to_string(*p->openDescriptorCount()) : "-", 5) + ' ';
        line += right(optionalBytes(p->readBytes()), 6) + ' ';
        line += right(optionalBytes(p->writtenBytes()), 6) + ' ';
        line += padded(cell(p->name() ? *p->name() : std::string(kAbsent), 16), 16) + ' ';
        // The arguments, else the name in brackets as ps shows a process without any.
        std::string command;
        // Each argument is escaped on its own and joined with single spaces, without quoting, so
        // an argument containing a space looks like two. There is no width limit, as this is the
        // last column.
        if (p->commandLine() && !p->commandLine()->empty()) {
            for (const auto& argument : *p->commandLine()) {
                if (!command.empty()) command += ' ';
                command += cell(argument).text;
            }
        } else {
            command = "[" + cell(p->name() ? *p->name() : std::string(kAbsent)).text + "]";
        }
        line += command;
        out += line;
        out += '\n';
    }
    std::cout << out;
}

// The sort keys whose figures come from a resource sample, which the short listing has to take in
// addition.
bool byResource(const std::string& key) { return key == "cpu" || key == "mem" || key == "time"; }

void listProcesses(const Options& options, const ProcessesOptions& what) {
    if (what.longForm) return listResources(options, what);
    // The set of processes shown is fixed here, before resourceSample waits. One that starts
    // during the interval is not listed, and one that ends in it stays listed without a rank.
    auto processes = KZProcessLister::allProcesses();
    if (byResource(what.sort)) {
        // Ordered by a resource figure, shown in the short form: the sample's order, and what
        // the listing has beyond the sample (started in between) at the end.
        Records ordered = resourceSample(options);
        sortRecords(ordered, what.sort);
        std::unordered_map<std::int32_t, std::size_t> rank;
        // Maps a pid to its place in the sorted sample; emplace keeps the first place if a pid
        // occurs twice.
        for (std::size_t i = 0; i < ordered.size(); ++i) rank.emplace(ordered[i]->pid(), i);
        auto at = [&](const std::shared_ptr<KZProcess>& p) {
            auto found = rank.find(p->pid());
            // A pid without a rank gets ordered.size(), one past the last real place. Those
            // processes share that value, so the stable sort leaves them at the end in the
            // listing's order.
            return found == rank.end() ? ordered.size() : found->second;
        };
        std::stable_sort(processes.begin(), processes.end(), [&](const auto& a, const auto& b) { return at(a) < at(b); });
    } else if (what.sort == "name") {
        std::stable_sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) {
            // The same rule as sortRecords applies for names: unnamed processes last, equal names
            // by pid.
            if (a->name() != b->name()) return b->name() ? (!a->name() ? false : *a->name() < *b->name()) : true;
            return a->pid() < b->pid();
        });
    } else if (what.sort == "pid") {
        std::stable_sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a->pid() < b->pid(); });
    }
    printShort(options, processes);
}

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    // Static because the parser writes into it and the callback reads it after addCommand has
    // returned.
    static ProcessesOptions what;
    CLI::App* processes = app.add_subcommand("processes", "List every process: pid, run state and name");
    processes->add_flag("--json", options.json, "Print the list as JSON");
    processes->add_flag("--long", what.longForm,
                        "What each process uses: user, nice, threads, memory, CPU % over --interval, CPU time, "
                        "descriptors, storage I/O and its arguments");
    // IsMember rejects other words while parsing, so the sorting code only ever meets these five
    // keys or an empty string.
    processes->add_option("--sort", what.sort, "Order by cpu, mem or time (the most first), pid or name")
        ->check(CLI::IsMember({"cpu", "mem", "time", "pid", "name"}));
    processes->callback([&options, &exitCode] {
        listProcesses(options, what);
        exitCode = 0;
    });
}

// Registers the command during static initialization, which is how addCommand comes to be called
// without being named elsewhere here.
const bool registered = registerCommand({61, addCommand}, {"processes"});

}  // namespace
}  // namespace kzsysmon
