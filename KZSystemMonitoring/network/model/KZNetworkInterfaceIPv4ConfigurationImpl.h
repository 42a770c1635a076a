#pragma once

// The IPv4 record: addresses from the interface's live state, the method from the service's
// setup, and, for a known method only, the service's live state in place of the addresses with
// the router and network signature. Internal to the library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZNetworkInterfaceIPv4Configuration.h>
#include <KZSystemMonitoring/KZObject.h>

class KZNetworkInterfaceIPv4ConfigurationImpl : public KZObject, public KZNetworkInterfaceIPv4Configuration {
public:
    // Method 0, every text and list absent.
    KZNetworkInterfaceIPv4ConfigurationImpl() = default;

    // The dictionaries are borrowed for the call; a value that is not a dictionary counts as
    // absent. Null when the interface state is absent, whatever the other two are.
    static std::shared_ptr<KZNetworkInterfaceIPv4ConfigurationImpl> initWithInterfaceIPv4State(
        const kz::PropertyListValue& interfaceState, const kz::PropertyListValue& serviceSetup,
        const kz::PropertyListValue& serviceState);

    // Exact, case-sensitive match against the platform's method texts; 0 for absent or no match.
    static std::uint64_t configMethodForConfigMethodString(const std::optional<std::string>& configMethodString);

    // The root rendering and the generic dictionary of six fields; the router is not among them.
    std::string description() const override;

    std::uint64_t configMethod() const override { return configMethod_; }
    void setConfigMethod(std::uint64_t value) { configMethod_ = value; }
    const std::optional<std::string>& configMethodString() const override { return configMethodString_; }
    void setConfigMethodString(std::optional<std::string> value) { configMethodString_ = std::move(value); }
    const kz::PropertyListValue& adresses() const override { return adresses_; }
    void setAdresses(kz::PropertyListValue value) { adresses_ = std::move(value); }
    const kz::PropertyListValue& subnetMasks() const override { return subnetMasks_; }
    void setSubnetMasks(kz::PropertyListValue value) { subnetMasks_ = std::move(value); }
    const kz::PropertyListValue& broadcastAddresses() const override { return broadcastAddresses_; }
    void setBroadcastAddresses(kz::PropertyListValue value) { broadcastAddresses_ = std::move(value); }
    const std::optional<std::string>& routerAddress() const override { return routerAddress_; }
    void setRouterAddress(std::optional<std::string> value) { routerAddress_ = std::move(value); }
    const std::optional<std::string>& networkSignature() const override { return networkSignature_; }
    void setNetworkSignature(std::optional<std::string> value) { networkSignature_ = std::move(value); }

private:
    std::uint64_t configMethod_ = 0;
    std::optional<std::string> configMethodString_;
    kz::PropertyListValue adresses_;
    kz::PropertyListValue subnetMasks_;
    kz::PropertyListValue broadcastAddresses_;
    std::optional<std::string> routerAddress_;
    std::optional<std::string> networkSignature_;
};
