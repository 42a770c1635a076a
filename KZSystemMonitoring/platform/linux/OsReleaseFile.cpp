#include "platform/linux/OsReleaseFile.h"

#include "common/Text.h"

namespace kz::platform::linux_backend {

std::optional<parsers::OsRelease> readOsRelease(const RootDir& root) {
    std::string text;
    // A few lines of KEY=value: a file of a MiB is not one.
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    if (root.readFile("etc/os-release", text, kLimit) || root.readFile("usr/lib/os-release", text, kLimit))
        return parsers::parseOsRelease(text);
    return std::nullopt;
}

std::optional<std::string> osReleaseText(const std::optional<parsers::OsRelease>& file, std::string_view key) {
    if (!file) return std::nullopt;
    auto value = file->value(key);
    if (!value || value->empty() || !kz::text::isValidUTF8(*value)) return std::nullopt;
    return value;
}

}  // namespace kz::platform::linux_backend
