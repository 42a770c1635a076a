/*
 * Turns plain C++ values into PropertyListValue trees and key strings for a test to put in a fake
 * store, and takes rendered text apart for comparison. The scalar and list builders make the
 * values that dict wraps, and the two key functions say where the result is stored. The functions
 * are inline and hold no state, so several test sources can include them.
 */
#pragma once

// Small builders for the network model's tests: store dictionaries and lists, the keys the model
// reads, and rendering helpers.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/PropertyListValue.h>

#include "platform/SystemConfiguration.h"

namespace kz::testing::model {

using kz::Number;
using kz::PropertyListValue;

inline PropertyListValue text(const std::string& s) { return PropertyListValue::string(s); }
inline PropertyListValue int32(std::int32_t v) { return PropertyListValue::number(Number::int32(v)); }
inline PropertyListValue strings(std::vector<std::string> values) {
    PropertyListValue::Elements elements;
    for (auto& v : values) elements.push_back(PropertyListValue::string(std::move(v)));
    return PropertyListValue::array(std::move(elements));
}
inline PropertyListValue dict(PropertyListValue::Entries entries) {
    return PropertyListValue::dictionary(std::move(entries));
}
inline PropertyListValue emptyList() { return PropertyListValue::array({}); }

// The domain is fixed to State:, so "en0" and "IPv4" give "State:/Network/Interface/en0/IPv4".
inline std::string interfaceKey(const std::string& name, std::string_view entity) {
    return "State:/Network/Interface/" + name + "/" + std::string(entity);
}
// The caller's domain must carry its colon, as in "State:".
inline std::string serviceKey(std::string_view domain, const std::string& id, std::string_view entity) {
    return std::string(domain) + "/Network/Service/" + id + "/" + std::string(entity);
}

// Blank lines inside the text are kept, but a final newline adds no empty entry.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The keys of a generic dictionary rendering's top level ("    key = value;"), in order.
inline std::vector<std::string> topLevelKeys(const std::string& rendering) {
    std::vector<std::string> keys;
    for (const std::string& line : lines(rendering)) {
        if (line.size() > 4 && line.compare(0, 4, "    ") == 0 && line[4] != ' ') {
            const auto eq = line.find(" = ");
            if (eq != std::string::npos) keys.push_back(line.substr(4, eq - 4));
        }
    }
    return keys;
}

}  // namespace kz::testing::model
