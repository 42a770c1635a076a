// /proc/cpuinfo text: brand, vendor, architecture and 64-bit capability.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/CpuInfo.h"

// Runs the whole-file parser, then a single-field lookup, over the same bytes; no result is
// checked, so only a crash, hang or sanitizer report fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto info = kz::platform::linux_backend::parsers::parseCpuInfo(text);
    // The brand may be absent, so it is tested before being dereferenced.
    if (info.brand) (void)info.brand->size();
    (void)kz::platform::linux_backend::parsers::cpuInfoField(text, "model name");
    return 0;
}
