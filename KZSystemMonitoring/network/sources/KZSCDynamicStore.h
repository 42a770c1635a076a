#pragma once

// Typed access to the dynamic store: the key of one service, interface or global entity, the
// dictionary stored under it, the configured services' keys and ids. Internal to the library.
// Every read opens a store handle of its own, named after the host's bundle identifier, and
// gives it back before it returns, so every read sees the store's content of that moment and
// one object may serve several threads at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

#include "platform/SystemConfiguration.h"

class KZSCDynamicStore : public KZObject {
public:
    // Entity names the library spells out itself (the platform has no constants for them).
    static constexpr std::string_view kLinkQualityEntity = "LinkQuality";
    static constexpr std::string_view kCaptiveNetworkEntity = "CaptiveNetwork";
    static constexpr std::string_view kSleepProxyServersEntity = "SleepProxyServers";
    // The path of the interface list, below the State domain.
    static constexpr std::string_view kNetworkInterfacePath = "/Network/Interface";
    // The pattern of the configured services' interface entities; ".*" stands for the id.
    static constexpr std::string_view kConfiguredServiceKeyPattern = "Setup:/Network/Service/.*/Interface";
    // An upper-case service id, 8-4-4-4-12 hexadecimal digits.
    static constexpr std::string_view kServiceUUIDPattern =
        "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
    // The store's name when the host has no bundle identifier.
    static constexpr std::string_view kFallbackStoreName = "KZSystemMonitoring";

    // A store handle, not owned. No read uses it: each opens a session of its own.
    kz::platform::SCDynamicStoreRef dynamicStoreRef() const { return dynamicStoreRef_; }
    void setDynamicStoreRef(kz::platform::SCDynamicStoreRef value) { dynamicStoreRef_ = value; }

    // ---- the configured services ----

    // The keys Setup:/Network/Service/<id>/Interface, in the store's order; empty on any failure.
    std::vector<std::string> configuredNetworkServiceKeys() const;
    // The upper-case ids found in those keys, in the same order, keys without one left out.
    std::vector<std::string> configuredNetworkServiceIds() const;
    // The leftmost upper-case UUID anywhere in the key, or absent. The expression is compiled
    // afresh on every call.
    std::optional<std::string> serviceUUIDFromServiceKey(std::string_view serviceKey) const;

    // ---- entity reads: the dictionary under the key, or absent ----

    kz::PropertyListValue networkServiceSetupForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkServiceInterfaceSetupForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkServiceIPv4SetupForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkServiceIPv6SetupForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkServiceProxiesSetupForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkServiceIPv4StateForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkServiceIPv6StateForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkServiceDHCPStateForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkServiceDNSStateForServiceId(std::string_view serviceId) const;
    kz::PropertyListValue networkInterfaceState() const;
    kz::PropertyListValue networkInterfaceIPv4StateForInterfaceName(std::string_view interfaceName) const;
    kz::PropertyListValue networkInterfaceIPv6StateForInterfaceName(std::string_view interfaceName) const;
    kz::PropertyListValue networkInterfaceLinkStateForInterfaceName(std::string_view interfaceName) const;
    kz::PropertyListValue networkInterfaceAirPortStateForInterfaceName(std::string_view interfaceName) const;
    kz::PropertyListValue networkInterfaceLinkQualityStateForInterfaceName(std::string_view interfaceName) const;
    kz::PropertyListValue networkInterfaceCaptiveNetworkStateForInterfaceName(std::string_view interfaceName) const;
    kz::PropertyListValue networkInterfaceSleepProxyServersStateForInterfaceName(std::string_view interfaceName) const;
    kz::PropertyListValue networkGlobalIPv4Setup() const;
    kz::PropertyListValue networkGlobalIPv4State() const;
    kz::PropertyListValue networkGlobalIPv6State() const;
    kz::PropertyListValue networkGlobalDNSState() const;
    kz::PropertyListValue networkGlobalProxiesState() const;

    // ---- general reads ----

    // domain/Network/Service/<id>/<entity>, or domain/Network/Service/<id> with no entity.
    kz::PropertyListValue networkServiceDictionaryForDomain(std::string_view domain, std::string_view serviceId,
                                                            std::optional<std::string_view> entityType) const;
    // domain/Network/Interface/<name>/<entity>.
    kz::PropertyListValue networkInterfaceDictionaryForDomain(std::string_view domain, std::string_view interfaceName,
                                                              std::string_view entityType) const;
    // The domain's key prefix immediately followed by the path.
    kz::PropertyListValue networkInterfaceDictionaryForDomain(std::string_view domain, std::string_view path) const;
    // domain/Network/Global/<entity>.
    kz::PropertyListValue networkGlobalDictionaryForDomain(std::string_view domain, std::string_view entityType) const;
    // The dictionary stored under a finished key; a value of any other kind is absent.
    kz::PropertyListValue dictionaryForKey(std::string_view key) const;

private:
    kz::platform::SCDynamicStoreRef dynamicStoreRef_ = nullptr;
};

namespace kz {

// Typed readers on any dictionary (the DynamicStore group). They never fail: a missing value, or
// one of another kind, gives the fall-back.

// True for a true boolean or a non-zero number (booleans count as numbers; NaN is false); false
// otherwise.
bool boolValueForDynamicStoreKey(const PropertyListValue& dictionary, std::string_view key);
// The string under the key, else "".
std::string stringValueForDynamicStoreKey(const PropertyListValue& dictionary, std::string_view key);
// The list under the key unchanged (its elements of any kind), else a new empty list. Always an
// array value.
PropertyListValue stringArrayValueForDynamicStoreKey(const PropertyListValue& dictionary, std::string_view key);

}  // namespace kz
