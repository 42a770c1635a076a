// Faults of the SystemConfiguration contract: each row breaks one call in one way and names the
// operations whose result must change, and to what.

#include <cerrno>
#include <cstring>

#include "hardening/FaultInjection.h"

namespace kz::faults {
namespace {

std::vector<Fault> systemConfigurationFaults() {
    std::vector<Fault> rows;
    // SystemConfiguration: only asked when the host has no localised name.
    rows.push_back({"no computer name", [](Fakes& f) { f.systemConfiguration.computerName.reset(); }, {}});
    return rows;
}

const RegisterFaultRows kRegistered("SystemConfiguration", systemConfigurationFaults);

}  // namespace
}  // namespace kz::faults
