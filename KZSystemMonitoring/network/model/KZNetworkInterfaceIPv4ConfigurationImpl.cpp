/*
 * Builds an interface's IPv4 record from up to three dictionaries and renders it as text. The
 * interface state fills in the address lists first, the service setup then supplies the method,
 * and the service state overrides part of the result only when that method is recognised. Each
 * early return therefore hands back a usable record holding what was learned so far.
 */
#include "network/model/KZNetworkInterfaceIPv4ConfigurationImpl.h"

#include <array>

#include "network/model/TextTable.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/Renderings.h"
#include "platform/SystemConfiguration.h"

namespace p = kz::platform;

KZNetworkInterfaceIPv4Configuration::~KZNetworkInterfaceIPv4Configuration() = default;

std::uint64_t KZNetworkInterfaceIPv4ConfigurationImpl::configMethodForConfigMethodString(
    const std::optional<std::string>& configMethodString) {
    // The comparison order, not the numbering order.
    static constexpr std::array<kz::model::TextValue, 7> kMethods{{
        {p::kSCValNetIPv4ConfigMethodAutomatic, KZNetworkInterfaceIPv4ConfigMethodAutomatic},
        {p::kSCValNetIPv4ConfigMethodBOOTP, KZNetworkInterfaceIPv4ConfigMethodBOOTP},
        {p::kSCValNetIPv4ConfigMethodDHCP, KZNetworkInterfaceIPv4ConfigMethodDHCP},
        {p::kSCValNetIPv4ConfigMethodINFORM, KZNetworkInterfaceIPv4ConfigMethodINFORM},
        {p::kSCValNetIPv4ConfigMethodLinkLocal, KZNetworkInterfaceIPv4ConfigMethodLinkLocal},
        {p::kSCValNetIPv4ConfigMethodManual, KZNetworkInterfaceIPv4ConfigMethodManual},
        {p::kSCValNetIPv4ConfigMethodPPP, KZNetworkInterfaceIPv4ConfigMethodPPP},
    }};
    // The number found here also decides whether the service state is used, so a table entry
    // numbered 0 would be treated as unknown. An eighth entry needs the array size raised too, or
    // it won't compile.
    return kz::model::valueForText(configMethodString, kMethods);
}

std::shared_ptr<KZNetworkInterfaceIPv4ConfigurationImpl> KZNetworkInterfaceIPv4ConfigurationImpl::initWithInterfaceIPv4State(
    const kz::PropertyListValue& interfaceState, const kz::PropertyListValue& serviceSetup,
    const kz::PropertyListValue& serviceState) {
    // The one source that must be there; the other two only refine the record.
    if (!interfaceState.isDictionary()) return nullptr;
    auto record = std::make_shared<KZNetworkInterfaceIPv4ConfigurationImpl>();
    record->setAdresses(kz::stringArrayValueForDynamicStoreKey(interfaceState, p::kSCPropNetIPv4Addresses));
    record->setSubnetMasks(kz::stringArrayValueForDynamicStoreKey(interfaceState, p::kSCPropNetIPv4SubnetMasks));
    record->setBroadcastAddresses(
        kz::stringArrayValueForDynamicStoreKey(interfaceState, p::kSCPropNetIPv4BroadcastAddresses));
    // Without a setup the method stays 0 and its text absent, and the service state is ignored
    // even if it was given.
    if (!serviceSetup.isDictionary()) return record;

    record->setConfigMethodString(kz::stringValueForDynamicStoreKey(serviceSetup, p::kSCPropNetIPv4ConfigMethod));
    // The text is kept even when it matches nothing: an unlisted method leaves its own text beside
    // the number 0.
    record->setConfigMethod(configMethodForConfigMethodString(record->configMethodString()));
    // An unknown method leaves the interface's own addresses: the service state is not consulted.
    if (!serviceState.isDictionary() || record->configMethod() == 0) return record;

    // The service state replaces the addresses outright, a missing entry included; the broadcast
    // addresses stay the interface's.
    record->setAdresses(kz::stringArrayValueForDynamicStoreKey(serviceState, p::kSCPropNetIPv4Addresses));
    // Masks are replaced along with the addresses, so both lists come from the same source.
    record->setSubnetMasks(kz::stringArrayValueForDynamicStoreKey(serviceState, p::kSCPropNetIPv4SubnetMasks));
    record->setNetworkSignature(kz::stringValueForDynamicStoreKey(serviceState, p::kPropNetworkSignature));
    // Signature and router are set on this path alone; a record returned earlier has both absent.
    record->setRouterAddress(kz::stringValueForDynamicStoreKey(serviceState, p::kSCPropNetIPv4Router));
    return record;
}

std::string KZNetworkInterfaceIPv4ConfigurationImpl::description() const {
    // The method appears twice, as number and as text, so an unrecognised one can still be read in
    // the output.
    return kz::describe::root(*this) + kz::describe::dictionary({
                                           {"configMethod", std::to_string(configMethod_)},
                                           {"configMethodString", kz::describe::textField(configMethodString_)},
                                           {"adresses", adresses_.description()},
                                           {"subnetMasks", subnetMasks_.description()},
                                           {"broadcastAddresses", broadcastAddresses_.description()},
                                           {"networkSignature", kz::describe::textField(networkSignature_)},
                                       });
}
