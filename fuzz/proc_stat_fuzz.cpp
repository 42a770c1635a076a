// /proc/stat text: every per-CPU line through the tick parser, and the boot time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/ProcStat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::parseBootTime(text);
    while (!text.empty()) {
        std::string_view line = p::takeLine(text);
        if (p::isCpuLine(line)) (void)p::parseCpuLine(line);
    }
    return 0;
}
