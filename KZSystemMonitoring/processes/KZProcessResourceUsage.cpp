#include <KZSystemMonitoring/KZProcessResourceUsage.h>

KZProcessResourceUsageData::~KZProcessResourceUsageData() = default;

std::string KZProcessResourceUsageData::description() const {
    return KZObject::description() + " pid " + std::to_string(pid_);
}

KZProcessResourceUsage::~KZProcessResourceUsage() = default;

std::vector<std::shared_ptr<KZProcessResourceUsageData>> KZProcessResourceUsage::collectProcessResourceUsageData() {
    return {};
}

std::shared_ptr<KZProcessResourceUsageData> KZProcessResourceUsage::usageForProcess(std::int32_t) { return nullptr; }
