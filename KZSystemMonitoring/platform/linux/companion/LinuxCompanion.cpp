#include "platform/linux/companion/LinuxCompanion.h"

#include "platform/linux/OsReleaseFile.h"

namespace kz::platform::linux_backend {

LinuxCompanion::LinuxCompanion(std::string root, RootRecorder* recorder) : root_(std::move(root), recorder) {}

std::optional<std::string> LinuxCompanion::OSVersionCodeName() {
    return osReleaseText(readOsRelease(root_), "VERSION_CODENAME");
}

// "Version " and os-release's version: VERSION_ID, else VERSION, else BUILD_ID (rolling releases
// such as Arch give only BUILD_ID="rolling"), else what PRETTY_NAME adds after NAME (Debian's
// testing names itself "Debian GNU/Linux trixie/sid" and has none of the three). Absent only when
// there is nothing of the kind, never a guess from unrelated fields.
std::optional<std::string> LinuxCompanion::OSVersionLongString() {
    const auto file = readOsRelease(root_);
    for (std::string_view key : {"VERSION_ID", "VERSION", "BUILD_ID"}) {
        if (auto version = osReleaseText(file, key)) return "Version " + *version;
    }
    const auto pretty = osReleaseText(file, "PRETTY_NAME");
    const auto name = osReleaseText(file, "NAME");
    if (pretty && name && pretty->size() > name->size() + 1 && pretty->starts_with(*name) &&
        (*pretty)[name->size()] == ' ') {
        const std::string rest = pretty->substr(name->size() + 1);
        if (rest.find_first_not_of(' ') != std::string::npos) return "Version " + rest;
    }
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend
