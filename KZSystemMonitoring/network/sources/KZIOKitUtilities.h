#pragma once

// Typed reads of one I/O registry entry property, each with a fixed fall-back. Internal to the
// library; every property value fetched is given back before the call returns.

#include <cstdint>
#include <string>
#include <string_view>

#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

#include "platform/IORegistry.h"

class KZIOKitUtilities : public KZObject {
public:
    // The string property, else "".
    static std::string stringPropertyForIOService(kz::platform::io_registry_entry_t service, std::string_view key);
    // The number property, else the number 0 (a signed 32-bit 0).
    static kz::Number numberPropertyForIOService(kz::platform::io_registry_entry_t service, std::string_view key);
    // True only for the boolean true; a number, even 1, or a string is false.
    static bool boolPropertyForIOService(kz::platform::io_registry_entry_t service, std::string_view key);
    // The number's value as signed 32 bits (truncated as a C conversion would), else 0.
    static std::int32_t intPropertyForIOService(kz::platform::io_registry_entry_t service, std::string_view key);
    // The number's value as signed 64 bits, else 0.
    static std::int64_t integerPropertyForIOService(kz::platform::io_registry_entry_t service, std::string_view key);
};

namespace kz {

// Holds a registry handle and gives it back when it goes out of scope; 0 holds nothing.
class ScopedIOObject {
public:
    explicit ScopedIOObject(platform::io_object_t object = platform::IO_OBJECT_NULL) : object_(object) {}
    ~ScopedIOObject();
    ScopedIOObject(const ScopedIOObject&) = delete;
    ScopedIOObject& operator=(const ScopedIOObject&) = delete;
    platform::io_object_t get() const { return object_; }
    explicit operator bool() const { return object_ != platform::IO_OBJECT_NULL; }

private:
    platform::io_object_t object_;
};

}  // namespace kz
