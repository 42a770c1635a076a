// The `watch` command: CPU load, memory use, per-processor loads and disk and network rates,
// refreshed until interrupted; in text one short block per sample, in JSON one line.

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZHardwareSensors.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZPowerSources.h>

#include <sys/select.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "CPUSection.h"
#include "Format.h"
#include "MemorySection.h"
#include "TerminalText.h"
#include "WatchCommand.h"
#include "WatchJson.h"

namespace kzsysmon {
namespace {

// Splits seconds into the two timespec fields: 0.01 gives no whole second and about 10000000 ns.
// The value must not be negative, since the cast and floor agree only from zero up; the range
// check on --interval below keeps to that.
timespec duration(double seconds) {
    return {static_cast<std::time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
}

// Written by the signal handler and read by the loop. sig_atomic_t makes each access whole, and
// volatile keeps the loop reading it anew.
volatile std::sig_atomic_t stopRequested = 0;

// Sets the flag and nothing more, as little else is allowed in a signal handler. The actual stop
// happens in watch, after the wait returns.
void requestStop(int) { stopRequested = 1; }

// Waits for the interval or a stop signal, whichever comes first. The signals stay blocked
// outside the wait and pselect unblocks them atomically, so one arriving just before the wait
// still ends it at once.
void waitOrStop(double seconds, const sigset_t& waitMask) {
    timespec t = duration(seconds);
    // No descriptors are given, so pselect serves as a sleep with a signal mask. Timeout and
    // interruption look the same here; watch tests stopRequested afterwards to tell them apart.
    if (!stopRequested) (void)pselect(0, nullptr, nullptr, nullptr, &t, &waitMask);
}

}  // namespace

// The rates of one watch line; NaN (nothing to measure from yet) is null.
Json processorsJson(const std::vector<std::shared_ptr<KZHardwareProcessorUsageData>>& cpus) {
    // An explicit array, so that no processors gives [] and not null. This builder and the next
    // two stand outside the unnamed namespace, so other files can link to them.
    Json list = Json::array();
    for (const auto& c : cpus)
        list.push_back(Json{{"processorId", c->processorId()}, {"online", c->online()},
                            {"userLoad", loadJson(c->userLoad())}, {"systemLoad", loadJson(c->systemLoad())},
                            {"totalLoad", loadJson(c->totalLoad())}, {"idleLoad", loadJson(c->idleLoad())}});
    return Json{{"KZHardwareProcessorUsage", Json{{"collectProcessorUsageData", list}}}};
}

// Rates go through loadJson, but the interval is stored as it is. The vector must hold no null
// pointers, since each element is dereferenced untested.
Json disksJson(const std::vector<std::shared_ptr<KZDiskIOUsageData>>& disks) {
    Json list = Json::array();
    for (const auto& d : disks)
        list.push_back(Json{{"name", d->name()}, {"interval", d->interval()},
                            {"readsPerSecond", loadJson(d->readsPerSecond())}, {"writesPerSecond", loadJson(d->writesPerSecond())},
                            {"bytesReadPerSecond", loadJson(d->bytesReadPerSecond())},
                            {"bytesWrittenPerSecond", loadJson(d->bytesWrittenPerSecond())},
                            {"busyPercent", loadJson(d->busyPercent())}});
    return Json{{"KZDiskIOUsage", Json{{"collectDiskIOUsageData", list}}}};
}

// Writes all eight rates of an interface, although watchText prints only the two byte rates and
// looks at the packet rates to decide whether to show the row.
Json interfacesJson(const std::vector<std::shared_ptr<KZNetworkIOUsageData>>& interfaces) {
    Json list = Json::array();
    for (const auto& n : interfaces)
        list.push_back(Json{{"name", n->name()}, {"index", n->index()}, {"interval", n->interval()},
                            {"bytesReceivedPerSecond", loadJson(n->bytesReceivedPerSecond())},
                            {"bytesSentPerSecond", loadJson(n->bytesSentPerSecond())},
                            {"packetsReceivedPerSecond", loadJson(n->packetsReceivedPerSecond())},
                            {"packetsSentPerSecond", loadJson(n->packetsSentPerSecond())},
                            {"errorsReceivedPerSecond", loadJson(n->errorsReceivedPerSecond())},
                            {"errorsSentPerSecond", loadJson(n->errorsSentPerSecond())},
                            {"dropsReceivedPerSecond", loadJson(n->dropsReceivedPerSecond())},
                            {"dropsSentPerSecond", loadJson(n->dropsSentPerSecond())}});
    return Json{{"KZNetworkIOUsage", Json{{"collectNetworkIOUsageData", list}}}};
}

namespace {

std::string byteRate(const Json& value) {
    // Must come before get<double>, which throws on null.
    if (!value.is_number()) return "n/a";
    return humanBytes(static_cast<std::uint64_t>(std::llround(value.get<double>()))) + "/s";
}

// A rate that is a number above zero: something moved in the interval.
bool moved(const Json& value) { return value.is_number() && value.get<double>() > 0; }

// Whole percents, unlike percent with its decimal, so that up to "100%" fits the four columns
// watchText gives each processor.
std::string processorLoad(const Json& value) {
    if (!value.is_number()) return "n/a";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.0f%%", value.get<double>());
    return buffer;
}

}  // namespace

// The hottest temperature and the first battery of the machine; each null when it has none.
Json sensorsJson() {
    const auto sensors = KZHardwareSensors::collectHardwareSensorsData();
    // Both a missing reading and a reading without a temperature end up as an empty optional, and
    // so as null in the JSON.
    const auto hottest = sensors ? sensors->highestTemperature() : std::nullopt;
    Json battery = nullptr;
    // The pointer is tested before the list, and front() is reached only when there is at least
    // one battery. Later batteries are not reported.
    if (const auto power = KZPowerSources::collectPowerSourcesData(); power && !power->batteries().empty()) {
        const auto& b = power->batteries().front();
        // Turns the status into the word that both the JSON and the text show. A value outside the
        // four named ones falls through to "unknown".
        const char* status = b->status() == KZPowerSourceData::Status::Charging      ? "charging"
                             : b->status() == KZPowerSourceData::Status::Discharging ? "discharging"
                             : b->status() == KZPowerSourceData::Status::Full        ? "full"
                             : b->status() == KZPowerSourceData::Status::NotCharging ? "not charging"
                                                                                     : "unknown";
        battery = Json{{"name", b->name()},
                       {"percentage", b->percentage() ? Json(*b->percentage()) : Json(nullptr)},
                       {"status", status}};
    }
    return Json{{"KZHardwareSensors", {{"highestTemperature", hottest ? Json(*hottest) : Json(nullptr)}}},
                {"KZPowerSources", {{"battery", battery}}}};
}

namespace {

// " temp 52.0 °C battery 66% discharging", each part only where the machine has it.
std::string sensorsText(const Json& sensors) {
    std::string text;
    char buffer[64];
    const Json& hottest = sensors["KZHardwareSensors"]["highestTemperature"];
    if (hottest.is_number()) {
        std::snprintf(buffer, sizeof buffer, "  temp %.1f °C", hottest.get<double>());
        text += buffer;
    }
    const Json& battery = sensors["KZPowerSources"]["battery"];
    if (battery.is_object()) {
        // The charge may be null while the battery exists; then the number is left out, giving "
        // battery charging" instead of "  battery 66% charging".
        if (battery["percentage"].is_number()) std::snprintf(buffer, sizeof buffer, "  battery %.0f%%", battery["percentage"].get<double>());
        else std::snprintf(buffer, sizeof buffer, "  battery");
        text += buffer;
        text += " " + battery["status"].get<std::string>();
    }
    return text;
}

// The widest rate and share: "1023.99 KiB/s", "100.0 %".
constexpr std::size_t kRateWidth = 13, kShareWidth = 7;

// The indent of every line of a block after its first, under the time stamp.
constexpr std::string_view kIndent = "          ";

// Rows of cells under a heading row: the first column (a name) left-aligned, the figures
// right-aligned, two blanks apart. Each column is as wide as its widest cell and at least as
// wide as the widest figure it can hold (given with its heading), so that the blocks of a
// stream line up with each other as long as the names fit.
void table(std::ostringstream& out, const std::string& title,
           const std::vector<std::pair<std::string, std::size_t>>& heading,
           const std::vector<std::pair<SafeText, std::vector<std::string>>>& rows) {
    // At least as wide as "memory". With the two blanks before the first figure this makes eight
    // columns, the same as the padded labels of the cpu and memory lines, so a short name keeps
    // the block aligned.
    constexpr std::size_t kLabelWidth = 6;
    std::size_t nameWidth = std::max(title.size(), kLabelWidth);
    for (const auto& row : rows) nameWidth = std::max(nameWidth, row.first.width);
    std::vector<std::size_t> widths;
    // Starting widths: the longer of the heading and the reserved width. "read" with 13 reserved
    // starts at 13, and the loop below widens it only if a cell is longer, say to 14.
    for (const auto& [text, width] : heading) widths.push_back(std::max(text.size(), width));
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.second.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row.second[i].size());
    out << kIndent << padded(title, nameWidth);
    for (std::size_t i = 0; i < heading.size(); ++i) out << "  " << padded(heading[i].first, widths[i], true);
    out << '\n';
    for (const auto& row : rows) {
        out << kIndent << padded(row.first, nameWidth);
        for (std::size_t i = 0; i < row.second.size() && i < widths.size(); ++i)
            out << "  " << padded(row.second[i], widths[i], true);
        out << '\n';
    }
}

}  // namespace

// Turns one sample into a block of lines, reading everything from the JSON and nothing from the
// system. The CPU, memory, processor, disk and network keys must be there, as they are read
// without a test; the time, load average, clock and sensors may be missing.
std::string watchText(const Json& sample, bool all, bool utf8) {
    std::ostringstream out;
    char stamp[32] = "--:--:--";
    if (sample.contains("sampleEpochSeconds") && sample["sampleEpochSeconds"].is_number()) {
        // The time comes from the sample, so the block shows when it was measured and not when it
        // was printed. Without it the dashes stay.
        const auto now = static_cast<std::time_t>(sample["sampleEpochSeconds"].get<double>());
        std::tm tm{};
        if (localtime_r(&now, &tm) != nullptr) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    }
    // Filled up to the width of the indent, so the first line's label starts in the same column as
    // those below.
    out << padded(std::string_view(stamp), kIndent.size());

    const Json& c = sample["KZHardwareCPUUsage"]["collectCPUUsageData"];
    if (c.is_null()) out << "cpu     " << kAbsent << '\n';
    else
        out << "cpu     user " << padded(percent(c["userLoad"]), 7, true) << "  system "
            << padded(percent(c["systemLoad"]), 7, true) << "  busy " << padded(percent(c["totalLoad"]), 7, true)
            << "  idle " << padded(percent(c["idleLoad"]), 7, true) << '\n';

    const Json& ram = sample["KZHardwareRAMUsage"];
    const Json& r = ram["collectRAMUsageData"];
    out << kIndent << "memory  ";
    if (r.is_null()) out << kAbsent << '\n';
    else if (ram["totalRAMPageSize"] == 0) out << "unknown (no page size)\n";
    else
        out << "used " << humanBytes(r["usedMemory"].get<std::uint64_t>()) << "  free "
            << humanBytes(r["freeMemory"].get<std::uint64_t>()) << "  cached "
            << humanBytes(r["chachedFiles"].get<std::uint64_t>()) << '\n';

    // The load average and the processors' mean clock, where the sample has them.
    const Json& load = sample.contains("KZLoadAverage") ? sample["KZLoadAverage"]["collectLoadAverageData"] : Json();
    // Because the other branch is a temporary, the conditional makes a copy, and the reference
    // keeps it alive to the end of the function. Json() is null, so a missing key fails the
    // is_object tests below. The same holds for load above.
    const Json& clock = sample.contains("KZCPUFrequency") ? sample["KZCPUFrequency"]["collectCPUFrequencyData"] : Json();
    if (load.is_object() || clock.is_object()) {
        char buffer[96];
        out << kIndent;
        if (load.is_object() && load["oneMinuteLoad"].is_number()) {
            std::snprintf(buffer, sizeof buffer, "load    %.2f %.2f %.2f", load["oneMinuteLoad"].get<double>(),
                          load["fiveMinuteLoad"].get<double>(), load["fifteenMinuteLoad"].get<double>());
            out << buffer;
        }
        // A mean of zero is treated as no figure. The value is divided by 1e9 for display, so
        // 3200000000 is shown as 3.20 GHz.
        if (clock.is_object() && clock["meanFrequency"].is_number() && clock["meanFrequency"].get<double>() > 0) {
            std::snprintf(buffer, sizeof buffer, "%sclock %.2f GHz", load.is_object() ? "  " : "clock   ",
                          clock["meanFrequency"].get<double>() / 1e9);
            out << buffer;
        }
        out << '\n';
    }

    // The hottest temperature and the first battery, where the machine has them.
    if (sample.contains("KZHardwareSensors") && sample.contains("KZPowerSources"))
        if (const std::string text = sensorsText(sample); !text.empty()) out << kIndent << "sensors" << text << '\n';

    // Processors eight to a line, their numbers as wide as the widest.
    const Json& cpus = sample["KZHardwareProcessorUsage"]["collectProcessorUsageData"];
    if (cpus.is_array() && !cpus.empty()) {
        std::size_t idWidth = 1;
        // The longest processor number sets the width: with numbers 0 to 15 it is 2, so that 7 and
        // 12 line up.
        for (const auto& p : cpus) idWidth = std::max(idWidth, std::to_string(p["processorId"].get<std::uint32_t>()).size());
        std::size_t n = 0;
        for (const auto& p : cpus) {
            // Processor 0 of the loop starts the line with its label, and each eighth one after it
            // (n = 8, 16, ...) first ends the previous line and then writes blanks as wide as the
            // label.
            if (n % 8 == 0) out << (n == 0 ? std::string(kIndent) + "cpus   " : "\n" + std::string(kIndent) + "       ");
            // An offline processor gets "off", so "n/a" is left for one that is online but has no
            // measured load.
            const std::string load = p["online"].get<bool>() ? processorLoad(p["totalLoad"]) : std::string("off");
            out << ' ' << padded(std::to_string(p["processorId"].get<std::uint32_t>()), idWidth, true) << ' '
                << padded(load, 4, true);
            ++n;
        }
        // Ends the last line of processors; the loop writes a line break only in front of a
        // further line.
        out << '\n';
    }

    std::vector<std::pair<SafeText, std::vector<std::string>>> rows;
    std::size_t disks = 0;
    for (const auto& d : sample["KZDiskIOUsage"]["collectDiskIOUsageData"]) {
        // Counted before the filter, so that "none" (no disk reported) can be told from "idle"
        // (disks there, but none moved).
        ++disks;
        // Without --all a disk is skipped when all five rates are zero or null. One above zero is
        // enough to show it, so a disk that was busy without finishing a transfer still appears.
        if (!all && !moved(d["readsPerSecond"]) && !moved(d["writesPerSecond"]) && !moved(d["bytesReadPerSecond"]) &&
            !moved(d["bytesWrittenPerSecond"]) && !moved(d["busyPercent"]))
            continue;
        // The name goes through safeText with the terminal's UTF-8 setting, which also gives the
        // width that table aligns by.
        rows.push_back({safeText(d["name"].get<std::string>(), utf8),
                        {byteRate(d["bytesReadPerSecond"]), byteRate(d["bytesWrittenPerSecond"]), percent(d["busyPercent"])}});
    }
    if (!rows.empty()) table(out, "disk", {{"read", kRateWidth}, {"write", kRateWidth}, {"busy", kShareWidth}}, rows);
    else out << kIndent << "disk    " << (disks == 0 ? "none" : "idle") << '\n';

    // The same vector serves the interfaces, so the disk rows must be removed first.
    rows.clear();
    std::size_t interfaces = 0;
    for (const auto& i : sample["KZNetworkIOUsage"]["collectNetworkIOUsageData"]) {
        ++interfaces;
        // Bytes and packets decide here; error and drop rates are not looked at, so an interface
        // where only those rose stays hidden unless --all is given.
        if (!all && !moved(i["bytesReceivedPerSecond"]) && !moved(i["bytesSentPerSecond"]) &&
            !moved(i["packetsReceivedPerSecond"]) && !moved(i["packetsSentPerSecond"]))
            continue;
        rows.push_back({safeText(i["name"].get<std::string>(), utf8),
                        {byteRate(i["bytesReceivedPerSecond"]), byteRate(i["bytesSentPerSecond"])}});
    }
    if (!rows.empty()) table(out, "net", {{"in", kRateWidth}, {"out", kRateWidth}}, rows);
    else out << kIndent << "net     " << (interfaces == 0 ? "none" : "idle") << '\n';
    // The block already ends in a line break. watch adds another, which leaves an empty line
    // between blocks.
    return out.str();
}

// The time a watch line was sampled, for --json: ISO 8601 in UTC to the millisecond, and the
// same instant as seconds since the epoch.
Json sampleTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Cuts and does not round, so the result stays within 0 to 999: 999999999 ns gives 999 and
    // never 1000, which would need a fourth digit.
    const long millis = now.tv_nsec / 1000000;
    std::tm tm{};
    gmtime_r(&now.tv_sec, &tm);
    char stamp[40];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    // Continues at the closing zero strftime left, with the remaining room as the limit: 19
    // characters are followed by five such as ".042Z".
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ldZ", millis);
    // Text and number share the same cut milliseconds. watchText takes its clock time from the
    // number.
    return Json{{"sampleTime", stamp},
                {"sampleEpochSeconds", static_cast<double>(now.tv_sec) + static_cast<double>(millis) / 1000.0}};
}

