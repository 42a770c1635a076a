// Faults of the Foundation contract: each row breaks one call in one way and names the
// operations whose result must change, and to what.

#include <cerrno>
#include <cstring>

#include "hardening/FaultInjection.h"

namespace kz::faults {
namespace {

// Builds the table that shows how user, host, version, volume and disk results change when
// Foundation answers are missing, empty or of the wrong type. Each mutator receives a Fakes and
// either edits its stored answers or swaps in a parse hook; it does nothing until it is called.
// Rows that must be indistinguishable from outside share one expectation, declared just ahead of
// them. The registration at the end hands over the function itself under the contract's name.
std::vector<Fault> foundationFaults() {
    std::vector<Fault> rows;
    rows.push_back({"NSUserName empty", [](Fakes& f) { f.foundation.userName.clear(); }, {{"SystemInfo.username", "\"\""}}});
    rows.push_back({"no localised host name", [](Fakes& f) { f.foundation.hostLocalizedName.reset(); },
                    {{"SystemInfo.computerName", "\"alice-mac\""}}});
    rows.push_back({"no host name and no computer name",
                    [](Fakes& f) {
                        // Both sources have to go: with only the localised name missing, the row
                        // above still gets "alice-mac".
                        f.foundation.hostLocalizedName.reset();
                        f.systemConfiguration.computerName.reset();
                    },
                    {{"SystemInfo.computerName", "absent"}}});
    // Without a product name the description loses that word and its space, with no null marker in
    // their place. No file, a wrong type and a missing key must all look like this.
    const Observed noProduct = {{"SystemInfo.osProductName", "absent"},
                                {"SystemInfo.osVersionDescription", "\"Sonoma Version 14.1 (23B81)\""}};
    rows.push_back({"system version file missing", [](Fakes& f) { f.foundation.files.clear(); }, noProduct});
    rows.push_back({"system version file not a dictionary",
                    [](Fakes& f) { f.foundation.files[kSystemVersionFile] = PropertyListValue::string("macOS"); }, noProduct});
    rows.push_back({"system version file without ProductName",
                    [](Fakes& f) { f.foundation.files[kSystemVersionFile] = PropertyListValue::dictionary({}); }, noProduct});
    const Observed noVolumes = {{"VolumeUsage", "[]"}};
    // Resetting drops the list itself, while the next row keeps a list with no elements. Both must
    // end as an empty result.
    rows.push_back({"mounted volumes absent", [](Fakes& f) { f.foundation.volumeURLs.reset(); }, noVolumes});
    rows.push_back({"mounted volumes empty", [](Fakes& f) { f.foundation.volumeURLs->clear(); }, noVolumes});
    rows.push_back({"volume properties absent", [](Fakes& f) { f.foundation.volumeProperties.clear(); }, noVolumes});
    rows.push_back({"volume properties empty",
                    [](Fakes& f) { f.foundation.volumeProperties[kRootVolume] = PropertyListValue::dictionary({}); }, noVolumes});
    rows.push_back({"volume without a name",
                    [](Fakes& f) {
                        // The named copy keeps the properties alive while the loop walks them.
                        // Only the name key is left out, so the sizes survive and the volume is
                        // still listed, with "" as its name.
                        const PropertyListValue all = Fakes::rootVolumeProperties();
                        PropertyListValue::Entries entries;
                        for (const auto& entry : all.entries())
                            if (entry.first != p::NSURLVolumeNameKey) entries.push_back(entry);
                        f.foundation.volumeProperties[kRootVolume] = PropertyListValue::dictionary(entries);
                    },
                    {{"VolumeUsage", "[(\"\" total=1000 free=400)]"}}});
    const Observed noDisks = {{"VolumeStatus", "[]"}};
    // A disengaged output stands for a task that never ran; the next row has one that ran and
    // printed nothing.
    rows.push_back({"profiler can't be started", [](Fakes& f) { f.foundation.taskOutput.reset(); }, noDisks});
    rows.push_back({"profiler prints nothing", [](Fakes& f) { f.foundation.taskOutput->clear(); }, noDisks});
    // The hook ignores its input, so the parsed value is fixed whatever the task printed.
    rows.push_back({"profiler output not a property list",
                    [](Fakes& f) { f.foundation.parseHook = [](auto) { return PropertyListValue(); }; }, noDisks});
    rows.push_back({"profiler output an empty list",
                    [](Fakes& f) { f.foundation.parseHook = [](auto) { return PropertyListValue::array({}); }; }, noDisks});
    rows.push_back({"profiler output a dictionary",
                    [](Fakes& f) {
                        // This is the first element of the healthy output without its enclosing
                        // array: good content in the wrong shape must still give no disks.
                        f.foundation.parseHook = [](auto) { return Fakes::profilerOutput().at(0); };
                    },
                    noDisks});
    // A path that can't be resolved is compared as given: a link then matches nothing.
    rows.push_back({"path resolution fails", [](Fakes& f) { f.foundation.resolvedPaths.clear(); },
                    {{"processIsRunningByLink", "0"}}});
    return rows;
}

const RegisterFaultRows kRegistered("Foundation", foundationFaults);

}  // namespace
}  // namespace kz::faults
