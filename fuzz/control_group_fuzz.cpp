// Control-group files: the same bytes as /proc/self/cgroup, mountinfo, a limit, cpu.max, a flat
// keyed file and a pressure file. Pressure averages must come back as finite percentages.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/parsers/ControlGroup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto groups = p::parseProcCgroup(text))
        for (const auto& g : *groups)
            if (g.path.empty() || g.path.front() != '/') std::abort();
    (void)p::parseCgroupMounts(text);
    const auto limit = p::parseGroupLimit(text);
    if (limit.unlimited && !limit.stated) std::abort();
    if (auto cpu = p::parseCpuMax(text); cpu && cpu->period == 0) std::abort();
    (void)p::parseKeyedValue(text, "nr_throttled");
    if (auto pressure = p::parsePressure(text)) {
        for (double v : {pressure->some.avg10, pressure->some.avg60, pressure->some.avg300})
            if (!std::isfinite(v) || v < 0 || v > 100) std::abort();
    }
    return 0;
}
