/*
 * Builds one IPv6 record out of up to three property-list dictionaries and renders it as text. The
 * interface state supplies the first address and prefix lists, the service setup adds the
 * configuration method, and the service state then replaces both lists and adds signature and
 * router. Each stage returns early when its input is no dictionary, so a partly filled record is a
 * normal result. Only a missing interface state gives no record at all.
 */
#include "network/model/KZNetworkInterfaceIPv6ConfigurationImpl.h"

#include <array>

#include "network/model/TextTable.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/Renderings.h"
#include "platform/SystemConfiguration.h"

namespace p = kz::platform;

KZNetworkInterfaceIPv6Configuration::~KZNetworkInterfaceIPv6Configuration() = default;

std::uint64_t KZNetworkInterfaceIPv6ConfigurationImpl::configMethodForConfigMethodString(
    const std::optional<std::string>& configMethodString) {
    // The size is checked in one direction only: a sixth entry fails to compile, but taking one
    // out leaves a blank entry with value 0. Change the 5 together with the list.
    static constexpr std::array<kz::model::TextValue, 5> kMethods{{
        {p::kSCValNetIPv6ConfigMethodAutomatic, KZNetworkInterfaceIPv6ConfigMethodAutomatic},
        {p::kSCValNetIPv6ConfigMethodLinkLocal, KZNetworkInterfaceIPv6ConfigMethodLinkLocal},
        {p::kSCValNetIPv6ConfigMethodManual, KZNetworkInterfaceIPv6ConfigMethodManual},
        {p::kSCValNetIPv6ConfigMethodRouterAdvertisement, KZNetworkInterfaceIPv6ConfigMethodRouterAdvertisement},
        {p::kSCValNetIPv6ConfigMethod6to4, KZNetworkInterfaceIPv6ConfigMethod6to4},
    }};
    return kz::model::valueForText(configMethodString, kMethods);
}

std::shared_ptr<KZNetworkInterfaceIPv6ConfigurationImpl> KZNetworkInterfaceIPv6ConfigurationImpl::initWithInterfaceIPv6State(
    const kz::PropertyListValue& interfaceState, const kz::PropertyListValue& serviceSetup,
    const kz::PropertyListValue& serviceState) {
    if (!interfaceState.isDictionary()) return nullptr;
    auto record = std::make_shared<KZNetworkInterfaceIPv6ConfigurationImpl>();
    // A missing list is stored as an empty array, so after this point neither list is absent.
    record->setAdresses(kz::stringArrayValueForDynamicStoreKey(interfaceState, p::kSCPropNetIPv6Addresses));
    record->setPrefixLengths(kz::stringArrayValueForDynamicStoreKey(interfaceState, p::kSCPropNetIPv6PrefixLength));
    if (!serviceSetup.isDictionary()) return record;

    record->setConfigMethodString(kz::stringValueForDynamicStoreKey(serviceSetup, p::kSCPropNetIPv6ConfigMethod));
    // The number is derived from the text just stored, so the text has to be set first.
    record->setConfigMethod(configMethodForConfigMethodString(record->configMethodString()));
    // A method that matched no table entry stops here too: the interface's lists stay, and
    // signature and router remain absent even if the service state has them.
    if (!serviceState.isDictionary() || record->configMethod() == 0) return record;

    // Outright replacement, as for IPv4.
    record->setAdresses(kz::stringArrayValueForDynamicStoreKey(serviceState, p::kSCPropNetIPv6Addresses));
    // Both lists are replaced together, even by empty arrays when the service state lacks the
    // keys. Replacing one alone could pair addresses with prefix lengths from another source.
    record->setPrefixLengths(kz::stringArrayValueForDynamicStoreKey(serviceState, p::kSCPropNetIPv6PrefixLength));
    record->setNetworkSignature(kz::stringValueForDynamicStoreKey(serviceState, p::kPropNetworkSignature));
    record->setRouterAddress(kz::stringValueForDynamicStoreKey(serviceState, p::kSCPropNetIPv6Router));
    return record;
}

std::string KZNetworkInterfaceIPv6ConfigurationImpl::description() const {
    return kz::describe::root(*this) + kz::describe::dictionary({
                                           {"configMethod", std::to_string(configMethod_)},
                                           {"configMethodString", kz::describe::textField(configMethodString_)},
                                           {"adresses", adresses_.description()},
                                           {"prefixLengths", prefixLengths_.description()},
                                           {"networkSignature", kz::describe::textField(networkSignature_)},
                                           {"routerAddress", kz::describe::textField(routerAddress_)},
                                       });
}
