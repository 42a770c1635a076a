// The null backend (KZ_BACKEND=none), built and run only with it: every contract call gives its
// contract's failure, and the library over it gives its documented absent, empty or 0 results.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZSwapUsage.h>
#include <KZSystemMonitoring/KZHardwareSensors.h>
#include <KZSystemMonitoring/KZPowerSources.h>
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
#include <KZSystemMonitoring/KZSystemInfo.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Platform.h"

namespace p = kz::platform;

namespace {

// errno as a call left it, set to a marker before the call.
template <class Call>
int errnoAfter(Call call) {
    // Clearing errno first matters because a call that succeeds normally leaves it alone, so an
    // older ENOSYS could pass for this call's own. The call's result is dropped here, which is why
    // each lambda checks it with its own EXPECT. Errno is read only after that check, so a lambda
    // should do nothing else that might set it.
    errno = 0;
    call();
    return errno;
}

// Calls that return -1 are checked for both the result and errno, while the Mach calls carry their
// error in the return value, so errno is not looked at for them. Where the test asks only for a
// nonzero errno, the exact code is left open.
TEST(NullBackend, KernelCallsFailWithTheirErrorSignals) {
    p::Kernel& k = p::nativeKernel();
    std::size_t length = 0;
    // A null buffer with a length is the size query form of sysctl, so even asking how large a
    // value is must fail. ENOENT is what sysctl gives for an unknown name.
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.sysctlbyname("hw.memsize", nullptr, &length, nullptr, 0), -1); }), ENOENT);
    const int boottime[] = {p::CTL_KERN, p::KERN_BOOTTIME};
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.sysctl(boottime, 2, nullptr, &length, nullptr, 0), -1); }), ENOENT);
    p::TimeValue now{};
    EXPECT_NE(errnoAfter([&] { EXPECT_EQ(k.gettimeofday(&now), -1); }), 0);
    char path[64];
    // proc_pidpath returns the length of the path, so 0 counts as failure as well as a negative
    // value.
    EXPECT_NE(errnoAfter([&] { EXPECT_LE(k.proc_pidpath(1, path, sizeof path), 0); }), 0);
    // The return value is the time itself and leaves no room for -1, so failure shows as 0
    // together with errno.
    EXPECT_NE(errnoAfter([&] { EXPECT_EQ(k.clock_gettime_nsec_np(p::kClockMonotonicRaw), 0u); }), 0);

    // 7 is an arbitrary nonzero start value: if the failing call wrote a 0 to count, the
    // comparison with 7 below would catch it.
    p::natural_t count = 7;
    p::processor_info_array_t array = nullptr;
    p::mach_msg_type_number_t entries = 7;
    EXPECT_NE(k.host_processor_info(k.mach_host_self(), p::PROCESSOR_CPU_LOAD_INFO, &count, &array, &entries),
              p::KERN_SUCCESS);
    EXPECT_EQ(count, 7u);  // outputs untouched
    EXPECT_EQ(array, nullptr);
    p::VmStatistics64 vm{};
    // The count goes in as the room available, measured in integer_t words and not bytes, which is
    // also why the struct is passed as an integer_t pointer.
    p::mach_msg_type_number_t words = p::HOST_VM_INFO64_COUNT;
    EXPECT_NE(k.host_statistics64(k.mach_host_self(), p::HOST_VM_INFO64, reinterpret_cast<p::integer_t*>(&vm), &words),
              p::KERN_SUCCESS);
    EXPECT_NE(k.vm_deallocate(k.mach_task_self(), 0, 16), p::KERN_SUCCESS);

    std::vector<p::BlockDeviceCounters> disks;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.block_device_counters(&disks), -1); }), ENOSYS);
    std::vector<p::CpuModeTicks> modes;
    std::uint64_t ticksPerSecond = 0;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.cpu_mode_ticks(&modes, &ticksPerSecond), -1); }), ENOSYS);
    std::vector<p::InterfaceCounters> links;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.interface_counters(&links), -1); }), ENOSYS);
    p::ControlGroupFacts group;
    // Unlike its neighbours this call must give ENOENT, so a blanket ENOSYS for the whole group
    // would fail here.
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.control_group_facts(&group), -1); }), ENOENT);
    std::vector<p::CpuFrequency> clocks;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.cpu_frequencies(&clocks), -1); }), ENOSYS);
    p::LoadAverage load;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.load_average(&load), -1); }), ENOSYS);
    p::SwapFacts swap;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.swap_facts(&swap), -1); }), ENOSYS);
    std::vector<p::LoginSession> sessions;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.login_sessions(&sessions), -1); }), ENOSYS);
    std::vector<p::SensorChipFacts> chips;
    std::vector<p::ThermalZoneFacts> zones;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.hardware_sensors(&chips, &zones), -1); }), ENOSYS);
    std::vector<p::PowerSupplyFacts> supplies;
    EXPECT_EQ(errnoAfter([&] { EXPECT_EQ(k.power_supplies(&supplies), -1); }), ENOSYS);
}

