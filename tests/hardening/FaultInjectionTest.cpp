// Every platform call made to fail in turn, with each failure signal its contract knows, against a
// set of fakes that otherwise answers everything. For each fault, every exported operation is run
// and compared with its healthy result, except where the fault should show: there it must give
// its documented absent, empty or 0 result, without a crash, a leak or a kernel array left behind.
// The faults are kept one file per contract (FaultRows*.cpp); an operation run here without a
// healthy result listed fails, so a new operation cannot slip past the table.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZSwapUsage.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>
#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZProcessResourceUsage.h>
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

#include "hardening/FaultInjection.h"
#include "processes/ProcessNames.h"
#include "hardware/SensorsRendering.h"
#include "usage/CpuModeTimes.h"
#include "support/FreshProcess.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Set only where the compiler defines __SANITIZE_ADDRESS__. In other builds leakedMemory() is
// compiled to answer false, so the rows still run and compare results but report no leaks.
#define KZ_LEAK_CHECK_AVAILABLE 1
#endif

namespace kz::faults {

// The vector is a function-local static because RegisterFaultRows objects in other source files
// push into it during static initialization, whose order across files is not fixed. The first
// caller constructs it, whichever file that is; a namespace-scope vector could still be
// unconstructed when the first row arrives.
std::vector<FaultRows>& faultRowRegistry() {
    static std::vector<FaultRows> registry;
    return registry;
}

// The values here and the texts in healthy() are two halves of one table: change a number here and
// the lines derived from it there must change too. The numbers are picked so that the derived
// results are short and exact, and so that sources which could stand in for each other give
// different texts.
Fakes::Fakes() {
    // Read by two operations, getHardwareModel and HardwareInfo.model, which both show "Model7,1";
    // the processor brand below likewise shows in two.
    kernel.setText("hw.model", "Model7,1");
    // Shows twice: alone as HardwareInfo.osRevision, and in parentheses at the end of
    // SystemInfo.osVersionDescription.
    kernel.setText("kern.osversion", "23B81");
    kernel.setText("machdep.cpu.brand_string", "Brand CPU");
    kernel.setText("machdep.cpu.vendor", "GenuineVendor");
    kernel.setInt32("hw.physicalcpu", 4);
    kernel.setInt32("hw.logicalcpu", 8);
    kernel.setInt32("hw.cpu64bit_capable", 1);
    kernel.setInt32("hw.optional.x86_64", 1);
    kernel.setInt32("hw.optional.64bitops", 1);
    // Given in hertz; getMaximumFrequencyOfProcessors answers in megahertz, so 2,600,000,000
    // becomes 2600.
    kernel.setInt64("hw.cpufrequency_max", 2'600'000'000u);
    // Besides the two memory size results, this is the total from which the unused RAM is derived:
    // 17179869184 - 7168000 used = 17172701184.
    kernel.setInt64("hw.memsize", 17'179'869'184u);
    // Also the factor that turns the page counts of the VM statistics below into bytes.
    kernel.setInt64("hw.pagesize", 4096);
    kernel.setInt64("hw.l2cachesize", 262'144);
    kernel.setInt64("hw.l3cachesize", 8'388'608);
    // With the current time below, the uptime is 1060 - 1000 = 60 seconds. The 5 in the second
    // field does not show, since bootDate is rendered with six significant digits as 1000.
    kernel.bootTime = p::TimeValue{1000, 5, 0};
    kernel.now = p::TimeValue{1060, 0, 0};
    kernel.osRelease = "23.1.0";

    // pid 0 is never listed; the stopped process's command name is the kernel's 16-character
    // cut of its file name, so the executable path decides its name.
    kernel.processes = {kernel.makeProc(0, p::SRUN, "kernel_task"), kernel.makeProc(1, p::SRUN, "launchd"),
                        kernel.makeProc(40, p::SSTOP, "averyverylongnam"), kernel.makeProc(41, p::SZOMB, "zombie")};
    // The path of pid 40 ends in a 17-character file name, one more than its command name holds,
    // so a result with the final "e" proves that the path was used. If the path cannot be had, the
    // cut name is all that is left.
    kernel.paths = {{1, "/sbin/launchd"}, {40, "/usr/libexec/averyverylongname"}, {41, "/bin/zombie"}};
    foundation.resolvedPaths = {{"/sbin/init", "/sbin/launchd"}};  // a link to the running executable

    // Two processors, each 30 user, 10 system, 50 idle and 10 nice ticks since boot.
    kernel.cpuSamples = {{p::KERN_SUCCESS, {30, 10, 50, 10, 30, 10, 50, 10}, {}, {}}};
    // The same two processors by the kernel's own modes, at 10 ticks a second.
    kernel.cpuModes = std::vector<p::CpuModeTicks>{{0, 30, 10, 5, 40, 10, 2, 2, 1}, {1, 30, 10, 5, 40, 10, 2, 2, 1}};
    // Ticks divided by this give the seconds in CPU.modeSeconds: 30 user ticks are 3 seconds, 5
    // system ticks are 0.5 and 1 steal tick is 0.1.
    kernel.cpuModeTicksPerSecond = 10;

    // Two samples of a disk with one partition and of one interface, two seconds apart for each
    // sampler: the disk sampler takes the first two clock readings, the interface sampler the next.
    kernel.blockDevices = {{{"sda", 8, 0, false, 10, 20, 4096, 8192, 100}, {"sda1", 8, 1, true, 5, 5, 2048, 2048, 50}},
                           {{"sda", 8, 0, false, 30, 60, 12288, 16384, 600}, {"sda1", 8, 1, true, 9, 9, 4096, 4096, 90}}};
    // Over the 2 seconds between the samples, en0 receives 3000 - 1000 = 2000 bytes, which is 1000
    // a second, and sends 1000, which is 500 a second. Its 2 receive errors and 4 receive drops
    // become 1 and 2 a second.
    kernel.interfaces = {{{"en0", 2, 1000, 500, 10, 5, 0, 0, 0, 0}}, {{"en0", 2, 3000, 1500, 30, 15, 2, 0, 4, 0}}};
    // Nanoseconds, handed out in the order the samplers ask. observeEverything must therefore run
    // the disk sampler first, then the interface sampler, then the process sampler; another clock
    // reading in between would shift the intervals of those after it.
    kernel.clockTimes = {1'000'000'000, 3'000'000'000, 5'000'000'000, 7'000'000'000};
    // Two samples of the process resource sampler, the next two clock readings, one second
    // apart: launchd used 50 ticks (of 100 a second) between them; 40 is new in the second.
    kernel.clockTimes.insert(kernel.clockTimes.end(), {9'000'000'000, 10'000'000'000});
    {
        // The 5 here is the start time in ticks after boot: at 100 ticks a second, 1000 + 0.05
        // gives start=1000.05. The 300 of pid 40 gives 1003 in the same way.
        p::ProcessResourceFacts launchd = kz::testing::FakeKernel::makeFacts(1, "launchd", 5, 100);
        launchd.effectiveUid = 0;
        p::ProcessResourceFacts cut = kz::testing::FakeKernel::makeFacts(40, "averyverylongnam", 300, 0);
        cut.effectiveUid = 501;
        cut.state = p::SSTOP;
        cut.executablePath = "/usr/libexec/averyverylongname";
        // Two samples, each with its own copy of launchd. Pid 40 is missing from the first, so
        // there is no earlier reading to measure it against and its cpu is expected to be absent
        // rather than 0.
        kernel.processFacts = {{launchd}, {launchd, cut}};
        // Touches only the second sample's copy of launchd. 50 ticks at 100 a second are 0.5
        // seconds of processor time within a 1-second interval, hence cpu=50.
        kernel.processFacts.back()[0].userTicks += 50;
        kernel.userNames = {{0, "root"}, {501, "alice"}};
        // A list of its own, apart from kernel.processes, that feeds the ProcessNames line. It
        // holds pids 1 and 40 but no zombie, which is why that line counts 2 where ProcessUsage
        // counts 3.
        kernel.processNames = std::vector<p::ProcessNameFacts>{
            {1, "launchd"}, {40, "averyverylongnam", "/usr/libexec/averyverylongname", 0, true}};
    }
    p::ControlGroupFacts group;
    group.version = 2;
    group.path = "/kz.slice";
    // In these limits the second flag means unlimited and the third field is the amount. A quota
    // of 150,000 microseconds in each period of 100,000 is 1.5 processors.
    group.cpuQuotaMicroseconds = {true, false, 150'000};
    group.cpuPeriodMicroseconds = 100'000;
    // Larger than the quota's 1.5, so the quota decides the effective count and cpus=1.5 is
    // expected.
    group.cpusetCpus = 4;
    group.memoryLimitBytes = {true, false, 1u << 30};
    group.memoryCurrentBytes = 1u << 20;
    // An unlimited limit has no number to show: the expected text is "pids=absent pids unlimited",
    // and the 0 must not appear as a limit of zero processes.
    group.pidsLimit = {true, true, 0};
    group.pidsCurrent = 3;
    kernel.controlGroup = group;

    // Two processors' clocks (the second without the driver's range), the load, one swap area
    // and one login session.
    kernel.cpuFrequencies = std::vector<p::CpuFrequency>{{0, 2'000'000'000, 800'000'000, 3'000'000'000},
                                                         {1, 3'000'000'000, std::nullopt, std::nullopt}};
    kernel.loadAverage = p::LoadAverage{0.5, 1, 1.5, 2, 300};
    // The area has size 8192 and 1024 in use, rendered as used/size: 1024/8192. The last two
    // numbers are the amounts swapped in and out.
    kernel.swapFacts = p::SwapFacts{{{"/dev/sda2", "partition", 8192, 1024, -2}}, 4096, 8192};
    kernel.loginSessions = std::vector<p::LoginSession>{{"alice", "ttys000", "", 1000, 0, 1}};
    p::SensorChipFacts chip{"hwmon0", "coretemp", "devices/platform/coretemp.0", {}};
    p::SensorFacts package;
    package.index = 1;
    package.label = "Package id 0";
    package.input = 52;
    package.critical = 100;
    // Pushed before the chip is copied into kernel.sensors below; a sensor added to the local chip
    // after that would not be seen.
    chip.sensors.push_back(package);
    kernel.sensors = kz::testing::FakeKernel::Sensors{{chip}, {{"thermal_zone0", "acpitz", 50, true, {{0, "critical", 128}}}}};
    p::PowerSupplyFacts battery;
    battery.name = "BAT0";
    battery.type = "Battery";
    battery.status = "Discharging";
    // 30 of 60 watt hours is 50 percent, and 30 watt hours at a draw of 10 watts last 3 hours, the
    // toEmpty=10800 seconds of the expected text.
    battery.energyNowWattHours = 30;
    battery.energyFullWattHours = 60;
    battery.powerNowWatts = 10;
    p::PowerSupplyFacts mains;
    mains.name = "AC";
    mains.type = "Mains";
    // Offline, in keeping with the discharging battery, so the summary line says external=0.
    mains.online = false;
    kernel.powerSupplies = std::vector<p::PowerSupplyFacts>{battery, mains};

    // Zeroed first, so counters not set below are 0. The expected RAM figures are these page
    // counts times 4096: used is 1000 + 500 + 250 = 1750 pages or 7168000 bytes, files 300 pages
    // or 1228800, swap 7 pages or 28672, and free 200 pages or 819200.
    p::VmStatistics64 vm{};
    vm.internal_page_count = 1000;
    vm.wire_count = 500;
    vm.compressor_page_count = 250;
    vm.external_page_count = 300;
    vm.swapouts = 7;
    vm.free_count = 200;
    kernel.vmStatistics = vm;

    foundation.userName = "alice";
    // Differs on purpose-visible text from the "alice-mac" that systemConfiguration gives below,
    // so SystemInfo.computerName shows which of the two sources answered; with nothing failing it
    // is this one.
    foundation.hostLocalizedName = "Alice's Mac";
    foundation.secondsFromGMT = 3600;
    foundation.files[kSystemVersionFile] =
        PropertyListValue::dictionary({{"ProductName", PropertyListValue::string("macOS")}});
    foundation.volumeURLs = std::vector<std::string>{kRootVolume};
    foundation.volumeProperties[kRootVolume] = rootVolumeProperties();
    // Just enough bytes to be non-empty; they are not a property list. The hook below stands in
    // for the parser and supplies the content.
    foundation.taskOutput = std::vector<std::uint8_t>{'<', '/', '>'};
    // Looks only at whether there are bytes: with some it gives the one-disk profiler output, with
    // none a default-constructed value. A fault that empties the tool's output therefore reaches
    // the caller as a failed parse.
    foundation.parseHook = [](std::span<const std::uint8_t> bytes) {
        return bytes.empty() ? PropertyListValue() : profilerOutput();
    };

    systemConfiguration.computerName = "alice-mac";
    // The version description is put together from several contracts: "macOS" from the version
    // file, "Sonoma" and "Version 14.1" from the companion, and "23B81" from the kernel. A fault
    // in one of them can thus change SystemInfo.osVersionDescription.
    companion.codeName = "Sonoma";
    companion.longString = "Version 14.1";
    addNetwork();
}

// A merged interface draws on three places that are filled here and must agree on the names: the
// service list, the store's keys, which contain either the service ID or "en0", and the I/O
// registry entry for "en0". A mistyped key does not fail here; the part it carries goes missing
// from the merged interface.
void Fakes::addNetwork() {
    const std::string id = kServiceId;
    kz::testing::FakeSystemConfiguration::Service service;
    service.serviceID = id;
    service.name = "Ethernet";
    kz::testing::FakeSystemConfiguration::Interface en0;
    en0.bsdName = "en0";
    en0.displayName = "Ethernet";
    en0.type = std::string(p::kSCNetworkInterfaceTypeEthernet);
    en0.hardwareAddress = "02:00:00:00:00:01";
    service.interface = en0;
    systemConfiguration.services.push_back(service);

    // Builds the array-of-strings form in which addresses and DNS servers are stored.
    auto strings = [](std::initializer_list<const char*> values) {
        PropertyListValue::Elements elements;
        for (const char* v : values) elements.push_back(PropertyListValue::string(v));
        return PropertyListValue::array(std::move(elements));
    };
    auto& sc = systemConfiguration;
    // The key exists but its dictionary is empty, which is different from a key that is not in the
    // store.
    sc.setValue("Setup:/Network/Service/" + id + "/Interface", PropertyListValue::dictionary({}));
    sc.setValue("State:/Network/Interface/en0/IPv4",
                PropertyListValue::dictionary({{"Addresses", strings({"192.168.1.10"})}}));
    sc.setValue("Setup:/Network/Service/" + id + "/IPv4",
                PropertyListValue::dictionary({{"ConfigMethod", PropertyListValue::string("DHCP")}}));
    // The one entry that carries a Router, so the router address in the expected ipv4 text can
    // come from nowhere else.
    sc.setValue("State:/Network/Service/" + id + "/IPv4",
                PropertyListValue::dictionary({{"Addresses", strings({"192.168.1.10"})},
                                               {"Router", PropertyListValue::string("192.168.1.1")}}));
    // IPv6 is given under the interface's state alone, with no IPv6 entry for the service, and
    // that is enough for ipv6=present.
    sc.setValue("State:/Network/Interface/en0/IPv6",
                PropertyListValue::dictionary({{"Addresses", strings({"2001:db8::10"})}}));
    sc.setValue("State:/Network/Service/" + id + "/DNS",
                PropertyListValue::dictionary({{"ServerAddresses", strings({"1.1.1.1"})}}));
    sc.setValue("State:/Network/Interface/en0/AirPort",
                PropertyListValue::dictionary({{"Power Status", PropertyListValue::boolean(true)}}));

    // The first list belongs to the interface itself and gives builtin=1. The second gives the
    // rest: link status 3 reads as active=1, and vendor and model are joined into "Intel I219-V".
    ioRegistry.addInterface(
        "en0", {{"IOBuiltin", PropertyListValue::boolean(true)}},
        std::vector<std::pair<std::string, PropertyListValue>>{
            {"IOLinkStatus", PropertyListValue::number(Number::int32(3))},
            {"IOLinkSpeed", PropertyListValue::number(Number::int64(1000000000))},
            {"IOVendor", PropertyListValue::string("Intel")},
            {"IOModel", PropertyListValue::string("I219-V")}});
}

// Setting errno and returning in one call lets a hook write "return fail(ENOMEM)" and look to its
// caller like a failed system call.
int fail(int error) {
    errno = error;
    return -1;
}

SysctlHook onTableFill(std::function<std::optional<int>(int fill)> answer) {
    // The counter lives in the closure, hence mutable: it starts at 0 for each hook built and goes
    // on counting across calls. The name's elements are read only once the length is known to be
    // 3. The size pointer is not passed on, so an answer can choose the return value but not the
    // reported length.
    return [answer, fills = 0](const int* name, unsigned length, void* buffer, std::size_t*) mutable -> std::optional<int> {
        const bool table = length == 3 && name[0] == p::CTL_KERN && name[1] == p::KERN_PROC && name[2] == p::KERN_PROC_ALL;
        // A null buffer is a length query; it is left to the scripted table and does not use up a
        // number.
        if (!table || buffer == nullptr) return std::nullopt;
        // Counts the fill even if the answer is absent. With an answer that fails fill 0 and is
        // absent otherwise, the first fill fails and a retry, fill 1, gets the scripted table.
        return answer(fills++);
    };
}

// The length and the bytes are given apart so that a row can make the two calls disagree, as when
// a value changes between them. The bytes are written as they are: no terminating NUL is added, so
// a row that wants one must include it.
SysctlByNameHook textAnswer(std::string name, std::size_t length, std::string bytes) {
    return [=](const char* asked, void* buffer, std::size_t* size) -> std::optional<int> {
        // The null test comes first because comparing a std::string with a null pointer is
        // undefined. An absent answer hands the call on to the scripted value.
        if (asked == nullptr || name != asked) return std::nullopt;
        if (buffer == nullptr) {
            *size = length;
            return 0;
        }
        // Copies no more than the caller's buffer holds, so bytes longer than the announced length
        // do not overrun it.
        std::memcpy(buffer, bytes.data(), std::min(bytes.size(), *size));
        *size = bytes.size();
        return 0;
    };
}

// The length query has to succeed, otherwise the caller would stop there and the failing fill
// would not be reached.
SysctlByNameHook textFillFails(std::string name, int error) {
    return [=](const char* asked, void* buffer, std::size_t* size) -> std::optional<int> {
        if (asked == nullptr || name != asked) return std::nullopt;
        if (buffer == nullptr) {
            *size = 8;
            return 0;
        }
        return fail(error);
    };
}

// Unlike the text hooks, this one hands both the length query and the fill to the answer, which
// must tell them apart by the null buffer. The lengths are compared first so that std::equal does
// not read past the end of the asked path.
SysctlHook pathAnswer(std::vector<int> wanted, std::function<int(void*, std::size_t*)> answer) {
    return [=](const int* name, unsigned length, void* buffer, std::size_t* size) -> std::optional<int> {
        if (length != wanted.size() || !std::equal(wanted.begin(), wanted.end(), name)) return std::nullopt;
        return answer(buffer, size);
    };
}

// Pairs the symbol with its value so that a row can put the readable name in its title and the
// number in its hook. The list is static, so the returned reference stays valid.
const std::vector<std::pair<const char*, int>>& sysctlErrors() {
    static const std::vector<std::pair<const char*, int>> errors = {{"ENOENT", ENOENT}, {"ENOMEM", ENOMEM}, {"EPERM", EPERM}};
    return errors;
}

}  // namespace kz::faults

namespace {

using namespace kz::faults;
using kz::platform::ScopedOverride;

// ---- running every operation ------------------------------------------------------------------

std::string shown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "absent"; }

// Takes ownership of the C string: the text is copied before the buffer is freed, and a null
// result shows as "absent" while an empty string shows as a pair of quotes. Without the free, the
// leak check would blame the operation.
std::string taken(char* buffer) {
    std::optional<std::string> text;
    if (buffer != nullptr) text = buffer;
    std::free(buffer);
    return shown(text);
}

// Puts the number's type in front, so a result that keeps its value but changes width still counts
// as a mismatch: 60 as int64 is "int64:60", as int32 "int32:60".
std::string number(const Number& n) {
    const char* width = n.type() == Number::Type::Int32 ? "int32:" : n.type() == Number::Type::Int64 ? "int64:" : "other:";
    return width + n.description();
}

// Rounds to six significant digits, which keeps tiny floating-point differences out of the
// comparison. NaN is spelled here because the C library may print it with a sign.
std::string load(double value) {
    if (std::isnan(value)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// For whole numbers and flags: a bool is promoted to int and shows as 0 or 1. Doubles go through
// load() instead, as std::to_string would give them six fixed decimals.
template <class T>
std::string str(T value) { return std::to_string(value); }

// A merged interface on one line: its hardware facts and which of its records are present, with
// the one field of each that shows where it came from.
std::string networkInterface(const KZNetworkInterface& i) {
    std::string out = "(" + shown(i.name()) + " type=" + str(i.type()) + " builtin=" + str(i.builtin()) +
                      " active=" + str(i.linkActive()) + " speed=" + str(i.linkSpeed()) + " model=" + shown(i.hardwareModel());
    // Without a configuration there is nothing more to read, so the line ends early; the hardware
    // facts before it still show.
    const auto& c = i.configuration();
    if (!c) return out + " configuration=absent)";
    out += " ipv4=" + (c->ipv4Config() ? "router:" + shown(c->ipv4Config()->routerAddress()) : std::string("absent"));
    out += " ipv6=" + (c->ipv6Config() ? std::string("present") : std::string("absent"));
    out += " dns=" + (c->dnsConfig() ? std::string("present") : std::string("absent"));
    out += " airport=" + (c->airPortConfig() ? str(c->airPortConfig()->powerStatus()) : std::string("absent"));
    return out + ")";
}

// The full form is used for one list and names alone for the two filtered ones, where the question
// is which interfaces pass the filter. An empty list gives "[]".
std::string networkList(const std::vector<std::shared_ptr<KZNetworkInterface>>& list, bool full) {
    std::string out = "[";
    for (const auto& i : list) out += full ? networkInterface(*i) : shown(i->name()) + ";";
    return out + "]";
}

// Every exported operation, each rendered as one line of text; absent shows as "absent".
Observed observeEverything(Fakes& fakes) {
    // The order of the steps below is part of the table: the samplers share one scripted clock,
    // and the counts of held arrays and handles mean something only after the calls they cover.
    // Each result gets its own key, which must also be in healthy().
    kz::testing::FakeKernel& kernel = fakes.kernel;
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
    // The date is optional, so a failed boot time shows as "absent" and not as the epoch, which
    // would read 0.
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
    // This operation returns a property list value rather than a string, so absence is asked of
    // the value itself and the text comes without quotes.
    const PropertyListValue product = KZSystemInfo::osProductName();
    o["SystemInfo.osProductName"] = product.isAbsent() ? "absent" : product.description();
    o["SystemInfo.uptime"] = number(KZSystemInfo::uptime());
    o["SystemInfo.secondsFromUTC"] = number(KZSystemInfo::secondsFromUTC());

    {
        // The inner scope sets the sampler's lifetime. One collection is enough: with a single
        // scripted sample the loads are over all ticks since boot. The two processors have 2 x 100
        // = 200 ticks, of which 2 x 50 are idle, hence idle=50, and 2 x 30 are user, hence
        // user=30; the total of 50 includes the nice ticks.
        KZHardwareCPUUsage sampler;
        const auto cpu = sampler.collectCPUUsageData();
        o["CPU.data"] = !cpu ? "absent"
                             : "system=" + load(cpu->systemLoad()) + " user=" + load(cpu->userLoad()) +
                                   " total=" + load(cpu->totalLoad()) + " idle=" + load(cpu->idleLoad()) +
                                   " idleTime=" + str(cpu->idleTime()) +
                                   " machineTime=" + str(cpu->totalMachineTime());
        // Read while the sampler is alive: it keeps the kernel's array of its last sample, so 1 is
        // the healthy count.
        o["CPU.arraysHeld"] = str(kernel.liveAllocations());
    }
    // Read after the sampler is destroyed; anything but 0 is a kernel array left behind.
    o["CPU.arraysLeft"] = str(kernel.liveAllocations());
    if (const auto modes = kz::collectCpuModeSeconds()) {
        std::string text = "[";
        for (const auto& c : *modes)
            text += "(" + str(c.cpu) + " user=" + load(c.user) + " nice=" + load(c.nice) + " system=" + load(c.system) +
                    " idle=" + load(c.idle) + " iowait=" + load(c.iowait) + " irq=" + load(c.irq) +
                    " softirq=" + load(c.softirq) + " steal=" + load(c.steal) + ")";
        o["CPU.modeSeconds"] = text + "]";
    } else {
        o["CPU.modeSeconds"] = "absent";
    }
    // Has to follow the end of the sampler's scope, so that the release done by its destructor is
    // counted too.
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

    // The brackets are written even for an empty list, so a fault that leaves no volumes is
    // expected as "[]".
    std::string volumes = "[";
    for (const auto& v : KZHardwareVolumeUsage::collectVolumesUsageData())
        volumes += "(" + shown(v->name()) + " total=" + str(v->totalCapacity()) + " free=" + str(v->freeCapacity()) + ")";
    o["VolumeUsage"] = volumes + "]";

    std::string disks = "[";
    for (const auto& d : KZHardwareVolumeStatus::collectVolumesStatusData())
        disks += "(" + shown(d->name()) + " " + shown(d->serialNumber()) + " status=" + str(d->smartStatus()) + ")";
    o["VolumeStatus"] = disks + "]";

    const auto usage = KZHardwareProcessUsage::collectProcessesUsageData();
    // Absent and empty are kept apart: "absent" means that there is no list, "[]" that no process
    // is inactive.
    std::string inactive = usage->inactiveProcesses() ? "[" : "absent";
    if (usage->inactiveProcesses())
        for (const auto& name : *usage->inactiveProcesses()) inactive += name + ";";
    o["ProcessUsage"] = "count=" + str(usage->numberOfProcesses()) + " inactive=" + inactive + (usage->inactiveProcesses() ? "]" : "");
    // Asks for the full 17-character name, which the 16-character command name of pid 40 cannot
    // match; the answer 1 depends on the executable path.
    o["processIsRunning"] = str(KZProcessInfo::processIsRunning("averyverylongname"));
    // No process has this path. It is found because the link resolves to /sbin/launchd, the path
    // of pid 1.
    o["processIsRunningByLink"] = str(KZProcessInfo::processIsRunning("/sbin/init"));
    {
        // The exporter's listing: the count, and the names by the listing's rule.
        const auto count = kz::countProcesses();
        // Fetched separately from the count above, and both may be absent on their own, so a fault
        // can take away one and leave the other.
        auto listing = kz::listProcessNames(false);
        std::string names = listing ? "[" : "absent";
        if (listing)
            for (const auto& process : listing->processes()) names += shown(process->name()) + ";";
        o["ProcessNames"] = "count=" + (count ? str(*count) : std::string("absent")) + " " + names + (listing ? "]" : "");
    }

    {
        KZHardwareProcessorUsage sampler;
        std::string cpus = "[";
        for (const auto& c : sampler.collectProcessorUsageData())
            cpus += "(" + str(c->processorId()) + (c->online() ? " online" : " offline") + " system=" + load(c->systemLoad()) +
                    " user=" + load(c->userLoad()) + " total=" + load(c->totalLoad()) + " idle=" + load(c->idleLoad()) + ")";
        // Counted while the sampler still exists, yet 0 is expected: unlike KZHardwareCPUUsage,
        // this sampler holds no kernel array between calls.
        o["ProcessorUsage"] = cpus + "] arrays=" + str(kernel.liveAllocations());
    }
    {
        // Rates from the sampler's second sample, then the counters (the last sample repeats).
        KZDiskIOUsage sampler;
        (void)sampler.collectDiskIOUsageData();
        // Between the samples sda does 20 reads and 40 writes in 2 seconds, so 10 and 20 a second,
        // and 8192 bytes each way, so 4096 a second. It is busy for 600 - 100 = 500 of 2000
        // milliseconds, which is 25 percent. The partition sda1 has no rates of its own here.
        std::string rates = "[";
        for (const auto& d : sampler.collectDiskIOUsageData())
            rates += "(" + d->name() + " interval=" + load(d->interval()) + " reads=" + load(d->readsPerSecond()) +
                     " writes=" + load(d->writesPerSecond()) + " bytesRead=" + load(d->bytesReadPerSecond()) +
                     " bytesWritten=" + load(d->bytesWrittenPerSecond()) + " busy=" + load(d->busyPercent()) + ")";
        o["DiskIOUsage"] = rates + "]";
        // These are the raw totals of the second sample, not differences, and passing true brings
        // in the partition as well.
        std::string counters = "[";
        for (const auto& d : KZDiskIOCounters::collectDiskIOCounters(true))
            counters += "(" + d->name() + (d->partition() ? " partition" : "") + " reads=" + str(d->reads()) +
                        " writes=" + str(d->writes()) + " busy=" + str(d->busyTime()) + ")";
        o["DiskIOCounters"] = counters + "]";
    }
    {
        KZNetworkIOUsage sampler;
        (void)sampler.collectNetworkIOUsageData();
        std::string rates = "[";
        for (const auto& n : sampler.collectNetworkIOUsageData())
            rates += "(" + n->name() + " interval=" + load(n->interval()) + " in=" + load(n->bytesReceivedPerSecond()) +
                     " out=" + load(n->bytesSentPerSecond()) + " errorsIn=" + load(n->errorsReceivedPerSecond()) +
                     " dropsIn=" + load(n->dropsReceivedPerSecond()) + ")";
        o["NetworkIOUsage"] = rates + "]";
        std::string counters = "[";
        for (const auto& n : KZNetworkIOCounters::collectNetworkIOCounters())
            counters += "(" + n->name() + " index=" + str(n->index()) + " in=" + str(n->bytesReceived()) +
                        " out=" + str(n->bytesSent()) + ")";
        o["NetworkIOCounters"] = counters + "]";
    }
    {
        // The rates of the second sample (after the disk and interface samplers' clock readings).
        KZProcessResourceUsage sampler;
        (void)sampler.collectProcessResourceUsageData();
        // The memory share is multiplied by a million and marked "e-6" by hand: 2.38419e-5 percent
        // is written as 23.8419e-6. Optional values that are missing show as "absent", so an
        // unknown rate cannot be taken for 0.
        std::string list = "[";
        for (const auto& p : sampler.collectProcessResourceUsageData())
            list += "(" + str(p->pid()) + " " + shown(p->name()) + " state=" + str(int(p->state())) +
                    " user=" + shown(p->userName()) + " cpu=" + (p->cpuPercent() ? load(*p->cpuPercent()) : "absent") +
                    " start=" + (p->startTime() ? load(*p->startTime()) : "absent") +
                    " mem%=" + (p->memoryPercent() ? load(*p->memoryPercent() * 1e6) + "e-6" : "absent") + ")";
        o["ProcessResourceUsage"] = list + "]";
    }
    if (const auto limits = KZContainerLimits::collectContainerLimitsData()) {
        // A generic lambda, so one helper serves the optional limits and counts whatever their
        // integer types are.
        auto optional = [](const auto& v) { return v ? str(*v) : std::string("absent"); };
        o["ContainerLimits"] = "v" + str(limits->controlGroupVersion()) + " " + limits->controlGroupPath() +
                               " quota=" + (limits->cpuQuota() ? load(*limits->cpuQuota()) : std::string("absent")) +
                               (limits->cpuQuotaUnlimited() ? " quota unlimited" : "") +
                               " cpus=" + load(limits->effectiveCPUCount()) + " memory=" + optional(limits->memoryLimit()) +
                               (limits->memoryUnlimited() ? " memory unlimited" : "") +
                               " used=" + optional(limits->memoryUsage()) + " pids=" + optional(limits->processLimit()) +
                               (limits->processUnlimited() ? " pids unlimited" : "") +
                               " count=" + optional(limits->processCount());
    } else {
        o["ContainerLimits"] = "absent";
    }

    if (const auto clocks = KZCPUFrequency::collectCPUFrequencyData()) {
        // The mean of 2,000,000,000 and 3,000,000,000 shows as 2.5e+09. The second processor has
        // no maximum, and its " max=" part is left out rather than shown as 0.
        std::string text = "mean=" + load(clocks->meanFrequency()) + " [";
        for (const auto& c : clocks->processors())
            text += "(" + str(c->processorId()) + " " + str(c->currentFrequency()) +
                    (c->maximumFrequency() ? " max=" + str(*c->maximumFrequency()) : std::string()) + ")";
        o["CPUFrequency"] = text + "]";
    } else {
        o["CPUFrequency"] = "absent";
    }
    // The two task counts are taken as a pair: runnableTasks is dereferenced once totalTasks is
    // known to be present, so whoever fills this data must set both or neither.
    if (const auto l = KZLoadAverage::collectLoadAverageData())
        o["LoadAverage"] = load(l->oneMinuteLoad()) + " " + load(l->fiveMinuteLoad()) + " " + load(l->fifteenMinuteLoad()) +
                           " tasks=" + (l->totalTasks() ? str(*l->runnableTasks()) + "/" + str(*l->totalTasks()) : "absent");
    else
        o["LoadAverage"] = "absent";
    if (const auto swap = KZSwapUsage::collectSwapUsageData()) {
        std::string text = "[";
        for (const auto& d : swap->devices()) text += "(" + d->path() + " " + str(d->used()) + "/" + str(d->size()) + ")";
        // The swapped-in and swapped-out amounts are absent independently of the device list and
        // of each other.
        o["SwapUsage"] = text + "] in=" + (swap->swappedIn() ? str(*swap->swappedIn()) : "absent") +
                         " out=" + (swap->swappedOut() ? str(*swap->swappedOut()) : "absent");
    } else {
        o["SwapUsage"] = "absent";
    }
    if (const auto users = KZLoggedInUsers::collectLoggedInUsersData()) {
        std::string text = "[";
        for (const auto& s : users->sessions()) text += s->userName() + "@" + s->terminal() + ";";
        o["LoggedInUsers"] = text + "]";
    } else {
        o["LoggedInUsers"] = "absent";
    }
    const auto sensors = KZHardwareSensors::collectHardwareSensorsData();
    // The text may span several lines, one per chip or zone, and the comparison is exact, so line
    // breaks and order count.
    o["Sensors"] = sensors ? kz::testing::renderSensors(*sensors) : "absent";
    const auto power = KZPowerSources::collectPowerSourcesData();
    o["Power"] = power ? kz::testing::renderPower(*power) : "absent";

    o["NetworkInfo.networkInterfaces"] = networkList(KZNetworkInfo::networkInterfaces(), true);
    o["NetworkInfo.activeNetworkInterfaces"] = networkList(KZNetworkInfo::activeNetworkInterfaces(), false);
    o["NetworkInfo.activeBuiltinNetworkInterfaces"] = networkList(KZNetworkInfo::activeBuiltinNetworkInterfaces(), false);
    // Read after the three interface lists, so that objects left over by any of them are counted.
    // The same goes for the three lines below.
    o["Network.platformObjectsLeft"] = str(fakes.systemConfiguration.outstandingObjects());
    o["Network.foreignObjects"] = str(fakes.systemConfiguration.foreignObjects());
    o["Network.registryHandlesLeft"] = str(fakes.ioRegistry.outstandingHandles());
    // Adds two kinds of misuse, wrong releases and uses of an invalid handle. Both are expected to
    // be 0, so the sum is enough to tell that something went wrong.
    o["Network.badRegistryHandles"] = str(fakes.ioRegistry.badReleases() + fakes.ioRegistry.badHandles());
    return o;
}

// Holds one entry for every key that observeEverything writes; mismatches() reports a key that is
// on one side only. A fault row lists only the keys that it changes, so a value edited here
// applies to all rows that do not override it.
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
        {"CPU.modeSeconds", "[(0 user=3 nice=1 system=0.5 idle=4 iowait=1 irq=0.2 softirq=0.2 steal=0.1)"
                            "(1 user=3 nice=1 system=0.5 idle=4 iowait=1 irq=0.2 softirq=0.2 steal=0.1)]"},
        {"RAM.totalRAMSize", "17179869184"},
        {"RAM.totalRAMPageSize", "4096"},
        {"RAM.data", "used=7168000 unused=17172701184 app=4096000 wired=2048000 compressed=1024000 files=1228800 "
                     "swap=28672 free=819200"},
        {"VolumeUsage", "[(\"Root\" total=1000 free=400)]"},
        {"VolumeStatus", "[(\"Disk One\" \"S1\" status=0)]"},
        {"ProcessUsage", "count=3 inactive=[averyverylongname;zombie;]"},
        {"processIsRunning", "1"},
        {"processIsRunningByLink", "1"},
        {"ProcessNames", "count=2 [\"launchd\";\"averyverylongname\";]"},
        {"ProcessResourceUsage", "[(1 \"launchd\" state=3 user=\"root\" cpu=50 start=1000.05 mem%=23.8419e-6)"
                                 "(40 \"averyverylongname\" state=4 user=\"alice\" cpu=absent start=1003 mem%=23.8419e-6)]"},
        {"ProcessorUsage", "[(0 online system=10 user=30 total=50 idle=50)(1 online system=10 user=30 total=50 idle=50)] arrays=0"},
        {"DiskIOUsage", "[(sda interval=2 reads=10 writes=20 bytesRead=4096 bytesWritten=4096 busy=25)]"},
        {"DiskIOCounters", "[(sda reads=30 writes=60 busy=600)(sda1 partition reads=9 writes=9 busy=90)]"},
        {"NetworkIOUsage", "[(en0 interval=2 in=1000 out=500 errorsIn=1 dropsIn=2)]"},
        {"NetworkIOCounters", "[(en0 index=2 in=3000 out=1500)]"},
        {"ContainerLimits", "v2 /kz.slice quota=1.5 cpus=1.5 memory=1073741824 used=1048576 pids=absent pids unlimited count=3"},
        {"CPUFrequency", "mean=2.5e+09 [(0 2000000000 max=3000000000)(1 3000000000)]"},
        {"LoadAverage", "0.5 1 1.5 tasks=2/300"},
        {"SwapUsage", "[(/dev/sda2 1024/8192)] in=4096 out=8192"},
        {"LoggedInUsers", "[alice@ttys000;]"},
        {"Sensors", "platform_coretemp_0 name=coretemp device=coretemp.0: temp1 \"Package id 0\" 52 crit=100;\n"
                    "thermal_zone0 type=acpitz 50 enabled critical@128\n"},
        {"Power", "battery BAT0 discharging percent=50 energy=30 full=60 power=10 toEmpty=10800\nadapter AC offline\nexternal=0\n"},
        {"NetworkInfo.networkInterfaces", "[(\"en0\" type=4 builtin=1 active=1 speed=1000000000 model=\"Intel I219-V\" "
                                          "ipv4=router:\"192.168.1.1\" ipv6=present dns=present airport=1)]"},
        {"NetworkInfo.activeNetworkInterfaces", "[\"en0\";]"},
        {"NetworkInfo.activeBuiltinNetworkInterfaces", "[\"en0\";]"},
        {"Network.platformObjectsLeft", "0"},
        {"Network.foreignObjects", "0"},
        {"Network.registryHandlesLeft", "0"},
        {"Network.badRegistryHandles", "0"},
    };
    return values;
}

// The differences between what the operations gave and what the fault should give.
std::vector<std::string> mismatches(const Observed& observed, const Observed& overrides) {
    // Starts from a copy of the healthy values, since the shared table must stay unchanged for the
    // next row, and lays the row's own expectations over it.
    Observed expected = healthy();
    for (const auto& [key, value] : overrides) expected[key] = value;
    std::vector<std::string> out;
    for (const auto& [key, value] : expected) {
        auto it = observed.find(key);
        // A listed operation that left no result is reported as "<not run>" and so fails like a
        // wrong value would.
        const std::string got = it == observed.end() ? "<not run>" : it->second;
        if (got != value) out.push_back(key + ": expected " + value + ", got " + got);
    }
    // The opposite direction: the loop above goes through expected keys and would not notice an
    // extra result.
    for (const auto& [key, value] : observed)
        if (!expected.count(key)) out.push_back(key + ": run, but missing from the expected list (got " + value + ")");
    return out;
}

// Every registered contract's rows, the healthy row first, each named after its contract.
std::vector<Fault> faults() {
    // A copy, so that sorting does not disturb the registry. The registration order depends on
    // static initialization across files; sorting by contract gives the rows a stable order.
    std::vector<FaultRows> contracts = faultRowRegistry();
    std::sort(contracts.begin(), contracts.end(), [](const FaultRows& a, const FaultRows& b) { return a.contract < b.contract; });
    std::vector<Fault> rows;
    // Injects nothing and overrides nothing, so it tests the fakes against healthy() itself. If
    // this row fails, look there before looking at any fault, as the other rows build on the same
    // values.
    rows.push_back({"nothing fails", [](Fakes&) {}, {}});
    for (const FaultRows& contract : contracts)
        for (Fault& row : contract.rows()) {
            // The rows function returns its vector by value and the loop keeps that temporary
            // alive, so the rows can be renamed in place and then moved out.
            row.name = contract.contract + ": " + row.name;
            rows.push_back(std::move(row));
        }
    return rows;
}

// Whether LeakSanitizer found memory leaked since the last check (never, where it is absent).
bool leakedMemory() {
#ifdef KZ_LEAK_CHECK_AVAILABLE
    // The recoverable form reports leaks and returns nonzero but lets the process go on, so the
    // caller can still name the row and count the failure.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

// Rows register themselves through static objects, so a rows file left out of the build causes no
// link error; its faults would just not run. This test makes that visible. The names are compared
// as a sorted list and not as a set, so a contract registered twice fails too.
TEST(FaultInjection, EveryContractHasRows) {
    std::vector<std::string> contracts;
    for (const FaultRows& c : faultRowRegistry()) contracts.push_back(c.contract);
    std::sort(contracts.begin(), contracts.end());
    EXPECT_EQ(contracts, (std::vector<std::string>{"Companion", "Foundation", "IORegistry", "Kernel", "SystemConfiguration"}));
}

// In each row the fault is injected before the overrides put the fakes in place, so no operation
// sees the healthy state first. The overrides are declared after the fakes and so are undone
// before the fakes are destroyed. The leak check comes after that inner scope, when memory that
// only the fakes or samplers pointed to has become unreachable if it was not freed.
TEST(FaultInjection, EveryOperationGivesItsDocumentedResultWhenAPlatformCallFails) {
    const std::vector<Fault> rows = faults();
    for (const Fault& row : rows) {
        SCOPED_TRACE(row.name);
        // Checked before the row runs: mismatches() would add a mistyped key to the expected
        // values and report it as "<not run>", which hides the real mistake. ASSERT ends the whole
        // test here, since the table itself is wrong.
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
                ScopedOverride<p::IORegistry> io(fakes.ioRegistry);
                for (const std::string& m : mismatches(observeEverything(fakes), row.expected)) {
                    // The row's name is printed by hand because SCOPED_TRACE labels only gtest's
                    // own assertions. Mismatches are counted instead of asserted, so one run shows
                    // all the operations that a fault upsets.
                    std::fprintf(stderr, "[%s] %s\n", row.name.c_str(), m.c_str());
                    ++kzFailures;
                }
            }
            if (leakedMemory()) {
                std::fprintf(stderr, "[%s] memory leaked\n", row.name.c_str());
                // Counted like a mismatch, so a row whose results are all as expected still fails
                // if it leaks.
                ++kzFailures;
            }
        });
    }
}

}  // namespace
