#pragma once

#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

// The user, the computer and the operating system. Every answer is read afresh on each call.
class KZ_EXPORT KZSystemInfo : public KZObject {
public:
    // Login name of the user the process runs as (empty if the system can't say).
    static std::string username();
    // The host's localised name, else the configured computer name; absent when neither exists.
    static std::optional<std::string> computerName();
    // "ProductName CodeName LongVersion (Revision)", absent parts and their space left out.
    static std::string osVersionDescription();
    static std::string osManufacturer();
    // The value under "ProductName" of the system version file, as stored (a string there);
    // absent when the file or key is missing.
    static kz::PropertyListValue osProductName();
    // Whole seconds since boot (signed 64-bit); the 32-bit number 0 when the boot time is unknown.
    static kz::Number uptime();
    // The system time zone's current offset from UTC in seconds (signed 64-bit).
    static kz::Number secondsFromUTC();
};
