#pragma once

// One accessor per platform contract, returning the installed backend: the native one chosen by
// the build, unless a test has put a fake in its place with ScopedOverride.

#include "platform/Companion.h"
#include "platform/Foundation.h"
#include "platform/IORegistry.h"
#include "platform/Kernel.h"
#include "platform/SystemConfiguration.h"

namespace kz::platform {

Kernel& kernel();
Foundation& foundation();
SystemConfiguration& systemConfiguration();
Companion& companion();
IORegistry& ioRegistry();

// The native backends, defined by the backend folder the build compiles. Each is created on
// first use and lives as long as the process.
Kernel& nativeKernel();
Foundation& nativeFoundation();
SystemConfiguration& nativeSystemConfiguration();
Companion& nativeCompanion();
IORegistry& nativeIORegistry();

// Installs an override (null: back to the native backend) and returns the one it replaced.
Kernel* exchangeBackend(Kernel* replacement);
Foundation* exchangeBackend(Foundation* replacement);
SystemConfiguration* exchangeBackend(SystemConfiguration* replacement);
Companion* exchangeBackend(Companion* replacement);
IORegistry* exchangeBackend(IORegistry* replacement);

// Puts a backend in place for the lifetime of this object and restores the previous one after.
// Overrides are process-wide: install them before starting threads that use the library.
template <class Contract>
class ScopedOverride {
public:
    explicit ScopedOverride(Contract& replacement) : previous_(exchangeBackend(&replacement)) {}
    ~ScopedOverride() { exchangeBackend(previous_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    Contract* previous_;
};

}  // namespace kz::platform
