#pragma once

// SMART status refreshed on a thread of its own: smartctl can take minutes, a scrape must not.

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kzsysmon::serve {

class SmartCache {
public:
    using Disks = std::vector<std::shared_ptr<KZHardwareVolumeStatusData>>;

    // What a scrape shows: the disks of the last good refresh, when it ended (Unix seconds), and
    // whether the latest refresh failed.
    struct Snapshot {
        Disks disks;
        std::optional<double> lastSuccess;
        bool lastFailed = false;
    };

    // refresh defaults to the library's collectVolumesStatusData; interrupt, which stop calls to
    // cut a refresh short, to ending the tools the library runs (smartctl's process group).
    explicit SmartCache(std::chrono::milliseconds interval, std::function<Disks()> refresh = {},
                        std::function<void()> interrupt = {});
    ~SmartCache();
    SmartCache(const SmartCache&) = delete;
    SmartCache& operator=(const SmartCache&) = delete;

    // Starts the refresh thread: a first refresh at once, then one every interval.
    void start();
    // Ends the thread and waits for it at most grace, interrupting a refresh under way (again
    // every few milliseconds, as a refresh may start one more tool before it sees the stop);
    // false when a refresh is still running then (the thread is left to finish on its own and
    // nothing of it is used again).
    bool stop(std::chrono::milliseconds grace);

    Snapshot snapshot() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state, std::function<Disks()> refresh, std::chrono::milliseconds interval);

    std::chrono::milliseconds interval_;
    std::function<Disks()> refresh_;
    std::function<void()> interrupt_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kzsysmon::serve
