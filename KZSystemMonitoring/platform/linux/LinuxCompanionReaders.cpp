/*
 * Both lookups ignore the value and key passed in: one answers false, the other 0.
 */
#include "platform/linux/LinuxCompanion.h"

namespace kz::platform::linux_backend {

bool LinuxCompanion::boolForKey(const PropertyListValue&, std::string_view) { return false; }
std::uint64_t LinuxCompanion::unsignedIntegerForKey(const PropertyListValue&, std::string_view) { return 0; }

}  // namespace kz::platform::linux_backend
