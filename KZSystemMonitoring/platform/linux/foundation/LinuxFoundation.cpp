#include "platform/linux/foundation/LinuxFoundation.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/Text.h"
#include "platform/linux/OsReleaseFile.h"
#include "platform/linux/UniqueFd.h"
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

namespace {

// The name the kernel gives an open descriptor: the path it was reached by, links resolved.
std::optional<std::string> descriptorPath(const UniqueFd& fd) {
    if (fd.get() < 0) return std::nullopt;
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

// The kernel resolves the path as it opens it below the root (below a tree, links stay inside
// it); the descriptor's name is then the resolved path, less the root's own name.
std::optional<std::string> LinuxFoundation::resolvedPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string_view relative(path);
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    const auto target = descriptorPath(UniqueFd(root_.open(relative.empty() ? "." : relative, O_PATH)));
    if (!target || root_.isLive()) return target;
    const auto top = descriptorPath(UniqueFd(root_.open(".", O_PATH | O_DIRECTORY)));
    if (!top) return std::nullopt;
    if (*target == *top) return "/";
    if (!target->starts_with(*top + "/")) return std::nullopt;
    return target->substr(top->size());
}

}  // namespace kz::platform::linux_backend
