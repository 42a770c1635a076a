#pragma once

// Property-list bytes (XML or binary) into a kz::PropertyListValue, through libplist. Three rooms:
// the conversion of libplist's tree (PropertyListParsing.cpp), and the checks a document passes
// before libplist reads it, one per encoding (PropertyListXmlCheck.cpp,
// PropertyListBinaryCheck.cpp, declared in PropertyListChecks.h).

#include <cstddef>
#include <cstdint>
#include <span>

#include <KZSystemMonitoring/PropertyListValue.h>

namespace kz::platform::linux_backend::parsers {

// Containers nested deeper than this make the whole parse absent: parsing and conversion recurse, and
// a hostile document must not be able to exhaust the caller's stack.
inline constexpr std::size_t kMaxPropertyListDepth = 64;

// The parsed value, or absent when the bytes are not a property list (or are nested too deeply,
// or larger than 4 GiB, which libplist can't address).
PropertyListValue parsePropertyList(std::span<const std::uint8_t> bytes);

}  // namespace kz::platform::linux_backend::parsers
