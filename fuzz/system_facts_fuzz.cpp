// /proc/loadavg, /proc/swaps, cpufreq values, /proc/cpuinfo's clocks and utmp records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/SystemFacts.h"
#include "platform/linux/parsers/Utmp.h"

// No result is checked; the run only asks whether each parser survives text or binary records it
// did not expect.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    // Nothing is copied or cut at a NUL, so binary bytes reach parseUtmp as they came.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::parseLoadavg(text);
    (void)p::parseSwaps(text);
    (void)p::decodeOctalEscapes(text);
    (void)p::parseKilohertz(text);
    (void)p::parseCpuInfoMegahertz(text);
    (void)p::parseUtmp(text);
    return 0;
}
