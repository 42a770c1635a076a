/*
 * All three queries return what sysctlUnknown() gives and leave the caller's buffer and size as
 * they were.
 */
#include "platform/linux/LinuxKernel.h"
#include "platform/linux/SysctlOut.h"

namespace kz::platform::linux_backend {

int LinuxKernel::hardwareByName(const char*, void*, std::size_t*) { return sysctlUnknown(); }
int LinuxKernel::bootTime(void*, std::size_t*) { return sysctlUnknown(); }
int LinuxKernel::osRelease(void*, std::size_t*) { return sysctlUnknown(); }

}  // namespace kz::platform::linux_backend
