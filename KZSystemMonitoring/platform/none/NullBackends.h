/*
 * Declares five final classes, one for each of the Kernel, Foundation, SystemConfiguration,
 * Companion and IORegistry interfaces. None declares a data member, so an object carries nothing
 * from one call to the next. Callers go through the interface, as the process code does with
 * kernel(), and read the outcome from the return value. Each method is marked override, so a
 * signature changed in an interface stops the build here instead of leaving a stale method behind.
 */
#pragma once

// The null backend: a build for a platform with no backend yet. Every call answers its contract's
// failure (an error status with errno, an absent result, false, a null handle), so the library
// gives its documented empty results everywhere. It is also the smallest template of a backend:
// one class per contract in platform/*.h, made by Native.cpp.

#include "platform/Companion.h"
#include "platform/Foundation.h"
#include "platform/IORegistry.h"
#include "platform/Kernel.h"
#include "platform/SystemConfiguration.h"

namespace kz::platform::none_backend {

// Some calls made through kernel() are not declared here: process_resource_facts,
// process_resource_facts_for_pid, user_name_for_uid, commandNameMayBeCut and
// commandNameMayBeCutFrom are left to Kernel's own versions. A new pure virtual call in Kernel
// makes this class abstract until it is overridden here.
class NullKernel final : public Kernel {
public:
    int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                     std::size_t newlen) override;
    // KZProcessLister reads a status of -1 as errno and any other value as the error itself, so a
    // failure given as -1 has to leave errno nonzero; with errno 0 it would pass for success.
    // ENOMEM on the fill has a meaning of its own: it makes the lister start over, up to 64 times.
    int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
               std::size_t newlen) override;
    int gettimeofday(TimeValue* tv) override;
    // KZProcessLister takes only a result above zero as a path and does not look at the buffer
    // otherwise, so a failing call may leave it unwritten. pathForPID clears errno first and
    // passes on what it finds after a failure.
    int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize) override;
    host_t mach_host_self() override;
    vm_map_t mach_task_self() override;
    // On Mach a successful call hands the caller an array it must give back through vm_deallocate,
    // with the size in bytes rather than the element count.
    kern_return_t host_processor_info(host_t host, processor_flavor_t flavor, natural_t* out_processor_count,
                                      processor_info_array_t* out_processor_info,
                                      mach_msg_type_number_t* out_processor_infoCnt) override;
    kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size) override;
    kern_return_t host_statistics64(host_t host, host_flavor_t flavor, host_info64_t info,
                                    mach_msg_type_number_t* host_info64_outCnt) override;
    // Zero means that the clock failed: KZProcessResourceUsage then leaves the CPU percentage
    // absent and stores no reading.
    std::uint64_t clock_gettime_nsec_np(int clock_id) override;
    int block_device_counters(std::vector<BlockDeviceCounters>* out) override;
    int cpu_mode_ticks(std::vector<CpuModeTicks>* out, std::uint64_t* ticksPerSecond) override;
    int interface_counters(std::vector<InterfaceCounters>* out) override;
    int control_group_facts(ControlGroupFacts* out) override;
};

class NullFoundation final : public Foundation {
public:
    std::string NSUserName() override;
    std::optional<std::string> currentHostLocalizedName() override;
    // A plain integer has no room for absence: 0 is also the true offset of a machine on GMT.
    std::int64_t systemTimeZoneSecondsFromGMT() override;
    PropertyListValue dictionaryWithContentsOfFile(const std::string& path) override;
    PropertyListValue propertyListWithData(std::span<const std::uint8_t> bytes) override;
    // An absent result and an empty list are different answers: the first says the volumes could
    // not be listed, the second that there are none.
    std::optional<std::vector<std::string>> mountedVolumeURLs(const std::vector<std::string>& propertyKeys,
                                                              std::uint64_t options) override;
    PropertyListValue resourceValuesForKeys(const std::string& url, const std::vector<std::string>& keys) override;
    std::optional<std::string> resolvedPath(const std::string& path) override;
    std::optional<std::vector<std::uint8_t>> runTaskCapturingOutput(const std::string& launchPath,
                                                                    const std::vector<std::string>& arguments) override;
};

// The string_view results own no text: they are good only while the characters they point at live,
// so a caller that keeps one has to copy it. The std::string results belong to the caller.
class NullSystemConfiguration final : public SystemConfiguration {
public:
    std::optional<std::string> CFBundleGetMainBundleIdentifier() override;
    // The store belongs to the caller through the unique_ptr. Failure is a null pointer, to be
    // tested before the store is used for lookups.
    std::unique_ptr<SCDynamicStore> SCDynamicStoreCreate(std::string_view name) override;
    PropertyListValue SCDynamicStoreCopyValue(SCDynamicStoreRef store, std::string_view key) override;
    std::optional<std::vector<std::string>> SCDynamicStoreCopyKeyList(SCDynamicStoreRef store,
                                                                      std::string_view pattern) override;
    std::optional<std::string> SCDynamicStoreKeyCreateNetworkServiceEntity(
        std::string_view domain, std::string_view serviceID, std::optional<std::string_view> entity) override;
    std::optional<std::string> SCDynamicStoreKeyCreateNetworkInterfaceEntity(std::string_view domain,
                                                                             std::string_view ifname,
                                                                             std::string_view entity) override;
    std::optional<std::string> SCDynamicStoreKeyCreateNetworkGlobalEntity(std::string_view domain,
                                                                          std::string_view entity) override;
    std::optional<std::string> SCDynamicStoreKeyCreate(std::string_view format,
                                                       std::span<const std::string_view> arguments) override;
    std::optional<std::string> SCDynamicStoreCopyComputerName(SCDynamicStoreRef store,
                                                              CFStringEncoding* nameEncoding) override;
    std::unique_ptr<SCPreferences> SCPreferencesCreate(std::string_view name,
                                                       std::optional<std::string_view> prefsID) override;
    std::optional<SCNetworkServiceArray> SCNetworkServiceCopyAll(SCPreferencesRef prefs) override;
    // The bool has no third value, so false covers a disabled service as well as a query that
    // failed.
    bool SCNetworkServiceGetEnabled(SCNetworkServiceRef service) override;
    std::optional<std::string_view> SCNetworkServiceGetName(SCNetworkServiceRef service) override;
    std::optional<std::string_view> SCNetworkServiceGetServiceID(SCNetworkServiceRef service) override;
    SCNetworkInterfaceRef SCNetworkServiceGetInterface(SCNetworkServiceRef service) override;
    std::optional<std::string_view> SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetLocalizedDisplayName(SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetInterfaceType(SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetHardwareAddressString(SCNetworkInterfaceRef interface) override;
    CFStringList SCNetworkInterfaceGetSupportedInterfaceTypes(SCNetworkInterfaceRef interface) override;
    CFStringList SCNetworkInterfaceGetSupportedProtocolTypes(SCNetworkInterfaceRef interface) override;
    // The bool tells whether the three values count, so it has to be checked before they are read.
    bool SCNetworkInterfaceCopyMTU(SCNetworkInterfaceRef interface, std::int32_t* mtu_cur, std::int32_t* mtu_min,
                                   std::int32_t* mtu_max) override;
    bool SCNetworkInterfaceCopyMediaOptions(SCNetworkInterfaceRef interface, PropertyListValue* current,
                                            PropertyListValue* active, PropertyListValue* available,
                                            bool filter) override;
};

class NullCompanion final : public Companion {
public:
    std::optional<std::string> OSVersionCodeName() override;
    std::optional<std::string> OSVersionLongString() override;
    // False here, like 0 from unsignedIntegerForKey, can't be told from a key that really holds
    // that value.
    bool boolForKey(const PropertyListValue& dictionary, std::string_view key) override;
    std::uint64_t unsignedIntegerForKey(const PropertyListValue& dictionary, std::string_view key) override;
};

// The calls form a chain: a matching dictionary goes to IOServiceGetMatchingServices, the iterator
// it gives goes to IOIteratorNext, and the entries found are asked for parents and properties. In
// IOKit the iterator and the entries are each released with IOObjectRelease.
class NullIORegistry final : public IORegistry {
public:
    PropertyListValue IOServiceMatching(std::string_view name) override;
    PropertyListValue IOBSDNameMatching(mach_port_t masterPort, IOOptionBits options,
                                        std::string_view bsdName) override;
    kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, PropertyListValue matching,
                                               io_iterator_t* existing) override;
    // IOKit marks the end of an iteration with a zero object, so a loop over an iterator without
    // matches ends at its first call.
    io_object_t IOIteratorNext(io_iterator_t iterator) override;
    kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, std::string_view plane,
                                                io_registry_entry_t* parent) override;
    PropertyListValue IORegistryEntryCreateCFProperty(io_registry_entry_t entry, std::string_view key,
                                                      IOOptionBits options) override;
    kern_return_t IOObjectRelease(io_object_t object) override;
};

}  // namespace kz::platform::none_backend
