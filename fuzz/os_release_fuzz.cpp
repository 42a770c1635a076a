// os-release (and machine-info) text with its shell-like quoting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/OsRelease.h"

// Parses the input as a whole file, then again as one bare value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto release = kz::platform::linux_backend::parsers::parseOsRelease(text);
    // Looks up each key the parser kept, so value() runs on input-derived keys; its answer isn't
    // compared with the entry.
    for (const auto& [key, value] : release.entries()) (void)release.value(key);
    (void)kz::platform::linux_backend::parsers::parseOsReleaseValue(text);
    return 0;
}
