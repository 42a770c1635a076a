#include <KZSystemMonitoring/KZHardwareCPUUsage.h>

#include <utility>

#include "platform/Platform.h"
#include "usage/CpuModeTimes.h"
#include "usage/CpuTicks.h"

using namespace kz::platform;
using kz::usage::percent;
using kz::usage::processorTicks;

KZHardwareCPUUsage::~KZHardwareCPUUsage() { releaseHeld(); }

KZHardwareCPUUsage::KZHardwareCPUUsage(KZHardwareCPUUsage&& other) noexcept
    : KZObject(),
      previousCPUInfo_(std::exchange(other.previousCPUInfo_, nullptr)),
      previousCPUInfoCount_(std::exchange(other.previousCPUInfoCount_, 0)) {}

KZHardwareCPUUsage& KZHardwareCPUUsage::operator=(KZHardwareCPUUsage&& other) noexcept {
    if (this != &other) {
        releaseHeld();
        previousCPUInfo_ = std::exchange(other.previousCPUInfo_, nullptr);
        previousCPUInfoCount_ = std::exchange(other.previousCPUInfoCount_, 0);
    }
    return *this;
}

void KZHardwareCPUUsage::releaseHeld() {
    if (previousCPUInfo() == nullptr) return;
    Kernel& k = kernel();
    (void)k.vm_deallocate(k.mach_task_self(), reinterpret_cast<vm_address_t>(previousCPUInfo()),
                          static_cast<vm_size_t>(static_cast<std::uint64_t>(previousCPUInfoCount()) * sizeof(integer_t)));
    setPreviousCPUInfo(nullptr);
    setPreviousCPUInfoCount(0);
}

std::shared_ptr<KZHardwareCPUUsageData> KZHardwareCPUUsage::collectCPUUsageData() {
    const mach_msg_type_number_t heldCount = previousCPUInfoCount();
    integer_t* held = previousCPUInfo();

    Kernel& k = kernel();
    natural_t processors = 0;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t count = 0;
    if (k.host_processor_info(k.mach_host_self(), PROCESSOR_CPU_LOAD_INFO, &processors, &info, &count) != KERN_SUCCESS)
        return nullptr;

    // An answer that does not hold four counters for each processor it reports would be read
    // past its end: it counts as a failed query, and the array it came with goes straight back.
    if (static_cast<std::uint64_t>(count) < static_cast<std::uint64_t>(processors) * CPU_STATE_MAX) {
        if (info != nullptr)
            (void)k.vm_deallocate(k.mach_task_self(), reinterpret_cast<vm_address_t>(info),
                                  static_cast<vm_size_t>(static_cast<std::uint64_t>(count) * sizeof(integer_t)));
        return nullptr;
    }

    // A held sample of another layout (the processor set changed) cannot be compared entry by
    // entry: the new sample is then measured like a first one, from boot.
    const integer_t* before = (held != nullptr && heldCount == count) ? held : nullptr;

    double system = 0.0, user = 0.0, busy = 0.0, idle = 0.0, total = 0.0;
    for (natural_t i = 0; i < processors; ++i) {
        const auto [userTicks, systemTicks, idleTicks, niceTicks] = processorTicks(info, before, i);
        const double busyTicks = (systemTicks + userTicks) + niceTicks;
        system += systemTicks;
        user += userTicks;
        busy += busyTicks;
        idle += idleTicks;
        total += busyTicks + idleTicks;
    }

    releaseHeld();
    setPreviousCPUInfo(info);
    setPreviousCPUInfoCount(count);

    auto data = std::make_shared<KZHardwareCPUUsageData>();
    data->setIdleTime(static_cast<std::int64_t>(idle));
    data->setTotalMachineTime(static_cast<std::int64_t>(total));
    // One shared factor; with no tick in the interval it is 100/0 and every load is NaN.
    const double factor = 100.0 / total;
    data->setSystemLoad(percent(system, factor));
    data->setUserLoad(percent(user, factor));
    data->setTotalLoad(percent(busy, factor));
    data->setIdleLoad(percent(idle, factor));
    return data;
}

std::optional<std::vector<kz::CpuModeSeconds>> kz::collectCpuModeSeconds() {
    std::vector<CpuModeTicks> ticks;
    std::uint64_t perSecond = 0;
    if (kernel().cpu_mode_ticks(&ticks, &perSecond) != 0 || perSecond == 0) return std::nullopt;
    const double hz = static_cast<double>(perSecond);
    auto seconds = [hz](std::uint64_t t) { return static_cast<double>(t) / hz; };
    std::vector<CpuModeSeconds> cpus;
    cpus.reserve(ticks.size());
    for (const CpuModeTicks& t : ticks)
        cpus.push_back({t.cpu, seconds(t.user), seconds(t.nice), seconds(t.system), seconds(t.idle), seconds(t.iowait),
                        seconds(t.irq), seconds(t.softirq), seconds(t.steal)});
    return cpus;
}
