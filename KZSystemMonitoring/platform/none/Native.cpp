// The native backends of this build: the null ones, each failing every call of its contract.

#include "platform/Platform.h"
#include "platform/none/NullBackends.h"

namespace kz::platform {
namespace {

// Made on first use and never destroyed, like every native backend: no work at load, and no call
// at exit meets a backend already torn down.
template <class Backend>
Backend& leaked() {
    static Backend* const backend = new Backend();
    return *backend;
}

}  // namespace

Kernel& nativeKernel() { return leaked<none_backend::NullKernel>(); }
Foundation& nativeFoundation() { return leaked<none_backend::NullFoundation>(); }
SystemConfiguration& nativeSystemConfiguration() { return leaked<none_backend::NullSystemConfiguration>(); }
Companion& nativeCompanion() { return leaked<none_backend::NullCompanion>(); }
IORegistry& nativeIORegistry() { return leaked<none_backend::NullIORegistry>(); }

}  // namespace kz::platform
