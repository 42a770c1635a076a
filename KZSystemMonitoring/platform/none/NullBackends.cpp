/*
 * Answers the calls of five platform interfaces with fixed results, so that callers run where no
 * native source of facts exists. The methods leave their parameters unnamed and touch no member,
 * so a result depends neither on the arguments nor on the order of calls. Failure takes the form
 * each return type allows: -1 or 0 with errno in the kernel calls, a kern_return_t code, an empty
 * optional, a null pointer, false, or a default-constructed value. Output parameters are not
 * written, so a caller must check the result before it reads them. Only the kernel section sets
 * errno; the other sections leave it as it was.
 */
#include "platform/none/NullBackends.h"

#include <cerrno>

namespace kz::platform::none_backend {
namespace {

// The errno-style calls: -1 with errno set.
int failWith(int error) {
    // Set just before the return, with no call between that could overwrite it. The caller should
    // read it before making other library calls.
    errno = error;
    return -1;
}

}  // namespace

// ---- Kernel: no sysctl name or path is known (ENOENT), and nothing else is kept (ENOSYS) ----

int NullKernel::sysctlbyname(const char*, void*, std::size_t*, const void*, std::size_t) { return failWith(ENOENT); }
// The length pointer is not written either: a caller that probes for a size with a length of 64
// gets -1 and still holds 64, which is not a size to allocate by.
int NullKernel::sysctl(const int*, unsigned, void*, std::size_t*, const void*, std::size_t) {
    return failWith(ENOENT);
}
// The time structure keeps its earlier contents, so a caller that ignores the -1 would use a stale
// or uninitialized time.
int NullKernel::gettimeofday(TimeValue*) { return failWith(ENOSYS); }
// The result is a path length, for which 0 means failure, so this one sets errno itself instead of
// going through failWith and its -1. The buffer gets no terminator and must not be read as a
// string.
int NullKernel::proc_pidpath(int, void*, std::uint32_t) {
    errno = ENOSYS;
    return 0;
}
// No port: the calls that take one fail whatever they are given.
host_t NullKernel::mach_host_self() { return 0; }
vm_map_t NullKernel::mach_task_self() { return 0; }
// Neither the array pointer nor the counts are set, so after this failure there is no array to
// walk or to hand to vm_deallocate.
kern_return_t NullKernel::host_processor_info(host_t, processor_flavor_t, natural_t*, processor_info_array_t*,
                                              mach_msg_type_number_t*) {
    return KERN_FAILURE;
}
// Nothing was handed out, so nothing can be given back.
kern_return_t NullKernel::vm_deallocate(vm_map_t, vm_address_t, vm_size_t) { return KERN_INVALID_ARGUMENT; }
kern_return_t NullKernel::host_statistics64(host_t, host_flavor_t, host_info64_t, mach_msg_type_number_t*) {
    return KERN_FAILURE;
}
// The return type is unsigned: the -1 of failWith would become 18446744073709551615 and pass for a
// huge clock reading. With 0 as the result, errno is what tells failure from a clock at zero.
std::uint64_t NullKernel::clock_gettime_nsec_np(int) {
    errno = ENOSYS;
    return 0;
}
// The vector is not cleared, here or in the two calls below. One reused from an earlier round
// still holds its old entries after the -1.
int NullKernel::block_device_counters(std::vector<BlockDeviceCounters>*) { return failWith(ENOSYS); }
int NullKernel::cpu_mode_ticks(std::vector<CpuModeTicks>*, std::uint64_t*) { return failWith(ENOSYS); }
int NullKernel::interface_counters(std::vector<InterfaceCounters>*) { return failWith(ENOSYS); }
// The contract's signal for "the platform has no control groups".
int NullKernel::control_group_facts(ControlGroupFacts*) { return failWith(ENOENT); }

// ---- Foundation: empty name, no host name, UTC, nothing parsed, listed or run ----

std::string NullFoundation::NSUserName() { return {}; }
std::optional<std::string> NullFoundation::currentHostLocalizedName() { return std::nullopt; }
// The contract has no failure value for the offset: 0 is UTC, the one offset that claims nothing.
std::int64_t NullFoundation::systemTimeZoneSecondsFromGMT() { return 0; }
// A file that exists and parses gives the same empty value as a missing one, since the path is not
// opened.
PropertyListValue NullFoundation::dictionaryWithContentsOfFile(const std::string&) { return {}; }
PropertyListValue NullFoundation::propertyListWithData(std::span<const std::uint8_t>) { return {}; }
// An empty optional says that the list could not be made; an empty vector would say that no
// volumes are mounted.
std::optional<std::vector<std::string>> NullFoundation::mountedVolumeURLs(const std::vector<std::string>&,
                                                                          std::uint64_t) {
    return std::nullopt;
}
PropertyListValue NullFoundation::resourceValuesForKeys(const std::string&, const std::vector<std::string>&) {
    return {};
}
std::optional<std::string> NullFoundation::resolvedPath(const std::string&) { return std::nullopt; }
// No process is started. The absent result keeps this apart from a command that ran and printed
// nothing, which would be an empty vector.
std::optional<std::vector<std::uint8_t>> NullFoundation::runTaskCapturingOutput(const std::string&,
                                                                                const std::vector<std::string>&) {
    return std::nullopt;
}

// ---- SystemConfiguration: every call fails by an absent result, null or false ----

std::optional<std::string> NullSystemConfiguration::CFBundleGetMainBundleIdentifier() { return std::nullopt; }
// The calls below that take a store ignore it, so passing on this null gives the same answers as
// any other handle.
std::unique_ptr<SCDynamicStore> NullSystemConfiguration::SCDynamicStoreCreate(std::string_view) { return nullptr; }
PropertyListValue NullSystemConfiguration::SCDynamicStoreCopyValue(SCDynamicStoreRef, std::string_view) { return {}; }
std::optional<std::vector<std::string>> NullSystemConfiguration::SCDynamicStoreCopyKeyList(SCDynamicStoreRef,
                                                                                          std::string_view) {
    return std::nullopt;
}
// The key builders fail too: a key is of no use without a store to ask.
std::optional<std::string> NullSystemConfiguration::SCDynamicStoreKeyCreateNetworkServiceEntity(
    std::string_view, std::string_view, std::optional<std::string_view>) {
    return std::nullopt;
}
std::optional<std::string> NullSystemConfiguration::SCDynamicStoreKeyCreateNetworkInterfaceEntity(std::string_view,
                                                                                                 std::string_view,
                                                                                                 std::string_view) {
    return std::nullopt;
}
std::optional<std::string> NullSystemConfiguration::SCDynamicStoreKeyCreateNetworkGlobalEntity(std::string_view,
                                                                                              std::string_view) {
    return std::nullopt;
}
std::optional<std::string> NullSystemConfiguration::SCDynamicStoreKeyCreate(std::string_view,
                                                                           std::span<const std::string_view>) {
    return std::nullopt;
}
// The encoding is not written, so it has no meaning without a name.
std::optional<std::string> NullSystemConfiguration::SCDynamicStoreCopyComputerName(SCDynamicStoreRef,
                                                                                  CFStringEncoding*) {
    return std::nullopt;
}
std::unique_ptr<SCPreferences> NullSystemConfiguration::SCPreferencesCreate(std::string_view,
                                                                           std::optional<std::string_view>) {
    return nullptr;
}
// Absent rather than an empty array, which would read as preferences that hold no services.
std::optional<SCNetworkServiceArray> NullSystemConfiguration::SCNetworkServiceCopyAll(SCPreferencesRef) {
    return std::nullopt;
}
// A bool has no separate failure value, so this false looks the same as a disabled service.
bool NullSystemConfiguration::SCNetworkServiceGetEnabled(SCNetworkServiceRef) { return false; }
std::optional<std::string_view> NullSystemConfiguration::SCNetworkServiceGetName(SCNetworkServiceRef) {
    return std::nullopt;
}
std::optional<std::string_view> NullSystemConfiguration::SCNetworkServiceGetServiceID(SCNetworkServiceRef) {
    return std::nullopt;
}
SCNetworkInterfaceRef NullSystemConfiguration::SCNetworkServiceGetInterface(SCNetworkServiceRef) { return nullptr; }
std::optional<std::string_view> NullSystemConfiguration::SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef) {
    return std::nullopt;
}
std::optional<std::string_view> NullSystemConfiguration::SCNetworkInterfaceGetLocalizedDisplayName(
    SCNetworkInterfaceRef) {
    return std::nullopt;
}
std::optional<std::string_view> NullSystemConfiguration::SCNetworkInterfaceGetInterfaceType(SCNetworkInterfaceRef) {
    return std::nullopt;
}
std::optional<std::string_view> NullSystemConfiguration::SCNetworkInterfaceGetHardwareAddressString(
    SCNetworkInterfaceRef) {
    return std::nullopt;
}
// A null list, not an empty one: callers must test it before iterating.
CFStringList NullSystemConfiguration::SCNetworkInterfaceGetSupportedInterfaceTypes(SCNetworkInterfaceRef) {
    return nullptr;
}
CFStringList NullSystemConfiguration::SCNetworkInterfaceGetSupportedProtocolTypes(SCNetworkInterfaceRef) {
    return nullptr;
}
// The current, minimum and maximum values are all left as they were; only a true result would make
// them usable.
bool NullSystemConfiguration::SCNetworkInterfaceCopyMTU(SCNetworkInterfaceRef, std::int32_t*, std::int32_t*,
                                                        std::int32_t*) {
    return false;
}
bool NullSystemConfiguration::SCNetworkInterfaceCopyMediaOptions(SCNetworkInterfaceRef, PropertyListValue*,
                                                                 PropertyListValue*, PropertyListValue*, bool) {
    return false;
}

