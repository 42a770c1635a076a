// /proc/PID/stat text, whose command name any process chooses for itself; /proc/loadavg too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/PidStat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto stat = p::parsePidStat(text)) (void)p::processStateForLetter(stat->state);
    (void)p::parsePid(text);
    (void)p::parseLoadavgTaskCount(text);
    return 0;
}
