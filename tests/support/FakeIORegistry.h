#pragma once

// A scriptable I/O registry: a tree of entries, each with a class, properties and a parent per
// plane. Handles are handed out as the platform's are and counted, so a test can show that every
// one came back (and none was given back twice or never handed out). Every call can be made to
// fail. Unscripted, it answers as the Linux backend does over the same entries: the typed table
// in tests/network/IORegistryCallsTest.cpp runs one set of cases on both. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/IORegistry.h"

namespace kz::testing {

class FakeIORegistry : public platform::IORegistry {
public:
    struct Entry {
        std::string className = std::string(platform::kIONetworkInterfaceClass);
        std::vector<std::pair<std::string, PropertyListValue>> properties;
        // Parent entry (an index returned by add) per plane.
        std::map<std::string, std::size_t> parents;
    };

    // Adds an entry at the end of the registry's order; returns its index.
    std::size_t add(Entry entry);
    // A network interface with a "BSD Name" and, when given, a controller (a class
    // "IOEthernetController" entry with the properties) as its parent in the service plane.
    std::size_t addInterface(const std::string& bsdName,
                             std::vector<std::pair<std::string, PropertyListValue>> interfaceProperties = {},
                             std::optional<std::vector<std::pair<std::string, PropertyListValue>>> controller = {});

    // Calls named here fail: "IOServiceMatching", "IOBSDNameMatching" (absent),
    // "IOServiceGetMatchingServices" (KERN_FAILURE), "IOIteratorNext" (0),
    // "IORegistryEntryGetParentEntry" (KERN_FAILURE), "IORegistryEntryCreateCFProperty" (absent),
    // "beginReadBatch" (-1, ENOSYS).
    void fail(const std::string& call);
    // IOServiceGetMatchingServices answers this result to a well-formed call; with anything but
    // KERN_FAILURE it still hands out its iterator.
    platform::kern_return_t matchingResult = platform::KERN_SUCCESS;

    int callsFor(const std::string& call) const;
    std::size_t outstandingHandles() const;
    int badReleases() const;  // releases of a handle not held
    int badHandles() const;   // other calls given a handle not held

    // IORegistry
    PropertyListValue IOServiceMatching(std::string_view name) override;
    PropertyListValue IOBSDNameMatching(platform::mach_port_t masterPort, platform::IOOptionBits options,
                                        std::string_view bsdName) override;
    platform::kern_return_t IOServiceGetMatchingServices(platform::mach_port_t masterPort, PropertyListValue matching,
                                                         platform::io_iterator_t* existing) override;
    platform::io_object_t IOIteratorNext(platform::io_iterator_t iterator) override;
    platform::kern_return_t IORegistryEntryGetParentEntry(platform::io_registry_entry_t entry, std::string_view plane,
                                                          platform::io_registry_entry_t* parent) override;
    PropertyListValue IORegistryEntryCreateCFProperty(platform::io_registry_entry_t entry, std::string_view key,
                                                      platform::IOOptionBits options) override;
    platform::kern_return_t IOObjectRelease(platform::io_object_t object) override;
    // Counted; "beginReadBatch" scripted to fail answers -1 with ENOSYS, as a backend without
    // batches does (and then no end is owed).
    int beginReadBatch() override;
    void endReadBatch() override;
    // Batches begun and not yet ended.
    int openReadBatches() const;

private:
    struct Handle {
        bool iterator = false;
        std::size_t entry = 0;               // an entry handle's entry
        std::vector<std::size_t> matches;    // an iterator's entries
        std::size_t position = 0;
    };
    bool enter(const char* call);
    platform::io_object_t handOut(Handle handle);
    Handle* find(platform::io_object_t object);

    mutable std::recursive_mutex mutex_;
    std::vector<Entry> entries_;
    std::set<std::string> failing_;
    std::map<std::string, int> calls_;
    std::map<platform::io_object_t, Handle> handles_;
    platform::io_object_t nextHandle_ = 0x1001;
    int badReleases_ = 0;
    int badHandles_ = 0;
    int openBatches_ = 0;
};

}  // namespace kz::testing
