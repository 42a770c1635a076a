// sysfs values: numbers, CPU range lists ("0-3,5") and cache sizes ("32K").
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/Meminfo.h"
#include "platform/linux/parsers/ProcStat.h"
#include "platform/linux/parsers/Sysfs.h"

// Every parser gets the whole input and its result is ignored, so only a crash or a sanitizer
// report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    // The bytes carry no terminating NUL and may be empty, so each parser must stop at the view's
    // length.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::parseUnsigned(text);
    (void)p::parseSigned(text);
    (void)p::parseCpuList(text);
    (void)p::parseCacheSize(text);
    (void)p::parseBootTime(text);
    (void)p::parseMemTotalBytes(text);
    return 0;
}
