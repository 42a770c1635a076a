#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/PropertyListValue.h>

// How an interface's IPv4 setup was made; 0 for a method text the library does not know.
enum KZNetworkInterfaceIPv4ConfigMethod : std::uint64_t {
    KZNetworkInterfaceIPv4ConfigMethodUnknown = 0,
    KZNetworkInterfaceIPv4ConfigMethodManual = 1,
    KZNetworkInterfaceIPv4ConfigMethodAutomatic = 2,
    KZNetworkInterfaceIPv4ConfigMethodDHCP = 3,
    KZNetworkInterfaceIPv4ConfigMethodINFORM = 4,
    KZNetworkInterfaceIPv4ConfigMethodBOOTP = 5,
    KZNetworkInterfaceIPv4ConfigMethodPPP = 6,
    KZNetworkInterfaceIPv4ConfigMethodLinkLocal = 7,
};

// An interface's IPv4 configuration, a snapshot. Lists are array values whose elements come as
// the store holds them (strings as a rule); absent lists and texts mean the source had none.
class KZ_EXPORT KZNetworkInterfaceIPv4Configuration {
public:
    virtual ~KZNetworkInterfaceIPv4Configuration();

    // A KZNetworkInterfaceIPv4ConfigMethod value.
    virtual std::uint64_t configMethod() const = 0;
    // The service setup's method text; absent when the service has no setup.
    virtual const std::optional<std::string>& configMethodString() const = 0;
    virtual const kz::PropertyListValue& adresses() const = 0;
    virtual const kz::PropertyListValue& subnetMasks() const = 0;
    virtual const kz::PropertyListValue& broadcastAddresses() const = 0;
    virtual const std::optional<std::string>& routerAddress() const = 0;
    virtual const std::optional<std::string>& networkSignature() const = 0;

    virtual std::string description() const = 0;
};
