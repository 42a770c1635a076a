// The native backends of this build: the Linux ones, reading the live system below "/".

#include <atomic>

#include "platform/Platform.h"
#include "platform/linux/companion/LinuxCompanion.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

namespace kz::platform {
namespace {

// Created on first use without a lock: racing first calls may each build one, the first to be
// published wins and the others are discarded. The winner is never destroyed, so no call can
// meet a backend that exit-time destructors have already torn down.
template <class Backend, class Contract>
Contract& lazily(std::atomic<Contract*>& slot) {
    if (Contract* existing = slot.load(std::memory_order_acquire)) return *existing;
    auto* fresh = new Backend("/");
    Contract* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *expected;
}

constinit std::atomic<Kernel*> gKernel{nullptr};
constinit std::atomic<Foundation*> gFoundation{nullptr};
constinit std::atomic<SystemConfiguration*> gSystemConfiguration{nullptr};
constinit std::atomic<Companion*> gCompanion{nullptr};
constinit std::atomic<IORegistry*> gIORegistry{nullptr};

}  // namespace

Kernel& nativeKernel() { return lazily<linux_backend::LinuxKernel>(gKernel); }
Foundation& nativeFoundation() { return lazily<linux_backend::LinuxFoundation>(gFoundation); }
SystemConfiguration& nativeSystemConfiguration() {
    return lazily<linux_backend::LinuxSystemConfiguration>(gSystemConfiguration);
}
Companion& nativeCompanion() { return lazily<linux_backend::LinuxCompanion>(gCompanion); }
IORegistry& nativeIORegistry() { return lazily<linux_backend::LinuxIORegistry>(gIORegistry); }

}  // namespace kz::platform
