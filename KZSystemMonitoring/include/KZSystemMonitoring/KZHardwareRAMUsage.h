#pragma once

#include <cstdint>
#include <memory>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// A snapshot of physical memory use by kind, in bytes.
class KZ_EXPORT KZHardwareRAMUsageData : public KZObject {
public:
    // appMemory + wiredMemory + compressedMemory.
    std::uint64_t usedMemory() const { return usedMemory_; }
    // totalRAMSize - usedMemory: everything else, free and file-backed pages included
    // (0 when usedMemory exceeds the total, never a wrapped figure).
    std::uint64_t unusedMemory() const { return unusedMemory_; }
    // Anonymous pages.
    std::uint64_t appMemory() const { return appMemory_; }
    std::uint64_t wiredMemory() const { return wiredMemory_; }
    // Pages the memory compressor occupies.
    std::uint64_t compressedMemory() const { return compressedMemory_; }
    // File-backed pages (the name is the API's own spelling).
    std::uint64_t chachedFiles() const { return chachedFiles_; }
    // The kernel's running count of pages swapped out since it started, in bytes: it never
    // decreases while the machine runs and is not the present size of the swap space.
    std::uint64_t swapUsed() const { return swapUsed_; }
    std::uint64_t freeMemory() const { return freeMemory_; }

    void setUsedMemory(std::uint64_t value) { usedMemory_ = value; }
    void setUnusedMemory(std::uint64_t value) { unusedMemory_ = value; }
    void setAppMemory(std::uint64_t value) { appMemory_ = value; }
    void setWiredMemory(std::uint64_t value) { wiredMemory_ = value; }
    void setCompressedMemory(std::uint64_t value) { compressedMemory_ = value; }
    void setChachedFiles(std::uint64_t value) { chachedFiles_ = value; }
    void setSwapUsed(std::uint64_t value) { swapUsed_ = value; }
    void setFreeMemory(std::uint64_t value) { freeMemory_ = value; }

private:
    std::uint64_t usedMemory_ = 0;
    std::uint64_t unusedMemory_ = 0;
    std::uint64_t appMemory_ = 0;
    std::uint64_t wiredMemory_ = 0;
    std::uint64_t compressedMemory_ = 0;
    std::uint64_t chachedFiles_ = 0;
    std::uint64_t swapUsed_ = 0;
    std::uint64_t freeMemory_ = 0;
};

// Memory use collector. It learns the memory and page size once, when it is made
// (getPhysicalMemorySize, getPhysicalMemoryPageSize; 0 when unknown), and keeps nothing else:
// every collection is a fresh snapshot computed with whatever the two sizes hold then.
// Collections may run concurrently as long as nobody sets the sizes meanwhile.
class KZ_EXPORT KZHardwareRAMUsage : public KZObject {
public:
    KZHardwareRAMUsage();

    // The kernel's page counts turned into bytes, or null when the kernel query fails.
    std::shared_ptr<KZHardwareRAMUsageData> collectRAMUsageData() const;

    std::uint64_t totalRAMSize() const { return totalRAMSize_; }
    void setTotalRAMSize(std::uint64_t value) { totalRAMSize_ = value; }
    std::uint64_t totalRAMPageSize() const { return totalRAMPageSize_; }
    void setTotalRAMPageSize(std::uint64_t value) { totalRAMPageSize_ = value; }

private:
    std::uint64_t totalRAMSize_ = 0;
    std::uint64_t totalRAMPageSize_ = 0;
};
