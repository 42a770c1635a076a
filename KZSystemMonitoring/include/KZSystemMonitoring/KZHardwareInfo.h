#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

// Plain hardware queries. A text result is a malloc'ed NUL-terminated buffer that the caller
// releases with free(); NULL means absent. The numeric queries cache their first non-zero
// answer for the life of the process; 0 means the fact is not known (yet).
extern "C" {
KZ_EXPORT char* getHardwareModel(void);
KZ_EXPORT char* getProcessorTypeName(void);
KZ_EXPORT std::int32_t getNumberOfPhysicalProcessors(void);
KZ_EXPORT std::int32_t getNumberOfLogicalProcessors(void);
// Highest processor frequency in MHz (the hertz value divided by 1,000,000, remainder dropped).
KZ_EXPORT std::uint32_t getMaximumFrequencyOfProcessors(void);
KZ_EXPORT std::uint64_t getPhysicalMemorySize(void);
KZ_EXPORT std::uint64_t getPhysicalMemoryPageSize(void);
// 1 when the processor can run 64-bit code, else 0.
KZ_EXPORT int isProcessor64bit(void);
}

// The same facts as library values. Texts come back exactly as the kernel gives them.
class KZ_EXPORT KZHardwareInfo : public KZObject {
public:
    static std::optional<std::string> model();
    // The instant the system booted, on a whole second.
    static std::optional<kz::Date> bootDate();
    static std::optional<std::string> osRevision();
    static std::optional<std::string> kernelVersion();
    static std::optional<std::string> processorTypeName();
    static std::optional<std::string> processorManufacturerName();
    static std::uint64_t l2CacheSize();
    static std::uint64_t l3CacheSize();
};
