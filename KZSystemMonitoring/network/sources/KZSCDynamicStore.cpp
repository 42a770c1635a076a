/*
 * Reads network setup and state from the system's dynamic store. The entity readers choose a
 * domain, an id or name and an entity; the domain helpers let the platform build the key from
 * them, and the dictionary read fetches it. Each fetch opens its own store session, so two reads
 * can reflect different moments. A key that can't be built, a missing session and a value that is
 * no dictionary all end in the same empty value. The functions at the end then pick one typed
 * field out of such a dictionary, each with a fixed fall-back.
 */
#include "network/sources/KZSCDynamicStore.h"

#include <array>
#include <cmath>
#include <memory>

#include "common/RegularExpression.h"
#include "platform/Platform.h"

namespace p = kz::platform;
using kz::PropertyListValue;

namespace {

// A store session named after the host's main bundle; null when none can be had.
std::unique_ptr<p::SCDynamicStore> createStore() {
    p::SystemConfiguration& sc = p::systemConfiguration();
    std::optional<std::string> identifier = sc.CFBundleGetMainBundleIdentifier();
    // The view points into the local identifier, which lives until the call has returned.
    return sc.SCDynamicStoreCreate(identifier ? std::string_view(*identifier) : KZSCDynamicStore::kFallbackStoreName);
}

// Common last step of the domain helpers: an absent key ends the read before a session is opened.
PropertyListValue readKey(const std::optional<std::string>& key, const KZSCDynamicStore& store) {
    if (!key) return {};  // no key, no store handle
    return store.dictionaryForKey(*key);
}

}  // namespace

// ---- the configured services ----

std::vector<std::string> KZSCDynamicStore::configuredNetworkServiceKeys() const {
    std::vector<std::string> keys;
    std::unique_ptr<p::SCDynamicStore> store = createStore();
    // No session, no list and an empty list all give an empty result; a caller can't tell a
    // failure from a machine without configured services.
    if (!store) return keys;
    std::optional<std::vector<std::string>> list =
        p::systemConfiguration().SCDynamicStoreCopyKeyList(store.get(), kConfiguredServiceKeyPattern);
    if (list && !list->empty()) keys = std::move(*list);
    return keys;
}

// Keys in which no id is found are skipped, so the result can be shorter than the key list and
// positions in the two need not correspond. Order is kept and repeated ids are not removed.
std::vector<std::string> KZSCDynamicStore::configuredNetworkServiceIds() const {
    std::vector<std::string> ids;
    for (const std::string& key : configuredNetworkServiceKeys()) {
        if (std::optional<std::string> id = serviceUUIDFromServiceKey(key)) ids.push_back(std::move(*id));
    }
    return ids;
}

std::optional<std::string> KZSCDynamicStore::serviceUUIDFromServiceKey(std::string_view serviceKey) const {
    // Compiled once: a listing asks this of every service key, and the pattern never changes
    // (matching shares the compiled code across threads, each call with its own match data).
    static const std::optional<kz::RegularExpression> expression = kz::RegularExpression::compile(kServiceUUIDPattern);
    // The compile result is kept for the life of the process, failure included: if the pattern
    // didn't compile, every key gives no id.
    if (!expression) return std::nullopt;
    std::optional<kz::RegularExpression::Range> match = expression->firstMatch(serviceKey);
    if (!match) return std::nullopt;
    // Copies the matched part, so the id doesn't depend on the caller's key text. A match at
    // location 3 with length 4 copies characters 3 to 6, counted from 0.
    return std::string(serviceKey.substr(match->location, match->length));
}

// ---- general reads ----

PropertyListValue KZSCDynamicStore::dictionaryForKey(std::string_view key) const {
    // The session lasts for this one read and is given up on return. Code that reads many keys in
    // a loop opens a session for each.
    std::unique_ptr<p::SCDynamicStore> store = createStore();
    if (!store) return {};
    PropertyListValue value = p::systemConfiguration().SCDynamicStoreCopyValue(store.get(), key);
    // Callers test for a dictionary or look up keys in the result, so a string, number or array
    // stored under the key is treated like a missing entry.
    if (!value.isDictionary()) return {};
    return value;
}

