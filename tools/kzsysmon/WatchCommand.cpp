// The `watch` command: CPU load, memory use, per-processor loads and disk and network rates,
// refreshed until interrupted.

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

#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "CPUSection.h"
#include "Format.h"
#include "MemorySection.h"
#include "WatchJson.h"

namespace kzsysmon {
namespace {

timespec duration(double seconds) {
    return {static_cast<std::time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
}

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Waits for the interval or a stop signal, whichever comes first. The signals stay blocked
// outside the wait and pselect unblocks them atomically, so one arriving just before the wait
// still ends it at once.
void waitOrStop(double seconds, const sigset_t& waitMask) {
    timespec t = duration(seconds);
    if (!stopRequested) (void)pselect(0, nullptr, nullptr, nullptr, &t, &waitMask);
}

}  // namespace

// The rates of one watch line; NaN (nothing to measure from yet) is null.
Json processorsJson(const std::vector<std::shared_ptr<KZHardwareProcessorUsageData>>& cpus) {
    Json list = Json::array();
    for (const auto& c : cpus)
        list.push_back(Json{{"processorId", c->processorId()}, {"online", c->online()},
                            {"userLoad", loadJson(c->userLoad())}, {"systemLoad", loadJson(c->systemLoad())},
                            {"totalLoad", loadJson(c->totalLoad())}, {"idleLoad", loadJson(c->idleLoad())}});
    return Json{{"KZHardwareProcessorUsage", Json{{"collectProcessorUsageData", list}}}};
}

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
    if (!value.is_number()) return "n/a";
    return humanBytes(static_cast<std::uint64_t>(std::llround(value.get<double>()))) + "/s";
}

std::string ratesText(const Json& cpus, const Json& disks, const Json& interfaces) {
    std::ostringstream line;
    line << "  cpus";
    for (const auto& c : cpus["KZHardwareProcessorUsage"]["collectProcessorUsageData"]) {
        line << ' ' << c["processorId"].get<std::uint32_t>() << ':';
        if (!c["online"].get<bool>()) line << "offline";
        else if (!c["totalLoad"].is_number()) line << "n/a";
        else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%.0f%%", c["totalLoad"].get<double>());
            line << buffer;
        }
    }
    for (const auto& d : disks["KZDiskIOUsage"]["collectDiskIOUsageData"])
        line << "  disk " << printable(d["name"].get<std::string>()) << " read " << byteRate(d["bytesReadPerSecond"])
             << " write " << byteRate(d["bytesWrittenPerSecond"]) << " busy " << percent(d["busyPercent"]);
    for (const auto& n : interfaces["KZNetworkIOUsage"]["collectNetworkIOUsageData"])
        line << "  net " << printable(n["name"].get<std::string>()) << " in " << byteRate(n["bytesReceivedPerSecond"])
             << " out " << byteRate(n["bytesSentPerSecond"]);
    return line.str();
}

// The load average and the processors' mean clock, where known.
std::string systemFactsText(const Json& facts) {
    std::string text;
    const Json& load = facts["KZLoadAverage"]["collectLoadAverageData"];
    if (!load.is_null()) text += "  load " + loadText(load);
    const Json& frequency = facts["KZCPUFrequency"]["collectCPUFrequencyData"];
    if (!frequency.is_null()) text += "  clock " + frequencyText(frequency["meanFrequency"]);
    return text;
}

std::string watchLine(const Json& cpu, const Json& ram) {
    std::ostringstream line;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    line << stamp;
    const Json& c = cpu["KZHardwareCPUUsage"]["collectCPUUsageData"];
    if (c.is_null()) line << "  cpu " << kAbsent;
    else
        line << "  cpu user " << percent(c["userLoad"]) << " system " << percent(c["systemLoad"]) << " busy "
             << percent(c["totalLoad"]) << " idle " << percent(c["idleLoad"]);
    const Json& r = ram["KZHardwareRAMUsage"]["collectRAMUsageData"];
    if (r.is_null()) line << "  memory " << kAbsent;
    else if (ram["KZHardwareRAMUsage"]["totalRAMPageSize"] == 0) line << "  memory unknown (no page size)";
    else
        line << "  memory used " << humanBytes(r["usedMemory"].get<std::uint64_t>()) << " free "
             << humanBytes(r["freeMemory"].get<std::uint64_t>()) << " cached "
             << humanBytes(r["chachedFiles"].get<std::uint64_t>());
    return line.str();
}

}  // namespace

