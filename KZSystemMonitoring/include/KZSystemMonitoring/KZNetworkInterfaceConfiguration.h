#pragma once

#include <memory>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZNetworkInterfaceAirPortConfiguration.h>
#include <KZSystemMonitoring/KZNetworkInterfaceDNSConfiguration.h>
#include <KZSystemMonitoring/KZNetworkInterfaceIPv4Configuration.h>
#include <KZSystemMonitoring/KZNetworkInterfaceIPv6Configuration.h>

// The configuration of one network interface: up to four records, each null when the system
// had no live state for it.
class KZ_EXPORT KZNetworkInterfaceConfiguration {
public:
    virtual ~KZNetworkInterfaceConfiguration();

    virtual const std::shared_ptr<KZNetworkInterfaceIPv4Configuration>& ipv4Config() const = 0;
    virtual const std::shared_ptr<KZNetworkInterfaceIPv6Configuration>& ipv6Config() const = 0;
    virtual const std::shared_ptr<KZNetworkInterfaceDNSConfiguration>& dnsConfig() const = 0;
    virtual const std::shared_ptr<KZNetworkInterfaceAirPortConfiguration>& airPortConfig() const = 0;

    virtual std::string description() const = 0;
};
