#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include "platform/Platform.h"
#include "usage/VolumeListing.h"

#include <optional>
#include <string_view>

namespace {

using namespace kz::platform;

// The properties asked of every volume, in this order; the used capacity, which only some
// backends answer, after the seven the record is built from.
std::vector<std::string> volumeKeys() {
    return {std::string(NSURLVolumeNameKey),          std::string(NSURLVolumeIsInternalKey),
            std::string(NSURLVolumeIsEjectableKey),   std::string(NSURLVolumeIsRemovableKey),
            std::string(NSURLVolumeURLForRemountingKey), std::string(NSURLVolumeTotalCapacityKey),
            std::string(NSURLVolumeAvailableCapacityKey), std::string(KZURLVolumeUsedCapacityKey)};
}

}  // namespace

std::shared_ptr<KZHardwareVolumeUsageData> KZHardwareVolumeUsageData::initWithResourceValues(
    const kz::PropertyListValue& resourceValues) {
    if (resourceValues.isAbsent()) return nullptr;
    auto data = std::make_shared<KZHardwareVolumeUsageData>();
    Companion& companion = kz::platform::companion();

    const kz::PropertyListValue name = resourceValues.valueForKey(NSURLVolumeNameKey);
    if (const std::string* text = name.asString()) data->setName(*text);

    data->setIsInternal(companion.boolForKey(resourceValues, NSURLVolumeIsInternalKey));
    data->setIsEjectable(companion.boolForKey(resourceValues, NSURLVolumeIsEjectableKey));
    data->setIsRemoveable(companion.boolForKey(resourceValues, NSURLVolumeIsRemovableKey));
    // Only the presence of a remount location matters, not what it says.
    data->setIsRemountable(resourceValues.containsKey(NSURLVolumeURLForRemountingKey));
    data->setTotalCapacity(companion.unsignedIntegerForKey(resourceValues, NSURLVolumeTotalCapacityKey));
    data->setFreeCapacity(companion.unsignedIntegerForKey(resourceValues, NSURLVolumeAvailableCapacityKey));
    // Not derived from total and free: free leaves out the superuser's reserve, which is not in
    // use either. Without the figure it stays 0.
    data->setUsedCapacity(companion.unsignedIntegerForKey(resourceValues, KZURLVolumeUsedCapacityKey));
    return data;
}

namespace {

// The listing of both internal calls: the inode keys, after the others, only when asked for.
template <class Add>
void listVolumes(bool withInodes, Add add) {
    Foundation& foundation = kz::platform::foundation();
    const auto urls = foundation.mountedVolumeURLs({}, NSVolumeEnumerationSkipHiddenVolumes);
    if (!urls) return;
    std::vector<std::string> keys = volumeKeys();
    if (withInodes) {
        keys.emplace_back(KZURLVolumeTotalInodesKey);
        keys.emplace_back(KZURLVolumeFreeInodesKey);
    }
    for (const std::string& url : *urls) {
        kz::PropertyListValue values = foundation.resourceValuesForKeys(url, keys);
        if (values.isAbsent()) continue;
        auto data = KZHardwareVolumeUsageData::initWithResourceValues(values);
        if (data && KZHardwareVolumeUsage::isValidVolumeUsageData(data)) add(url, std::move(data), values);
    }
}

// A count the backend answered as an unsigned number; anything else is not told.
std::optional<std::uint64_t> count(const kz::PropertyListValue& values, std::string_view key) {
    const std::optional<kz::Number> number = values.valueForKey(key).asNumber();
    if (!number || number->type() != kz::Number::Type::UInt64) return std::nullopt;
    return number->unsignedValue();
}

}  // namespace

std::vector<std::pair<std::string, std::shared_ptr<KZHardwareVolumeUsageData>>> kz::listVolumesUsageData() {
    std::vector<std::pair<std::string, std::shared_ptr<KZHardwareVolumeUsageData>>> volumes;
    listVolumes(false, [&](const std::string& url, std::shared_ptr<KZHardwareVolumeUsageData> data, const kz::PropertyListValue&) {
        volumes.emplace_back(url, std::move(data));
    });
    return volumes;
}

std::vector<kz::ListedVolume> kz::listVolumesWithInodes() {
    std::vector<ListedVolume> volumes;
    listVolumes(true, [&](const std::string& url, std::shared_ptr<KZHardwareVolumeUsageData> data,
                          const kz::PropertyListValue& values) {
        std::optional<std::uint64_t> total = count(values, KZURLVolumeTotalInodesKey);
        std::optional<std::uint64_t> free = count(values, KZURLVolumeFreeInodesKey);
        if (total && free && *free > *total) total = free = std::nullopt;
        volumes.push_back({url, std::move(data), total, free});
    });
    return volumes;
}

std::vector<std::shared_ptr<KZHardwareVolumeUsageData>> KZHardwareVolumeUsage::collectVolumesUsageData() {
    std::vector<std::shared_ptr<KZHardwareVolumeUsageData>> volumes;
    for (auto& entry : kz::listVolumesUsageData()) volumes.push_back(std::move(entry.second));
    return volumes;
}

bool KZHardwareVolumeUsage::isValidVolumeUsageData(const std::shared_ptr<KZHardwareVolumeUsageData>& data) {
    if (!data) return false;
    if (data->totalCapacity() == 0) return false;
    if (data->isRemoveable()) return false;
    if (data->isEjectable()) return false;
    if (data->isRemountable()) return false;
    return true;
}
