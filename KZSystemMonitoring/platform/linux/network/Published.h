#pragma once

// A shared_ptr that one side replaces now and then and many threads read, without a lock on the
// read of an unchanged value. libstdc++ 12's std::atomic<std::shared_ptr> is not used: its load
// releases its internal lock with relaxed order, which ThreadSanitizer rightly reports as a race
// with the next store.
//
// Each thread keeps the value it last read with the generation it belonged to; a read compares
// that generation with the current one (one atomic load) and takes the mutex only when the value
// was replaced since, once per thread and replacement.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kz::platform::linux_backend::net {

template <typename T>
class Published {
public:
    Published() = default;
    explicit Published(std::shared_ptr<const T> value) : value_(std::move(value)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    std::shared_ptr<const T> load() const {
        Cache& cache = threadCache();
        if (cache.owner == id_ && cache.generation == generation_.load(std::memory_order_acquire)) return cache.value;
        std::lock_guard lock(mutex_);
        cache.owner = id_;
        cache.generation = generation_.load(std::memory_order_relaxed);
        cache.value = value_;
        return value_;
    }

    void store(std::shared_ptr<const T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        generation_.fetch_add(1, std::memory_order_release);
    }

private:
    struct Cache {
        std::uint64_t owner = 0;
        std::uint64_t generation = 0;
        std::shared_ptr<const T> value;
    };
    static Cache& threadCache() {
        static thread_local Cache cache;
        return cache;
    }
    // Instances are told apart by a number never reused, so a new one at a dead one's address
    // can't match a thread's cache.
    static std::uint64_t nextId() {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }

    const std::uint64_t id_ = nextId();
    std::atomic<std::uint64_t> generation_{1};
    mutable std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

}  // namespace kz::platform::linux_backend::net
