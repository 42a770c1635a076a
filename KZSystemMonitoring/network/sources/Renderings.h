#pragma once

// Field renderings the network source records share, over the generic ones of
// common/Description.h: a text or list field shows as a dictionary shows its values, an absent
// one as the null marker.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Description.h"

namespace kz::describe {

inline std::string textField(const std::optional<std::string>& text) {
    return text ? quotedIfNeeded(*text) : std::string(kNullMarker);
}

inline std::string stringListField(const std::shared_ptr<const std::vector<std::string>>& list) {
    if (!list) return std::string(kNullMarker);
    std::vector<std::string> rendered;
    rendered.reserve(list->size());
    for (const std::string& element : *list) rendered.push_back(quotedIfNeeded(element));
    return kz::describe::list(rendered);
}

}  // namespace kz::describe
