// Report section: the fixed local volumes (KZHardwareVolumeUsage).

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include <cstdio>

#include "Format.h"

namespace kzsysmon {
namespace {

// Stores each volume as a JSON object with raw byte counts; printVolumes turns them into text.
// With no volumes the list is an empty array, which printVolumes tests for. Used capacity is taken
// from the volume data, not worked out as total minus free.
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
    if (list.empty()) {
        textField(out, "Volumes", "no fixed local volume found");
        return;
    }
    for (const Json& volume : list) {
        const auto total = volume["totalCapacity"].get<std::uint64_t>();
        const auto free = volume["freeCapacity"].get<std::uint64_t>();
        const auto used = volume["usedCapacity"].get<std::uint64_t>();
        char percent[32];
        // The test on total avoids dividing by zero and shows 0.0% for such a volume. The casts
        // keep the fraction: 250 used of 1000 gives "25.0%".
        std::snprintf(percent, sizeof percent, "%.1f%%", total ? 100.0 * static_cast<double>(used) / static_cast<double>(total) : 0.0);
        std::string name = volume["name"].get<std::string>();
        // The volume name is the label, "(unnamed)" if empty. Only volumes that are not internal
        // get a suffix.
        textField(out, name.empty() ? "(unnamed)" : name,
                  humanBytes(used) + " used of " + humanBytes(total) + " (" + percent + "), " + humanBytes(free) +
                      " free" + (volume["isInternal"].get<bool>() ? "" : ", external"));
    }
}

// Registered while static objects are set up, so the section is known before main runs.
const bool registered = registerSection({50, "Volumes", collectVolumes, printVolumes});

}  // namespace
}  // namespace kzsysmon
