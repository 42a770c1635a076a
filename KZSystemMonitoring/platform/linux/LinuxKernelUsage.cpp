/*
 * These calls return KERN_FAILURE and write none of their out-parameters, so a caller must check
 * the result before it reads a count, an info array or statistics.
 */
#include "platform/linux/LinuxKernel.h"

namespace kz::platform::linux_backend {

kern_return_t LinuxKernel::host_processor_info(host_t, processor_flavor_t, natural_t*, processor_info_array_t*,
                                               mach_msg_type_number_t*) {
    return KERN_FAILURE;
}
kern_return_t LinuxKernel::vm_deallocate(vm_map_t, vm_address_t, vm_size_t) { return KERN_FAILURE; }
kern_return_t LinuxKernel::host_statistics64(host_t, host_flavor_t, host_info64_t, mach_msg_type_number_t*) {
    return KERN_FAILURE;
}

}  // namespace kz::platform::linux_backend
