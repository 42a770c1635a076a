#include "platform/linux/foundation/LinuxFoundation.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/Text.h"
#include "platform/linux/OsReleaseFile.h"
#include "platform/linux/parsers/PropertyListParsing.h"
#include "platform/linux/parsers/OsRelease.h"

namespace kz::platform::linux_backend {
namespace {

// The version file does not exist here: its three keys are served from os-release, each one only
// where os-release has it.
PropertyListValue systemVersionFromOsRelease(const RootDir& root) {
    auto osRelease = readOsRelease(root);
    if (!osRelease) return {};
    PropertyListValue::Entries entries;
    for (auto [plistKey, osReleaseKey] : {std::pair{"ProductName", "NAME"}, std::pair{"ProductVersion", "VERSION_ID"},
                                          std::pair{"ProductBuildVersion", "BUILD_ID"}}) {
        if (auto value = osReleaseText(osRelease, osReleaseKey))
            entries.emplace_back(plistKey, PropertyListValue::string(std::move(*value)));
    }
    return PropertyListValue::dictionary(std::move(entries));
}

}  // namespace

LinuxFoundation::LinuxFoundation(std::string root, TaskRunOptions tasks, RootRecorder* recorder)
    : root_(std::move(root), recorder), tasks_(tasks) {}

std::string LinuxFoundation::NSUserName() {
    // The buffer grows on ERANGE; a user database entry larger than 1 MiB is not believed.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_name == nullptr) return {};
        return found->pw_name;
    }
}

std::optional<std::string> LinuxFoundation::currentHostLocalizedName() {
    std::string text;
    if (!root_.readFile("etc/machine-info", text)) return std::nullopt;
    auto name = parsers::parseOsRelease(text).value("PRETTY_HOSTNAME");
    if (!name || name->empty() || !kz::text::isValidUTF8(*name)) return std::nullopt;
    return name;
}

std::int64_t LinuxFoundation::systemTimeZoneSecondsFromGMT() {
    // localtime_r need not look at the zone again: tzset picks up a changed TZ or /etc/localtime.
    // glibc runs both under its own lock, so concurrent calls are safe.
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

PropertyListValue LinuxFoundation::dictionaryWithContentsOfFile(const std::string& path) {
    if (path == kSystemVersionFilePath) return systemVersionFromOsRelease(root_);
    std::string bytes;
    if (!root_.readFile(path, bytes)) return {};
    PropertyListValue value = parsers::parsePropertyList(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!value.isDictionary()) return {};
    return value;
}

PropertyListValue LinuxFoundation::propertyListWithData(std::span<const std::uint8_t> bytes) {
    return parsers::parsePropertyList(bytes);
}

}  // namespace kz::platform::linux_backend