// ---- Companion: no version texts; the readers' "missing key" answers ----

std::optional<std::string> NullCompanion::OSVersionCodeName() { return std::nullopt; }
std::optional<std::string> NullCompanion::OSVersionLongString() { return std::nullopt; }
// The dictionary is not searched: one that holds true under the key still gives false, and the
// call below gives 0 for a stored 5.
bool NullCompanion::boolForKey(const PropertyListValue&, std::string_view) { return false; }
std::uint64_t NullCompanion::unsignedIntegerForKey(const PropertyListValue&, std::string_view) { return 0; }

// ---- IORegistry: no matching dictionaries, no entries, no handle held ----

PropertyListValue NullIORegistry::IOServiceMatching(std::string_view) { return {}; }
PropertyListValue NullIORegistry::IOBSDNameMatching(mach_port_t, IOOptionBits, std::string_view) { return {}; }
// The dictionary is taken over (and dropped) whatever happens; *existing is left as it was.
kern_return_t NullIORegistry::IOServiceGetMatchingServices(mach_port_t, PropertyListValue, io_iterator_t*) {
    return KERN_FAILURE;
}
// The null object is the usual end of an iteration, so a loop that runs until it sees one stops
// before its first pass.
io_object_t NullIORegistry::IOIteratorNext(io_iterator_t) { return IO_OBJECT_NULL; }
// The parent handle is not written, so a walk up the tree must stop on this code and not go on
// with the old value.
kern_return_t NullIORegistry::IORegistryEntryGetParentEntry(io_registry_entry_t, std::string_view,
                                                            io_registry_entry_t*) {
    return KERN_INVALID_ARGUMENT;
}
PropertyListValue NullIORegistry::IORegistryEntryCreateCFProperty(io_registry_entry_t, std::string_view,
                                                                  IOOptionBits) {
    return {};
}
// IOIteratorNext gives out only the null object, so there is no reference to drop and the argument
// is refused.
kern_return_t NullIORegistry::IOObjectRelease(io_object_t) { return KERN_INVALID_ARGUMENT; }

}  // namespace kz::platform::none_backend
