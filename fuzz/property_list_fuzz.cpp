// Property-list bytes (XML or binary) through libplist into a PropertyListValue, then walked and
// rendered so every node of the result is touched.
#include <cstddef>
#include <cstdint>

#include "platform/linux/parsers/PropertyListParsing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kz::PropertyListValue value = kz::platform::linux_backend::parsers::parsePropertyList({data, size});
    (void)value.description();
    return 0;
}
