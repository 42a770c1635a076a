// Report section: memory use (KZHardwareRAMUsage).

#include "MemorySection.h"

#include "Format.h"

namespace kzsysmon {
namespace {

Json ramRecord(const std::shared_ptr<KZHardwareRAMUsageData>& data) {
    if (!data) return nullptr;
    return Json{{"usedMemory", data->usedMemory()},         {"unusedMemory", data->unusedMemory()},
                {"appMemory", data->appMemory()},           {"wiredMemory", data->wiredMemory()},
                {"compressedMemory", data->compressedMemory()}, {"chachedFiles", data->chachedFiles()},
                {"swapUsed", data->swapUsed()},             {"freeMemory", data->freeMemory()}};
}

Json collectRAM(const Options&) {
    KZHardwareRAMUsage ram;
    return ramJson(ram);
}

void printRAM(std::ostream& out, const Json& report) {
    const Json& ram = report["KZHardwareRAMUsage"];
    knownBytes(out, "Physical memory", ram["totalRAMSize"]);
    knownBytes(out, "Page size", ram["totalRAMPageSize"]);
    const Json& r = ram["collectRAMUsageData"];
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

const bool registered = registerSection({40, "Memory", collectRAM, printRAM});

}  // namespace

Json ramJson(const KZHardwareRAMUsage& ram) {
    return Json{{"KZHardwareRAMUsage", Json{{"totalRAMSize", ram.totalRAMSize()},
                                            {"totalRAMPageSize", ram.totalRAMPageSize()},
                                            {"collectRAMUsageData", ramRecord(ram.collectRAMUsageData())}}}};
}

}  // namespace kzsysmon
