/*
 * Turns a service's DNS state dictionary into a record of its domain name and server addresses,
 * and renders that record as text.
 */
#include "network/model/KZNetworkInterfaceDNSConfigurationImpl.h"

#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/Renderings.h"
#include "platform/SystemConfiguration.h"

namespace p = kz::platform;

KZNetworkInterfaceDNSConfiguration::~KZNetworkInterfaceDNSConfiguration() = default;

std::shared_ptr<KZNetworkInterfaceDNSConfigurationImpl> KZNetworkInterfaceDNSConfigurationImpl::initWithServiceDNSState(
    const kz::PropertyListValue& serviceDNSState) {
    // Checked before anything is allocated, so a value of the wrong kind gives no record instead
    // of an empty one.
    if (!serviceDNSState.isDictionary()) return nullptr;
    auto record = std::make_shared<KZNetworkInterfaceDNSConfigurationImpl>();
    record->setDomainName(kz::stringValueForDynamicStoreKey(serviceDNSState, p::kSCPropNetDNSDomainName));
    // The list stays a property-list value, which lets description print it through its own
    // rendering; the domain name needs the text helper because it is an optional string.
    record->setServerAdresses(kz::stringArrayValueForDynamicStoreKey(serviceDNSState, p::kSCPropNetDNSServerAddresses));
    return record;
}

std::string KZNetworkInterfaceDNSConfigurationImpl::description() const {
    return kz::describe::root(*this) + kz::describe::dictionary({
                                           {"domainName", kz::describe::textField(domainName_)},
                                           {"serverAdresses", serverAdresses_.description()},
                                       });
}