// Failure has several forms here: an empty string, an absent property list, a null handle, 0, or a
// result that converts to false. For an optional, EXPECT_FALSE means it holds no value.
TEST(NullBackend, OtherContractsAnswerAbsentFalseOrNull) {
    p::Foundation& f = p::nativeFoundation();
    EXPECT_EQ(f.NSUserName(), "");
    EXPECT_FALSE(f.currentHostLocalizedName());
    EXPECT_TRUE(f.dictionaryWithContentsOfFile(std::string(p::kSystemVersionFilePath)).isAbsent());
    // These eight bytes spell a small XML element, so the absent result cannot be put down to
    // empty input.
    const std::uint8_t xml[] = {'<', 'p', 'l', 'i', 's', 't', '/', '>'};
    EXPECT_TRUE(f.propertyListWithData(xml).isAbsent());
    EXPECT_FALSE(f.mountedVolumeURLs({}, 0));
    EXPECT_TRUE(f.resourceValuesForKeys("file:///", {std::string(p::NSURLVolumeNameKey)}).isAbsent());
    EXPECT_FALSE(f.runTaskCapturingOutput("/bin/true", {}));
    EXPECT_FALSE(f.resolvedPath("/bin/sleep"));

    p::SystemConfiguration& sc = p::nativeSystemConfiguration();
    EXPECT_FALSE(sc.CFBundleGetMainBundleIdentifier());
    EXPECT_EQ(sc.SCDynamicStoreCreate("test"), nullptr);
    // The create calls give null in this backend, so null is the handle a caller would go on to
    // pass to the calls that follow.
    EXPECT_TRUE(sc.SCDynamicStoreCopyValue(nullptr, "State:/Network/Global/IPv4").isAbsent());
    EXPECT_FALSE(sc.SCDynamicStoreCopyKeyList(nullptr, ".*"));
    EXPECT_FALSE(sc.SCDynamicStoreKeyCreateNetworkGlobalEntity(p::kSCDynamicStoreDomainState, p::kSCEntNetIPv4));
    EXPECT_FALSE(sc.SCDynamicStoreCopyComputerName(nullptr, nullptr));
    EXPECT_EQ(sc.SCPreferencesCreate("test", std::nullopt), nullptr);
    EXPECT_FALSE(sc.SCNetworkServiceCopyAll(nullptr));
    EXPECT_FALSE(sc.SCNetworkServiceGetEnabled(nullptr));
    EXPECT_EQ(sc.SCNetworkServiceGetInterface(nullptr), nullptr);
    EXPECT_EQ(sc.SCNetworkInterfaceGetSupportedProtocolTypes(nullptr), nullptr);
    std::int32_t mtu = 1500;
    EXPECT_FALSE(sc.SCNetworkInterfaceCopyMTU(nullptr, &mtu, nullptr, nullptr));
    EXPECT_FALSE(sc.SCNetworkInterfaceCopyMediaOptions(nullptr, nullptr, nullptr, nullptr, false));

    p::Companion& c = p::nativeCompanion();
    EXPECT_FALSE(c.OSVersionCodeName());
    EXPECT_FALSE(c.OSVersionLongString());
    // The dictionary really holds true under "k", so the false and 0 below come from the backend
    // and not from a missing key.
    const auto dictionary = kz::PropertyListValue::dictionary({{"k", kz::PropertyListValue::boolean(true)}});
    EXPECT_FALSE(c.boolForKey(dictionary, "k"));
    EXPECT_EQ(c.unsignedIntegerForKey(dictionary, "k"), 0u);

    p::IORegistry& r = p::nativeIORegistry();
    EXPECT_TRUE(r.IOServiceMatching(p::kIONetworkInterfaceClass).isAbsent());
    EXPECT_TRUE(r.IOBSDNameMatching(p::kIOMasterPortDefault, 0, "eth0").isAbsent());
    p::io_iterator_t iterator = 9;
    // IOServiceMatching gave an absent value, so the dictionary made above stands in as a present
    // argument and the failure does not hang on an absent one.
    EXPECT_NE(r.IOServiceGetMatchingServices(p::kIOMasterPortDefault, dictionary, &iterator), p::KERN_SUCCESS);
    // The handle 1 is made up, as no call here hands one out. IO_OBJECT_NULL is the usual end of
    // an iteration, so a loop over it would run zero times.
    EXPECT_EQ(r.IOIteratorNext(1), p::IO_OBJECT_NULL);
    p::io_registry_entry_t parent = 9;
    EXPECT_NE(r.IORegistryEntryGetParentEntry(1, p::kIOServicePlane, &parent), p::KERN_SUCCESS);
    EXPECT_TRUE(r.IORegistryEntryCreateCFProperty(1, p::kIOBSDNameKey, 0).isAbsent());
    EXPECT_EQ(r.IOObjectRelease(1), p::KERN_INVALID_ARGUMENT);
}

