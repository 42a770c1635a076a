#pragma once

// Read batches of a thread: while one is open on an owner (a facts source, a backend), the reads
// of that thread take the value the batch's first read pinned, so that every read of one listing
// answers from one moment. Batches nest (a listing that calls another listing opens one inside
// its own); the outermost end lets the pin go. Other threads, and reads outside a batch, are not
// affected: they consult afresh as before.
//
// Kept in a small thread-local list keyed by an owner number never reused (as Published's
// caches are), so a new owner at a dead one's address can't meet a pin it never made. A thread
// holds a few entries at most: one per owner with a batch open on it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kz::platform::linux_backend::net {

template <typename T>
class ReadBatch {
public:
    ReadBatch() = default;
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

    void begin() {
        if (Entry* entry = find()) {
            ++entry->depth;
            return;
        }
        entries().push_back(Entry{id_, 1, false, nullptr});
    }

    // An end without a begin on this thread is ignored.
    void end() {
        auto& list = entries();
        auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.owner == id_; });
        if (it == list.end()) return;
        if (--it->depth == 0) list.erase(it);
    }

    // The value this thread's open batch pinned, made by take() at its first read (null is a
    // value too: facts that could not be had stay so for the batch); take() itself when no batch
    // is open on this thread.
    template <typename Take>
    std::shared_ptr<const T> consult(Take take) {
        Entry* entry = find();
        if (entry == nullptr) return take();
        if (!entry->taken) {
            // take() may open and end batches of other owners: the entry is looked up again after.
            auto value = take();
            entry = find();
            if (entry == nullptr) return value;
            entry->value = std::move(value);
            entry->taken = true;
        }
        return entry->value;
    }

    bool open() const { return const_cast<ReadBatch*>(this)->find() != nullptr; }

private:
    struct Entry {
        std::uint64_t owner = 0;
        int depth = 0;
        bool taken = false;
        std::shared_ptr<const T> value;
    };
    static std::vector<Entry>& entries() {
        static thread_local std::vector<Entry> list;
        return list;
    }
    Entry* find() {
        for (Entry& e : entries())
            if (e.owner == id_) return &e;
        return nullptr;
    }
    static std::uint64_t nextId() {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }

    const std::uint64_t id_ = nextId();
};

}  // namespace kz::platform::linux_backend::net
