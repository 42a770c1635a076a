#pragma once

// The generic text renderings that every description() is built from, kept in one place so that
// all records render alike.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KZObject;

namespace kz::describe {

// Marker written where a value is absent.
inline constexpr std::string_view kNullMarker = "(null)";

// "<ClassName: 0xADDRESS>", the class being the object's dynamic class.
std::string root(const KZObject& object);

// "{\n    key = value;\n}". Values are rendered already; a value that spans several lines has its
// continuation lines indented one more level. An empty dictionary renders as "{\n}".
std::string dictionary(const std::vector<std::pair<std::string, std::string>>& entries);

// "(\n    a,\n    b\n)"; an empty list renders as "(\n)".
std::string list(const std::vector<std::string>& elements);

// A string value as a dictionary or list shows it: bare when it is a plain word, else quoted
// with backslash escapes.
std::string quotedIfNeeded(std::string_view text);

// The text, or the null marker for absent.
std::string orNull(const std::optional<std::string>& text);

// Booleans inside dictionaries render as 1 and 0.
inline std::string flag(bool value) { return value ? "1" : "0"; }

}  // namespace kz::describe
