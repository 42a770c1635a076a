/*
 * Keeps the root path it is given and reports both OS version names as absent, whatever the root.
 */
#include "platform/linux/LinuxCompanion.h"

namespace kz::platform::linux_backend {

LinuxCompanion::LinuxCompanion(std::string root) : root_(std::move(root)) {}

std::optional<std::string> LinuxCompanion::OSVersionCodeName() { return std::nullopt; }
std::optional<std::string> LinuxCompanion::OSVersionLongString() { return std::nullopt; }

}  // namespace kz::platform::linux_backend
