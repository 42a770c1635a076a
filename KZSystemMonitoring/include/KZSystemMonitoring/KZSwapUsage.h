#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// One swap area in use: a partition, a file or a compressed RAM device.
class KZ_EXPORT KZSwapDeviceData : public KZObject {
public:
    // The device or file as the kernel names it (raw bytes, not necessarily UTF-8).
    const std::string& path() const { return path_; }
    // "partition" or "file" as the kernel says it (other kinds are kept as written).
    const std::string& kind() const { return kind_; }
    std::uint64_t size() const { return size_; }  // bytes
    std::uint64_t used() const { return used_; }  // bytes
    // Higher is used first; areas of equal priority are used in turn.
    std::int32_t priority() const { return priority_; }

    void setPath(std::string value) { path_ = std::move(value); }
    void setKind(std::string value) { kind_ = std::move(value); }
    void setSize(std::uint64_t value) { size_ = value; }
    void setUsed(std::uint64_t value) { used_ = value; }
    void setPriority(std::int32_t value) { priority_ = value; }

private:
    std::string path_, kind_;
    std::uint64_t size_ = 0, used_ = 0;
    std::int32_t priority_ = 0;
};

// The swap areas in use (an empty list: none) and the swap traffic since boot.
class KZ_EXPORT KZSwapUsageData : public KZObject {
public:
    const std::vector<std::shared_ptr<KZSwapDeviceData>>& devices() const { return devices_; }
    // Bytes read back from swap and written to it since boot; absent where not told.
    std::optional<std::uint64_t> swappedIn() const { return swappedIn_; }
    std::optional<std::uint64_t> swappedOut() const { return swappedOut_; }

    void setDevices(std::vector<std::shared_ptr<KZSwapDeviceData>> value) { devices_ = std::move(value); }
    void setSwappedIn(std::optional<std::uint64_t> value) { swappedIn_ = value; }
    void setSwappedOut(std::optional<std::uint64_t> value) { swappedOut_ = value; }

private:
    std::vector<std::shared_ptr<KZSwapDeviceData>> devices_;
    std::optional<std::uint64_t> swappedIn_, swappedOut_;
};

class KZ_EXPORT KZSwapUsage : public KZObject {
public:
    // The swap areas and traffic now, or null when the platform's list of areas could not be read.
    static std::shared_ptr<KZSwapUsageData> collectSwapUsageData();
};
