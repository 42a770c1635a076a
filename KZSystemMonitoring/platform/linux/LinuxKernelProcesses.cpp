/*
 * Neither query writes to the caller's buffer; a path lookup returns 0 with errno ESRCH.
 */
#include "platform/linux/LinuxKernel.h"
#include "platform/linux/SysctlOut.h"

namespace kz::platform::linux_backend {

int LinuxKernel::processTable(void*, std::size_t*) { return sysctlUnknown(); }
int LinuxKernel::proc_pidpath(int, void*, std::uint32_t) {
    errno = ESRCH;
    return 0;
}

}  // namespace kz::platform::linux_backend
