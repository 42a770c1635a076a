#pragma once

// The library's internal hardware queries, beside the exported ones of KZHardwareInfo.h.

#include <cstdint>
#include <optional>

#include <KZSystemMonitoring/KZHardwareInfo.h>

#include "platform/Kernel.h"

namespace kz::hardware {

// The kernel's boot time ({CTL_KERN, KERN_BOOTTIME}), absent when the query fails. An answer
// shorter than the time value would leave its seconds partly the preset zero and date the boot
// near 1970: it counts as a failed query.
std::optional<kz::platform::TimeValue> bootTime();

}  // namespace kz::hardware

extern "C" {
// Text value of a kernel name: a malloc'ed buffer exactly as long as the kernel said, or NULL.
char* getHardwareInfoStringWithName(const char* name);
// Integer value of a kernel name, 0 when the name is absent or unknown.
std::int32_t getHardwareInfoInteger32WithName(const char* name);
std::uint64_t getHardwareInfoInteger64WithName(const char* name);
char* getOSRevision(void);
char* getProcessorManufacturerName(void);
std::uint64_t getl2CacheSize(void);
std::uint64_t getl3CacheSize(void);
}
