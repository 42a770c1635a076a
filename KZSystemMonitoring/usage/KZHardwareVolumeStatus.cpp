#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>

#include <KZSystemMonitoring/PropertyListValue.h>

#include "platform/Platform.h"

namespace {

// A string entry of a device; any other kind counts as absent.
std::optional<std::string> stringEntry(const kz::PropertyListValue& device, std::string_view key) {
    if (const std::string* text = device.valueForKey(key).asString()) return *text;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<KZHardwareVolumeStatusData> KZHardwareVolumeStatusData::initWithName(
    std::optional<std::string> name, std::optional<std::string> serialNumber, const std::optional<std::string>& smartStatus) {
    if (!name || name->empty()) return nullptr;
    if (!serialNumber || serialNumber->empty()) return nullptr;
    if (!smartStatus || smartStatus->empty()) return nullptr;
    std::shared_ptr<KZHardwareVolumeStatusData> data(new KZHardwareVolumeStatusData());
    data->name_ = std::move(*name);
    data->serialNumber_ = std::move(*serialNumber);
    if (*smartStatus == "Verified") data->smartStatus_ = kSmartStatusVerified;
    else if (*smartStatus == "Not Supported") data->smartStatus_ = kSmartStatusNotSupported;
    else data->smartStatus_ = kSmartStatusOther;
    return data;
}

std::vector<std::shared_ptr<KZHardwareVolumeStatusData>> KZHardwareVolumeStatus::collectVolumesStatusData() {
    kz::platform::Foundation& foundation = kz::platform::foundation();
    // The exit status is not examined: whatever the tool printed is all there is to go on.
    using kz::platform::kSerialATAProfilerArguments;
    const auto output = foundation.runTaskCapturingOutput(
        std::string(kz::platform::kSystemProfilerPath),
        std::vector<std::string>(kSerialATAProfilerArguments.begin(), kSerialATAProfilerArguments.end()));
    std::vector<std::shared_ptr<KZHardwareVolumeStatusData>> disks;
    if (!output) return disks;
    const kz::PropertyListValue root = foundation.propertyListWithData(*output);
    if (root.isAbsent() || root.count() == 0) return disks;
    // Only the first element is read; a top level that is not a list has none (at() is absent),
    // and values of other shapes than dictionaries and lists yield nothing at their level.
    const kz::PropertyListValue controllers = root.at(0).valueForKey("_items");
    for (const kz::PropertyListValue& controller : controllers.elements()) {
        for (const kz::PropertyListValue& device : controller.valueForKey("_items").elements()) {
            auto data = KZHardwareVolumeStatusData::initWithName(stringEntry(device, "_name"),
                                                                 stringEntry(device, "device_serial"),
                                                                 stringEntry(device, "smart_status"));
            if (data) disks.push_back(std::move(data));
        }
    }
    return disks;
}
