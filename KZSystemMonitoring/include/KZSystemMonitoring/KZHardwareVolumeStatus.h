#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// The SMART health of one Serial ATA disk.
class KZ_EXPORT KZHardwareVolumeStatusData : public KZObject {
public:
    // SMART status codes.
    static constexpr std::uint64_t kSmartStatusVerified = 0;      // the status text "Verified"
    static constexpr std::uint64_t kSmartStatusNotSupported = 1;  // the status text "Not Supported"
    static constexpr std::uint64_t kSmartStatusOther = 2;         // any other non-empty text

    // The record, or null when the name, the serial number or the status text is absent or
    // empty (tested in that order). The texts are compared exactly, case included.
    static std::shared_ptr<KZHardwareVolumeStatusData> initWithName(std::optional<std::string> name,
                                                                    std::optional<std::string> serialNumber,
                                                                    const std::optional<std::string>& smartStatus);

    const std::string& name() const { return name_; }
    const std::string& serialNumber() const { return serialNumber_; }
    std::uint64_t smartStatus() const { return smartStatus_; }

private:
    KZHardwareVolumeStatusData() = default;
    std::string name_;
    std::string serialNumber_;
    std::uint64_t smartStatus_ = 0;
};

// Reports the SMART status of the Serial ATA disks, from the system profiler's output. Stateless:
// every call runs the tool afresh and blocks until it has ended.
class KZ_EXPORT KZHardwareVolumeStatus : public KZObject {
public:
    // One record per disk that names itself, its serial number and its status, in the tool's
    // order; empty (never absent) when the tool prints nothing usable or can't be started.
    static std::vector<std::shared_ptr<KZHardwareVolumeStatusData>> collectVolumesStatusData();
};
