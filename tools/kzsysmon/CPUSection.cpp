// Report section: the CPU load over the sampling interval (KZHardwareCPUUsage).

#include "CPUSection.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "Format.h"

namespace kzsysmon {
namespace {

Json cpuRecord(const std::shared_ptr<KZHardwareCPUUsageData>& data) {
    if (!data) return nullptr;
    return Json{{"systemLoad", loadJson(data->systemLoad())},
                {"userLoad", loadJson(data->userLoad())},
                {"totalLoad", loadJson(data->totalLoad())},
                {"idleLoad", loadJson(data->idleLoad())},
                {"idleTime", data->idleTime()},
                {"totalMachineTime", data->totalMachineTime()}};
}

timespec duration(double seconds) {
    return {static_cast<std::time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
}

// The whole interval, resumed after interruptions.
void sleepFor(double seconds) {
    timespec t = duration(seconds);
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

Json collectCPU(const Options& options) {
    KZHardwareCPUUsage sampler;
    sampler.collectCPUUsageData();
    sleepFor(options.interval);
    return cpuJson(sampler.collectCPUUsageData());
}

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

const bool registered = registerSection({30, "CPU", collectCPU, printCPU});

}  // namespace

// NaN (no tick in the interval) has no JSON form: it is shown as null.
Json loadJson(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }


Json cpuJson(const std::shared_ptr<KZHardwareCPUUsageData>& data) {
    return Json{{"KZHardwareCPUUsage", Json{{"collectCPUUsageData", cpuRecord(data)}}}};
}

std::string percent(const Json& value) {
    if (!value.is_number()) return "n/a";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %%", value.get<double>());
    return buffer;
}

}  // namespace kzsysmon
