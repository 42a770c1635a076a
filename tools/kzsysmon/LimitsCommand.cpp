// kzsysmon limits: the calling process's control group beside the host's own figures.

#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>

#include <iomanip>
#include <iostream>
#include <sstream>

#include "Format.h"
#include "Report.h"

namespace kzsysmon {
namespace {

template <class T>
Json optional(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json pressureJson(const std::shared_ptr<KZResourcePressureData>& p) {
    if (!p) return nullptr;
    return Json{{"someAvg10", p->someAvg10()},   {"someAvg60", p->someAvg60()},   {"someAvg300", p->someAvg300()},
                {"someTotal", p->someTotal()},   {"fullAvg10", optional(p->fullAvg10())},
                {"fullAvg60", optional(p->fullAvg60())}, {"fullAvg300", optional(p->fullAvg300())},
                {"fullTotal", optional(p->fullTotal())}};
}

Json limitsJson() {
    Json host{{"getNumberOfLogicalProcessors", getNumberOfLogicalProcessors()},
              {"getPhysicalMemorySize", getPhysicalMemorySize()}};
    Json group = nullptr;
    if (auto d = KZContainerLimits::collectContainerLimitsData()) {
        group = Json{{"controlGroupVersion", d->controlGroupVersion()},
                     {"controlGroupPath", d->controlGroupPath()},
                     {"cpuQuota", optional(d->cpuQuota())},
                     {"cpuQuotaUnlimited", d->cpuQuotaUnlimited()},
                     {"cpusetCPUCount", optional(d->cpusetCPUCount())},
                     {"effectiveCPUCount", d->effectiveCPUCount()},
                     {"memoryLimit", optional(d->memoryLimit())},
                     {"memoryUnlimited", d->memoryUnlimited()},
                     {"memoryUsage", optional(d->memoryUsage())},
                     {"processLimit", optional(d->processLimit())},
                     {"processUnlimited", d->processUnlimited()},
                     {"processCount", optional(d->processCount())},
                     {"cpuPeriods", optional(d->cpuPeriods())},
                     {"cpuThrottledPeriods", optional(d->cpuThrottledPeriods())},
                     {"cpuThrottledTime", optional(d->cpuThrottledTime())},
                     {"cpuPressure", pressureJson(d->cpuPressure())},
                     {"memoryPressure", pressureJson(d->memoryPressure())},
                     {"ioPressure", pressureJson(d->ioPressure())}};
    }
    return Json{{"host", host}, {"KZContainerLimits", {{"collectContainerLimitsData", group}}}};
}

// A limit in words: its value, "none" when the group says there is none, "unknown" otherwise.
std::string limitText(const Json& value, const Json& unlimited, bool bytes) {
    if (unlimited == true) return "none";
    if (value.is_null()) return "unknown";
    if (bytes) return humanBytes(value.get<std::uint64_t>()) + " (" + std::to_string(value.get<std::uint64_t>()) + ")";
    std::ostringstream text;
    if (value.is_number_float()) text << std::fixed << std::setprecision(2) << value.get<double>();
    else text << value.get<std::uint64_t>();
    return text.str();
}

std::string pressureText(const Json& p) {
    if (p.is_null()) return "unknown";
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << "some " << p["someAvg10"].get<double>() << "% / "
         << p["someAvg60"].get<double>() << "% / " << p["someAvg300"].get<double>() << "%";
    if (!p["fullAvg10"].is_null())
        text << ", full " << p["fullAvg10"].get<double>() << "% / " << p["fullAvg60"].get<double>() << "% / "
             << p["fullAvg300"].get<double>() << "%";
    text << " (10 s / 60 s / 300 s)";
    return text.str();
}

void printLimits(std::ostream& out, const Json& all) {
    const Json& host = all["host"];
    out << "Host\n";
    knownNumber(out, "Logical processors", host["getNumberOfLogicalProcessors"]);
    knownBytes(out, "Physical memory", host["getPhysicalMemorySize"]);
    const Json& g = all["KZContainerLimits"]["collectContainerLimitsData"];
    if (g.is_null()) {
        out << "Container\n";
        textField(out, "Control group", "none readable");
        return;
    }
    out << "Container (control group v" << g["controlGroupVersion"].get<int>() << ")\n";
    textField(out, "Control group", printable(g["controlGroupPath"].get<std::string>()));
    textField(out, "CPU quota (CPUs)", limitText(g["cpuQuota"], g["cpuQuotaUnlimited"], false));
    textField(out, "Cpuset CPUs", limitText(g["cpusetCPUCount"], nullptr, false));
    textField(out, "Effective CPUs", limitText(g["effectiveCPUCount"], nullptr, false));
    textField(out, "Memory limit", limitText(g["memoryLimit"], g["memoryUnlimited"], true));
    textField(out, "Memory use", limitText(g["memoryUsage"], nullptr, true));
    textField(out, "Process limit", limitText(g["processLimit"], g["processUnlimited"], false));
    textField(out, "Processes", limitText(g["processCount"], nullptr, false));
    if (g["cpuThrottledPeriods"].is_null()) {
        textField(out, "CPU throttled", "unknown");
    } else {
        std::ostringstream text;
        text << g["cpuThrottledPeriods"].get<std::uint64_t>() << " of "
             << limitText(g["cpuPeriods"], nullptr, false) << " periods";
        if (!g["cpuThrottledTime"].is_null())
            text << ", " << std::fixed << std::setprecision(1)
                 << static_cast<double>(g["cpuThrottledTime"].get<std::uint64_t>()) / 1000.0 << " ms";
        textField(out, "CPU throttled", text.str());
    }
    textField(out, "CPU pressure", pressureText(g["cpuPressure"]));
    textField(out, "Memory pressure", pressureText(g["memoryPressure"]));
    textField(out, "I/O pressure", pressureText(g["ioPressure"]));
}

const bool commandRegistered = registerCommand({60, [](CLI::App& app, Options& options, int& exitCode) {
    auto* command = app.add_subcommand("limits", "The control group's CPU, memory and process limits and use, "
                                                 "beside the host's figures");
    command->add_flag("--json", options.json, "Print one JSON document");
    command->callback([&options, &exitCode] {
        const Json all = limitsJson();
        if (options.json) std::cout << jsonText(all, 2) << '\n';
        else printLimits(std::cout, all);
        exitCode = 0;
    });
}});

}  // namespace
}  // namespace kzsysmon