// An absent entity type asks for the key of the service itself rather than of one of its parts.
PropertyListValue KZSCDynamicStore::networkServiceDictionaryForDomain(std::string_view domain,
                                                                      std::string_view serviceId,
                                                                      std::optional<std::string_view> entityType) const {
    return readKey(p::systemConfiguration().SCDynamicStoreKeyCreateNetworkServiceEntity(domain, serviceId, entityType),
                   *this);
}

// For the state of one named interface; the two-argument overload below reads a path that belongs
// to no single interface.
PropertyListValue KZSCDynamicStore::networkInterfaceDictionaryForDomain(std::string_view domain,
                                                                        std::string_view interfaceName,
                                                                        std::string_view entityType) const {
    return readKey(
        p::systemConfiguration().SCDynamicStoreKeyCreateNetworkInterfaceEntity(domain, interfaceName, entityType),
        *this);
}

PropertyListValue KZSCDynamicStore::networkInterfaceDictionaryForDomain(std::string_view domain,
                                                                        std::string_view path) const {
    // Domain and path are joined with nothing between them, so the path must bring its own leading
    // slash: "State:" and "/Network/Interface" give "State:/Network/Interface".
    const std::array<std::string_view, 2> arguments{domain, path};
    return readKey(p::systemConfiguration().SCDynamicStoreKeyCreate("%@%@", arguments), *this);
}

// Global entries belong to no service or interface, so the domain and entity type alone make the
// key.
PropertyListValue KZSCDynamicStore::networkGlobalDictionaryForDomain(std::string_view domain,
                                                                     std::string_view entityType) const {
    return readKey(p::systemConfiguration().SCDynamicStoreKeyCreateNetworkGlobalEntity(domain, entityType), *this);
}

// ---- entity reads ----

