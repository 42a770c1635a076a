#include "platform/linux/companion/LinuxCompanion.h"

#include "platform/linux/OsReleaseFile.h"

namespace kz::platform::linux_backend {

LinuxCompanion::LinuxCompanion(std::string root, RootRecorder* recorder) : root_(std::move(root), recorder) {}

std::optional<std::string> LinuxCompanion::OSVersionCodeName() {
    return osReleaseText(readOsRelease(root_), "VERSION_CODENAME");
}

// "Version " and os-release's version: VERSION_ID, else VERSION, else BUILD_ID (rolling releases
// such as Arch give only BUILD_ID="rolling"). A file with none of them (Debian's testing) has no
// version to state: absent, rather than a guess from other fields.
std::optional<std::string> LinuxCompanion::OSVersionLongString() {
    const auto file = readOsRelease(root_);
    for (std::string_view key : {"VERSION_ID", "VERSION", "BUILD_ID"}) {
        if (auto version = osReleaseText(file, key)) return "Version " + *version;
    }
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend
