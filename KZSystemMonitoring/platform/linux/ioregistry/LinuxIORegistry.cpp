/*
 * Answers IOKit-style registry queries from a model built out of network link facts. A matching
 * call obtains the current model through indexed(), which rebuilds it when the facts snapshot has
 * changed, and stores the matching entry numbers in an iterator object. Iterating and asking for a
 * parent make further objects that share the same model, so a caller's walk stays consistent while
 * newer models are published. Callers see these objects as numeric handles, kept in mutex-guarded
 * shards until IOObjectRelease removes them.
 */
#include "platform/linux/ioregistry/LinuxIORegistry.h"

#include <utility>

#include "platform/linux/network/NetlinkFacts.h"

namespace kz::platform::linux_backend {

// The source is opened with root_.path() because root has been moved from by then. This relies on
// root_ being declared before facts_ and names_, since members are initialised in declaration
// order.
LinuxIORegistry::LinuxIORegistry(std::string root, RootRecorder* recorder, std::shared_ptr<net::LinkFactsSource> facts)
    : root_(std::move(root), recorder),
      facts_(facts ? std::move(facts) : net::openLinkFacts(root_.path(), recorder)),
      names_(root_) {}

LinuxIORegistry::LinuxIORegistry(std::string root, std::shared_ptr<net::LinkFactsSource> facts)
    : LinuxIORegistry(std::move(root), nullptr, std::move(facts)) {}

int LinuxIORegistry::beginReadBatch() {
    // The facts batch opens before the model batch and closes after it, so the model batch lies
    // wholly within the pinned snapshot.
    if (facts_) facts_->beginBatch();
    batch_.begin();
    return 0;
}

void LinuxIORegistry::endReadBatch() {
    if (!batch_.open()) return;  // not begun on this thread
    batch_.end();
    if (facts_) facts_->endBatch();
}

std::shared_ptr<const ioreg::RegistryModel> LinuxIORegistry::model() {
    auto current = indexed();
    return current ? current->model : nullptr;
}

std::shared_ptr<const LinuxIORegistry::Indexed> LinuxIORegistry::indexed() {
    return batch_.consult([this] { return currentIndexed(); });
}

std::shared_ptr<const LinuxIORegistry::Indexed> LinuxIORegistry::currentIndexed() {
    if (!facts_) return nullptr;
    auto snapshot = facts_->consult();
    // Links whose sysfs facts could not be read would be left out or listed with guesses: the
    // registry can't be searched then (KERN_FAILURE), which is no "no such interface".
    if (!snapshot || snapshot->sysfsStarved) return nullptr;
    // Snapshots are compared by address. The cache entry holds a reference to its snapshot, so
    // that address can't be reused by a newer one while the entry exists. A hit here skips the
    // rebuild mutex.
    auto cached = cached_.load();
    if (cached && cached->snapshot == snapshot) return cached->indexed;
    std::lock_guard lock(rebuildMutex_);
    // Looked up again under the lock: another thread may have built this model while this one
    // waited.
    cached = cached_.load();
    if (cached && cached->snapshot == snapshot) return cached->indexed;
    // A thread whose batch pins an older snapshot finds its model here instead of rebuilding it.
    // cached_ is left alone, so threads on the newer snapshot keep their quick path.
    for (const auto& recent : recent_)
        if (recent && recent->snapshot == snapshot) return recent->indexed;
    ioreg::RegistryFacts facts;
    facts.snapshot = snapshot;
    facts.sysfs = snapshot->sysfs;  // read with the dumps, the same moment the store sees
    facts.names = [this](net::Bus bus, std::uint16_t vendor, std::uint16_t device) {
        if (bus == net::Bus::pci) return names_.pci(vendor, device);
        if (bus == net::Bus::usb) return names_.usb(vendor, device);
        return net::DeviceNames{};
    };
    facts.wireless = [this](std::int32_t index) { return facts_->wireless(index); };
    // The model before lends the entries of every link whose facts are unchanged.
    auto built = ioreg::buildRegistryModel(facts, cached && cached->indexed ? cached->indexed->model.get() : nullptr);
    // Returning before anything is cached lets the next call try the names again.
    if (built->namesUnreadable) return nullptr;
    auto index = std::make_shared<Indexed>();
    index->model = built;
    // Entry numbers are appended in ascending order, so a search by name yields the same order as
    // a scan of all entries.
    for (std::size_t i = 0; i < built->entries.size(); ++i)
        if (const std::string* name = built->entries[i].properties.valueForKey(kIOBSDNameKey).asString())
            index->byName[*name].push_back(static_cast<int>(i));
    std::shared_ptr<const Indexed> result = std::move(index);
    auto made = std::make_shared<const Cached>(Cached{snapshot, result});
    // The slots are used in turn: the fifth model built goes to 4 % 4 = 0 and replaces the first.
    recent_[nextRecent_++ % recent_.size()] = made;
    cached_.store(std::move(made));
    return result;
}

PropertyListValue LinuxIORegistry::IOServiceMatching(std::string_view name) {
    return PropertyListValue::dictionary({{std::string(kIOProviderClassKey), PropertyListValue::string(std::string(name))}});
}

PropertyListValue LinuxIORegistry::IOBSDNameMatching(mach_port_t, IOOptionBits, std::string_view bsdName) {
    return PropertyListValue::dictionary({{std::string(kIOProviderClassKey),
                                           PropertyListValue::string(std::string(kIONetworkInterfaceClass))},
                                          {std::string(kIOBSDNameKey), PropertyListValue::string(std::string(bsdName))}});
}

io_object_t LinuxIORegistry::hand(Object object) {
    // 32-bit handles, never 0 and never one still held, even after the counter wraps.
    for (;;) {
        // fetch_add returns the value before the addition, hence the + 1: with the counter
        // starting at 0x100, the first handle is 0x101 and lands in shard 1.
        const io_object_t handle = nextHandle_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (handle == IO_OBJECT_NULL) continue;
        HandleShard& shard = shardOf(handle);
        std::lock_guard lock(shard.mutex);
        // try_emplace leaves object unmoved when the handle is already taken, so the next round
        // can still store it.
        if (shard.handles.try_emplace(handle, std::move(object)).second) return handle;
    }
}

// Every key of the dictionary must match: the class exactly, any other key as the entry's
// property of that name. A dictionary that isn't one matches nothing.
kern_return_t LinuxIORegistry::IOServiceGetMatchingServices(mach_port_t, PropertyListValue matching,
                                                            io_iterator_t* existing) {
    if (existing == nullptr || !matching.isDictionary()) return KERN_INVALID_ARGUMENT;
    // One model serves the whole search, and holding current keeps it and its name index alive
    // even if another thread publishes a newer one.
    const auto current = indexed();
    if (!current) return KERN_FAILURE;
    const ioreg::RegistryModel& m = *current->model;
    Object iterator;
    iterator.model = current->model;
    auto matches = [&](int i) {
        const ioreg::RegistryEntry& entry = m.entries[static_cast<std::size_t>(i)];
        // An empty dictionary has nothing to fail on and so matches every entry.
        for (const auto& [key, value] : matching.entries()) {
            const bool same = key == kIOProviderClassKey
                                  ? value.asString() != nullptr && *value.asString() == entry.className
                                  : entry.properties.valueForKey(key) == value;
            if (!same) return false;
        }
        return true;
    };
    // Only the entries that carry the name can match a dictionary that names one (a name that
    // is no string matches no entry's string name either).
    if (const PropertyListValue name = matching.valueForKey(kIOBSDNameKey); !name.isAbsent()) {
        const std::string* text = name.asString();
        const auto found = text != nullptr ? current->byName.find(*text) : current->byName.end();
        // The index only narrows the candidates; the class and other keys are still tested by
        // matches.
        if (found != current->byName.end())
            for (int i : found->second)
                if (matches(i)) iterator.matches.push_back(i);
    } else {
        for (std::size_t i = 0; i < m.entries.size(); ++i)
            if (matches(static_cast<int>(i))) iterator.matches.push_back(static_cast<int>(i));
    }
    *existing = hand(std::move(iterator));
    // No match is a success too: the caller gets an iterator that yields nothing but still has to
    // be released.
    return KERN_SUCCESS;
}

io_object_t LinuxIORegistry::IOIteratorNext(io_iterator_t iterator) {
    Object entry;
    {
        HandleShard& shard = shardOf(iterator);
        std::lock_guard lock(shard.mutex);
        auto it = shard.handles.find(iterator);
        // An entry's handle is refused here, as it has no list to walk.
        if (it == shard.handles.end() || it->second.entry >= 0) return IO_OBJECT_NULL;
        Object& i = it->second;
        if (i.next >= i.matches.size()) return IO_OBJECT_NULL;
        entry.model = i.model;
        entry.entry = i.matches[i.next++];
    }
    // Called once the shard lock is gone: the new handle may fall into the same shard, and locking
    // its non-recursive mutex twice would deadlock.
    return hand(std::move(entry));
}

kern_return_t LinuxIORegistry::IORegistryEntryGetParentEntry(io_registry_entry_t entry, std::string_view plane,
                                                             io_registry_entry_t* parent) {
    if (parent == nullptr) return KERN_INVALID_ARGUMENT;
    Object up;
    {
        HandleShard& shard = shardOf(entry);
        std::lock_guard lock(shard.mutex);
        auto it = shard.handles.find(entry);
        if (it == shard.handles.end() || it->second.entry < 0) return KERN_INVALID_ARGUMENT;
        if (plane != kIOServicePlane) return KERN_INVALID_ARGUMENT;
        const int p = it->second.model->entries[static_cast<std::size_t>(it->second.entry)].parent;
        // A negative parent marks an entry with nothing above it. That gives KERN_FAILURE,
        // distinct from the KERN_INVALID_ARGUMENT for a bad handle or plane, and *parent stays
        // unwritten.
        if (p < 0) return KERN_FAILURE;
        up.model = it->second.model;
        up.entry = p;
    }
    *parent = hand(std::move(up));
    return KERN_SUCCESS;
}

PropertyListValue LinuxIORegistry::IORegistryEntryCreateCFProperty(io_registry_entry_t entry, std::string_view key,
                                                                   IOOptionBits) {
    HandleShard& shard = shardOf(entry);
    std::lock_guard lock(shard.mutex);
    auto it = shard.handles.find(entry);
    if (it == shard.handles.end() || it->second.entry < 0) return {};
    // The value is taken while the lock is held, so a concurrent release can't drop the model in
    // the middle of the lookup.
    return it->second.model->entries[static_cast<std::size_t>(it->second.entry)].properties.valueForKey(key);
}

kern_return_t LinuxIORegistry::IOObjectRelease(io_object_t object) {
    HandleShard& shard = shardOf(object);
    std::unique_lock lock(shard.mutex);
    // Extracting takes the object out of the table without destroying it. A second release of the
    // same handle finds no node and reports KERN_INVALID_ARGUMENT.
    auto node = shard.handles.extract(object);
    lock.unlock();  // the model it may hold last goes outside the lock
    return node.empty() ? KERN_INVALID_ARGUMENT : KERN_SUCCESS;
}

std::size_t LinuxIORegistry::outstandingHandles() const {
    std::size_t held = 0;
    // Shards are locked one at a time, so the sum is exact only while no other thread makes or
    // releases handles.
    for (const HandleShard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        held += shard.handles.size();
    }
    return held;
}

}  // namespace kz::platform::linux_backend
