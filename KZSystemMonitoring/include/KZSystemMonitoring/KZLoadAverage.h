#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// The system load average: the number of tasks running, ready to run or in uninterruptible
// sleep, as exponentially damped means over 1, 5 and 15 minutes (not divided by the processor
// count), and the task counts of the moment it was read.
class KZ_EXPORT KZLoadAverageData : public KZObject {
public:
    double oneMinuteLoad() const { return oneMinuteLoad_; }
    double fiveMinuteLoad() const { return fiveMinuteLoad_; }
    double fifteenMinuteLoad() const { return fifteenMinuteLoad_; }
    // Tasks (threads) running or ready to run, and every task; absent where not told.
    std::optional<std::uint64_t> runnableTasks() const { return runnableTasks_; }
    std::optional<std::uint64_t> totalTasks() const { return totalTasks_; }

    void setOneMinuteLoad(double value) { oneMinuteLoad_ = value; }
    void setFiveMinuteLoad(double value) { fiveMinuteLoad_ = value; }
    void setFifteenMinuteLoad(double value) { fifteenMinuteLoad_ = value; }
    void setRunnableTasks(std::optional<std::uint64_t> value) { runnableTasks_ = value; }
    void setTotalTasks(std::optional<std::uint64_t> value) { totalTasks_ = value; }

private:
    double oneMinuteLoad_ = 0, fiveMinuteLoad_ = 0, fifteenMinuteLoad_ = 0;
    std::optional<std::uint64_t> runnableTasks_, totalTasks_;
};

class KZ_EXPORT KZLoadAverage : public KZObject {
public:
    // The load average now, or null when the platform's figures could not be read.
    static std::shared_ptr<KZLoadAverageData> collectLoadAverageData();
};
