#pragma once

// The fault-injection table: a healthy set of fakes, the faults that break one platform call each,
// and the registry that gathers the faults of every contract (one FaultRows*.cpp per contract).

#include <KZSystemMonitoring/PropertyListValue.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/ContractTexts.h"
#include "support/FakeIORegistry.h"
#include "support/FakeKernel.h"
#include "support/FakePlatform.h"

namespace kz::faults {

namespace p = kz::platform;
using kz::Number;
using kz::PropertyListValue;
using kz::testing::kSystemVersionFile;

inline constexpr const char* kRootVolume = "file:///";

// ---- the healthy platform ----------------------------------------------------------------------

struct Fakes {
    kz::testing::FakeKernel kernel;
    kz::testing::FakeFoundation foundation;
    kz::testing::FakeSystemConfiguration systemConfiguration;
    kz::testing::FakeCompanion companion;
    kz::testing::FakeIORegistry ioRegistry;

    static PropertyListValue rootVolumeProperties() {
        return PropertyListValue::dictionary({
            {std::string(p::NSURLVolumeNameKey), PropertyListValue::string("Root")},
            {std::string(p::NSURLVolumeIsInternalKey), PropertyListValue::boolean(true)},
            {std::string(p::NSURLVolumeIsEjectableKey), PropertyListValue::boolean(false)},
            {std::string(p::NSURLVolumeIsRemovableKey), PropertyListValue::boolean(false)},
            {std::string(p::NSURLVolumeTotalCapacityKey), PropertyListValue::number(Number::uint64(1000))},
            {std::string(p::NSURLVolumeAvailableCapacityKey), PropertyListValue::number(Number::uint64(400))},
        });
    }

    static PropertyListValue profilerOutput() {
        auto disk = PropertyListValue::dictionary({{"_name", PropertyListValue::string("Disk One")},
                                                   {"device_serial", PropertyListValue::string("S1")},
                                                   {"smart_status", PropertyListValue::string("Verified")}});
        auto controller = PropertyListValue::dictionary({{"_items", PropertyListValue::array({disk})}});
        return PropertyListValue::array({PropertyListValue::dictionary({{"_items", PropertyListValue::array({controller})}})});
    }

    // One enabled service over a built-in Ethernet interface with an active link, with IPv4, IPv6,
    // DNS and AirPort state in the store.
    static constexpr const char* kServiceId = "AAAAAAAA-0000-0000-0000-000000000001";
    void addNetwork();

    Fakes();  // every call answers (FaultInjectionTest.cpp)
};

// Each exported operation's result, rendered as one line of text, by operation name.
using Observed = std::map<std::string, std::string>;

struct Fault {
    std::string name;                    // platform call and failure signal
    std::function<void(Fakes&)> inject;  // applied to a healthy set of fakes
    Observed expected;                   // the operations the fault reaches; all others stay healthy
};

// ---- helpers for writing faults ---------------------------------------------------------------

// Sets errno and answers -1.
int fail(int error);

// The failure signals every sysctl-style call is tried with.
const std::vector<std::pair<const char*, int>>& sysctlErrors();

using SysctlHook = std::function<std::optional<int>(const int*, unsigned, void*, std::size_t*)>;
using SysctlByNameHook = std::function<std::optional<int>(const char*, void*, std::size_t*)>;

// Answers the fills of the process table (numbered from 0); length queries and an absent answer
// fall through to the scripted table.
SysctlHook onTableFill(std::function<std::optional<int>(int fill)> answer);

// A two-call text answer for one name: the length query says `length`, the fill writes `bytes`.
SysctlByNameHook textAnswer(std::string name, std::size_t length, std::string bytes);
// The length query of the name answers, its fill fails with error.
SysctlByNameHook textFillFails(std::string name, int error);
// The answer for one sysctl path.
SysctlHook pathAnswer(std::vector<int> wanted, std::function<int(void*, std::size_t*)> answer);

// ---- the registry -----------------------------------------------------------------------------

using FaultRowsFunction = std::vector<Fault> (*)();

struct FaultRows {
    std::string contract;
    FaultRowsFunction rows;
};

// Every contract's rows, as registered by the FaultRows*.cpp files.
std::vector<FaultRows>& faultRowRegistry();

struct RegisterFaultRows {
    RegisterFaultRows(std::string contract, FaultRowsFunction rows) {
        faultRowRegistry().push_back({std::move(contract), rows});
    }
};

}  // namespace kz::faults
