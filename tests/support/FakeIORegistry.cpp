/*
 * Answers registry queries from an in-memory list of entries that a test fills beforehand. A query
 * runs in steps: a matching dictionary goes in, an iterator handle comes out, stepping it yields
 * entry handles, and those lead to properties or to parent entries. Handles of both kinds sit in
 * one map until released, which is how leaked, stale and doubly released ones show up in the
 * counts. A platform call first passes through enter, which counts it and tells whether the test
 * wants it to fail. Entries, handles and counters share one recursive mutex.
 */
#include "support/FakeIORegistry.h"

#include <algorithm>
#include <cerrno>

namespace kz::testing {

using namespace platform;

namespace {
// The first match wins when a key occurs twice. The pointer aims into the entry's own vector, so
// it is good only while the mutex is held and no entry is added.
const PropertyListValue* lookup(const std::vector<std::pair<std::string, PropertyListValue>>& properties,
                                std::string_view key) {
    for (const auto& [k, v] : properties)
        if (k == key) return &v;
    return nullptr;
}
}  // namespace

// Nothing removes entries, so the index returned here stays right in Entry::parents and inside
// handles.
std::size_t FakeIORegistry::add(Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    return entries_.size() - 1;
}

std::size_t FakeIORegistry::addInterface(const std::string& bsdName,
                                         std::vector<std::pair<std::string, PropertyListValue>> interfaceProperties,
                                         std::optional<std::vector<std::pair<std::string, PropertyListValue>>> controller) {
    Entry interface;
    interface.properties.emplace_back(std::string(kIOBSDNameKey), PropertyListValue::string(bsdName));
    for (auto& property : interfaceProperties) interface.properties.push_back(std::move(property));
    if (controller) {
        Entry parent;
        parent.className = "IOEthernetController";
        parent.properties = std::move(*controller);
        // The controller goes in first because the interface has to store its index. On an empty
        // registry the controller gets 0 and the interface 1, and 1 is returned.
        interface.parents[std::string(kIOServicePlane)] = add(std::move(parent));
    }
    return add(std::move(interface));
}

void FakeIORegistry::fail(const std::string& call) {
    std::lock_guard lock(mutex_);
    failing_.insert(call);
}

// Counts the call even when it is to fail. The mutex is let go on return, so callers lock again
// for their own work.
bool FakeIORegistry::enter(const char* call) {
    std::lock_guard lock(mutex_);
    ++calls_[call];
    return failing_.count(call) != 0;
}

int FakeIORegistry::callsFor(const std::string& call) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}
std::size_t FakeIORegistry::outstandingHandles() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
}
int FakeIORegistry::badReleases() const {
    std::lock_guard lock(mutex_);
    return badReleases_;
}
int FakeIORegistry::badHandles() const {
    std::lock_guard lock(mutex_);
    return badHandles_;
}

// The caller must hold the mutex. Numbers count up and are not reused, so a handle used after its
// release misses in the map instead of reaching a newer object.
io_object_t FakeIORegistry::handOut(Handle handle) {
    io_object_t object = nextHandle_++;
    handles_.emplace(object, std::move(handle));
    return object;
}

FakeIORegistry::Handle* FakeIORegistry::find(io_object_t object) {
    auto it = handles_.find(object);
    if (it == handles_.end()) {
        ++badHandles_;
        return nullptr;
    }
    return &it->second;
}

PropertyListValue FakeIORegistry::IOServiceMatching(std::string_view name) {
    if (enter("IOServiceMatching")) return {};
    return PropertyListValue::dictionary({{std::string(kIOProviderClassKey), PropertyListValue::string(std::string(name))}});
}

PropertyListValue FakeIORegistry::IOBSDNameMatching(mach_port_t, IOOptionBits, std::string_view bsdName) {
    if (enter("IOBSDNameMatching")) return {};
    return PropertyListValue::dictionary({{std::string(kIOBSDNameKey), PropertyListValue::string(std::string(bsdName))}});
}

