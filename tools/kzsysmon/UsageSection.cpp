// Report sections: CPU load over the sampling interval and memory use; the `watch` command
// refreshes both until interrupted, with per-processor loads and disk and network rates.

#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>

#include <sys/select.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "Format.h"

namespace kzsysmon {
namespace {

// NaN (no tick in the interval) has no JSON form: it is shown as null.
Json load(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Turns one CPU reading into a JSON object. A null pointer becomes JSON null, which printCPU and
// watchLine test before they read a field. The four loads pass through load(), so each may be null
// on its own, while the tick counts are stored as they come.
Json cpuRecord(const std::shared_ptr<KZHardwareCPUUsageData>& data) {
    if (!data) return nullptr;
    return Json{{"systemLoad", load(data->systemLoad())},
                {"userLoad", load(data->userLoad())},
                {"totalLoad", load(data->totalLoad())},
                {"idleLoad", load(data->idleLoad())},
                {"idleTime", data->idleTime()},
                {"totalMachineTime", data->totalMachineTime()}};
}

// Null data becomes JSON null, as in cpuRecord, so the printing code can tell a failed reading
// from figures that are zero.
Json ramRecord(const std::shared_ptr<KZHardwareRAMUsageData>& data) {
    if (!data) return nullptr;
    return Json{{"usedMemory", data->usedMemory()},         {"unusedMemory", data->unusedMemory()},
                {"appMemory", data->appMemory()},           {"wiredMemory", data->wiredMemory()},
                {"compressedMemory", data->compressedMemory()}, {"chachedFiles", data->chachedFiles()},
                {"swapUsed", data->swapUsed()},             {"freeMemory", data->freeMemory()}};
}

Json cpuJson(const std::shared_ptr<KZHardwareCPUUsageData>& data) {
    return Json{{"KZHardwareCPUUsage", Json{{"collectCPUUsageData", cpuRecord(data)}}}};
}

// Takes a fresh memory reading on each call. Total size and page size stand beside the reading,
// not inside it, so they are still in the report when the reading itself is null.
Json ramJson(const KZHardwareRAMUsage& ram) {
    return Json{{"KZHardwareRAMUsage", Json{{"totalRAMSize", ram.totalRAMSize()},
                                            {"totalRAMPageSize", ram.totalRAMPageSize()},
                                            {"collectRAMUsageData", ramRecord(ram.collectRAMUsageData())}}}};
}

// Splits seconds into whole seconds and nanoseconds: 1.25 gives {1, 250000000}. The argument must
// not be negative, because the cast cuts towards zero while floor rounds down, and the two agree
// only from zero up.
timespec duration(double seconds) {
    return {static_cast<std::time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
}

// The whole interval, resumed after interruptions.
void sleepFor(double seconds) {
    timespec t = duration(seconds);
    // On EINTR nanosleep has written the time still to go into t, so passing t as both arguments
    // continues the same wait instead of starting it again. Another error ends the loop.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// A load is measured between two readings of the same sampler. The first call sets the starting
// point and its result is dropped; the second, one interval later, gives the figures reported.
// This blocks for options.interval seconds.
Json collectCPU(const Options& options) {
    KZHardwareCPUUsage sampler;
    sampler.collectCPUUsageData();
    sleepFor(options.interval);
    return cpuJson(sampler.collectCPUUsageData());
}

// Formats a percentage with one decimal: 12.34 becomes "12.3 %". A load that was stored as null,
// because it was not finite, comes out as "n/a".
std::string percent(const Json& value) {
    if (!value.is_number()) return "n/a";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %%", value.get<double>());
    return buffer;
}

// Reads back the object collectCPU built, so the key names here must match those in cpuRecord and
// cpuJson. A null record gives a single "CPU load" line and ends the section.
void printCPU(std::ostream& out, const Json& report) {
    const Json& r = report["KZHardwareCPUUsage"]["collectCPUUsageData"];
    if (r.is_null()) {
        field(out, "CPU load", r);
        return;
    }
    textField(out, "User", percent(r["userLoad"]));
    textField(out, "System", percent(r["systemLoad"]));
    textField(out, "Busy (with nice)", percent(r["totalLoad"]));
    textField(out, "Idle", percent(r["idleLoad"]));
    field(out, "Idle ticks", r["idleTime"]);
    field(out, "Total ticks", r["totalMachineTime"]);
}

// Needs no sampling interval, unlike collectCPU: memory figures are a state at one moment, so one
// reading is enough.
Json collectRAM(const Options&) {
    KZHardwareRAMUsage ram;
    return ramJson(ram);
}

void printRAM(std::ostream& out, const Json& report) {
    const Json& ram = report["KZHardwareRAMUsage"];
    knownBytes(out, "Physical memory", ram["totalRAMSize"]);
    knownBytes(out, "Page size", ram["totalRAMPageSize"]);
    const Json& r = ram["collectRAMUsageData"];
    // The sizes above are printed even when the reading failed; only the figures that depend on it
    // are replaced by this one line.
    if (r.is_null()) {
        field(out, "Memory use", r);
        return;
    }
    // With no page size every page figure is 0, which says nothing about the machine.
    if (ram["totalRAMPageSize"] == 0) {
        textField(out, "Memory use", "unknown (no page size)");
        return;
    }
    bytesField(out, "Used", r["usedMemory"]);
    bytesField(out, "Unused", r["unusedMemory"]);
    bytesField(out, "Application", r["appMemory"]);
    bytesField(out, "Wired", r["wiredMemory"]);
    bytesField(out, "Compressed", r["compressedMemory"]);
    bytesField(out, "Cached files", r["chachedFiles"]);
    bytesField(out, "Swapped out (since boot)", r["swapUsed"]);
    bytesField(out, "Free", r["freeMemory"]);
}

// ---- watch ----

volatile std::sig_atomic_t stopRequested = 0;

// Does nothing but set the flag, since very little else is allowed inside a signal handler. The
// watch loop tests the flag after each wait and leaves from there.
void requestStop(int) { stopRequested = 1; }

// Waits for the interval or a stop signal, whichever comes first. The signals stay blocked
// outside the wait and pselect unblocks them atomically, so one arriving just before the wait
// still ends it at once.
void waitOrStop(double seconds, const sigset_t& waitMask) {
    timespec t = duration(seconds);
    // With no descriptor sets pselect is a plain timed sleep that also swaps the signal mask. Its
    // result is ignored: a timeout and an interruption both return to the caller, which looks at
    // stopRequested to tell them apart. A stop already noted skips the wait.
    if (!stopRequested) (void)pselect(0, nullptr, nullptr, nullptr, &t, &waitMask);
}

// The rates of one watch line; NaN (nothing to measure from yet) is null.
Json processorsJson(const std::vector<std::shared_ptr<KZHardwareProcessorUsageData>>& cpus) {
    // Started as an explicit array so that an empty vector gives [] and not null, and ratesText
    // can loop over it in either case.
    Json list = Json::array();
    for (const auto& c : cpus)
        list.push_back(Json{{"processorId", c->processorId()}, {"online", c->online()},
                            {"userLoad", load(c->userLoad())}, {"systemLoad", load(c->systemLoad())},
                            {"totalLoad", load(c->totalLoad())}, {"idleLoad", load(c->idleLoad())}});
    return Json{{"KZHardwareProcessorUsage", Json{{"collectProcessorUsageData", list}}}};
}

// The interval is written as it is, while the rates go through load() and may be null. Elements
// are dereferenced without a test, so the vector must hold no null pointers.
Json disksJson(const std::vector<std::shared_ptr<KZDiskIOUsageData>>& disks) {
    Json list = Json::array();
    for (const auto& d : disks)
        list.push_back(Json{{"name", d->name()}, {"interval", d->interval()},
                            {"readsPerSecond", load(d->readsPerSecond())}, {"writesPerSecond", load(d->writesPerSecond())},
                            {"bytesReadPerSecond", load(d->bytesReadPerSecond())},
                            {"bytesWrittenPerSecond", load(d->bytesWrittenPerSecond())},
                            {"busyPercent", load(d->busyPercent())}});
    return Json{{"KZDiskIOUsage", Json{{"collectDiskIOUsageData", list}}}};
}

// Same shape as disksJson, one object for each interface. The JSON carries packet, error and drop
// rates too; ratesText shows only the byte rates.
Json interfacesJson(const std::vector<std::shared_ptr<KZNetworkIOUsageData>>& interfaces) {
    Json list = Json::array();
    for (const auto& n : interfaces)
        list.push_back(Json{{"name", n->name()}, {"index", n->index()}, {"interval", n->interval()},
                            {"bytesReceivedPerSecond", load(n->bytesReceivedPerSecond())},
                            {"bytesSentPerSecond", load(n->bytesSentPerSecond())},
                            {"packetsReceivedPerSecond", load(n->packetsReceivedPerSecond())},
                            {"packetsSentPerSecond", load(n->packetsSentPerSecond())},
                            {"errorsReceivedPerSecond", load(n->errorsReceivedPerSecond())},
                            {"errorsSentPerSecond", load(n->errorsSentPerSecond())},
                            {"dropsReceivedPerSecond", load(n->dropsReceivedPerSecond())},
                            {"dropsSentPerSecond", load(n->dropsSentPerSecond())}});
    return Json{{"KZNetworkIOUsage", Json{{"collectNetworkIOUsageData", list}}}};
}

// Rounds to whole bytes before formatting, so 1535.6 is handed to humanBytes as 1536. The test for
// a number has to come first, because get<double> on null would throw.
std::string byteRate(const Json& value) {
    if (!value.is_number()) return "n/a";
    return humanBytes(static_cast<std::uint64_t>(std::llround(value.get<double>()))) + "/s";
}

// Builds the second half of a text line, which watch prints straight after watchLine; that is why
// each part begins with two blanks. Processors look like "  cpus 0:12% 1:offline".
std::string ratesText(const Json& cpus, const Json& disks, const Json& interfaces) {
    std::ostringstream line;
    line << "  cpus";
    for (const auto& c : cpus["KZHardwareProcessorUsage"]["collectProcessorUsageData"]) {
        line << ' ' << c["processorId"].get<std::uint32_t>() << ':';
        // Offline is tested before the load, so a processor that is switched off is not shown as
        // "n/a", which stands for an online one with no measured load.
        if (!c["online"].get<bool>()) line << "offline";
        else if (!c["totalLoad"].is_number()) line << "n/a";
        else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%.0f%%", c["totalLoad"].get<double>());
            line << buffer;
        }
    }
    // Device names come from the system, so they pass through printable before they reach the
    // terminal.
    for (const auto& d : disks["KZDiskIOUsage"]["collectDiskIOUsageData"])
        line << "  disk " << printable(d["name"].get<std::string>()) << " read " << byteRate(d["bytesReadPerSecond"])
             << " write " << byteRate(d["bytesWrittenPerSecond"]) << " busy " << percent(d["busyPercent"]);
    for (const auto& n : interfaces["KZNetworkIOUsage"]["collectNetworkIOUsageData"])
        line << "  net " << printable(n["name"].get<std::string>()) << " in " << byteRate(n["bytesReceivedPerSecond"])
             << " out " << byteRate(n["bytesSentPerSecond"]);
    return line.str();
}

// Builds the first half of a text line: clock time, CPU loads and memory. The time is the local
// time when the text is made, not the stamp from sampleTime, which goes into the JSON form only.
std::string watchLine(const Json& cpu, const Json& ram) {
    std::ostringstream line;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    line << stamp;
    const Json& c = cpu["KZHardwareCPUUsage"]["collectCPUUsageData"];
    // A missing reading is replaced by one word for its part, so the rest of the line is still
    // printed.
    if (c.is_null()) line << "  cpu " << kAbsent;
    else
        line << "  cpu user " << percent(c["userLoad"]) << " system " << percent(c["systemLoad"]) << " busy "
             << percent(c["totalLoad"]) << " idle " << percent(c["idleLoad"]);
    const Json& r = ram["KZHardwareRAMUsage"]["collectRAMUsageData"];
    // The same three cases as printRAM: no reading, no page size, or real figures. The page size
    // must be tested before the figures are used, as they would all read 0.
    if (r.is_null()) line << "  memory " << kAbsent;
    else if (ram["KZHardwareRAMUsage"]["totalRAMPageSize"] == 0) line << "  memory unknown (no page size)";
    else
        line << "  memory used " << humanBytes(r["usedMemory"].get<std::uint64_t>()) << " free "
             << humanBytes(r["freeMemory"].get<std::uint64_t>()) << " cached "
             << humanBytes(r["chachedFiles"].get<std::uint64_t>());
    return line.str();
}

// The time a watch line was sampled, for --json: ISO 8601 in UTC to the millisecond, and the
// same instant as seconds since the epoch.
Json sampleTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Cuts to whole milliseconds and does not round, so the value stays within 0 to 999 and cannot
    // spill into the next second: 987654321 ns gives 987.
    const long millis = now.tv_nsec / 1000000;
    std::tm tm{};
    gmtime_r(&now.tv_sec, &tm);
    char stamp[40];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    // strftime returns the length without the closing zero, so the fraction is written over that
    // zero and ends the string anew: "...:05" becomes "...:05.987Z".
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ldZ", millis);
    // Both forms are built from the same cut milliseconds, so the text and the number name the
    // same instant.
    return Json{{"sampleTime", stamp},
                {"sampleEpochSeconds", static_cast<double>(now.tv_sec) + static_cast<double>(millis) / 1000.0}};
}

// Prints one line per interval until SIGINT or SIGTERM arrives, then returns 0; returns 1 when
// standard output fails. The result becomes the exit code of the program through the command's
// callback.
int watch(const Options& options) {
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocks both signals before the handlers are installed, so from here on one that arrives
    // stays pending until a wait. The previous mask is saved in waitMask.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    // Removes both signals from the saved mask, so that the wait lets them through even if the
    // process was started with them blocked. Other signals keep their inherited state.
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
    // Starting points for the four samplers that work out rates. Without them the first line would
    // have nothing to measure from. Memory is a momentary state and needs none.
    sampler.collectCPUUsageData();
    processors.collectProcessorUsageData();
    disks.collectDiskIOUsageData();
    interfaces.collectNetworkIOUsageData();
    for (;;) {
        waitOrStop(options.interval, waitMask);
        // Tested before sampling, so an interrupted, shortened interval does not produce a line.
        if (stopRequested) break;
        Json cpu = cpuJson(sampler.collectCPUUsageData());
        // Taken right after the CPU reading, so the stamp lies close to the end of the interval
        // that the loads cover.
        Json stamp = sampleTime();
        Json memory = ramJson(ram);
        Json perCpu = processorsJson(processors.collectProcessorUsageData());
        Json disk = disksJson(disks.collectDiskIOUsageData());
        Json network = interfacesJson(interfaces.collectNetworkIOUsageData());
        if (options.json) {
            Json line = stamp;
            // update copies top-level keys into the line. Each part has its own top-level key, so
            // no part overwrites another.
            for (Json* part : {&cpu, &memory, &perCpu, &disk, &network}) line.update(*part);
            std::cout << jsonText(line) << '\n';
        } else {
            std::cout << watchLine(cpu, memory) << ratesText(perCpu, disk, network) << '\n';
        }
        // Pushes each line out at once, so a reader on a pipe gets it when it is sampled. The
        // flush also brings a write error to light before the stream is tested.
        std::cout.flush();
        if (!std::cout) return 1;  // the reader went away
    }
    return 0;
}

// Runs while static objects are set up, before main. Because of the &&, Memory is registered only
// if registering CPU returned true.
const bool sectionsRegistered = registerSection({30, "CPU", collectCPU, printCPU}) &&
                                registerSection({40, "Memory", collectRAM, printRAM});

const bool commandRegistered = registerCommand({30, [](CLI::App& app, Options& options, int& exitCode) {
    auto* command = app.add_subcommand("watch", "Refresh CPU load, memory use, per-processor loads and disk and "
                                                "network rates every --interval seconds until interrupted (one "
                                                "JSON object per line with --json)");
    // options and exitCode are reference parameters, so the capture refers to the caller's
    // objects. Those must still exist when the callback runs, after this lambda has returned.
    command->callback([&options, &exitCode] { exitCode = watch(options); });
}});

}  // namespace
}  // namespace kzsysmon
