#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/PropertyListValue.h>

// How an interface's IPv6 setup was made; 0 for a method text the library does not know. The
// numbers differ from the IPv4 ones (Manual is 3 here, 1 there).
enum KZNetworkInterfaceIPv6ConfigMethod : std::uint64_t {
    KZNetworkInterfaceIPv6ConfigMethodUnknown = 0,
    KZNetworkInterfaceIPv6ConfigMethodAutomatic = 1,
    KZNetworkInterfaceIPv6ConfigMethodLinkLocal = 2,
    KZNetworkInterfaceIPv6ConfigMethodManual = 3,
    KZNetworkInterfaceIPv6ConfigMethodRouterAdvertisement = 4,
    KZNetworkInterfaceIPv6ConfigMethod6to4 = 5,
};

// An interface's IPv6 configuration, a snapshot. Lists are array values whose elements come as
// the store holds them (prefix lengths as numbers); absent lists and texts mean no source.
class KZ_EXPORT KZNetworkInterfaceIPv6Configuration {
public:
    virtual ~KZNetworkInterfaceIPv6Configuration();

    // A KZNetworkInterfaceIPv6ConfigMethod value.
    virtual std::uint64_t configMethod() const = 0;
    virtual const std::optional<std::string>& configMethodString() const = 0;
    virtual const kz::PropertyListValue& adresses() const = 0;
    virtual const kz::PropertyListValue& prefixLengths() const = 0;
    virtual const std::optional<std::string>& routerAddress() const = 0;
    virtual const std::optional<std::string>& networkSignature() const = 0;

    virtual std::string description() const = 0;
};
