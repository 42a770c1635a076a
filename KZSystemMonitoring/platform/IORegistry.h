#pragma once

// The I/O registry calls the library makes: matching dictionaries, the matching services with
// their iterator, the parent entry in a plane, an entry's property and the release of a handle.
// Each member mirrors the IOKit call it stands for, with the same inputs, outputs, widths and
// failure signals.
//
// Ownership, in C++ terms: registry objects are 32-bit handles, 0 for none, exactly as the
// platform's; a handle that a call hands out (an iterator, an entry, a parent) belongs to the
// caller until it is given back with IOObjectRelease. Matching dictionaries and property values
// are values (kz::PropertyListValue, absent for none): returned ones belong to the caller, and
// IOServiceGetMatchingServices takes its dictionary by value, as the platform takes it over.

#include <cerrno>
#include <cstdint>
#include <string_view>

#include <KZSystemMonitoring/PropertyListValue.h>

#include "platform/Kernel.h"

namespace kz::platform {

using io_object_t = mach_port_t;
using io_registry_entry_t = io_object_t;
using io_service_t = io_object_t;
using io_iterator_t = io_object_t;
using IOOptionBits = std::uint32_t;

inline constexpr io_object_t IO_OBJECT_NULL = 0;
inline constexpr mach_port_t kIOMasterPortDefault = 0;

// Registry names the library reads.
inline constexpr std::string_view kIOServicePlane = "IOService";
inline constexpr std::string_view kIONetworkInterfaceClass = "IONetworkInterface";
inline constexpr std::string_view kIOBSDNameKey = "BSD Name";
inline constexpr std::string_view kIOBuiltinKey = "IOBuiltin";
inline constexpr std::string_view kIOLinkStatusKey = "IOLinkStatus";
inline constexpr std::string_view kIOLinkSpeedKey = "IOLinkSpeed";
inline constexpr std::string_view kIOVendorKey = "IOVendor";
inline constexpr std::string_view kIOModelKey = "IOModel";
// Matching dictionary keys.
inline constexpr std::string_view kIOProviderClassKey = "IOProviderClass";

// "IOLinkStatus" bits.
inline constexpr std::uint32_t kIONetworkLinkValid = 0x1;
inline constexpr std::uint32_t kIONetworkLinkActive = 0x2;

class IORegistry {
public:
    virtual ~IORegistry() = default;

    // IOServiceMatching: a matching dictionary for the entries of the class; absent on failure.
    virtual PropertyListValue IOServiceMatching(std::string_view name) = 0;

    // IOBSDNameMatching: a matching dictionary for the entry whose "BSD Name" is the text
    // (UTF-8); absent on failure.
    virtual PropertyListValue IOBSDNameMatching(mach_port_t masterPort, IOOptionBits options,
                                                std::string_view bsdName) = 0;

    // IOServiceGetMatchingServices: takes over the dictionary whatever happens, puts an iterator
    // over the matching entries (owned by the caller) into existing and returns KERN_SUCCESS;
    // another kern_return_t on failure, KERN_FAILURE (5) for the general one.
    virtual kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, PropertyListValue matching,
                                                       io_iterator_t* existing) = 0;

    // IOIteratorNext: the next entry (owned by the caller), 0 at the end or for a bad iterator.
    virtual io_object_t IOIteratorNext(io_iterator_t iterator) = 0;

    // IORegistryEntryGetParentEntry: KERN_SUCCESS with the entry's parent in the plane (owned by
    // the caller) in parent; another kern_return_t when there is none or the entry is bad.
    virtual kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, std::string_view plane,
                                                        io_registry_entry_t* parent) = 0;

    // IORegistryEntryCreateCFProperty (default allocator): the property's value (strings,
    // numbers, booleans, data, ...), absent when the entry has none or is bad.
    virtual PropertyListValue IORegistryEntryCreateCFProperty(io_registry_entry_t entry, std::string_view key,
                                                              IOOptionBits options) = 0;

    // IOObjectRelease: gives the handle back; KERN_INVALID_ARGUMENT for one not held.
    virtual kern_return_t IOObjectRelease(io_object_t object) = 0;

    // ---- one moment for many reads ----

    // Not a call of the platform's own: the library brackets the reads of one listing with
    // these, so that a backend synthesising its answers from facts it refreshes answers all of
    // them from one moment (the first read's, with at most one refresh). A batch is the calling
    // thread's; batches nest, and each begin that returned 0 is matched by one end on the same
    // thread. Returns 0, or -1 with errno: ENOSYS (the default) where every read is answered as
    // of its own call, as the platform's own registry answers. Reads go on either way.
    virtual int beginReadBatch() {
        errno = ENOSYS;
        return -1;
    }
    virtual void endReadBatch() {}
};

}  // namespace kz::platform
