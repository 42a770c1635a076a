// Report section: the CPU load over the sampling interval (KZHardwareCPUUsage), the processors'
// clocks (KZCPUFrequency) and the load average (KZLoadAverage).

#include "CPUSection.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "Format.h"

namespace kzsysmon {
namespace {

// Without data the result is null, so the report keeps its key and the printer can tell "no
// reading" from zeros. The loads go through loadJson because they may be NaN.
Json cpuRecord(const std::shared_ptr<KZHardwareCPUUsageData>& data) {
    if (!data) return nullptr;
    return Json{{"systemLoad", loadJson(data->systemLoad())},
                {"userLoad", loadJson(data->userLoad())},
                {"totalLoad", loadJson(data->totalLoad())},
                {"idleLoad", loadJson(data->idleLoad())},
                {"idleTime", data->idleTime()},
                {"totalMachineTime", data->totalMachineTime()}};
}

// Splits seconds into whole seconds and nanoseconds: 2.25 becomes 2 and 250000000. Expects a value
// of 0 or more, since the cast truncates towards zero while floor rounds down, and the two differ
// for negative fractions.
timespec duration(double seconds) {
    return {static_cast<std::time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
}

// The whole interval, resumed after interruptions.
void sleepFor(double seconds) {
    timespec t = duration(seconds);
    // When a signal interrupts it, nanosleep writes the time left into t, so the next round sleeps
    // only the remainder. Any other error ends the loop.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

Json collectCPU(const Options& options) {
    KZHardwareCPUUsage sampler;
    // Sets the starting point, so its result is dropped. The second reading must come from the
    // same sampler, after the sleep, to cover the interval.
    sampler.collectCPUUsageData();
    sleepFor(options.interval);
    Json report = cpuJson(sampler.collectCPUUsageData());
    // Each part has its own class name as top-level key, so merging overwrites nothing. Clocks and
    // load average are read once, after the sleep.
    report.update(frequencyJson(KZCPUFrequency::collectCPUFrequencyData()));
    report.update(loadAverageJson(KZLoadAverage::collectLoadAverageData()));
    return report;
}

// Expects both top-level keys to be present, with null standing for a failed reading: the report
// is const, so a lookup can't add what is missing.
void printFrequencyAndLoad(std::ostream& out, const Json& report) {
    const Json& f = report["KZCPUFrequency"]["collectCPUFrequencyData"];
    if (f.is_null()) {
        field(out, "Frequency", f);
    } else {
        textField(out, "Frequency (mean)", frequencyText(f["meanFrequency"]));
        // Consecutive CPUs that read the same are one line ("CPU 0-3"), so a large machine at
        // rest does not fill the screen.
        std::string runText;
        // The run still open covers the CPUs from first to last; the two mean something only while
        // runText is not empty.
        std::uint32_t first = 0, last = 0;
        auto flush = [&] {
            if (runText.empty()) return;
            const std::string label = first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
            textField(out, "  CPU " + label, runText);
        };
        for (const Json& p : f["processors"]) {
            // Runs are compared by the formatted text, not by the raw value: 2401000000 and
            // 2404000000 Hz both read "2.40 GHz" and share a line.
            std::string text = frequencyText(p["currentFrequency"]);
            // The limits become part of the compared text, so CPUs with the same clock but
            // different limits are listed apart.
            if (p["minimumFrequency"].is_number() && p["maximumFrequency"].is_number())
                text += " (" + frequencyText(p["minimumFrequency"]) + " to " + frequencyText(p["maximumFrequency"]) + ")";
            const auto id = p["processorId"].get<std::uint32_t>();
            // The ids must follow on as well: if 0, 1 and 3 read the same, the lines are "CPU 0-1"
            // and "CPU 3", and no line claims a CPU that wasn't reported.
            if (!runText.empty() && text == runText && id == last + 1) {
                last = id;
                continue;
            }
            // Has to come before the assignments below, because it prints the old run from the
            // same variables.
            flush();
            runText = std::move(text);
            first = last = id;
        }
        // The last run has no successor to close it. With no processors at all this prints
        // nothing.
        flush();
    }
    const Json& l = report["KZLoadAverage"]["collectLoadAverageData"];
    if (l.is_null()) {
        field(out, "Load", l);
        return;
    }
    std::string text = loadText(l) + " (1, 5, 15 min)";
    // The counts are optional in the record and are shown only as a pair.
    if (l["runnableTasks"].is_number() && l["totalTasks"].is_number())
        text += ", " + std::to_string(l["runnableTasks"].get<std::uint64_t>()) + " of " +
                std::to_string(l["totalTasks"].get<std::uint64_t>()) + " tasks runnable";
    textField(out, "Load", text);
}

void printCPU(std::ostream& out, const Json& report) {
    const Json& r = report["KZHardwareCPUUsage"]["collectCPUUsageData"];
    if (r.is_null()) {
        field(out, "CPU load", r);
        // Clocks and load average come from other readings, so they are still printed when the CPU
        // load is missing.
        printFrequencyAndLoad(out, report);
        return;
    }
    textField(out, "User", percent(r["userLoad"]));
    textField(out, "System", percent(r["systemLoad"]));
    textField(out, "Busy (with nice)", percent(r["totalLoad"]));
    textField(out, "Idle", percent(r["idleLoad"]));
    field(out, "Idle ticks", r["idleTime"]);
    field(out, "Total ticks", r["totalMachineTime"]);
    printFrequencyAndLoad(out, report);
}

// The initializer is there for its side effect: it registers the section during static
// initialization, without a call from elsewhere. printCPU relies on the layout that collectCPU
// builds, so the two must change together.
const bool registered = registerSection({30, "CPU", collectCPU, printCPU});

}  // namespace

// NaN (no tick in the interval) has no JSON form: it is shown as null.
Json loadJson(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }


// Wraps the record under its class and method names. Both keys exist even without data, which is
// what printCPU relies on.
Json cpuJson(const std::shared_ptr<KZHardwareCPUUsageData>& data) {
    return Json{{"KZHardwareCPUUsage", Json{{"collectCPUUsageData", cpuRecord(data)}}}};
}

Json frequencyJson(const std::shared_ptr<KZCPUFrequencyData>& data) {
    Json record = nullptr;
    if (data) {
        // Tests for presence, not value: a limit of 0 stays the number 0 and only an unset one
        // becomes null.
        auto optional = [](const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); };
        Json processors = Json::array();
        for (const auto& p : data->processors())
            processors.push_back(Json{{"processorId", p->processorId()},
                                      {"currentFrequency", p->currentFrequency()},
                                      {"minimumFrequency", optional(p->minimumFrequency())},
                                      {"maximumFrequency", optional(p->maximumFrequency())}});
        record = Json{{"meanFrequency", data->meanFrequency()}, {"processors", std::move(processors)}};
    }
    return Json{{"KZCPUFrequency", Json{{"collectCPUFrequencyData", std::move(record)}}}};
}

Json loadAverageJson(const std::shared_ptr<KZLoadAverageData>& data) {
    Json record = nullptr;
    if (data) {
        auto optional = [](const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); };
        record = Json{{"oneMinuteLoad", data->oneMinuteLoad()},
                      {"fiveMinuteLoad", data->fiveMinuteLoad()},
                      {"fifteenMinuteLoad", data->fifteenMinuteLoad()},
                      {"runnableTasks", optional(data->runnableTasks())},
                      {"totalTasks", optional(data->totalTasks())}};
    }
    return Json{{"KZLoadAverage", Json{{"collectLoadAverageData", std::move(record)}}}};
}

// The unit is chosen before rounding: 2400000000 gives "2.40 GHz" and 800000000 "800 MHz", but
// 999900000 is still below the GHz limit and gives "1000 MHz".
std::string frequencyText(const Json& hertz) {
    if (!hertz.is_number()) return "n/a";
    const double value = hertz.get<double>();
    char buffer[32];
    if (value >= 1e9) std::snprintf(buffer, sizeof buffer, "%.2f GHz", value / 1e9);
    else if (value >= 1e6) std::snprintf(buffer, sizeof buffer, "%.0f MHz", value / 1e6);
    else std::snprintf(buffer, sizeof buffer, "%.0f Hz", value);
    return buffer;
}

// The record must not be null and must hold all three loads as numbers, since they are converted
// unchecked; the printer tests for null first.
std::string loadText(const Json& record) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f %.2f %.2f", record["oneMinuteLoad"].get<double>(),
                  record["fiveMinuteLoad"].get<double>(), record["fifteenMinuteLoad"].get<double>());
    return buffer;
}

// The value is taken as a percentage already and isn't scaled: 12.34 gives "12.3 %". A load that
// loadJson turned into null gives "n/a".
std::string percent(const Json& value) {
    if (!value.is_number()) return "n/a";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %%", value.get<double>());
    return buffer;
}

}  // namespace kzsysmon