kern_return_t FakeIORegistry::IOServiceGetMatchingServices(mach_port_t, PropertyListValue matching,
                                                           io_iterator_t* existing) {
    if (enter("IOServiceGetMatchingServices")) return KERN_FAILURE;
    // As the backend: nowhere to put the iterator, or a dictionary that isn't one, is refused
    // with nothing handed out (a non-dictionary has no keys, so it would otherwise match all).
    if (existing == nullptr || !matching.isDictionary()) return KERN_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    if (matchingResult == KERN_FAILURE) return KERN_FAILURE;
    Handle iterator;
    iterator.iterator = true;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // All keys must match, so an empty dictionary selects every entry.
        bool matches = true;
        for (const auto& [key, value] : matching.entries()) {
            // The class is compared by its exact name: an entry of a derived class is not found
            // under its base class.
            if (key == kIOProviderClassKey) {
                matches = matches && value.asString() != nullptr && *value.asString() == entries_[i].className;
            } else {
                const PropertyListValue* property = lookup(entries_[i].properties, key);
                matches = matches && property != nullptr && *property == value;
            }
        }
        if (matches) iterator.matches.push_back(i);
    }
    *existing = handOut(std::move(iterator));
    return matchingResult;
}

io_object_t FakeIORegistry::IOIteratorNext(io_iterator_t iterator) {
    if (enter("IOIteratorNext")) return IO_OBJECT_NULL;
    std::lock_guard lock(mutex_);
    Handle* handle = find(iterator);
    // A used-up iterator and a handle of the wrong kind also end here, but only a handle not held
    // is counted as bad, by find.
    if (handle == nullptr || !handle->iterator || handle->position >= handle->matches.size()) return IO_OBJECT_NULL;
    Handle entry;
    // With matches {0, 2} the calls give a handle for entry 0, one for entry 2, then null. Each is
    // a fresh handle that needs its own release, apart from the iterator's.
    entry.entry = handle->matches[handle->position++];
    return handOut(std::move(entry));
}

kern_return_t FakeIORegistry::IORegistryEntryGetParentEntry(io_registry_entry_t entry, std::string_view plane,
                                                            io_registry_entry_t* parent) {
    if (enter("IORegistryEntryGetParentEntry")) return KERN_FAILURE;
    if (parent == nullptr) return KERN_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    Handle* handle = find(entry);
    if (handle == nullptr || handle->iterator) return KERN_INVALID_ARGUMENT;
    // A plane the registry doesn't have is a bad argument, as in the backend; a plane it has
    // but where this entry has no parent is the platform's "no parent".
    const std::string name(plane);
    // The service plane counts as known even when no entry has a parent in it, so a lone interface
    // gets KERN_FAILURE there and not KERN_INVALID_ARGUMENT.
    const bool known = plane == kIOServicePlane ||
                       std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.parents.contains(name); });
    if (!known) return KERN_INVALID_ARGUMENT;
    const auto& parents = entries_[handle->entry].parents;
    auto it = parents.find(name);
    if (it == parents.end()) return KERN_FAILURE;
    Handle up;
    up.entry = it->second;
    *parent = handOut(std::move(up));
    return KERN_SUCCESS;
}

PropertyListValue FakeIORegistry::IORegistryEntryCreateCFProperty(io_registry_entry_t entry, std::string_view key,
                                                                  IOOptionBits) {
    if (enter("IORegistryEntryCreateCFProperty")) return {};
    std::lock_guard lock(mutex_);
    Handle* handle = find(entry);
    if (handle == nullptr || handle->iterator) return {};
    const PropertyListValue* property = lookup(entries_[handle->entry].properties, key);
    return property ? *property : PropertyListValue();
}

kern_return_t FakeIORegistry::IOObjectRelease(io_object_t object) {
    // The result is dropped on purpose of the count alone: a release still takes effect when its
    // name was passed to fail.
    enter("IOObjectRelease");
    std::lock_guard lock(mutex_);
    // Erasing nothing means a second release, a number never handed out, or IO_OBJECT_NULL.
    if (handles_.erase(object) == 0) {
        ++badReleases_;
        return KERN_INVALID_ARGUMENT;
    }
    return KERN_SUCCESS;
}

int FakeIORegistry::beginReadBatch() {
    if (enter("beginReadBatch")) {
        errno = ENOSYS;
        return -1;
    }
    std::lock_guard lock(mutex_);
    ++openBatches_;
    return 0;
}

void FakeIORegistry::endReadBatch() {
    enter("endReadBatch");
    std::lock_guard lock(mutex_);
    // An end without a begin takes the count below zero, so that imbalance shows too.
    --openBatches_;
}

int FakeIORegistry::openReadBatches() const {
    std::lock_guard lock(mutex_);
    return openBatches_;
}

}  // namespace kz::testing
