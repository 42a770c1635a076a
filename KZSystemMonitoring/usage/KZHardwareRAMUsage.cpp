#include <KZSystemMonitoring/KZHardwareRAMUsage.h>

#include <KZSystemMonitoring/KZHardwareInfo.h>

#include "platform/Platform.h"
#include "usage/MemoryAvailability.h"

using namespace kz::platform;

KZHardwareRAMUsage::KZHardwareRAMUsage() {
    setTotalRAMSize(getPhysicalMemorySize());
    setTotalRAMPageSize(getPhysicalMemoryPageSize());
}

std::shared_ptr<KZHardwareRAMUsageData> KZHardwareRAMUsage::collectRAMUsageData() const {
    Kernel& k = kernel();
    VmStatistics64 vm{};
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    if (k.host_statistics64(k.mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count) !=
        KERN_SUCCESS)
        return nullptr;

    // Each product reads the page size afresh, so a size set before the call is the one used.
    auto bytes = [this](std::uint64_t pages) -> std::uint64_t { return pages * totalRAMPageSize(); };
    auto data = std::make_shared<KZHardwareRAMUsageData>();
    data->setAppMemory(bytes(vm.internal_page_count));
    data->setWiredMemory(bytes(vm.wire_count));
    data->setCompressedMemory(bytes(vm.compressor_page_count));
    data->setUsedMemory(data->appMemory() + data->wiredMemory() + data->compressedMemory());
    // A used figure above the total (a total set too low, or kernel counts that overlap) would
    // wrap to an absurd size near 2^64: nothing is unused then.
    const std::uint64_t total = totalRAMSize();
    data->setUnusedMemory(data->usedMemory() > total ? 0 : total - data->usedMemory());
    data->setChachedFiles(bytes(vm.external_page_count));
    data->setSwapUsed(bytes(vm.swapouts));
    data->setFreeMemory(bytes(vm.free_count));
    return data;
}

std::optional<kz::MemoryAvailability> kz::collectMemoryAvailability() {
    MemoryFigures figures;
    if (kernel().memory_figures(&figures) != 0) return std::nullopt;
    return MemoryAvailability{figures.availableBytes, figures.swapTotalBytes, figures.swapFreeBytes};
}
