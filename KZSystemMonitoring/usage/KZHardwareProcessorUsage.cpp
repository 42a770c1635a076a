#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>

#include <cmath>

#include "platform/Platform.h"
#include "usage/CpuTicks.h"

using namespace kz::platform;

namespace {

// An array host_processor_info handed out, given back when it goes out of scope.
class KernelArray {
public:
    explicit KernelArray(Kernel& k) : kernel_(k) {}
    ~KernelArray() {
        if (data != nullptr)
            (void)kernel_.vm_deallocate(kernel_.mach_task_self(), reinterpret_cast<vm_address_t>(data),
                                        static_cast<vm_size_t>(static_cast<std::uint64_t>(entries) * sizeof(integer_t)));
    }
    KernelArray(const KernelArray&) = delete;
    KernelArray& operator=(const KernelArray&) = delete;

    natural_t processors = 0;
    processor_info_array_t data = nullptr;
    mach_msg_type_number_t entries = 0;

private:
    Kernel& kernel_;
};

}  // namespace

std::vector<std::shared_ptr<KZHardwareProcessorUsageData>> KZHardwareProcessorUsage::collectProcessorUsageData() {
    std::vector<std::shared_ptr<KZHardwareProcessorUsageData>> out;
    Kernel& k = kernel();
    KernelArray loads(k), basics(k);
    if (k.host_processor_info(k.mach_host_self(), PROCESSOR_CPU_LOAD_INFO, &loads.processors, &loads.data,
                              &loads.entries) != KERN_SUCCESS)
        return out;
    if (static_cast<std::uint64_t>(loads.entries) < static_cast<std::uint64_t>(loads.processors) * CPU_STATE_MAX ||
        loads.data == nullptr)
        return out;
    // Online state comes from the same kernel call with the basic flavour; an answer that does
    // not describe the same processors cannot be paired with the loads and fails the sample.
    if (k.host_processor_info(k.mach_host_self(), PROCESSOR_BASIC_INFO, &basics.processors, &basics.data,
                              &basics.entries) != KERN_SUCCESS)
        return out;
    if (basics.processors != loads.processors || basics.data == nullptr ||
        static_cast<std::uint64_t>(basics.entries) <
            static_cast<std::uint64_t>(basics.processors) * PROCESSOR_BASIC_INFO_COUNT)
        return out;

    // A held sample of another layout is no base: the new one is measured from boot, as
    // KZHardwareCPUUsage does.
    const integer_t* before = previous_.size() == loads.entries ? previous_.data() : nullptr;
    // The records share one allocation (each keeps the block alive): one per record would cost
    // as much as parsing their counters.
    auto block = std::make_shared<KZHardwareProcessorUsageData[]>(loads.processors);
    out.reserve(loads.processors);
    for (natural_t i = 0; i < loads.processors; ++i) {
        const integer_t* basic = basics.data + std::size_t{i} * PROCESSOR_BASIC_INFO_COUNT;
        std::shared_ptr<KZHardwareProcessorUsageData> data(block, &block[i]);
        data->setProcessorId(static_cast<std::uint32_t>(basic[3]));  // slot_num
        data->setOnline(basic[2] != 0);                               // running
        if (!data->online()) {
            // An offline processor has no interval to measure: no invented loads.
            const double none = std::nan("");
            data->setSystemLoad(none);
            data->setUserLoad(none);
            data->setTotalLoad(none);
            data->setIdleLoad(none);
        } else {
            const auto t = kz::usage::processorTicks(loads.data, before, i);
            const double busy = (t.system + t.user) + t.nice;
            const double total = busy + t.idle;
            data->setIdleTime(static_cast<std::int64_t>(t.idle));
            data->setTotalTime(static_cast<std::int64_t>(total));
            const double factor = 100.0 / total;  // NaN loads when no tick passed
            data->setSystemLoad(kz::usage::percent(t.system, factor));
            data->setUserLoad(kz::usage::percent(t.user, factor));
            data->setTotalLoad(kz::usage::percent(busy, factor));
            data->setIdleLoad(kz::usage::percent(t.idle, factor));
        }
        out.push_back(std::move(data));
    }
    previous_.assign(loads.data, loads.data + loads.entries);
    return out;
}
