#include "serve/SmartCache.h"

#include <algorithm>

#include "platform/RunningTools.h"

namespace kzsysmon::serve {

// Shared with the thread, so a thread still inside smartctl when the cache goes away touches
// nothing freed.
struct SmartCache::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool finished = false;
    Snapshot snapshot;
};

SmartCache::SmartCache(std::chrono::milliseconds interval, std::function<Disks()> refresh,
                       std::function<void()> interrupt)
    : interval_(interval), refresh_(refresh ? std::move(refresh) : [] { return KZHardwareVolumeStatus::collectVolumesStatusData(); }),
      interrupt_(interrupt ? std::move(interrupt) : [] { kz::platform::endRunningTools(); }),
      state_(std::make_shared<State>()) {}

SmartCache::~SmartCache() { stop(std::chrono::milliseconds(0)); }

void SmartCache::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread(&SmartCache::run, state_, refresh_, interval_);
}

bool SmartCache::stop(std::chrono::milliseconds grace) {
    if (!thread_.joinable()) return true;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    bool ended = state_->finished;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        interrupt_();
        lock.lock();
        ended = state_->wake.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                                        [this] { return state_->finished; });
    }
    lock.unlock();
    if (ended) thread_.join();
    else thread_.detach();
    return ended;
}

SmartCache::Snapshot SmartCache::snapshot() const {
    std::lock_guard lock(state_->mutex);
    return state_->snapshot;
}

void SmartCache::run(std::shared_ptr<State> state, std::function<Disks()> refresh, std::chrono::milliseconds interval) {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        lock.unlock();
        Disks disks = refresh();
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        lock.lock();
        if (state->stopping) break;
        // The library reports no failure, only an empty list: after disks were seen, an empty
        // list is taken as a refresh that failed (smartctl broken or past its time bound), the
        // last good answer stays and the marker says it is old.
        if (disks.empty() && !state->snapshot.disks.empty()) {
            state->snapshot.lastFailed = true;
        } else {
            state->snapshot.disks = std::move(disks);
            state->snapshot.lastSuccess = now;
            state->snapshot.lastFailed = false;
        }
        state->wake.wait_for(lock, interval, [&] { return state->stopping; });
    }
    state->finished = true;
    state->wake.notify_all();
}

}  // namespace kzsysmon::serve
