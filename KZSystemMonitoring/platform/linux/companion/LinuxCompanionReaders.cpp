#include "platform/linux/companion/LinuxCompanion.h"

#include <cmath>
#include <limits>

namespace kz::platform::linux_backend {

// Booleans read as themselves and numbers as "not zero" (NaN reads as false). An absent key, a
// non-dictionary, a string or any other kind reads as false: no text is parsed.
bool LinuxCompanion::boolForKey(const PropertyListValue& dictionary, std::string_view key) {
    const PropertyListValue value = dictionary.valueForKey(key);
    if (auto b = value.asBoolean()) return *b;
    if (auto n = value.asNumber()) {
        if (n->type() == Number::Type::Double) return !std::isnan(n->doubleValue()) && n->doubleValue() != 0.0;
        if (n->type() == Number::Type::UInt64) return n->unsignedValue() != 0;
        return n->int64Value() != 0;
    }
    return false;
}

// Booleans read as 1 or 0; integers as their value, a negative one as 0 rather than wrapping to
// a huge count; doubles truncated toward zero, saturating at the 64-bit limit, negative and NaN
// as 0. An absent key, a non-dictionary, a string or any other kind reads as 0.
std::uint64_t LinuxCompanion::unsignedIntegerForKey(const PropertyListValue& dictionary, std::string_view key) {
    const PropertyListValue value = dictionary.valueForKey(key);
    if (auto b = value.asBoolean()) return *b ? 1 : 0;
    auto n = value.asNumber();
    if (!n) return 0;
    switch (n->type()) {
        case Number::Type::UInt64: return n->unsignedValue();
        case Number::Type::Int32:
        case Number::Type::Int64: {
            const std::int64_t i = n->int64Value();
            return i < 0 ? 0 : static_cast<std::uint64_t>(i);
        }
        case Number::Type::Double: {
            const double d = n->doubleValue();
            if (std::isnan(d) || d <= 0.0) return 0;
            if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(d);
        }
    }
    return 0;
}

}  // namespace kz::platform::linux_backend
