#pragma once

#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>

// An interface's Wi-Fi state, a snapshot.
class KZ_EXPORT KZNetworkInterfaceAirPortConfiguration {
public:
    virtual ~KZNetworkInterfaceAirPortConfiguration();

    // True when the radio is on.
    virtual bool powerStatus() const = 0;
    virtual bool airPlay() const = 0;
    // The network name as text.
    virtual const std::optional<std::string>& ssid() const = 0;

    virtual std::string description() const = 0;
};
