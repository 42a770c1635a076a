// Report section: the hardware facts (query functions and KZHardwareInfo).

#include <KZSystemMonitoring/KZHardwareInfo.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "Format.h"

namespace kzsysmon {
namespace {

Json text(char* buffer) {
    if (buffer == nullptr) return nullptr;
    Json value = std::string(buffer);
    std::free(buffer);
    return value;
}

Json text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json collect(const Options&) {
    Json functions = Json::object();
    functions["getHardwareModel"] = text(getHardwareModel());
    functions["getProcessorTypeName"] = text(getProcessorTypeName());
    functions["getNumberOfPhysicalProcessors"] = getNumberOfPhysicalProcessors();
    functions["getNumberOfLogicalProcessors"] = getNumberOfLogicalProcessors();
    functions["getMaximumFrequencyOfProcessors"] = getMaximumFrequencyOfProcessors();
    functions["getPhysicalMemorySize"] = getPhysicalMemorySize();
    functions["getPhysicalMemoryPageSize"] = getPhysicalMemoryPageSize();
    functions["isProcessor64bit"] = isProcessor64bit() == 1;

    Json info = Json::object();
    info["model"] = text(KZHardwareInfo::model());
    auto boot = KZHardwareInfo::bootDate();
    info["bootDate"] = boot ? Json(boot->timeIntervalSince1970()) : Json(nullptr);
    info["osRevision"] = text(KZHardwareInfo::osRevision());
    info["kernelVersion"] = text(KZHardwareInfo::kernelVersion());
    info["processorTypeName"] = text(KZHardwareInfo::processorTypeName());
    info["processorManufacturerName"] = text(KZHardwareInfo::processorManufacturerName());
    info["l2CacheSize"] = KZHardwareInfo::l2CacheSize();
    info["l3CacheSize"] = KZHardwareInfo::l3CacheSize();
    return Json{{"functions", functions}, {"KZHardwareInfo", info}};
}

void print(std::ostream& out, const Json& report) {
    const Json& f = report["functions"];
    const Json& i = report["KZHardwareInfo"];
    field(out, "Model", i["model"]);
    field(out, "Processor", i["processorTypeName"]);
    field(out, "Processor vendor", i["processorManufacturerName"]);
    knownNumber(out, "Physical cores", f["getNumberOfPhysicalProcessors"]);
    knownNumber(out, "Logical processors", f["getNumberOfLogicalProcessors"]);
    knownNumber(out, "Maximum frequency", f["getMaximumFrequencyOfProcessors"], " MHz");
    field(out, "64-bit capable", f["isProcessor64bit"]);
    knownBytes(out, "Physical memory", f["getPhysicalMemorySize"]);
    knownBytes(out, "Page size", f["getPhysicalMemoryPageSize"]);
    knownBytes(out, "L2 cache", i["l2CacheSize"]);
    knownBytes(out, "L3 cache", i["l3CacheSize"]);
    field(out, "OS revision", i["osRevision"]);
    field(out, "Kernel release", i["kernelVersion"]);
    if (i["bootDate"].is_number()) {
        std::time_t t = static_cast<std::time_t>(i["bootDate"].get<double>());
        char buffer[64];
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &tm);
        textField(out, "Boot time", buffer);
    } else {
        field(out, "Boot time", i["bootDate"]);
    }
}

const bool registered = registerSection({10, "Hardware", collect, print});

}  // namespace
}  // namespace kzsysmon
