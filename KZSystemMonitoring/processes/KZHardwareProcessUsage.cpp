#include <KZSystemMonitoring/KZHardwareProcessUsage.h>

#include "processes/KZProcessLister.h"

namespace {

// The list can't hold an absent entry; a stopped or zombie process whose name could not be read
// still shows, under its pid, rather than vanish from the list.
std::string substituteName(std::int32_t pid) { return "(pid " + std::to_string(pid) + ")"; }

}  // namespace

KZHardwareProcessUsageData::~KZHardwareProcessUsageData() = default;

std::shared_ptr<KZHardwareProcessUsageData> KZHardwareProcessUsage::collectProcessesUsageData() {
    const auto processes = KZProcessLister::allProcesses();
    auto inactive = std::make_shared<std::vector<std::string>>();
    for (const auto& process : processes) {
        if (!isInactiveProcessForProcessState(process->state())) continue;
        inactive->push_back(process->name() ? *process->name() : substituteName(process->pid()));
    }
    auto data = std::make_shared<KZHardwareProcessUsageData>();
    data->setNumberOfProcesses(processes.size());
    data->setInactiveProcesses(std::move(inactive));
    return data;
}

bool KZHardwareProcessUsage::isInactiveProcessForProcessState(std::int8_t state) {
    return (state | 1) == 5;
}
