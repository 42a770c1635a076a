#pragma once

// The model's text-to-number tables: a platform text maps to the value of the first entry it
// equals exactly (case-sensitive), in the table's order; absent or no match gives 0.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kz::model {

struct TextValue {
    std::string_view text;
    std::uint64_t value;
};

inline std::uint64_t valueForText(const std::optional<std::string>& text, std::span<const TextValue> table) {
    if (!text) return 0;
    for (const TextValue& entry : table)
        if (*text == entry.text) return entry.value;
    return 0;
}

}  // namespace kz::model
