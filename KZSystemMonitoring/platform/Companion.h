#pragma once

// The four operations of the companion library that this library calls but does not contain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <KZSystemMonitoring/PropertyListValue.h>

namespace kz::platform {

class Companion {
public:
    virtual ~Companion() = default;

    // The running system release's code name, or absent.
    virtual std::optional<std::string> OSVersionCodeName() = 0;

    // The running system's version text, or absent when the system doesn't say.
    virtual std::optional<std::string> OSVersionLongString() = 0;

    // Dictionary readers: the value under key read as a boolean, respectively as an unsigned
    // 64-bit integer. A missing key, a non-dictionary or a value that is not a number or boolean
    // reads as false / 0 (the backends document their conversions).
    virtual bool boolForKey(const PropertyListValue& dictionary, std::string_view key) = 0;
    virtual std::uint64_t unsignedIntegerForKey(const PropertyListValue& dictionary, std::string_view key) = 0;
};

}  // namespace kz::platform
