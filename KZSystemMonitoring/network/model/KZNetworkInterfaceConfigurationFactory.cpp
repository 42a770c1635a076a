/*
 * Gathers one interface's network records from the dynamic store into a single bundle. The bundle
 * method calls the four record methods in turn; each reads its first source, gives null if that is
 * absent, and otherwise hands the dictionaries to the matching record class. The IPv4 and IPv6
 * records need both the interface name and the service id, DNS only the service id, AirPort only
 * the interface name. The reads share the one store reader set by the constructor.
 */
#include "network/model/KZNetworkInterfaceConfigurationFactory.h"

KZNetworkInterfaceConfigurationFactory::KZNetworkInterfaceConfigurationFactory()
    : dynamicStore_(std::make_shared<const KZSCDynamicStore>()) {}

std::shared_ptr<KZNetworkInterfaceConfigurationFactory> KZNetworkInterfaceConfigurationFactory::configurationFactory() {
    return std::make_shared<KZNetworkInterfaceConfigurationFactory>();
}

std::shared_ptr<KZNetworkInterfaceConfigurationImpl> KZNetworkInterfaceConfigurationFactory::networkConfigurationForInterfaceName(
    std::string_view interfaceName, std::string_view serviceId) const {
    // Named steps: the read order is part of the contract (argument evaluation order is not).
    auto ipv4 = ipv4ConfigForInterfaceName(interfaceName, serviceId);
    // A null IPv4 record doesn't stop the later steps. An interface with IPv4 state but no IPv6
    // state costs 3 + 1 + 1 + 1 = 6 reads.
    auto ipv6 = ipv6ConfigForInterfaceName(interfaceName, serviceId);
    auto dns = dnsConfigForServiceId(serviceId);
    auto airPort = airPortConfigForInterfaceName(interfaceName);
    // Null records are passed on as they are, so a missing one shows up as an absent field of the
    // bundle.
    return KZNetworkInterfaceConfigurationImpl::initWithIPv4Config(std::move(ipv4), std::move(ipv6), std::move(dns),
                                                                   std::move(airPort));
}

std::shared_ptr<KZNetworkInterfaceIPv4ConfigurationImpl> KZNetworkInterfaceConfigurationFactory::ipv4ConfigForInterfaceName(
    std::string_view interfaceName, std::string_view serviceId) const {
    if (!dynamicStore_) return nullptr;
    kz::PropertyListValue interfaceState = dynamicStore_->networkInterfaceIPv4StateForInterfaceName(interfaceName);
    // Without this state the record class would give null anyway, so stopping here spares two
    // reads.
    if (!interfaceState) return nullptr;
    kz::PropertyListValue setup = dynamicStore_->networkServiceIPv4SetupForServiceId(serviceId);
    kz::PropertyListValue state = dynamicStore_->networkServiceIPv4StateForServiceId(serviceId);
    // Setup and state go in unchecked, since the record class handles absent ones and still builds
    // from the interface state alone.
    return KZNetworkInterfaceIPv4ConfigurationImpl::initWithInterfaceIPv4State(interfaceState, setup, state);
}

std::shared_ptr<KZNetworkInterfaceIPv6ConfigurationImpl> KZNetworkInterfaceConfigurationFactory::ipv6ConfigForInterfaceName(
    std::string_view interfaceName, std::string_view serviceId) const {
    if (!dynamicStore_) return nullptr;
    kz::PropertyListValue interfaceState = dynamicStore_->networkInterfaceIPv6StateForInterfaceName(interfaceName);
    // IPv6 has its own test, so an interface may have either address record without the other.
    if (!interfaceState) return nullptr;
    kz::PropertyListValue setup = dynamicStore_->networkServiceIPv6SetupForServiceId(serviceId);
    kz::PropertyListValue state = dynamicStore_->networkServiceIPv6StateForServiceId(serviceId);
    return KZNetworkInterfaceIPv6ConfigurationImpl::initWithInterfaceIPv6State(interfaceState, setup, state);
}

std::shared_ptr<KZNetworkInterfaceDNSConfigurationImpl> KZNetworkInterfaceConfigurationFactory::dnsConfigForServiceId(
    std::string_view serviceId) const {
    if (!dynamicStore_) return nullptr;
    kz::PropertyListValue state = dynamicStore_->networkServiceDNSStateForServiceId(serviceId);
    if (!state) return nullptr;
    return KZNetworkInterfaceDNSConfigurationImpl::initWithServiceDNSState(state);
}

std::shared_ptr<KZNetworkInterfaceAirPortConfigurationImpl>
KZNetworkInterfaceConfigurationFactory::airPortConfigForInterfaceName(std::string_view interfaceName) const {
    if (!dynamicStore_) return nullptr;
    kz::PropertyListValue state = dynamicStore_->networkInterfaceAirPortStateForInterfaceName(interfaceName);
    if (!state) return nullptr;
    return KZNetworkInterfaceAirPortConfigurationImpl::initWithInterfaceAirPortState(state);
}
