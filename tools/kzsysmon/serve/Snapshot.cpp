#include "serve/Snapshot.h"

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>

#include <mutex>
#include <optional>

#include "CPUSection.h"
#include "DisksSection.h"
#include "Format.h"
#include "WatchJson.h"
#include "processes/KZProcessLister.h"
#include "serve/Dashboard.h"
#include "serve/SmartCache.h"

namespace kzsysmon::serve {

namespace {

// The running processes listed at most: a machine with every processor busy lists no more than
// the page can show.
constexpr std::size_t kRunningShown = 64;
constexpr std::int8_t kStateRunning = 2;  // SRUN

void merge(Json& document, Json part) {
    for (auto& [key, value] : part.items()) {
        // Two sections may report operations of one class: their objects are merged, as the report does.
        if (document.contains(key) && document[key].is_object() && value.is_object())
            document[key].update(value);
        else
            document[key] = std::move(value);
    }
}

Json runningProcesses() {
    Json list = Json::array();
    for (const auto& process : KZProcessLister::allProcesses()) {
        if (process->state() != kStateRunning) continue;
        list.push_back(Json{{"pid", process->pid()}, {"state", process->state()}, {"name", optionalText(process->name())}});
        if (list.size() == kRunningShown) break;
    }
    return list;
}

}  // namespace

struct SnapshotRates::State {
    std::mutex mutex;
    KZHardwareCPUUsage cpu;
    KZHardwareProcessorUsage processors;
    KZDiskIOUsage disks;
    KZNetworkIOUsage interfaces;
    std::optional<std::chrono::steady_clock::time_point> last;
    Json rates;
};

SnapshotRates::SnapshotRates(std::chrono::milliseconds minimumInterval)
    : minimumInterval_(minimumInterval), state_(std::make_shared<State>()) {}

Json SnapshotRates::sample(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.last && now - *s.last < minimumInterval_) return s.rates;
    const bool first = !s.last;
    s.last = now;
    auto cpu = s.cpu.collectCPUUsageData();
    auto processors = s.processors.collectProcessorUsageData();
    auto disks = s.disks.collectDiskIOUsageData();
    auto interfaces = s.interfaces.collectNetworkIOUsageData();
    Json rates = sampleTime();
    // The samplers' first answer measures from boot (the CPU) or from nothing: watch skips it, so
    // the snapshot shows no rate until a second sample.
    rates.update(cpuJson(first ? nullptr : cpu));
    rates.update(processorsJson(processors));
    rates.update(disksJson(disks));
    rates.update(interfacesJson(interfaces));
    if (first) {
        for (auto& c : rates["KZHardwareProcessorUsage"]["collectProcessorUsageData"])
            for (const char* key : {"userLoad", "systemLoad", "totalLoad", "idleLoad"}) c[key] = nullptr;
    }
    s.rates = std::move(rates);
    return s.rates;
}

Json snapshotDocument(SnapshotRates& rates, const SmartCache* smart) {
    Json document = rates.sample();
    // The rest of a watch line: the load average and the clocks (the CPU section's too), the
    // hottest temperature and the first battery.
    merge(document, loadAverageJson(KZLoadAverage::collectLoadAverageData()));
    merge(document, frequencyJson(KZCPUFrequency::collectCPUFrequencyData()));
    merge(document, sensorsJson());  // the hottest temperature and the first battery
    for (const Section& section : sections()) {
        // A section that waits (the CPU's sampling interval) or runs a slow tool (SMART) would
        // hold up every poll; their figures come from the shared samplers (with the load
        // average and the clocks above) and the SMART cache.
        if (section.title == "CPU" || section.title == "Disks") continue;
        merge(document, section.collect(Options{}));
    }
    Json extra = Json::object();
    if (smart) {
        const SmartCache::Snapshot cached = smart->snapshot();
        merge(document, volumesStatusJson(cached.disks));
        extra["smartLastRefreshEpochSeconds"] = cached.lastSuccess ? Json(*cached.lastSuccess) : Json(nullptr);
        extra["smartRefreshFailed"] = cached.lastFailed;
    } else {
        merge(document, volumesStatusJson({}));
        extra["smartLastRefreshEpochSeconds"] = nullptr;
        extra["smartRefreshFailed"] = nullptr;
    }
    extra["runningProcesses"] = runningProcesses();
    // Filled once the library gives per-process CPU and memory use: [{pid, name, cpuPercent,
    // residentBytes}], busiest first. The page already shows such a list when it is there.
    extra["busiestProcesses"] = nullptr;
    document["snapshot"] = std::move(extra);
    return document;
}

struct SharedSnapshot::State {
    std::mutex mutex;
    SnapshotRates rates{std::chrono::milliseconds(0)};  // the interval is kept here, for the whole document
    std::optional<std::chrono::steady_clock::time_point> built;
    std::string text;
};

SharedSnapshot::SharedSnapshot(std::chrono::milliseconds interval)
    : interval_(interval), state_(std::make_shared<State>()) {}

std::string SharedSnapshot::text(const SmartCache* smart, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.built || now - *s.built >= interval_) {
        s.text = jsonText(snapshotDocument(s.rates, smart));
        s.built = now;
    }
    return s.text;
}

std::string snapshotText(const SmartCache* smart) {
    static SharedSnapshot shared;
    return shared.text(smart);
}

namespace {
const bool registered = registerSnapshotBuilder(snapshotText);
}  // namespace

}  // namespace kzsysmon::serve
