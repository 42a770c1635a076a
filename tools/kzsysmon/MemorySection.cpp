// Report section: memory use (KZHardwareRAMUsage) and the swap areas (KZSwapUsage).

#include "MemorySection.h"

#include <cstdio>

#include "Format.h"

namespace kzsysmon {
namespace {

// Turns a reading of memory and swap into a Json report and prints that report as labelled text.
// collectRAM builds the report from ramJson and swapJson; printRAM and printSwap read nothing but
// that Json, so the keys they look up must match the ones the conversions write. A collector that
// gives no data is carried as null, which the print side passes on as an absent field instead of
// showing zeros. The two conversions sit outside the anonymous namespace so that other code can
// call them, while the section itself is reached through its registration.
Json ramRecord(const std::shared_ptr<KZHardwareRAMUsageData>& data) {
    if (!data) return nullptr;
    return Json{{"usedMemory", data->usedMemory()},         {"unusedMemory", data->unusedMemory()},
                {"appMemory", data->appMemory()},           {"wiredMemory", data->wiredMemory()},
                {"compressedMemory", data->compressedMemory()}, {"chachedFiles", data->chachedFiles()},
                {"swapUsed", data->swapUsed()},             {"freeMemory", data->freeMemory()}};
}

Json collectRAM(const Options&) {
    KZHardwareRAMUsage ram;
    Json report = ramJson(ram);
    // update merges by top-level key; ramJson and swapJson wrap their results in different ones,
    // so neither overwrites the other.
    report.update(swapJson(KZSwapUsage::collectSwapUsageData()));
    return report;
}

void printSwap(std::ostream& out, const Json& report) {
    const Json& s = report["KZSwapUsage"]["collectSwapUsageData"];
    if (s.is_null()) {
        field(out, "Swap areas", s);
        return;
    }
    // An empty list means the collector answered and found no swap area, unlike the null above,
    // which means it gave no answer. The loop below then has nothing to print.
    if (s["devices"].empty()) textField(out, "Swap areas", "none");
    for (const Json& d : s["devices"]) {
        // Room for the longest 32-bit int, 11 characters with its sign, and the terminator.
        char priority[24];
        std::snprintf(priority, sizeof priority, "%d", d["priority"].get<int>());
        textField(out, "Swap " + printable(d["path"].get<std::string>()),
                  printable(d["kind"].get<std::string>()) + ", " + humanBytes(d["used"].get<std::uint64_t>()) + " of " +
                      humanBytes(d["size"].get<std::uint64_t>()) + " used, priority " + priority);
    }
    if (s["swappedIn"].is_number()) bytesField(out, "Swapped in (since boot)", s["swappedIn"]);
}

void printRAM(std::ostream& out, const Json& report) {
    const Json& ram = report["KZHardwareRAMUsage"];
    knownBytes(out, "Physical memory", ram["totalRAMSize"]);
    knownBytes(out, "Page size", ram["totalRAMPageSize"]);
    const Json& r = ram["collectRAMUsageData"];
    // The swap areas come from a separate collector, so both early returns below still print them.
    if (r.is_null()) {
        field(out, "Memory use", r);
        printSwap(out, report);
        return;
    }
    // With no page size every page figure is 0, which says nothing about the machine.
    if (ram["totalRAMPageSize"] == 0) {
        textField(out, "Memory use", "unknown (no page size)");
        printSwap(out, report);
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
    printSwap(out, report);
}

const bool registered = registerSection({40, "Memory", collectRAM, printRAM});

}  // namespace

Json swapJson(const std::shared_ptr<KZSwapUsageData>& data) {
    // Stays null when there is no data. The keys around it are written either way, because
    // printSwap looks them up in a const Json, where a lookup can't add a missing key.
    Json record = nullptr;
    if (data) {
        auto optional = [](const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); };
        Json devices = Json::array();
        for (const auto& d : data->devices())
            devices.push_back(Json{{"path", d->path()}, {"kind", d->kind()}, {"size", d->size()},
                                   {"used", d->used()}, {"priority", d->priority()}});
        record = Json{{"devices", std::move(devices)},
                      {"swappedIn", optional(data->swappedIn())},
                      {"swappedOut", optional(data->swappedOut())}};
    }
    return Json{{"KZSwapUsage", Json{{"collectSwapUsageData", std::move(record)}}}};
}

Json ramJson(const KZHardwareRAMUsage& ram) {
    return Json{{"KZHardwareRAMUsage", Json{{"totalRAMSize", ram.totalRAMSize()},
                                            {"totalRAMPageSize", ram.totalRAMPageSize()},
                                            {"collectRAMUsageData", ramRecord(ram.collectRAMUsageData())}}}};
}

}  // namespace kzsysmon
