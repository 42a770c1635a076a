#pragma once

// One accessor per platform contract, returning the installed backend: the native one chosen by
// the build, unless a test has put a fake in its place with ScopedOverride.

#include <cstddef>
#include <memory>
#include <string>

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

// The native backends of this build installed over one root, in place of the ones in use.
class NativeBackends {
public:
    // Puts back the backends that were installed before. Keep the object for as long as any
    // thread may call the library.
    virtual ~NativeBackends() = default;
    // Only for a recording: writes what must sit beside the copied files for a replay (for the
    // Linux backend: file-system capacities and the network dumps). False when the copy is
    // incomplete, with a one-line reason in *why when why is not null.
    virtual bool finishRecording(std::string* why) = 0;
    // Entries copied so far (files, links, directories); 0 when not recording.
    virtual std::size_t recordedEntries() const = 0;
};

// Installs the native backends reading below `root` ("/" is the live system; another directory
// is a tree made by a recording, replayed). With a non-empty `recordInto` (an existing, empty
// directory) everything the backends read is also copied there, in the form a later call with
// root = recordInto replays. Null (errno set) when this build's backend reads no root (the null
// backend: ENOSYS) or the root or the recording directory can't be used; a root to replay that
// is not a recording (it holds no recording directory) is refused with ENODATA.
std::unique_ptr<NativeBackends> installNativeBackends(const std::string& root,
                                                      const std::string& recordInto = {});

}  // namespace kz::platform
