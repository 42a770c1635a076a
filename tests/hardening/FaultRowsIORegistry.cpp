// Faults of the IORegistry contract: each row breaks one call in one way and names the
// operations whose result must change, and to what.

#include "hardening/FaultInjection.h"

namespace kz::faults {
namespace {

const std::string kConfiguration = "ipv4=router:\"192.168.1.1\" ipv6=present dns=present airport=1";

// en0 still listed with its whole configuration, but with these hardware facts; no longer active.
Observed en0Without(const std::string& hardware) {
    return {{"NetworkInfo.networkInterfaces", "[(\"en0\" type=4 " + hardware + " " + kConfiguration + ")]"},
            {"NetworkInfo.activeNetworkInterfaces", "[]"},
            {"NetworkInfo.activeBuiltinNetworkInterfaces", "[]"}};
}

std::vector<Fault> ioRegistryFaults() {
    std::vector<Fault> rows;
    const std::string noHardware = "builtin=0 active=0 speed=0 model=absent";
    for (const char* call : {"IOBSDNameMatching", "IOServiceGetMatchingServices", "IOIteratorNext"})
        rows.push_back({std::string(call) + " fails", [call](Fakes& f) { f.ioRegistry.fail(call); }, en0Without(noHardware)});
    // The entry is found, its controller is not: built in, but no link facts and no model.
    rows.push_back({"IORegistryEntryGetParentEntry fails", [](Fakes& f) { f.ioRegistry.fail("IORegistryEntryGetParentEntry"); },
                    en0Without("builtin=1 active=0 speed=0 model=absent")});
    // Every property absent: not built in, no link, and a controller without a model gives "".
    rows.push_back({"IORegistryEntryCreateCFProperty absent",
                    [](Fakes& f) { f.ioRegistry.fail("IORegistryEntryCreateCFProperty"); },
                    en0Without("builtin=0 active=0 speed=0 model=\"\"")});
    // Only KERN_FAILURE is a failed search; after another result the iterator decides.
    rows.push_back({"IOServiceGetMatchingServices KERN_INVALID_ARGUMENT with an iterator",
                    [](Fakes& f) { f.ioRegistry.matchingResult = p::KERN_INVALID_ARGUMENT; }, {}});
    // A registry without read batches is read call by call: the same answers.
    rows.push_back({"beginReadBatch fails", [](Fakes& f) { f.ioRegistry.fail("beginReadBatch"); }, {}});
    // Class matching is not how an interface is found by name.
    rows.push_back({"IOServiceMatching absent", [](Fakes& f) { f.ioRegistry.fail("IOServiceMatching"); }, {}});
    return rows;
}

const RegisterFaultRows kRegistered("IORegistry", ioRegistryFaults);

}  // namespace
}  // namespace kz::faults
