#pragma once

// Assembles the configuration bundle of one interface from the dynamic store: the interface's
// live IPv4, IPv6 and AirPort state by BSD name, the service's IPv4 and IPv6 setup and state and
// its DNS state by service id. Four to eight reads, each a snapshot of its own moment. Made for
// one interface and let go; internal to the library.

#include <memory>
#include <string_view>

#include <KZSystemMonitoring/KZObject.h>

#include "network/model/KZNetworkInterfaceAirPortConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceDNSConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceIPv4ConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceIPv6ConfigurationImpl.h"
#include "network/sources/KZSCDynamicStore.h"

class KZNetworkInterfaceConfigurationFactory : public KZObject {
public:
    // A factory with a store reader of its own.
    KZNetworkInterfaceConfigurationFactory();

    // A new factory on every call; never null.
    static std::shared_ptr<KZNetworkInterfaceConfigurationFactory> configurationFactory();

    // The bundle, never null: IPv4, IPv6, DNS and AirPort in this order, the records whose first
    // source is missing left absent.
    std::shared_ptr<KZNetworkInterfaceConfigurationImpl> networkConfigurationForInterfaceName(
        std::string_view interfaceName, std::string_view serviceId) const;

    // Null without the interface's live state; the service's setup and state are then not read.
    std::shared_ptr<KZNetworkInterfaceIPv4ConfigurationImpl> ipv4ConfigForInterfaceName(
        std::string_view interfaceName, std::string_view serviceId) const;
    std::shared_ptr<KZNetworkInterfaceIPv6ConfigurationImpl> ipv6ConfigForInterfaceName(
        std::string_view interfaceName, std::string_view serviceId) const;
    // Null without the service's live DNS state.
    std::shared_ptr<KZNetworkInterfaceDNSConfigurationImpl> dnsConfigForServiceId(std::string_view serviceId) const;
    // Null without the interface's live AirPort state.
    std::shared_ptr<KZNetworkInterfaceAirPortConfigurationImpl> airPortConfigForInterfaceName(
        std::string_view interfaceName) const;

    // Set once by the constructor; it holds no store handle between reads.
    const std::shared_ptr<const KZSCDynamicStore>& dynamicStore() const { return dynamicStore_; }

private:
    std::shared_ptr<const KZSCDynamicStore> dynamicStore_;
};
