#include <KZSystemMonitoring/KZHardwareCPUUsage.h>

#include <utility>

#include "platform/Platform.h"

using namespace kz::platform;

namespace {

// Reads a counter of the first sample: the kernel's array type is signed, but the entries are
// wrapping tick counts, so one of 2^31 or more is a large count, not a negative one.
double rawTicks(integer_t entry) { return static_cast<double>(static_cast<std::uint32_t>(entry)); }

// A delta between two samples: taken modulo 2^32 and read as signed, so a counter that wrapped
// between them still yields its true small positive delta. A negative reading is a counter that
// went backwards (a hypervisor, suspend, a kernel's accounting fix): that state gets no ticks for
// the interval, so no share falls below 0 or the others rise above 100. A step of 2^31 or more
// (248 days of one state at 100 Hz in one interval) cannot be told from a decrease and is one.
double deltaTicks(integer_t now, integer_t before) {
    const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(before));
    return difference < 0 ? 0.0 : static_cast<double>(difference);
}

// A share of the interval in percent. No share exceeds the total, but sum x (100 / total) can
// round to just above 100 (11 x (100 / 11) is 100.00000000000001). NaN (no tick) stays NaN.
double percent(double ticks, double factor) {
    const double load = ticks * factor;
    return load > 100.0 ? 100.0 : load;
}

}  // namespace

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
        const std::size_t b = static_cast<std::size_t>(i) * CPU_STATE_MAX;
        double userTicks, systemTicks, idleTicks, niceTicks;
        if (before != nullptr) {
            userTicks = deltaTicks(info[b + CPU_STATE_USER], before[b + CPU_STATE_USER]);
            systemTicks = deltaTicks(info[b + CPU_STATE_SYSTEM], before[b + CPU_STATE_SYSTEM]);
            idleTicks = deltaTicks(info[b + CPU_STATE_IDLE], before[b + CPU_STATE_IDLE]);
            niceTicks = deltaTicks(info[b + CPU_STATE_NICE], before[b + CPU_STATE_NICE]);
        } else {
            userTicks = rawTicks(info[b + CPU_STATE_USER]);
            systemTicks = rawTicks(info[b + CPU_STATE_SYSTEM]);
            idleTicks = rawTicks(info[b + CPU_STATE_IDLE]);
            niceTicks = rawTicks(info[b + CPU_STATE_NICE]);
        }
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
