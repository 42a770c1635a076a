#pragma once

// The configuration bundle of one interface: its four records held by shared reference, any of
// them absent. Internal to the library.

#include <memory>
#include <string>

#include <KZSystemMonitoring/KZNetworkInterfaceConfiguration.h>
#include <KZSystemMonitoring/KZObject.h>

class KZNetworkInterfaceConfigurationImpl : public KZObject, public KZNetworkInterfaceConfiguration {
public:
    KZNetworkInterfaceConfigurationImpl() = default;

    // The bundle of the four records given, absent ones included; never null.
    static std::shared_ptr<KZNetworkInterfaceConfigurationImpl> initWithIPv4Config(
        std::shared_ptr<KZNetworkInterfaceIPv4Configuration> ipv4Config,
        std::shared_ptr<KZNetworkInterfaceIPv6Configuration> ipv6Config,
        std::shared_ptr<KZNetworkInterfaceDNSConfiguration> dnsConfig,
        std::shared_ptr<KZNetworkInterfaceAirPortConfiguration> airPortConfig);

    // The root rendering, "{\n", one "field = rendering\n" line per record (a record's own
    // multi-line rendering inserted unchanged, or the null marker), then "}".
    std::string description() const override;

    const std::shared_ptr<KZNetworkInterfaceIPv4Configuration>& ipv4Config() const override { return ipv4Config_; }
    void setIpv4Config(std::shared_ptr<KZNetworkInterfaceIPv4Configuration> value) { ipv4Config_ = std::move(value); }
    const std::shared_ptr<KZNetworkInterfaceIPv6Configuration>& ipv6Config() const override { return ipv6Config_; }
    void setIpv6Config(std::shared_ptr<KZNetworkInterfaceIPv6Configuration> value) { ipv6Config_ = std::move(value); }
    const std::shared_ptr<KZNetworkInterfaceDNSConfiguration>& dnsConfig() const override { return dnsConfig_; }
    void setDnsConfig(std::shared_ptr<KZNetworkInterfaceDNSConfiguration> value) { dnsConfig_ = std::move(value); }
    const std::shared_ptr<KZNetworkInterfaceAirPortConfiguration>& airPortConfig() const override {
        return airPortConfig_;
    }
    void setAirPortConfig(std::shared_ptr<KZNetworkInterfaceAirPortConfiguration> value) {
        airPortConfig_ = std::move(value);
    }

private:
    std::shared_ptr<KZNetworkInterfaceIPv4Configuration> ipv4Config_;
    std::shared_ptr<KZNetworkInterfaceIPv6Configuration> ipv6Config_;
    std::shared_ptr<KZNetworkInterfaceDNSConfiguration> dnsConfig_;
    std::shared_ptr<KZNetworkInterfaceAirPortConfiguration> airPortConfig_;
};
