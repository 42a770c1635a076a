#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZHardwareQueries.h>
#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

// Hardware facts as library values (the plain C queries are in KZHardwareQueries.h). Texts come
// back exactly as the kernel gives them.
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