TEST(NullBackend, ReadsNoRoot) {
    // "/" exists, so the null result does not come from a missing directory. Both the one-argument
    // and the two-argument call must be refused alike.
    EXPECT_EQ(errnoAfter([] { EXPECT_EQ(p::installNativeBackends("/"), nullptr); }), ENOSYS);
    EXPECT_EQ(errnoAfter([] { EXPECT_EQ(p::installNativeBackends("/", "/tmp"), nullptr); }), ENOSYS);
}

// These calls go through the public interface and show what the backend failures checked above
// turn into: null, 0, an empty list or no value, depending on the call.
TEST(NullBackend, TheLibraryGivesItsEmptyResults) {
    char* model = getHardwareModel();
    EXPECT_EQ(model, nullptr);
    // Freeing null does nothing, so this line matters only if the check above fails: EXPECT lets
    // the test go on, and the string would then need releasing.
    std::free(model);
    EXPECT_EQ(getNumberOfLogicalProcessors(), 0);
    EXPECT_EQ(getPhysicalMemorySize(), 0u);
    EXPECT_FALSE(KZHardwareInfo::model());
    EXPECT_FALSE(KZHardwareInfo::bootDate());
    EXPECT_FALSE(KZSystemInfo::computerName());
    EXPECT_FALSE(KZHardwareCPUUsage().collectCPUUsageData());
    EXPECT_TRUE(KZHardwareProcessorUsage().collectProcessorUsageData().empty());
    EXPECT_TRUE(KZHardwareVolumeUsage::collectVolumesUsageData().empty());
    EXPECT_TRUE(KZHardwareVolumeStatus::collectVolumesStatusData().empty());
    // The process result is an object even when nothing can be read, with a count of 0, so it is
    // dereferenced directly.
    EXPECT_EQ(KZHardwareProcessUsage::collectProcessesUsageData()->numberOfProcesses(), 0);
    EXPECT_FALSE(KZProcessInfo::processIsRunning("init"));
    EXPECT_TRUE(KZDiskIOCounters::collectDiskIOCounters(true).empty());
    EXPECT_TRUE(KZNetworkIOCounters::collectNetworkIOCounters().empty());
    // From here to the power sources the result must hold no value at all. An optional holding an
    // empty list would convert to true and fail, unlike the counters above, which must be empty
    // lists.
    EXPECT_FALSE(KZContainerLimits::collectContainerLimitsData());
    EXPECT_FALSE(KZCPUFrequency::collectCPUFrequencyData());
    EXPECT_FALSE(KZLoadAverage::collectLoadAverageData());
    EXPECT_FALSE(KZSwapUsage::collectSwapUsageData());
    EXPECT_FALSE(KZLoggedInUsers::collectLoggedInUsersData());
    EXPECT_FALSE(KZHardwareSensors::collectHardwareSensorsData());
    EXPECT_FALSE(KZPowerSources::collectPowerSourcesData());
    // The network lists come back empty and not absent, the same outcome the SystemConfiguration
    // fault rows expect when SCDynamicStoreCreate fails.
    EXPECT_TRUE(KZNetworkInfo::networkInterfaces().empty());
    EXPECT_TRUE(KZNetworkInfo::activeNetworkInterfaces().empty());
}

}  // namespace
