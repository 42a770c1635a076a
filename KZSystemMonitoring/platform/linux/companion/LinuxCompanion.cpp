#include "platform/linux/companion/LinuxCompanion.h"

#include "platform/linux/OsReleaseFile.h"

namespace kz::platform::linux_backend {

LinuxCompanion::LinuxCompanion(std::string root) : root_(std::move(root)) {}

std::optional<std::string> LinuxCompanion::OSVersionCodeName() {
    return osReleaseText(readOsRelease(root_), "VERSION_CODENAME");
}

// "Version " and os-release's VERSION_ID. A system that gives no VERSION_ID (rolling releases,
// Debian's testing) has no version to state: absent, rather than a guess from other fields.
std::optional<std::string> LinuxCompanion::OSVersionLongString() {
    auto version = osReleaseText(readOsRelease(root_), "VERSION_ID");
    if (!version) return std::nullopt;
    return "Version " + *version;
}

}  // namespace kz::platform::linux_backend
