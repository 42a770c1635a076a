#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// One snapshot of the process table: how many processes there are, and the names of the
// inactive ones (stopped or zombie). A new record holds 0 and absent until set; it has no lock.
class KZ_EXPORT KZHardwareProcessUsageData : public KZObject {
public:
    using NameList = std::shared_ptr<const std::vector<std::string>>;

    KZHardwareProcessUsageData() = default;
    ~KZHardwareProcessUsageData() override;

    std::uint64_t numberOfProcesses() const { return numberOfProcesses_; }
    void setNumberOfProcesses(std::uint64_t value) { numberOfProcesses_ = value; }

    // Names in process-list order, once per inactive process (duplicates kept). Held as a shared
    // reference to the list given, not copied; null means absent.
    const NameList& inactiveProcesses() const { return inactiveProcesses_; }
    void setInactiveProcesses(NameList value) { inactiveProcesses_ = std::move(value); }

private:
    std::uint64_t numberOfProcesses_ = 0;
    NameList inactiveProcesses_;
};

// Builds KZHardwareProcessUsageData from a fresh listing of the process table.
class KZ_EXPORT KZHardwareProcessUsage : public KZObject {
public:
    // Never null. The inactive list is never absent here (empty when none is inactive, and when
    // the table can't be read: then the count is 0 too). An inactive process without a usable
    // name stands in the list as "(pid N)"; every process is counted.
    static std::shared_ptr<KZHardwareProcessUsageData> collectProcessesUsageData();

    // True exactly for the stopped (4) and zombie (5) states: the state with its lowest bit set
    // equals 5.
    static bool isInactiveProcessForProcessState(std::int8_t state);
};
