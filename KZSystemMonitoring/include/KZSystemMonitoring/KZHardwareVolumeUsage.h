#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

// The capacity of one mounted volume, as read from its volume properties.
class KZ_EXPORT KZHardwareVolumeUsageData : public KZObject {
public:
    KZHardwareVolumeUsageData() = default;

    // The record filled from a volume's resource values (a dictionary keyed by the
    // NSURLVolume*Key names); null when the resource values are absent.
    //   name: the string under NSURLVolumeNameKey; "" when there is none, and also when the value
    //         there is not a string (it has no text to give).
    //   isRemountable: true exactly when any value is present under NSURLVolumeURLForRemountingKey.
    //   usedCapacity: the bytes in use as the platform counts them (on Linux df's "Used": total
    //         minus free blocks, the superuser's reserve being neither used nor free); 0 where
    //         the platform gives no such figure. freeCapacity is the space available to
    //         unprivileged users, so used + free may be less than the total.
    static std::shared_ptr<KZHardwareVolumeUsageData> initWithResourceValues(const kz::PropertyListValue& resourceValues);

    bool isInternal() const { return isInternal_; }
    void setIsInternal(bool value) { isInternal_ = value; }
    bool isEjectable() const { return isEjectable_; }
    void setIsEjectable(bool value) { isEjectable_ = value; }
    bool isRemoveable() const { return isRemoveable_; }
    void setIsRemoveable(bool value) { isRemoveable_ = value; }
    bool isRemountable() const { return isRemountable_; }
    void setIsRemountable(bool value) { isRemountable_ = value; }
    const std::string& name() const { return name_; }
    void setName(std::string value) { name_ = std::move(value); }
    // Bytes.
    std::uint64_t totalCapacity() const { return totalCapacity_; }
    void setTotalCapacity(std::uint64_t value) { totalCapacity_ = value; }
    std::uint64_t freeCapacity() const { return freeCapacity_; }
    void setFreeCapacity(std::uint64_t value) { freeCapacity_ = value; }
    // Set by initWithResourceValues; the other setters leave it as it is.
    std::uint64_t usedCapacity() const { return usedCapacity_; }
    void setUsedCapacity(std::uint64_t value) { usedCapacity_ = value; }

private:
    bool isInternal_ = false;
    bool isEjectable_ = false;
    bool isRemoveable_ = false;
    bool isRemountable_ = false;
    std::string name_;
    std::uint64_t totalCapacity_ = 0;
    std::uint64_t freeCapacity_ = 0;
    std::uint64_t usedCapacity_ = 0;
};

// Lists the capacity of the machine's fixed local volumes. Stateless: every call asks afresh.
class KZ_EXPORT KZHardwareVolumeUsage : public KZObject {
public:
    // The mounted, non-hidden volumes that pass isValidVolumeUsageData, in the platform's
    // order; empty (never absent) when there are none or they can't be listed.
    static std::vector<std::shared_ptr<KZHardwareVolumeUsageData>> collectVolumesUsageData();

    // True exactly when totalCapacity is not 0 and the volume is neither removable, nor
    // ejectable, nor remountable (a network volume). isInternal plays no part. A null record
    // is not valid.
    static bool isValidVolumeUsageData(const std::shared_ptr<KZHardwareVolumeUsageData>& volumeUsageData);
};
