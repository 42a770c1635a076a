#include "platform/linux/OsReleaseFile.h"

#include "common/Text.h"

namespace kz::platform::linux_backend {

std::optional<parsers::OsRelease> readOsRelease(const RootDir& root) {
    std::string text;
    if (root.readFile("etc/os-release", text) || root.readFile("usr/lib/os-release", text))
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
