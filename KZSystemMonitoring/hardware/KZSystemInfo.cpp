#include <KZSystemMonitoring/KZSystemInfo.h>

#include <KZSystemMonitoring/KZHardwareInfo.h>

#include "common/Description.h"
#include "hardware/HardwareQueries.h"
#include "platform/Platform.h"

namespace {

// How "%@" shows a value: a string as itself, absent as the null marker, anything else rendered.
std::string formatted(const kz::PropertyListValue& value) {
    if (const std::string* s = value.asString()) return *s;
    return value.description();
}

}  // namespace

std::string KZSystemInfo::username() { return kz::platform::foundation().NSUserName(); }

std::optional<std::string> KZSystemInfo::computerName() {
    if (auto name = kz::platform::foundation().currentHostLocalizedName()) return name;
    return kz::platform::systemConfiguration().SCDynamicStoreCopyComputerName(nullptr, nullptr);
}

std::string KZSystemInfo::osVersionDescription() {
    std::string text;
    if (kz::PropertyListValue product = osProductName()) text += formatted(product) + " ";
    if (auto codeName = kz::platform::companion().OSVersionCodeName()) text += *codeName + " ";
    // The long version and the revision are appended without a test: absent shows as the marker.
    text += kz::describe::orNull(kz::platform::companion().OSVersionLongString()) + " ";
    text += '(';
    text += kz::describe::orNull(KZHardwareInfo::osRevision());
    text += ')';
    return text;
}

std::string KZSystemInfo::osManufacturer() { return "Apple"; }

kz::PropertyListValue KZSystemInfo::osProductName() {
    kz::PropertyListValue version = kz::platform::foundation().dictionaryWithContentsOfFile(
        std::string(kz::platform::kSystemVersionFilePath));
    if (!version.isDictionary()) return {};
    return version.valueForKey("ProductName");
}

kz::Number KZSystemInfo::uptime() {
    using namespace kz::platform;
    auto boot = kz::hardware::bootTime();
    if (!boot) return kz::Number::int32(0);
    TimeValue now{};
    (void)kernel().gettimeofday(&now);
    // Whole seconds on both sides: the microseconds are ignored.
    return kz::Number::int64(now.tv_sec - boot->tv_sec);
}

kz::Number KZSystemInfo::secondsFromUTC() {
    return kz::Number::int64(kz::platform::foundation().systemTimeZoneSecondsFromGMT());
}
