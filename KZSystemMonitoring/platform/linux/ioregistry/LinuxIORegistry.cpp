#include "platform/linux/ioregistry/LinuxIORegistry.h"

#include <utility>

namespace kz::platform::linux_backend {

// To be filled by the live backend (interfaces from netlink and /sys/class/net, controllers with
// link state, speed and the id databases' names). Until then: no entries, no handles.

LinuxIORegistry::LinuxIORegistry(std::string root) : root_(std::move(root)) {}

PropertyListValue LinuxIORegistry::IOServiceMatching(std::string_view) { return {}; }

PropertyListValue LinuxIORegistry::IOBSDNameMatching(mach_port_t, IOOptionBits, std::string_view) { return {}; }

kern_return_t LinuxIORegistry::IOServiceGetMatchingServices(mach_port_t, PropertyListValue, io_iterator_t* existing) {
    if (existing != nullptr) *existing = IO_OBJECT_NULL;
    return KERN_FAILURE;
}

io_object_t LinuxIORegistry::IOIteratorNext(io_iterator_t) { return IO_OBJECT_NULL; }

kern_return_t LinuxIORegistry::IORegistryEntryGetParentEntry(io_registry_entry_t, std::string_view,
                                                             io_registry_entry_t* parent) {
    if (parent != nullptr) *parent = IO_OBJECT_NULL;
    return KERN_INVALID_ARGUMENT;
}

PropertyListValue LinuxIORegistry::IORegistryEntryCreateCFProperty(io_registry_entry_t, std::string_view,
                                                                   IOOptionBits) {
    return {};
}

kern_return_t LinuxIORegistry::IOObjectRelease(io_object_t) { return KERN_INVALID_ARGUMENT; }

}  // namespace kz::platform::linux_backend
