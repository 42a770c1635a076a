/*
 * Reads single properties of an I/O registry entry as typed values and releases registry handles.
 * Each typed reader fetches the property anew and falls back to a fixed value when it is missing
 * or of another type, so callers can't tell a missing property from one that holds the fall-back.
 */
#include "network/sources/KZIOKitUtilities.h"

#include "platform/Platform.h"

namespace p = kz::platform;
using kz::PropertyListValue;

namespace kz {
ScopedIOObject::~ScopedIOObject() {
    // Copying is deleted, so one handle has one owner and is released once.
    if (object_ != platform::IO_OBJECT_NULL) (void)platform::ioRegistry().IOObjectRelease(object_);
}
}  // namespace kz

namespace {
// The property's value, owned here and let go when the caller is done with it.
PropertyListValue property(p::io_registry_entry_t service, std::string_view key) {
    return p::ioRegistry().IORegistryEntryCreateCFProperty(service, key, 0);
}
}  // namespace

std::string KZIOKitUtilities::stringPropertyForIOService(p::io_registry_entry_t service, std::string_view key) {
    PropertyListValue value = property(service, key);
    if (const std::string* text = value.asString()) return *text;
    return {};
}

kz::Number KZIOKitUtilities::numberPropertyForIOService(p::io_registry_entry_t service, std::string_view key) {
    PropertyListValue value = property(service, key);
    if (std::optional<kz::Number> number = value.asNumber()) return *number;
    return kz::Number::int32(0);
}

bool KZIOKitUtilities::boolPropertyForIOService(p::io_registry_entry_t service, std::string_view key) {
    PropertyListValue value = property(service, key);
    return value.asBoolean().value_or(false);
}

std::int32_t KZIOKitUtilities::intPropertyForIOService(p::io_registry_entry_t service, std::string_view key) {
    // Keeps the low 32 bits: 4294967297 becomes 1 and 4294967295 becomes -1. A caller reading bit
    // flags can cast the result back to unsigned without losing bits.
    return static_cast<std::int32_t>(numberPropertyForIOService(service, key).int64Value());
}

std::int64_t KZIOKitUtilities::integerPropertyForIOService(p::io_registry_entry_t service, std::string_view key) {
    return numberPropertyForIOService(service, key).int64Value();
}
