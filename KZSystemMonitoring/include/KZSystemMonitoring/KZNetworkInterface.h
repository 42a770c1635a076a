#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZNetworkInterfaceConfiguration.h>

// The kind of a network interface, from its service interface's type text; 0 for a text the
// library does not know.
enum KZNetworkInterfaceType : std::uint64_t {
    KZNetworkInterfaceTypeUnknown = 0,
    KZNetworkInterfaceType6to4 = 1,
    KZNetworkInterfaceTypeBluetooth = 2,
    KZNetworkInterfaceTypeBond = 3,
    KZNetworkInterfaceTypeEthernet = 4,
    KZNetworkInterfaceTypeFireWire = 5,
    KZNetworkInterfaceTypeIEEE80211 = 6,
    KZNetworkInterfaceTypeIPSec = 7,
    KZNetworkInterfaceTypeIrDA = 8,
    KZNetworkInterfaceTypeL2TP = 9,
    KZNetworkInterfaceTypeModem = 10,
    KZNetworkInterfaceTypePPP = 11,
    KZNetworkInterfaceTypeSerial = 12,
    KZNetworkInterfaceTypeVLAN = 13,
    KZNetworkInterfaceTypeWWAN = 14,
    KZNetworkInterfaceTypeIPv4 = 15,
    KZNetworkInterfaceTypeBridge = 16,
};

// One network interface as an enabled network service uses it: names and type from the service,
// link facts from the hardware, and its configuration. A snapshot.
class KZ_EXPORT KZNetworkInterface {
public:
    virtual ~KZNetworkInterface();

    // A KZNetworkInterfaceType value.
    virtual std::uint64_t type() const = 0;
    // The BSD name ("" when the service's interface has none).
    virtual const std::optional<std::string>& name() const = 0;
    virtual const std::optional<std::string>& displayName() const = 0;
    virtual bool builtin() const = 0;
    virtual bool linkActive() const = 0;
    // Bits per second; 0 when unknown.
    virtual std::int64_t linkSpeed() const = 0;
    virtual const std::optional<std::string>& hardwareAddress() const = 0;
    // Absent when no hardware interface (or no controller) was found.
    virtual const std::optional<std::string>& hardwareModel() const = 0;
    virtual const std::shared_ptr<KZNetworkInterfaceConfiguration>& configuration() const = 0;
    virtual void setConfiguration(std::shared_ptr<KZNetworkInterfaceConfiguration> configuration) = 0;

    virtual std::string description() const = 0;
};