namespace {

// count: samples to print before stopping; 0 is until interrupted.
int watch(const Options& options, std::uint64_t count, bool all) {
    // A program starts in the "C" locale, so the environment's character type is taken over before
    // the terminal is tested for UTF-8. Only LC_CTYPE is set; this call leaves the decimal point
    // in numbers as it was.
    setlocale(LC_CTYPE, "");
    const bool utf8 = terminalIsUTF8();
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking comes before the handlers are installed and the samplers start, so a signal during
    // a sample stays pending and is delivered in the next wait. A sample is thus not cut short
    // halfway.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    // waitMask received the mask from before the block. Taking both signals out lets them through
    // during the wait even when the parent process had them blocked.
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action{};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    KZHardwareCPUUsage sampler;
    KZHardwareRAMUsage ram;
    KZHardwareProcessorUsage processors;
    KZDiskIOUsage disks;
    KZNetworkIOUsage interfaces;
    // These results are dropped: they only set the starting points from which the first printed
    // sample measures its rates. The same objects must be used in the loop, since they hold the
    // previous reading.
    sampler.collectCPUUsageData();
    processors.collectProcessorUsageData();
    disks.collectDiskIOUsageData();
    interfaces.collectNetworkIOUsageData();
    // Each turn waits first and prints after, so --count 3 takes about three intervals. With count
    // 0 the first condition stays true and only a signal or a failed output ends the loop.
    for (std::uint64_t printed = 0; count == 0 || printed < count; ++printed) {
        waitOrStop(options.interval, waitMask);
        // A stop drops the interval under way, and watch returns 0.
        if (stopRequested) break;
        Json cpu = cpuJson(sampler.collectCPUUsageData());
        // Next to the CPU reading and ahead of the slower mix of other calls, so the stamp marks
        // the end of the CPU interval.
        Json stamp = sampleTime();
        Json memory = ramJson(ram);
        Json perCpu = processorsJson(processors.collectProcessorUsageData());
        Json disk = disksJson(disks.collectDiskIOUsageData());
        Json network = interfacesJson(interfaces.collectNetworkIOUsageData());
        // Load average, clock and sensors are read fresh through static calls; they keep no object
        // between turns and need no starting point above.
        Json facts = loadAverageJson(KZLoadAverage::collectLoadAverageData());
        facts.update(frequencyJson(KZCPUFrequency::collectCPUFrequencyData()));
        Json sensors = sensorsJson();
        Json line = stamp;
        // Merges the parts into one flat object. update replaces a key that is already there, so a
        // new part needs top-level keys of its own.
        for (Json* part : {&cpu, &memory, &perCpu, &disk, &network, &facts, &sensors}) line.update(*part);
        if (options.json) std::cout << jsonText(line) << '\n';
        else std::cout << watchText(line, all, utf8) << '\n';
        // Delivers each sample when it is taken, also into a pipe, and makes a failed write show
        // in the stream state tested next.
        std::cout.flush();
        if (!std::cout) return 1;  // the reader went away
    }
    return 0;
}

const bool commandRegistered = registerCommand({30, [](CLI::App& app, Options& options, int& exitCode) {
    // Static because the option parser keeps references to these variables and the callback reads
    // them after this lambda has returned. Ordinary locals would be gone by then.
    static std::uint64_t count = 0;
    static bool all = false;
    auto* command = app.add_subcommand("watch", "Refresh CPU load, memory use, per-processor loads and disk and "
                                                "network rates every --interval seconds until interrupted (one "
                                                "JSON object per line with --json)");
    // The app's options that shape a watch, declared here too so that `watch --help` lists them
    // (either place sets the same Options).
    command->add_flag("--json", options.json, "One JSON object per sample line instead of text");
    // The range keeps the interval above zero, so the loop cannot spin without pausing, and at
    // most an hour.
    command->add_option("--interval", options.interval, "Seconds between samples")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();
    command->add_option("--count", count, "Stop after this many samples (0: until interrupted)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    command->add_flag("--all", all, "Text: every disk and interface, not only those that moved in the interval");
    // options and exitCode are captured by reference and belong to the caller, so they must
    // outlive parsing. count and all need no capture, being static, and are read when the callback
    // runs, after their flags have been parsed.
    command->callback([&options, &exitCode] { exitCode = watch(options, count, all); });
}});

}  // namespace
}  // namespace kzsysmon
