/*
 * Sends each accessor call to an installed override if there is one, otherwise to the native
 * backend. Each contract type has one process-wide atomic slot, shared by its accessor and its
 * exchangeBackend overload. A slot holds a plain pointer and owns nothing, so a replacement must
 * outlive both its installation and the references handed out meanwhile.
 */
#include "platform/Platform.h"

#include <atomic>

namespace kz::platform {
namespace {

template <class Contract>
std::atomic<Contract*>& overrideSlot() {
    // Constant-initialised: no start-up work, no guard.
    static constinit std::atomic<Contract*> slot{nullptr};
    return slot;
}

template <class Contract>
Contract& installed(Contract& (*native)()) {
    // Acquire pairs with the release half of the exchange: a thread that sees the pointer also
    // sees the object built behind it.
    if (Contract* o = overrideSlot<Contract>().load(std::memory_order_acquire)) return *o;
    return native();
}

}  // namespace

Kernel& kernel() { return installed<Kernel>(nativeKernel); }
Foundation& foundation() { return installed<Foundation>(nativeFoundation); }
SystemConfiguration& systemConfiguration() { return installed<SystemConfiguration>(nativeSystemConfiguration); }
Companion& companion() { return installed<Companion>(nativeCompanion); }
IORegistry& ioRegistry() { return installed<IORegistry>(nativeIORegistry); }

Kernel* exchangeBackend(Kernel* r) { return overrideSlot<Kernel>().exchange(r, std::memory_order_acq_rel); }
Foundation* exchangeBackend(Foundation* r) { return overrideSlot<Foundation>().exchange(r, std::memory_order_acq_rel); }
SystemConfiguration* exchangeBackend(SystemConfiguration* r) {
    return overrideSlot<SystemConfiguration>().exchange(r, std::memory_order_acq_rel);
}
Companion* exchangeBackend(Companion* r) { return overrideSlot<Companion>().exchange(r, std::memory_order_acq_rel); }
IORegistry* exchangeBackend(IORegistry* r) { return overrideSlot<IORegistry>().exchange(r, std::memory_order_acq_rel); }

}  // namespace kz::platform