// The hottest temperature and the first battery of the machine; each null when it has none.
Json sensorsJson() {
    const auto sensors = KZHardwareSensors::collectHardwareSensorsData();
    const auto hottest = sensors ? sensors->highestTemperature() : std::nullopt;
    Json battery = nullptr;
    if (const auto power = KZPowerSources::collectPowerSourcesData(); power && !power->batteries().empty()) {
        const auto& b = power->batteries().front();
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
        if (battery["percentage"].is_number()) std::snprintf(buffer, sizeof buffer, "  battery %.0f%%", battery["percentage"].get<double>());
        else std::snprintf(buffer, sizeof buffer, "  battery");
        text += buffer;
        text += " " + battery["status"].get<std::string>();
    }
    return text;
}

}  // namespace

// The time a watch line was sampled, for --json: ISO 8601 in UTC to the millisecond, and the
// same instant as seconds since the epoch.
Json sampleTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long millis = now.tv_nsec / 1000000;
    std::tm tm{};
    gmtime_r(&now.tv_sec, &tm);
    char stamp[40];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ldZ", millis);
    return Json{{"sampleTime", stamp},
                {"sampleEpochSeconds", static_cast<double>(now.tv_sec) + static_cast<double>(millis) / 1000.0}};
}

namespace {

// count: samples to print before stopping; 0 is until interrupted.
int watch(const Options& options, std::uint64_t count) {
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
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
    sampler.collectCPUUsageData();
    processors.collectProcessorUsageData();
    disks.collectDiskIOUsageData();
    interfaces.collectNetworkIOUsageData();
    for (std::uint64_t printed = 0; count == 0 || printed < count; ++printed) {
        waitOrStop(options.interval, waitMask);
        if (stopRequested) break;
        Json cpu = cpuJson(sampler.collectCPUUsageData());
        Json stamp = sampleTime();
        Json memory = ramJson(ram);
        Json perCpu = processorsJson(processors.collectProcessorUsageData());
        Json disk = disksJson(disks.collectDiskIOUsageData());
        Json network = interfacesJson(interfaces.collectNetworkIOUsageData());
        Json facts = loadAverageJson(KZLoadAverage::collectLoadAverageData());
        facts.update(frequencyJson(KZCPUFrequency::collectCPUFrequencyData()));
        Json sensors = sensorsJson();
        if (options.json) {
            Json line = stamp;
            for (Json* part : {&cpu, &memory, &perCpu, &disk, &network, &facts, &sensors}) line.update(*part);
            std::cout << jsonText(line) << '\n';
        } else {
            std::cout << watchLine(cpu, memory) << systemFactsText(facts) << sensorsText(sensors)
                      << ratesText(perCpu, disk, network) << '\n';
        }
        std::cout.flush();
        if (!std::cout) return 1;  // the reader went away
    }
    return 0;
}

const bool commandRegistered = registerCommand({30, [](CLI::App& app, Options& options, int& exitCode) {
    static std::uint64_t count = 0;
    auto* command = app.add_subcommand("watch", "Refresh CPU load, memory use, per-processor loads and disk and "
                                                "network rates every --interval seconds until interrupted (one "
                                                "JSON object per line with --json)");
    // The app's options that shape a watch, declared here too so that `watch --help` lists them
    // (either place sets the same Options).
    command->add_flag("--json", options.json, "One JSON object per sample line instead of text");
    command->add_option("--interval", options.interval, "Seconds between samples")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();
    command->add_option("--count", count, "Stop after this many samples (0: until interrupted)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    command->callback([&options, &exitCode] { exitCode = watch(options, count); });
}});

}  // namespace
}  // namespace kzsysmon
