#pragma once

// The DNS record of a service's live DNS state. Internal to the library.

#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZNetworkInterfaceDNSConfiguration.h>
#include <KZSystemMonitoring/KZObject.h>

class KZNetworkInterfaceDNSConfigurationImpl : public KZObject, public KZNetworkInterfaceDNSConfiguration {
public:
    KZNetworkInterfaceDNSConfigurationImpl() = default;

    // Null when the DNS state is absent (or not a dictionary); otherwise both fields are present,
    // "" and an empty list where the state has no such entry.
    static std::shared_ptr<KZNetworkInterfaceDNSConfigurationImpl> initWithServiceDNSState(
        const kz::PropertyListValue& serviceDNSState);

    // The root rendering and the generic dictionary of domainName and serverAdresses.
    std::string description() const override;

    const std::optional<std::string>& domainName() const override { return domainName_; }
    void setDomainName(std::optional<std::string> value) { domainName_ = std::move(value); }
    const kz::PropertyListValue& serverAdresses() const override { return serverAdresses_; }
    void setServerAdresses(kz::PropertyListValue value) { serverAdresses_ = std::move(value); }

private:
    std::optional<std::string> domainName_;
    kz::PropertyListValue serverAdresses_;
};
