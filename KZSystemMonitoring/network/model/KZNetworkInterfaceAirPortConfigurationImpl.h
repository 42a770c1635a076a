#pragma once

// The Wi-Fi record of an interface's live AirPort state. Internal to the library.

#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZNetworkInterfaceAirPortConfiguration.h>
#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

class KZNetworkInterfaceAirPortConfigurationImpl : public KZObject, public KZNetworkInterfaceAirPortConfiguration {
public:
    KZNetworkInterfaceAirPortConfigurationImpl() = default;

    // Null when the AirPort state is absent (or not a dictionary).
    static std::shared_ptr<KZNetworkInterfaceAirPortConfigurationImpl> initWithInterfaceAirPortState(
        const kz::PropertyListValue& interfaceAirPortState);

    // The root rendering and the generic dictionary of powerStatus, airPlay (1 or 0) and ssid.
    std::string description() const override;

    bool powerStatus() const override { return powerStatus_; }
    void setPowerStatus(bool value) { powerStatus_ = value; }
    bool airPlay() const override { return airPlay_; }
    void setAirPlay(bool value) { airPlay_ = value; }
    const std::optional<std::string>& ssid() const override { return ssid_; }
    void setSsid(std::optional<std::string> value) { ssid_ = std::move(value); }

private:
    bool powerStatus_ = false;
    bool airPlay_ = false;
    std::optional<std::string> ssid_;
};
