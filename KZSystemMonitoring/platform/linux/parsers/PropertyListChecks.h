#pragma once

// The checks a property-list document passes before libplist reads it, one per encoding. libplist
// recurses per nesting level, aborts on some malformed input and quietly misreads other input;
// each check walks the document as libplist's reader would and refuses what would hurt or come
// out wrong. Internal to the parser (PropertyListParsing.cpp).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/linux/parsers/PropertyListParsing.h"

namespace kz::platform::linux_backend::parsers {

// An XML document libplist may read. rewritten is left empty when the text can be handed to
// libplist as it is, and otherwise receives the text to hand it instead (integers libplist would
// read as octal, written in plain decimal).
bool xmlPropertyListSound(std::string_view text, std::string& rewritten);

// A binary document ("bplist00") libplist may read.
bool binaryPropertyListSound(std::span<const std::uint8_t> bytes);

}  // namespace kz::platform::linux_backend::parsers
