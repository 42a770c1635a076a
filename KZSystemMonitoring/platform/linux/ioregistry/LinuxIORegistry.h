#pragma once

// The Linux backend of the IORegistry contract: the registry model (RegistryModel.h) of the
// network facts as of each matching call (inside a read batch of the calling thread: as of the
// batch's first), with 32-bit handles counted in a table. A match that names a "BSD Name" looks
// the name up in an index of the model instead of testing every entry.

#include <cstdint>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/IORegistry.h"
#include "platform/linux/RootDir.h"
#include "platform/linux/ioregistry/RegistryModel.h"
#include "platform/linux/network/IdNames.h"
#include "platform/linux/network/NetFacts.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/network/ReadBatch.h"

namespace kz::platform::linux_backend {

class LinuxIORegistry final : public IORegistry {
public:
    // Facts from the given source, shared with the root's other backends (net::openLinkFacts);
    // without one, from a source of its own over the same root. Device names from the id
    // databases below root.
    explicit LinuxIORegistry(std::string root = "/", RootRecorder* recorder = nullptr,
                             std::shared_ptr<net::LinkFactsSource> facts = nullptr);
    LinuxIORegistry(std::string root, std::shared_ptr<net::LinkFactsSource> facts);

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

    // Handles handed out and not yet released: what a leak check reads.
    std::size_t outstandingHandles() const;
    // The model of the facts as of this call; null when the facts can't be had.
    std::shared_ptr<const ioreg::RegistryModel> model();

    // A batch pins the facts source's snapshot (shared with the store of the same root) and the
    // model built from it.
    int beginReadBatch() override;
    void endReadBatch() override;

private:
    struct Object {
        std::shared_ptr<const ioreg::RegistryModel> model;
        int entry = -1;              // an entry, or -1 for an iterator
        std::vector<int> matches;    // an iterator's entries
        std::size_t next = 0;
    };
    io_object_t hand(Object object);

    // A model with the entries of each "BSD Name", in registry order.
    struct Indexed {
        std::shared_ptr<const ioreg::RegistryModel> model;
        std::unordered_map<std::string, std::vector<int>> byName;
    };
    std::shared_ptr<const Indexed> indexed();
    std::shared_ptr<const Indexed> currentIndexed();

    struct Cached {
        std::shared_ptr<const net::Snapshot> snapshot;
        std::shared_ptr<const Indexed> indexed;
    };

    RootDir root_;
    std::shared_ptr<net::LinkFactsSource> facts_;
    net::IdNames names_;
    net::Published<Cached> cached_;
    net::ReadBatch<Indexed> batch_;
    std::mutex rebuildMutex_;
    // The models of the last few snapshots, under rebuildMutex_ (as the store keeps them).
    std::array<std::shared_ptr<const Cached>, 4> recent_;
    std::size_t nextRecent_ = 0;

    // The handles held, in shards by handle number, each under a mutex of its own: a listing
    // makes a handful of handle calls per interface, and 32 threads listing at once queued on
    // one mutex.
    struct HandleShard {
        mutable std::mutex mutex;
        std::unordered_map<io_object_t, Object> handles;
    };
    static constexpr std::size_t kHandleShards = 16;
    HandleShard& shardOf(io_object_t handle) const { return shards_[handle % kHandleShards]; }
    mutable std::array<HandleShard, kHandleShards> shards_;
    std::atomic<io_object_t> nextHandle_{0x100};
};

}  // namespace kz::platform::linux_backend
