#pragma once

// The Linux backend of the IORegistry contract.
//
// To be filled by the live backend: for now it holds no entries and every call fails as the
// contract says (no dictionary, KERN_FAILURE, no handle, no property).

#include <string>

#include "platform/IORegistry.h"

namespace kz::platform::linux_backend {

class LinuxIORegistry final : public IORegistry {
public:
    explicit LinuxIORegistry(std::string root = "/");

    PropertyListValue IOServiceMatching(std::string_view name) override;
    PropertyListValue IOBSDNameMatching(mach_port_t masterPort, IOOptionBits options,
                                        std::string_view bsdName) override;
    kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, PropertyListValue matching,
                                               io_iterator_t* existing) override;
    io_object_t IOIteratorNext(io_iterator_t iterator) override;
    kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, std::string_view plane,
                                                io_registry_entry_t* parent) override;
    PropertyListValue IORegistryEntryCreateCFProperty(io_registry_entry_t entry, std::string_view key,
                                                      IOOptionBits options) override;
    kern_return_t IOObjectRelease(io_object_t object) override;

private:
    std::string root_;
};

}  // namespace kz::platform::linux_backend
