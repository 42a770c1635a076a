// The capacities file of a recorded tree: any text, looked up for a mount id it names and for
// one it may not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/RecordedCapacity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::findRecordedCapacity(text, 1);
    (void)p::findRecordedCapacity(text, 18446744073709551615u);
    return 0;
}
