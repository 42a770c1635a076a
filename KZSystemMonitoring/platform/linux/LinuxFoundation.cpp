/*
 * Answers questions about the user, host, time zone and files with fixed empty, absent or zero
 * values. Only propertyListWithData uses its input: it hands the bytes to parsePropertyList and
 * returns that result unchanged.
 */
#include "platform/linux/LinuxFoundation.h"

#include "platform/linux/PropertyListParsing.h"

namespace kz::platform::linux_backend {

LinuxFoundation::LinuxFoundation(std::string root) : root_(std::move(root)) {}

std::string LinuxFoundation::NSUserName() { return {}; }
std::optional<std::string> LinuxFoundation::currentHostLocalizedName() { return std::nullopt; }
std::int64_t LinuxFoundation::systemTimeZoneSecondsFromGMT() { return 0; }
PropertyListValue LinuxFoundation::dictionaryWithContentsOfFile(const std::string&) { return {}; }

PropertyListValue LinuxFoundation::propertyListWithData(std::span<const std::uint8_t> bytes) {
    return parsePropertyList(bytes);
}

}  // namespace kz::platform::linux_backend