PropertyListValue KZSCDynamicStore::networkServiceSetupForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainSetup, id, std::nullopt);
}
PropertyListValue KZSCDynamicStore::networkServiceInterfaceSetupForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainSetup, id, p::kSCEntNetInterface);
}
PropertyListValue KZSCDynamicStore::networkServiceIPv4SetupForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainSetup, id, p::kSCEntNetIPv4);
}
PropertyListValue KZSCDynamicStore::networkServiceIPv6SetupForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainSetup, id, p::kSCEntNetIPv6);
}
PropertyListValue KZSCDynamicStore::networkServiceProxiesSetupForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainSetup, id, p::kSCEntNetProxies);
}
PropertyListValue KZSCDynamicStore::networkServiceIPv4StateForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainState, id, p::kSCEntNetIPv4);
}
PropertyListValue KZSCDynamicStore::networkServiceIPv6StateForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainState, id, p::kSCEntNetIPv6);
}
PropertyListValue KZSCDynamicStore::networkServiceDHCPStateForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainState, id, p::kSCEntNetDHCP);
}
PropertyListValue KZSCDynamicStore::networkServiceDNSStateForServiceId(std::string_view id) const {
    return networkServiceDictionaryForDomain(p::kSCDynamicStoreDomainState, id, p::kSCEntNetDNS);
}
PropertyListValue KZSCDynamicStore::networkInterfaceState() const {
    return networkInterfaceDictionaryForDomain(p::kSCDynamicStoreDomainState, kNetworkInterfacePath);
}
PropertyListValue KZSCDynamicStore::networkInterfaceIPv4StateForInterfaceName(std::string_view name) const {
    return networkInterfaceDictionaryForDomain(p::kSCDynamicStoreDomainState, name, p::kSCEntNetIPv4);
}
PropertyListValue KZSCDynamicStore::networkInterfaceIPv6StateForInterfaceName(std::string_view name) const {
    return networkInterfaceDictionaryForDomain(p::kSCDynamicStoreDomainState, name, p::kSCEntNetIPv6);
}
PropertyListValue KZSCDynamicStore::networkInterfaceLinkStateForInterfaceName(std::string_view name) const {
    return networkInterfaceDictionaryForDomain(p::kSCDynamicStoreDomainState, name, p::kSCEntNetLink);
}
PropertyListValue KZSCDynamicStore::networkInterfaceAirPortStateForInterfaceName(std::string_view name) const {
    return networkInterfaceDictionaryForDomain(p::kSCDynamicStoreDomainState, name, p::kSCEntNetAirPort);
}
// This reader and the next two use entity names that are not among the platform's constants,
// unlike the readers above.
PropertyListValue KZSCDynamicStore::networkInterfaceLinkQualityStateForInterfaceName(std::string_view name) const {
    return networkInterfaceDictionaryForDomain(p::kSCDynamicStoreDomainState, name, kLinkQualityEntity);
}
PropertyListValue KZSCDynamicStore::networkInterfaceCaptiveNetworkStateForInterfaceName(std::string_view name) const {
    return networkInterfaceDictionaryForDomain(p::kSCDynamicStoreDomainState, name, kCaptiveNetworkEntity);
}
PropertyListValue KZSCDynamicStore::networkInterfaceSleepProxyServersStateForInterfaceName(
    std::string_view name) const {
    return networkInterfaceDictionaryForDomain(p::kSCDynamicStoreDomainState, name, kSleepProxyServersEntity);
}
PropertyListValue KZSCDynamicStore::networkGlobalIPv4Setup() const {
    return networkGlobalDictionaryForDomain(p::kSCDynamicStoreDomainSetup, p::kSCEntNetIPv4);
}
PropertyListValue KZSCDynamicStore::networkGlobalIPv4State() const {
    return networkGlobalDictionaryForDomain(p::kSCDynamicStoreDomainState, p::kSCEntNetIPv4);
}
PropertyListValue KZSCDynamicStore::networkGlobalIPv6State() const {
    return networkGlobalDictionaryForDomain(p::kSCDynamicStoreDomainState, p::kSCEntNetIPv6);
}
PropertyListValue KZSCDynamicStore::networkGlobalDNSState() const {
    return networkGlobalDictionaryForDomain(p::kSCDynamicStoreDomainState, p::kSCEntNetDNS);
}
PropertyListValue KZSCDynamicStore::networkGlobalProxiesState() const {
    return networkGlobalDictionaryForDomain(p::kSCDynamicStoreDomainState, p::kSCEntNetProxies);
}

// ---- typed readers ----

namespace kz {

// Accepts a boolean or a number, since a flag may be stored as either; a string, another type or a
// missing key is false. The boolean is tried first and decides when there is one.
bool boolValueForDynamicStoreKey(const PropertyListValue& dictionary, std::string_view key) {
    PropertyListValue value = dictionary.valueForKey(key);
    if (std::optional<bool> b = value.asBoolean()) return *b;
    if (std::optional<Number> n = value.asNumber()) {
        if (n->type() == Number::Type::Double) {
            double d = n->doubleValue();
            // Doubles are compared as doubles, so 0.5 is true although its integer part is 0. NaN
            // needs its own test because NaN != 0.0 holds and would otherwise count as true.
            return !std::isnan(d) && d != 0.0;
        }
        return n->unsignedValue() != 0;
    }
    return false;
}

// Returns a copy, because the text found belongs to the local value. A missing key and a value
// that is no string both give "", so an optional field set from this is present but empty.
std::string stringValueForDynamicStoreKey(const PropertyListValue& dictionary, std::string_view key) {
    PropertyListValue value = dictionary.valueForKey(key);
    if (const std::string* s = value.asString()) return *s;
    return {};
}

PropertyListValue stringArrayValueForDynamicStoreKey(const PropertyListValue& dictionary, std::string_view key) {
    PropertyListValue value = dictionary.valueForKey(key);
    // Only the outer type is checked: the elements are passed on as they are, so a caller must not
    // assume that each one is a string.
    if (value.isArray()) return value;
    // An empty array rather than an empty value, so callers can treat the result as a list without
    // a test.
    return PropertyListValue::array({});
}

}  // namespace kz
