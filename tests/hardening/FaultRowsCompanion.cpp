// Faults of the Companion contract: each row breaks one call in one way and names the
// operations whose result must change, and to what.

#include <cerrno>
#include <cstring>

#include "hardening/FaultInjection.h"

namespace kz::faults {
namespace {

std::vector<Fault> companionFaults() {
    std::vector<Fault> rows;
    const Observed noVolumes = {{"VolumeUsage", "[]"}};
    rows.push_back({"no code name", [](Fakes& f) { f.companion.codeName.reset(); },
                    {{"SystemInfo.osVersionDescription", "\"macOS Version 14.1 (23B81)\""}}});
    rows.push_back({"no long version", [](Fakes& f) { f.companion.longString.reset(); },
                    {{"SystemInfo.osVersionDescription", "\"macOS Sonoma (null) (23B81)\""}}});
    rows.push_back({"unsignedIntegerForKey reads 0",
                    [](Fakes& f) { f.companion.unsignedHook = [](const PropertyListValue&, std::string_view) { return 0ull; }; },
                    noVolumes});
    return rows;
}

const RegisterFaultRows kRegistered("Companion", companionFaults);

}  // namespace
}  // namespace kz::faults
