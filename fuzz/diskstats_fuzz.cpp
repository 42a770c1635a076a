// /proc/diskstats text: every line through the diskstats parser. A parsed line's name must be a
// non-empty run of non-blank bytes inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/parsers/Diskstats.h"
#include "platform/linux/parsers/Scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        std::string_view line = p::takeLine(text);
        auto parsed = p::parseDiskstatsLine(line);
        if (!parsed) continue;
        if (parsed->name.empty() || parsed->name.data() < line.data() ||
            parsed->name.data() + parsed->name.size() > line.data() + line.size())
            std::abort();
        for (char c : parsed->name)
            if (p::isBlank(c)) std::abort();
    }
    return 0;
}
