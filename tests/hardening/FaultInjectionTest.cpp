// Every platform call made to fail in turn, with each failure signal its contract knows, against a
// set of fakes that otherwise answers everything. For each fault, every exported operation is run
// and compared with its healthy result, except where the fault should show: there it must give
// its documented absent, empty or 0 result, without a crash, a leak or a kernel array left behind.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/ContractTexts.h"
#include "support/FakeKernel.h"
#include "support/FakePlatform.h"
#include "support/FreshProcess.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KZ_LEAK_CHECK_AVAILABLE 1
#endif

namespace {

using kz::Number;
using kz::PropertyListValue;
using kz::platform::ScopedOverride;
namespace p = kz::platform;

using kz::testing::kSystemVersionFile;
constexpr const char* kRootVolume = "file:///";

// ---- the healthy platform ----------------------------------------------------------------------

struct Fakes {
    kz::testing::FakeKernel kernel;
    kz::testing::FakeFoundation foundation;
    kz::testing::FakeSystemConfiguration systemConfiguration;
    kz::testing::FakeCompanion companion;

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

    Fakes() {
        kernel.setText("hw.model", "Model7,1");
        kernel.setText("kern.osversion", "23B81");
        kernel.setText("machdep.cpu.brand_string", "Brand CPU");
        kernel.setText("machdep.cpu.vendor", "GenuineVendor");
        kernel.setInt32("hw.physicalcpu", 4);
        kernel.setInt32("hw.logicalcpu", 8);
        kernel.setInt32("hw.cpu64bit_capable", 1);
        kernel.setInt32("hw.optional.x86_64", 1);
        kernel.setInt32("hw.optional.64bitops", 1);
        kernel.setInt64("hw.cpufrequency_max", 2'600'000'000u);
        kernel.setInt64("hw.memsize", 17'179'869'184u);
        kernel.setInt64("hw.pagesize", 4096);
        kernel.setInt64("hw.l2cachesize", 262'144);
        kernel.setInt64("hw.l3cachesize", 8'388'608);
        kernel.bootTime = p::TimeValue{1000, 5, 0};
        kernel.now = p::TimeValue{1060, 0, 0};
        kernel.osRelease = "23.1.0";

        // pid 0 is never listed; the stopped process's command name is the kernel's 16-character
        // cut of its file name, so the executable path decides its name.
        kernel.processes = {kernel.makeProc(0, p::SRUN, "kernel_task"), kernel.makeProc(1, p::SRUN, "launchd"),
                            kernel.makeProc(40, p::SSTOP, "averyverylongnam"), kernel.makeProc(41, p::SZOMB, "zombie")};
        kernel.paths = {{1, "/sbin/launchd"}, {40, "/usr/libexec/averyverylongname"}, {41, "/bin/zombie"}};

        // Two processors, each 30 user, 10 system, 50 idle and 10 nice ticks since boot.
        kernel.cpuSamples = {{p::KERN_SUCCESS, {30, 10, 50, 10, 30, 10, 50, 10}, {}, {}}};

        p::VmStatistics64 vm{};
        vm.internal_page_count = 1000;
        vm.wire_count = 500;
        vm.compressor_page_count = 250;
        vm.external_page_count = 300;
        vm.swapouts = 7;
        vm.free_count = 200;
        kernel.vmStatistics = vm;

        foundation.userName = "alice";
        foundation.hostLocalizedName = "Alice's Mac";
        foundation.secondsFromGMT = 3600;
        foundation.files[kSystemVersionFile] =
            PropertyListValue::dictionary({{"ProductName", PropertyListValue::string("macOS")}});
        foundation.volumeURLs = std::vector<std::string>{kRootVolume};
        foundation.volumeProperties[kRootVolume] = rootVolumeProperties();
        foundation.taskOutput = std::vector<std::uint8_t>{'<', '/', '>'};
        foundation.parseHook = [](std::span<const std::uint8_t> bytes) {
            return bytes.empty() ? PropertyListValue() : profilerOutput();
        };

        systemConfiguration.computerName = "alice-mac";
        companion.codeName = "Sonoma";
        companion.longString = "Version 14.1";
    }
};

// ---- running every operation ------------------------------------------------------------------

using Observed = std::map<std::string, std::string>;

std::string shown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "absent"; }

std::string taken(char* buffer) {
    std::optional<std::string> text;
    if (buffer != nullptr) text = buffer;
    std::free(buffer);
    return shown(text);
}

std::string number(const Number& n) {
    const char* width = n.type() == Number::Type::Int32 ? "int32:" : n.type() == Number::Type::Int64 ? "int64:" : "other:";
    return width + n.description();
}

std::string load(double value) {
    if (std::isnan(value)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

template <class T>
std::string str(T value) { return std::to_string(value); }

// Every exported operation, each rendered as one line of text; absent shows as "absent".
Observed observeEverything(kz::testing::FakeKernel& kernel) {
    Observed o;
    o["getHardwareModel"] = taken(getHardwareModel());
    o["getProcessorTypeName"] = taken(getProcessorTypeName());
    o["getNumberOfPhysicalProcessors"] = str(getNumberOfPhysicalProcessors());
    o["getNumberOfLogicalProcessors"] = str(getNumberOfLogicalProcessors());
    o["getMaximumFrequencyOfProcessors"] = str(getMaximumFrequencyOfProcessors());
    o["getPhysicalMemorySize"] = str(getPhysicalMemorySize());
    o["getPhysicalMemoryPageSize"] = str(getPhysicalMemoryPageSize());
    o["isProcessor64bit"] = str(isProcessor64bit());

    o["HardwareInfo.model"] = shown(KZHardwareInfo::model());
    const auto boot = KZHardwareInfo::bootDate();
    o["HardwareInfo.bootDate"] = boot ? load(boot->timeIntervalSince1970()) : "absent";
    o["HardwareInfo.osRevision"] = shown(KZHardwareInfo::osRevision());
    o["HardwareInfo.kernelVersion"] = shown(KZHardwareInfo::kernelVersion());
    o["HardwareInfo.processorTypeName"] = shown(KZHardwareInfo::processorTypeName());
    o["HardwareInfo.processorManufacturerName"] = shown(KZHardwareInfo::processorManufacturerName());
    o["HardwareInfo.l2CacheSize"] = str(KZHardwareInfo::l2CacheSize());
    o["HardwareInfo.l3CacheSize"] = str(KZHardwareInfo::l3CacheSize());

    o["SystemInfo.username"] = shown(KZSystemInfo::username());
    o["SystemInfo.computerName"] = shown(KZSystemInfo::computerName());
    o["SystemInfo.osVersionDescription"] = shown(KZSystemInfo::osVersionDescription());
    o["SystemInfo.osManufacturer"] = shown(KZSystemInfo::osManufacturer());
    const PropertyListValue product = KZSystemInfo::osProductName();
    o["SystemInfo.osProductName"] = product.isAbsent() ? "absent" : product.description();
    o["SystemInfo.uptime"] = number(KZSystemInfo::uptime());
    o["SystemInfo.secondsFromUTC"] = number(KZSystemInfo::secondsFromUTC());

    {
        KZHardwareCPUUsage sampler;
        const auto cpu = sampler.collectCPUUsageData();
        o["CPU.data"] = !cpu ? "absent"
                             : "system=" + load(cpu->systemLoad()) + " user=" + load(cpu->userLoad()) +
                                   " total=" + load(cpu->totalLoad()) + " idle=" + load(cpu->idleLoad()) +
                                   " idleTime=" + str(cpu->idleTime()) +
                                   " machineTime=" + str(cpu->totalMachineTime());
        o["CPU.arraysHeld"] = str(kernel.liveAllocations());
    }
    o["CPU.arraysLeft"] = str(kernel.liveAllocations());
    o["CPU.badReleases"] = str(kernel.badDeallocations());

    const KZHardwareRAMUsage ram;
    o["RAM.totalRAMSize"] = str(ram.totalRAMSize());
    o["RAM.totalRAMPageSize"] = str(ram.totalRAMPageSize());
    const auto memory = ram.collectRAMUsageData();
    o["RAM.data"] = !memory ? "absent"
                            : "used=" + str(memory->usedMemory()) + " unused=" + str(memory->unusedMemory()) +
                                  " app=" + str(memory->appMemory()) + " wired=" + str(memory->wiredMemory()) +
                                  " compressed=" + str(memory->compressedMemory()) +
                                  " files=" + str(memory->chachedFiles()) + " swap=" + str(memory->swapUsed()) +
                                  " free=" + str(memory->freeMemory());

    std::string volumes = "[";
    for (const auto& v : KZHardwareVolumeUsage::collectVolumesUsageData())
        volumes += "(" + shown(v->name()) + " total=" + str(v->totalCapacity()) + " free=" + str(v->freeCapacity()) + ")";
    o["VolumeUsage"] = volumes + "]";

    std::string disks = "[";
    for (const auto& d : KZHardwareVolumeStatus::collectVolumesStatusData())
        disks += "(" + shown(d->name()) + " " + shown(d->serialNumber()) + " status=" + str(d->smartStatus()) + ")";
    o["VolumeStatus"] = disks + "]";

    const auto usage = KZHardwareProcessUsage::collectProcessesUsageData();
    std::string inactive = usage->inactiveProcesses() ? "[" : "absent";
    if (usage->inactiveProcesses())
        for (const auto& name : *usage->inactiveProcesses()) inactive += name + ";";
    o["ProcessUsage"] = "count=" + str(usage->numberOfProcesses()) + " inactive=" + inactive + (usage->inactiveProcesses() ? "]" : "");
    o["processIsRunning"] = str(KZProcessInfo::processIsRunning("averyverylongname"));
    return o;
}

const Observed& healthy() {
    static const Observed values = {
        {"getHardwareModel", "\"Model7,1\""},
        {"getProcessorTypeName", "\"Brand CPU\""},
        {"getNumberOfPhysicalProcessors", "4"},
        {"getNumberOfLogicalProcessors", "8"},
        {"getMaximumFrequencyOfProcessors", "2600"},
        {"getPhysicalMemorySize", "17179869184"},
        {"getPhysicalMemoryPageSize", "4096"},
        {"isProcessor64bit", "1"},
        {"HardwareInfo.model", "\"Model7,1\""},
        {"HardwareInfo.bootDate", "1000"},
        {"HardwareInfo.osRevision", "\"23B81\""},
        {"HardwareInfo.kernelVersion", "\"23.1.0\""},
        {"HardwareInfo.processorTypeName", "\"Brand CPU\""},
        {"HardwareInfo.processorManufacturerName", "\"GenuineVendor\""},
        {"HardwareInfo.l2CacheSize", "262144"},
        {"HardwareInfo.l3CacheSize", "8388608"},
        {"SystemInfo.username", "\"alice\""},
        {"SystemInfo.computerName", "\"Alice's Mac\""},
        {"SystemInfo.osVersionDescription", "\"macOS Sonoma Version 14.1 (23B81)\""},
        {"SystemInfo.osManufacturer", "\"Apple\""},
        {"SystemInfo.osProductName", "macOS"},
        {"SystemInfo.uptime", "int64:60"},
        {"SystemInfo.secondsFromUTC", "int64:3600"},
        {"CPU.data", "system=10 user=30 total=50 idle=50 idleTime=100 machineTime=200"},
        {"CPU.arraysHeld", "1"},
        {"CPU.arraysLeft", "0"},
        {"CPU.badReleases", "0"},
        {"RAM.totalRAMSize", "17179869184"},
        {"RAM.totalRAMPageSize", "4096"},
        {"RAM.data", "used=7168000 unused=17172701184 app=4096000 wired=2048000 compressed=1024000 files=1228800 "
                     "swap=28672 free=819200"},
        {"VolumeUsage", "[(\"Root\" total=1000 free=400)]"},
        {"VolumeStatus", "[(\"Disk One\" \"S1\" status=0)]"},
        {"ProcessUsage", "count=3 inactive=[averyverylongname;zombie;]"},
        {"processIsRunning", "1"},
    };
    return values;
}

// ---- the faults -------------------------------------------------------------------------------

struct Fault {
    std::string name;                    // platform call and failure signal
    std::function<void(Fakes&)> inject;  // applied to a healthy set of fakes
    Observed expected;                   // the operations the fault reaches; all others stay healthy
};

int fail(int error) {
    errno = error;
    return -1;
}

// Answers the fills of the process table (numbered from 0); length queries and an absent answer
// fall through to the scripted table.
std::function<std::optional<int>(const int*, unsigned, void*, std::size_t*)> onTableFill(
    std::function<std::optional<int>(int fill)> answer) {
    return [answer, fills = 0](const int* name, unsigned length, void* buffer, std::size_t*) mutable -> std::optional<int> {
        const bool table = length == 3 && name[0] == p::CTL_KERN && name[1] == p::KERN_PROC && name[2] == p::KERN_PROC_ALL;
        if (!table || buffer == nullptr) return std::nullopt;
        return answer(fills++);
    };
}

// A two-call text answer for one name: the length query says `length`, the fill writes `bytes`.
std::function<std::optional<int>(const char*, void*, std::size_t*)> textAnswer(std::string name, std::size_t length,
                                                                               std::string bytes) {
    return [=](const char* asked, void* buffer, std::size_t* size) -> std::optional<int> {
        if (asked == nullptr || name != asked) return std::nullopt;
        if (buffer == nullptr) {
            *size = length;
            return 0;
        }
        std::memcpy(buffer, bytes.data(), std::min(bytes.size(), *size));
        *size = bytes.size();
        return 0;
    };
}

std::function<std::optional<int>(const char*, void*, std::size_t*)> textFillFails(std::string name, int error) {
    return [=](const char* asked, void* buffer, std::size_t* size) -> std::optional<int> {
        if (asked == nullptr || name != asked) return std::nullopt;
        if (buffer == nullptr) {
            *size = 8;
            return 0;
        }
        return fail(error);
    };
}

// The same for one sysctl path.
std::function<std::optional<int>(const int*, unsigned, void*, std::size_t*)> pathAnswer(
    std::vector<int> wanted, std::function<int(void*, std::size_t*)> answer) {
    return [=](const int* name, unsigned length, void* buffer, std::size_t* size) -> std::optional<int> {
        if (length != wanted.size() || !std::equal(wanted.begin(), wanted.end(), name)) return std::nullopt;
        return answer(buffer, size);
    };
}

std::vector<Fault> faults() {
    const std::vector<std::pair<const char*, int>> errors = {{"ENOENT", ENOENT}, {"ENOMEM", ENOMEM}, {"EPERM", EPERM}};
    std::vector<Fault> rows;
    rows.push_back({"nothing fails", [](Fakes&) {}, {}});

    // Text names: every failure of the two-call read gives absent, and so does an unterminated fill.
    struct TextName {
        const char* name;
        Observed absent;   // what every failure shows
        Observed shorter;  // what a shorter, terminated fill ("ab") shows
    };
    const std::vector<TextName> textNames = {
        {"hw.model",
         {{"getHardwareModel", "absent"}, {"HardwareInfo.model", "absent"}},
         {{"getHardwareModel", "\"ab\""}, {"HardwareInfo.model", "\"ab\""}}},
        {"machdep.cpu.brand_string",
         {{"getProcessorTypeName", "absent"}, {"HardwareInfo.processorTypeName", "absent"}},
         {{"getProcessorTypeName", "\"ab\""}, {"HardwareInfo.processorTypeName", "\"ab\""}}},
        {"machdep.cpu.vendor",
         {{"HardwareInfo.processorManufacturerName", "absent"}},
         {{"HardwareInfo.processorManufacturerName", "\"ab\""}}},
        // The revision is appended without a test: absent shows as the null marker.
        {"kern.osversion",
         {{"HardwareInfo.osRevision", "absent"}, {"SystemInfo.osVersionDescription", "\"macOS Sonoma Version 14.1 ((null))\""}},
         {{"HardwareInfo.osRevision", "\"ab\""}, {"SystemInfo.osVersionDescription", "\"macOS Sonoma Version 14.1 (ab)\""}}},
    };
    for (const auto& t : textNames) {
        const std::string name = t.name;
        for (const auto& [label, error] : errors)
            rows.push_back({name + " -1/" + label, [=, e = error](Fakes& f) { f.kernel.setFailure(name, e); }, t.absent});
        rows.push_back({name + " length 0", [=](Fakes& f) { f.kernel.setBytes(name, {}); }, t.absent});
        rows.push_back({name + " fill fails after the length query",
                        [=](Fakes& f) { f.kernel.sysctlbynameHook = textFillFails(name, EPERM); }, t.absent});
        rows.push_back({name + " fill without NUL",
                        [=](Fakes& f) { f.kernel.sysctlbynameHook = textAnswer(name, 5, "abcde"); }, t.absent});
        rows.push_back({name + " shorter fill without NUL",
                        [=](Fakes& f) { f.kernel.sysctlbynameHook = textAnswer(name, 10, "abc"); }, t.absent});
        rows.push_back({name + " shorter fill with NUL",
                        [=](Fakes& f) { f.kernel.sysctlbynameHook = textAnswer(name, 10, std::string("ab\0", 3)); },
                        t.shorter});
    }

    // Integer names: a failure leaves the preset word, so the fact reads 0 (and stays unknown).
    const std::string ramAtPageSize0 = "used=0 unused=17179869184 app=0 wired=0 compressed=0 files=0 swap=0 free=0";
    const std::string ramAtTotal0 =
        "used=7168000 unused=0 app=4096000 wired=2048000 compressed=1024000 files=1228800 swap=28672 free=819200";
    const std::vector<std::pair<const char*, Observed>> integerNames = {
        {"hw.physicalcpu", {{"getNumberOfPhysicalProcessors", "0"}}},
        {"hw.logicalcpu", {{"getNumberOfLogicalProcessors", "0"}}},
        {"hw.cpufrequency_max", {{"getMaximumFrequencyOfProcessors", "0"}}},
        {"hw.memsize", {{"getPhysicalMemorySize", "0"}, {"RAM.totalRAMSize", "0"}, {"RAM.data", ramAtTotal0}}},
        {"hw.pagesize",
         {{"getPhysicalMemoryPageSize", "0"}, {"RAM.totalRAMPageSize", "0"}, {"RAM.data", ramAtPageSize0}}},
        {"hw.l2cachesize", {{"HardwareInfo.l2CacheSize", "0"}}},
        {"hw.l3cachesize", {{"HardwareInfo.l3CacheSize", "0"}}},
        // The next name answers instead.
        {"hw.cpu64bit_capable", {}},
    };
    for (const auto& [name, expected] : integerNames)
        for (const auto& [label, error] : errors)
            rows.push_back({std::string(name) + " -1/" + label,
                            [n = std::string(name), e = error](Fakes& f) { f.kernel.setFailure(n, e); }, expected});
    rows.push_back({"hw.cpufrequency_max below 1 MHz", [](Fakes& f) { f.kernel.setInt64("hw.cpufrequency_max", 999'999); },
                    {{"getMaximumFrequencyOfProcessors", "0"}}});
    for (const auto& [label, error] : errors)
        rows.push_back({std::string("all three 64-bit names -1/") + label,
                        [e = error](Fakes& f) {
                            for (const char* n : {"hw.cpu64bit_capable", "hw.optional.x86_64", "hw.optional.64bitops"})
                                f.kernel.setFailure(n, e);
                        },
                        {{"isProcessor64bit", "0"}}});

    // KERN_BOOTTIME: a failed or short answer is no boot time.
    const Observed noBootTime = {{"HardwareInfo.bootDate", "absent"}, {"SystemInfo.uptime", "int32:0"}};
    for (const auto& [label, error] : errors)
        rows.push_back({std::string("KERN_BOOTTIME -1/") + label,
                        [e = error](Fakes& f) {
                            f.kernel.sysctlHook = pathAnswer({p::CTL_KERN, p::KERN_BOOTTIME},
                                                                 [e](void*, std::size_t*) { return fail(e); });
                        },
                        noBootTime});
    for (std::size_t written : {0u, 4u, 8u, 15u})
        rows.push_back({"KERN_BOOTTIME answers " + std::to_string(written) + " bytes",
                        [written](Fakes& f) {
                            const p::TimeValue boot = *f.kernel.bootTime;
                            f.kernel.sysctlHook = pathAnswer(
                                {p::CTL_KERN, p::KERN_BOOTTIME}, [boot, written](void* buffer, std::size_t* size) {
                                    std::memcpy(buffer, &boot, std::min(written, *size));
                                    *size = written;
                                    return 0;
                                });
                        },
                        noBootTime});

    // KERN_OSRELEASE, read the two-call way.
    const Observed noRelease = {{"HardwareInfo.kernelVersion", "absent"}};
    const std::vector<int> osRelease = {p::CTL_KERN, p::KERN_OSRELEASE};
    for (const auto& [label, error] : errors)
        rows.push_back({std::string("KERN_OSRELEASE -1/") + label,
                        [=, e = error](Fakes& f) {
                            f.kernel.sysctlHook = pathAnswer(osRelease, [e](void*, std::size_t*) { return fail(e); });
                        },
                        noRelease});
    rows.push_back({"KERN_OSRELEASE length 0",
                    [=](Fakes& f) {
                        f.kernel.sysctlHook = pathAnswer(osRelease, [](void*, std::size_t* size) {
                            *size = 0;
                            return 0;
                        });
                    },
                    noRelease});
    rows.push_back({"KERN_OSRELEASE fill fails after the length query",
                    [=](Fakes& f) {
                        f.kernel.sysctlHook = pathAnswer(osRelease, [](void* buffer, std::size_t* size) {
                            if (buffer != nullptr) return fail(EPERM);
                            *size = 8;
                            return 0;
                        });
                    },
                    noRelease});
    rows.push_back({"KERN_OSRELEASE fill without NUL",
                    [=](Fakes& f) {
                        f.kernel.sysctlHook = pathAnswer(osRelease, [](void* buffer, std::size_t* size) {
                            if (buffer != nullptr) std::memcpy(buffer, "23.1.0", 6);
                            *size = 6;
                            return 0;
                        });
                    },
                    noRelease});

    // The process table: every failure lists nothing, so nothing runs and nothing is inactive.
    const Observed noProcesses = {{"ProcessUsage", "count=0 inactive=[]"}, {"processIsRunning", "0"}};
    for (const auto& [label, error] : errors)
        rows.push_back({std::string("process table length query -1/") + label,
                        [e = error](Fakes& f) {
                            f.kernel.sysctlHook = pathAnswer({p::CTL_KERN, p::KERN_PROC, p::KERN_PROC_ALL},
                                                                 [e](void*, std::size_t*) { return fail(e); });
                        },
                        noProcesses});
    for (const auto& [label, error] : errors) {
        if (error == ENOMEM) continue;  // on the fill it means "the table grew": see below
        rows.push_back({std::string("process table fill -1/") + label,
                        [e = error](Fakes& f) { f.kernel.sysctlHook = onTableFill([e](int) { return fail(e); }); },
                        noProcesses});
    }
    rows.push_back({"process table fill ENOMEM once (the table grew)",
                    [](Fakes& f) {
                        f.kernel.sysctlHook = onTableFill([](int fill) -> std::optional<int> {
                            if (fill == 0) return fail(ENOMEM);
                            return std::nullopt;
                        });
                    },
                    {}});
    rows.push_back({"process table fill ENOMEM on every round",
                    [](Fakes& f) { f.kernel.sysctlHook = onTableFill([](int) { return fail(ENOMEM); }); },
                    noProcesses});
    rows.push_back({"process table of 0 records", [](Fakes& f) { f.kernel.processes.clear(); }, noProcesses});
    // Records as the fake holds them, then `tail` stray bytes; the fill may claim `claimed` bytes.
    auto tableAnswer = [](std::size_t records, std::size_t tail, std::optional<std::size_t> claimed) {
        return [=](Fakes& f) {
            std::vector<std::uint8_t> bytes(f.kernel.processes.size() * sizeof(p::KinfoProc));
            std::memcpy(bytes.data(), f.kernel.processes.data(), bytes.size());
            bytes.resize(records * sizeof(p::KinfoProc) + tail, 0xA5);
            f.kernel.sysctlHook = pathAnswer({p::CTL_KERN, p::KERN_PROC, p::KERN_PROC_ALL},
                                                 [=](void* buffer, std::size_t* size) {
                                                     if (buffer != nullptr) std::memcpy(buffer, bytes.data(), std::min(*size, bytes.size()));
                                                     *size = buffer != nullptr && claimed ? *claimed : bytes.size();
                                                     return 0;
                                                 });
        };
    };
    rows.push_back({"process table length not a multiple of 648", tableAnswer(4, 100, std::nullopt), {}});
    rows.push_back({"process table of a stray 100 bytes", tableAnswer(0, 100, std::nullopt), noProcesses});
    rows.push_back({"process table fill shorter than the length (the table shrank)",
                    [tableAnswer](Fakes& f) {
                        tableAnswer(4, 0, std::nullopt)(f);
                        auto full = f.kernel.sysctlHook;
                        f.kernel.sysctlHook = [full](const int* n, unsigned l, void* b, std::size_t* s) {
                            auto status = full(n, l, b, s);
                            if (status && b != nullptr) *s = 2 * sizeof(p::KinfoProc);  // pid 0 and launchd
                            return status;
                        };
                    },
                    {{"ProcessUsage", "count=1 inactive=[]"}, {"processIsRunning", "0"}}});
    rows.push_back({"process table fill claims more bytes than its buffer",
                    tableAnswer(4, 0, 8 * sizeof(p::KinfoProc)), noProcesses});

    // proc_pidpath: without a path the command name stays, however cut.
    const Observed commandNames = {{"ProcessUsage", "count=3 inactive=[averyverylongnam;zombie;]"}, {"processIsRunning", "0"}};
    rows.push_back({"proc_pidpath 0", [](Fakes& f) { f.kernel.paths.clear(); }, commandNames});
    rows.push_back({"proc_pidpath -1",
                    [](Fakes& f) { f.kernel.pidPathHook = [](int, void*, std::uint32_t) { return std::optional<int>(-1); }; },
                    commandNames});
    rows.push_back({"proc_pidpath fills its buffer without NUL",
                    [](Fakes& f) {
                        f.kernel.pidPathHook = [](int, void* buffer, std::uint32_t size) {
                            std::memset(buffer, 'a', size);
                            return std::optional<int>(static_cast<int>(size));
                        };
                    },
                    commandNames});

    // host_processor_info: a failure or a malformed answer gives absent and holds no array.
    const Observed noCPU = {{"CPU.data", "absent"}, {"CPU.arraysHeld", "0"}};
    for (p::kern_return_t result : {p::KERN_FAILURE, p::KERN_INVALID_ARGUMENT})
        rows.push_back({"host_processor_info returns " + std::to_string(result),
                        [result](Fakes& f) { f.kernel.cpuSamples.front().result = result; }, noCPU});
    rows.push_back({"host_processor_info with 0 CPUs",
                    [](Fakes& f) { f.kernel.cpuSamples = {{p::KERN_SUCCESS, {}, 0u, 0u}}; },
                    {{"CPU.data", "system=nan user=nan total=nan idle=nan idleTime=0 machineTime=0"}}});
    rows.push_back({"host_processor_info with 7 entries for 2 CPUs",
                    [](Fakes& f) { f.kernel.cpuSamples.front().entryCount = 7u; }, noCPU});
    rows.push_back({"host_processor_info with 0 entries for 2 CPUs",
                    [](Fakes& f) { f.kernel.cpuSamples.front().entryCount = 0u; }, noCPU});
    rows.push_back({"host_processor_info with 3 CPUs and entries for 2",
                    [](Fakes& f) { f.kernel.cpuSamples.front().cpuCount = 3u; }, noCPU});

    rows.push_back({"host_statistics64 fails", [](Fakes& f) { f.kernel.vmStatistics.reset(); }, {{"RAM.data", "absent"}}});

    // Foundation.
    rows.push_back({"NSUserName empty", [](Fakes& f) { f.foundation.userName.clear(); }, {{"SystemInfo.username", "\"\""}}});
    rows.push_back({"no localised host name", [](Fakes& f) { f.foundation.hostLocalizedName.reset(); },
                    {{"SystemInfo.computerName", "\"alice-mac\""}}});
    rows.push_back({"no host name and no computer name",
                    [](Fakes& f) {
                        f.foundation.hostLocalizedName.reset();
                        f.systemConfiguration.computerName.reset();
                    },
                    {{"SystemInfo.computerName", "absent"}}});
    const Observed noProduct = {{"SystemInfo.osProductName", "absent"},
                                {"SystemInfo.osVersionDescription", "\"Sonoma Version 14.1 (23B81)\""}};
    rows.push_back({"system version file missing", [](Fakes& f) { f.foundation.files.clear(); }, noProduct});
    rows.push_back({"system version file not a dictionary",
                    [](Fakes& f) { f.foundation.files[kSystemVersionFile] = PropertyListValue::string("macOS"); }, noProduct});
    rows.push_back({"system version file without ProductName",
                    [](Fakes& f) { f.foundation.files[kSystemVersionFile] = PropertyListValue::dictionary({}); }, noProduct});
    const Observed noVolumes = {{"VolumeUsage", "[]"}};
    rows.push_back({"mounted volumes absent", [](Fakes& f) { f.foundation.volumeURLs.reset(); }, noVolumes});
    rows.push_back({"mounted volumes empty", [](Fakes& f) { f.foundation.volumeURLs->clear(); }, noVolumes});
    rows.push_back({"volume properties absent", [](Fakes& f) { f.foundation.volumeProperties.clear(); }, noVolumes});
    rows.push_back({"volume properties empty",
                    [](Fakes& f) { f.foundation.volumeProperties[kRootVolume] = PropertyListValue::dictionary({}); }, noVolumes});
    rows.push_back({"volume without a name",
                    [](Fakes& f) {
                        const PropertyListValue all = Fakes::rootVolumeProperties();
                        PropertyListValue::Entries entries;
                        for (const auto& entry : all.entries())
                            if (entry.first != p::NSURLVolumeNameKey) entries.push_back(entry);
                        f.foundation.volumeProperties[kRootVolume] = PropertyListValue::dictionary(entries);
                    },
                    {{"VolumeUsage", "[(\"\" total=1000 free=400)]"}}});
    const Observed noDisks = {{"VolumeStatus", "[]"}};
    rows.push_back({"profiler can't be started", [](Fakes& f) { f.foundation.taskOutput.reset(); }, noDisks});
    rows.push_back({"profiler prints nothing", [](Fakes& f) { f.foundation.taskOutput->clear(); }, noDisks});
    rows.push_back({"profiler output not a property list",
                    [](Fakes& f) { f.foundation.parseHook = [](auto) { return PropertyListValue(); }; }, noDisks});
    rows.push_back({"profiler output an empty list",
                    [](Fakes& f) { f.foundation.parseHook = [](auto) { return PropertyListValue::array({}); }; }, noDisks});
    rows.push_back({"profiler output a dictionary",
                    [](Fakes& f) {
                        f.foundation.parseHook = [](auto) { return Fakes::profilerOutput().at(0); };
                    },
                    noDisks});

    // SystemConfiguration: only asked when the host has no localised name.
    rows.push_back({"no computer name", [](Fakes& f) { f.systemConfiguration.computerName.reset(); }, {}});

    // Companion.
    rows.push_back({"no code name", [](Fakes& f) { f.companion.codeName.reset(); },
                    {{"SystemInfo.osVersionDescription", "\"macOS Version 14.1 (23B81)\""}}});
    rows.push_back({"no long version", [](Fakes& f) { f.companion.longString.reset(); },
                    {{"SystemInfo.osVersionDescription", "\"macOS Sonoma (null) (23B81)\""}}});
    rows.push_back({"unsignedIntegerForKey reads 0",
                    [](Fakes& f) { f.companion.unsignedHook = [](const PropertyListValue&, std::string_view) { return 0ull; }; },
                    noVolumes});
    return rows;
}

// The differences between what the operations gave and what the fault should give.
std::vector<std::string> mismatches(const Observed& observed, const Observed& overrides) {
    Observed expected = healthy();
    for (const auto& [key, value] : overrides) expected[key] = value;
    std::vector<std::string> out;
    for (const auto& [key, value] : expected) {
        auto it = observed.find(key);
        const std::string got = it == observed.end() ? "<not run>" : it->second;
        if (got != value) out.push_back(key + ": expected " + value + ", got " + got);
    }
    return out;
}

TEST(FaultInjection, EveryOperationGivesItsDocumentedResultWhenAPlatformCallFails) {
    const std::vector<Fault> rows = faults();
    for (const Fault& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& [key, value] : row.expected) ASSERT_TRUE(healthy().count(key)) << "unknown operation " << key;

        // The hardware caches are process-wide: each fault starts in a process where they are empty.
        KZ_IN_FRESH_PROCESS({
            {
                Fakes fakes;
                row.inject(fakes);
                ScopedOverride<p::Kernel> k(fakes.kernel);
                ScopedOverride<p::Foundation> fo(fakes.foundation);
                ScopedOverride<p::SystemConfiguration> sc(fakes.systemConfiguration);
                ScopedOverride<p::Companion> co(fakes.companion);
                for (const std::string& m : mismatches(observeEverything(fakes.kernel), row.expected)) {
                    std::fprintf(stderr, "[%s] %s\n", row.name.c_str(), m.c_str());
                    ++kzFailures;
                }
            }
#ifdef KZ_LEAK_CHECK_AVAILABLE
            if (__lsan_do_recoverable_leak_check() != 0) {
                std::fprintf(stderr, "[%s] memory leaked\n", row.name.c_str());
                ++kzFailures;
            }
#endif
        });
    }
}

}  // namespace
