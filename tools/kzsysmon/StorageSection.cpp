// Report sections: the fixed local volumes (KZHardwareVolumeUsage) and the SMART status of the
// Serial ATA disks (KZHardwareVolumeStatus).

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <unistd.h>

#include <cstdio>

#include "Format.h"

namespace kzsysmon {
namespace {

// Capacities are stored as raw numbers, so JSON readers get exact figures and only printVolumes()
// rounds them for people.
Json collectVolumes(const Options&) {
    Json list = Json::array();
    for (const auto& volume : KZHardwareVolumeUsage::collectVolumesUsageData()) {
        list.push_back(Json{{"name", volume->name()},
                            {"isInternal", volume->isInternal()},
                            {"isEjectable", volume->isEjectable()},
                            {"isRemoveable", volume->isRemoveable()},
                            {"isRemountable", volume->isRemountable()},
                            {"totalCapacity", volume->totalCapacity()},
                            {"freeCapacity", volume->freeCapacity()},
                            {"usedCapacity", volume->usedCapacity()}});
    }
    return Json{{"KZHardwareVolumeUsage", Json{{"collectVolumesUsageData", list}}}};
}

void printVolumes(std::ostream& out, const Json& report) {
    const Json& list = report["KZHardwareVolumeUsage"]["collectVolumesUsageData"];
    // collectVolumes() returns its wrapper object even when nothing was found, so the section is
    // not hidden and has to say so itself.
    if (list.empty()) {
        textField(out, "Volumes", "no fixed local volume found");
        return;
    }
    for (const Json& volume : list) {
        // Read back as 64-bit unsigned integers; a narrower type could not hold the byte counts of
        // large volumes.
        const auto total = volume["totalCapacity"].get<std::uint64_t>();
        const auto free = volume["freeCapacity"].get<std::uint64_t>();
        const auto used = volume["usedCapacity"].get<std::uint64_t>();
        char percent[32];
        // A volume reporting a total of 0 shows 0.0% instead of dividing by zero. The conversion
        // to double comes before the division, which would otherwise drop the fraction: 250 used
        // of 1000 gives "25.0%".
        std::snprintf(percent, sizeof percent, "%.1f%%", total ? 100.0 * static_cast<double>(used) / static_cast<double>(total) : 0.0);
        std::string name = volume["name"].get<std::string>();
        // An empty name would leave the row without a caption, hence "(unnamed)". Only volumes
        // that are not internal get a suffix.
        textField(out, name.empty() ? "(unnamed)" : name,
                  humanBytes(used) + " used of " + humanBytes(total) + " (" + percent + "), " + humanBytes(free) +
                      " free" + (volume["isInternal"].get<bool>() ? "" : ", external"));
    }
}

// The status is kept as its numeric code; turning it into words is left to printDisks(), so the
// JSON carries the code alone.
Json collectDisks(const Options&) {
    Json list = Json::array();
    for (const auto& disk : KZHardwareVolumeStatus::collectVolumesStatusData()) {
        list.push_back(Json{{"name", disk->name()}, {"serialNumber", disk->serialNumber()}, {"smartStatus", disk->smartStatus()}});
    }
    return Json{{"KZHardwareVolumeStatus", Json{{"collectVolumesStatusData", list}}}};
}

// Names just the two codes that are known not to mean a failure. The rest share one cautious
// wording, and the caller prints the code beside it to tell them apart.
const char* statusText(std::uint64_t code) {
    switch (code) {
        case KZHardwareVolumeStatusData::kSmartStatusVerified: return "verified";
        case KZHardwareVolumeStatusData::kSmartStatusNotSupported: return "not supported";
        default: return "FAILING or unknown";
    }
}

// Why the SMART list is empty, as far as the tool itself can tell: smartctl is run from where
// smartmontools installs it, and only root may ask a disk for its SMART data.
std::string emptyDisksText() {
    // Becomes true at the first path that can be executed; the || then skips access() for the
    // remaining ones.
    bool installed = false;
    for (const char* path : {"/usr/sbin/smartctl", "/usr/bin/smartctl", "/sbin/smartctl", "/usr/local/sbin/smartctl"})
        installed = installed || ::access(path, X_OK) == 0;
    // The order of the tests matters: a missing smartctl is reported first, since becoming root
    // would not help without it. The last message is reached only when the tool is there and the
    // process is root.
    if (!installed) return "SMART status unknown: smartctl is not installed (package smartmontools)";
    if (::geteuid() != 0) return "SMART status unknown: reading the disks needs root";
    return "no SATA disk with a SMART status found";
}

void printDisks(std::ostream& out, const Json& report) {
    const Json& list = report["KZHardwareVolumeStatus"]["collectVolumesStatusData"];
    // The reason is worked out at print time and appears in the text only; the JSON simply has an
    // empty array.
    if (list.empty()) {
        textField(out, "Disks", emptyDisksText());
        return;
    }
    for (const Json& disk : list) {
        const auto code = disk["smartStatus"].get<std::uint64_t>();
        textField(out, disk["name"].get<std::string>(),
                  "serial " + disk["serialNumber"].get<std::string>() + ", SMART " + statusText(code) + " (" +
                      std::to_string(code) + ")");
    }
}

// Volumes and disks are registered as separate sections, so each is collected and printed without
// the other.
const bool volumesRegistered = registerSection({50, "Volumes", collectVolumes, printVolumes});
const bool disksRegistered = registerSection({55, "Disks", collectDisks, printDisks});

}  // namespace
}  // namespace kzsysmon
