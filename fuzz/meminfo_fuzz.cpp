// /proc/meminfo, /proc/vmstat and zram mm_stat text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/Meminfo.h"

// Hands the same bytes to three parsers whatever format they resemble, and discards the results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    // The view borrows the fuzzer's buffer, which has no terminating NUL; only size bounds it.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::parseMeminfo(text);
    (void)p::parseVmstatField(text, "pswpout");
    (void)p::parseZramMemUsed(text);
    return 0;
}
