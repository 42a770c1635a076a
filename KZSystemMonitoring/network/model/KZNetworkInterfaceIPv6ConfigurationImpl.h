#pragma once

// The IPv6 record: the IPv4 record's precedence of interface state, service setup and service
// state, with prefix lengths and without broadcast addresses. Internal to the library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZNetworkInterfaceIPv6Configuration.h>
#include <KZSystemMonitoring/KZObject.h>

class KZNetworkInterfaceIPv6ConfigurationImpl : public KZObject, public KZNetworkInterfaceIPv6Configuration {
public:
    // Method 0, every text and list absent.
    KZNetworkInterfaceIPv6ConfigurationImpl() = default;

    // As the IPv4 initialiser: null when the interface state is absent.
    static std::shared_ptr<KZNetworkInterfaceIPv6ConfigurationImpl> initWithInterfaceIPv6State(
        const kz::PropertyListValue& interfaceState, const kz::PropertyListValue& serviceSetup,
        const kz::PropertyListValue& serviceState);

    // Exact, case-sensitive match against the platform's IPv6 method texts; 0 for absent or none.
    static std::uint64_t configMethodForConfigMethodString(const std::optional<std::string>& configMethodString);

    // The root rendering and the generic dictionary of six fields, the router among them.
    std::string description() const override;

    std::uint64_t configMethod() const override { return configMethod_; }
    void setConfigMethod(std::uint64_t value) { configMethod_ = value; }
    const std::optional<std::string>& configMethodString() const override { return configMethodString_; }
    void setConfigMethodString(std::optional<std::string> value) { configMethodString_ = std::move(value); }
    const kz::PropertyListValue& adresses() const override { return adresses_; }
    void setAdresses(kz::PropertyListValue value) { adresses_ = std::move(value); }
    const kz::PropertyListValue& prefixLengths() const override { return prefixLengths_; }
    void setPrefixLengths(kz::PropertyListValue value) { prefixLengths_ = std::move(value); }
    const std::optional<std::string>& routerAddress() const override { return routerAddress_; }
    void setRouterAddress(std::optional<std::string> value) { routerAddress_ = std::move(value); }
    const std::optional<std::string>& networkSignature() const override { return networkSignature_; }
    void setNetworkSignature(std::optional<std::string> value) { networkSignature_ = std::move(value); }

private:
    std::uint64_t configMethod_ = 0;
    std::optional<std::string> configMethodString_;
    kz::PropertyListValue adresses_;
    kz::PropertyListValue prefixLengths_;
    std::optional<std::string> routerAddress_;
    std::optional<std::string> networkSignature_;
};
