// Faults of the SystemConfiguration contract: each row breaks one call in one way and names the
// operations whose result must change, and to what.

#include <cerrno>
#include <cstring>

#include "hardening/FaultInjection.h"

namespace kz::faults {
namespace {

// The network lists when no service can be listed: empty, never absent.
Observed noNetworkInterfaces() {
    return {{"NetworkInfo.networkInterfaces", "[]"},
            {"NetworkInfo.activeNetworkInterfaces", "[]"},
            {"NetworkInfo.activeBuiltinNetworkInterfaces", "[]"}};
}

// en0 with its hardware facts and the given configuration part.
std::string en0(const std::string& configuration, const std::string& type = "4") {
    return "[(\"en0\" type=" + type + " builtin=1 active=1 speed=1000000000 model=\"Intel I219-V\" " + configuration + ")]";
}

std::vector<Fault> systemConfigurationFaults() {
    std::vector<Fault> rows;
    // SystemConfiguration: only asked when the host has no localised name.
    rows.push_back({"no computer name", [](Fakes& f) { f.systemConfiguration.computerName.reset(); }, {}});

    // The store's session name falls back to the library's own; nothing else changes.
    rows.push_back({"CFBundleGetMainBundleIdentifier absent",
                    [](Fakes& f) { f.systemConfiguration.fail("CFBundleGetMainBundleIdentifier"); }, {}});

    // A store without read batches is read call by call: the same answers.
    rows.push_back({"beginReadBatch fails", [](Fakes& f) { f.systemConfiguration.fail("beginReadBatch"); }, {}});

    // Whatever stops the service listing leaves three empty lists.
    for (const char* call : {"SCDynamicStoreCreate", "SCDynamicStoreCopyKeyList", "SCPreferencesCreate",
                             "SCNetworkServiceCopyAll", "SCNetworkServiceGetEnabled", "SCNetworkServiceGetServiceID",
                             "SCNetworkServiceGetInterface"}) {
        rows.push_back({std::string(call) + " fails", [call](Fakes& f) { f.systemConfiguration.fail(call); },
                        noNetworkInterfaces()});
    }

    // Services listed, but no entity can be read: the interface is there with an empty bundle.
    rows.push_back({"SCDynamicStoreCopyValue absent", [](Fakes& f) { f.systemConfiguration.fail("SCDynamicStoreCopyValue"); },
                    {{"NetworkInfo.networkInterfaces", en0("ipv4=absent ipv6=absent dns=absent airport=absent")}}});
    // No interface keys: only the service's DNS record is found.
    rows.push_back({"SCDynamicStoreKeyCreateNetworkInterfaceEntity absent",
                    [](Fakes& f) { f.systemConfiguration.fail("SCDynamicStoreKeyCreateNetworkInterfaceEntity"); },
                    {{"NetworkInfo.networkInterfaces", en0("ipv4=absent ipv6=absent dns=present airport=absent")}}});
    // No service keys: the address records keep the interface's state without setup (no router),
    // and there is no DNS record.
    rows.push_back({"SCDynamicStoreKeyCreateNetworkServiceEntity absent",
                    [](Fakes& f) { f.systemConfiguration.fail("SCDynamicStoreKeyCreateNetworkServiceEntity"); },
                    {{"NetworkInfo.networkInterfaces", en0("ipv4=router:absent ipv6=present dns=absent airport=1")}}});
    rows.push_back({"SCNetworkInterfaceGetInterfaceType absent",
                    [](Fakes& f) { f.systemConfiguration.fail("SCNetworkInterfaceGetInterfaceType"); },
                    {{"NetworkInfo.networkInterfaces",
                      en0("ipv4=router:\"192.168.1.1\" ipv6=present dns=present airport=1", "0")}}});
    // No BSD name: "" is looked up and finds no hardware; the service's DNS record remains.
    rows.push_back({"SCNetworkInterfaceGetBSDName absent",
                    [](Fakes& f) { f.systemConfiguration.fail("SCNetworkInterfaceGetBSDName"); },
                    {{"NetworkInfo.networkInterfaces", "[(\"\" type=4 builtin=0 active=0 speed=0 model=absent "
                                                       "ipv4=absent ipv6=absent dns=present airport=absent)]"},
                     {"NetworkInfo.activeNetworkInterfaces", "[]"},
                     {"NetworkInfo.activeBuiltinNetworkInterfaces", "[]"}}});
    return rows;
}

const RegisterFaultRows kRegistered("SystemConfiguration", systemConfigurationFaults);

}  // namespace
}  // namespace kz::faults
