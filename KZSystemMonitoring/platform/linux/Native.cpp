// The native backends of this build: the Linux ones, reading the live system below "/".

#include <atomic>
#include <memory>

#include "platform/Platform.h"
#include "platform/linux/companion/LinuxCompanion.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

namespace kz::platform {
namespace {

namespace lb = linux_backend;

// Created on first use without a lock: racing first calls may each build one, the first to be
// published wins and the others are discarded. The winner is never destroyed, so no call can
// meet a backend that exit-time destructors have already torn down.
template <class Object, class Make>
Object& lazily(std::atomic<Object*>& slot, Make make) {
    if (Object* existing = slot.load(std::memory_order_acquire)) return *existing;
    Object* fresh = make();
    Object* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *expected;
}

template <class Backend, class Contract>
Contract& lazily(std::atomic<Contract*>& slot) {
    return lazily(slot, [] { return static_cast<Contract*>(new Backend("/")); });
}

constinit std::atomic<Kernel*> gKernel{nullptr};
constinit std::atomic<Foundation*> gFoundation{nullptr};
constinit std::atomic<SystemConfiguration*> gSystemConfiguration{nullptr};
constinit std::atomic<Companion*> gCompanion{nullptr};
constinit std::atomic<IORegistry*> gIORegistry{nullptr};
// The network facts the kernel's counters, the store and the registry share, so that what they
// say together comes from one moment and one change costs one refresh. Opens nothing until a
// backend first asks it for a fact.
constinit std::atomic<std::shared_ptr<lb::net::LinkFactsSource>*> gNetworkFacts{nullptr};

const std::shared_ptr<lb::net::LinkFactsSource>& networkFacts() {
    return lazily(gNetworkFacts, [] { return new std::shared_ptr<lb::net::LinkFactsSource>(lb::net::openLinkFacts("/")); });
}

}  // namespace

Kernel& nativeKernel() {
    return lazily(gKernel, [] { return static_cast<Kernel*>(new lb::LinuxKernel("/", nullptr, networkFacts())); });
}
Foundation& nativeFoundation() { return lazily<lb::LinuxFoundation>(gFoundation); }
SystemConfiguration& nativeSystemConfiguration() {
    return lazily(gSystemConfiguration, [] {
        return static_cast<SystemConfiguration*>(new lb::LinuxSystemConfiguration("/", nullptr, networkFacts()));
    });
}
Companion& nativeCompanion() { return lazily<lb::LinuxCompanion>(gCompanion); }
IORegistry& nativeIORegistry() {
    return lazily(gIORegistry, [] { return static_cast<IORegistry*>(new lb::LinuxIORegistry("/", nullptr, networkFacts())); });
}

}  // namespace kz::platform
