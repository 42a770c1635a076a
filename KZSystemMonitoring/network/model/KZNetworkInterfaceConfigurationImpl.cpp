/*
 * Holds the four records of an interface together and renders them as one text. The bundle shares
 * ownership of its records, and a null one is stored as it is, so readers of a bundle must test
 * each record before using it.
 */
#include "network/model/KZNetworkInterfaceConfigurationImpl.h"

#include "common/Description.h"

KZNetworkInterfaceConfiguration::~KZNetworkInterfaceConfiguration() = default;

std::shared_ptr<KZNetworkInterfaceConfigurationImpl> KZNetworkInterfaceConfigurationImpl::initWithIPv4Config(
    std::shared_ptr<KZNetworkInterfaceIPv4Configuration> ipv4Config,
    std::shared_ptr<KZNetworkInterfaceIPv6Configuration> ipv6Config,
    std::shared_ptr<KZNetworkInterfaceDNSConfiguration> dnsConfig,
    std::shared_ptr<KZNetworkInterfaceAirPortConfiguration> airPortConfig) {
    auto bundle = std::make_shared<KZNetworkInterfaceConfigurationImpl>();
    bundle->setIpv4Config(std::move(ipv4Config));
    bundle->setIpv6Config(std::move(ipv6Config));
    bundle->setDnsConfig(std::move(dnsConfig));
    bundle->setAirPortConfig(std::move(airPortConfig));
    return bundle;
}

namespace {
// A template because the four record pointers differ in type. A null pointer gives the marker, so
// description never calls through it.
template <typename Record>
std::string rendering(const std::shared_ptr<Record>& record) {
    return record ? record->description() : std::string(kz::describe::kNullMarker);
}
}  // namespace

std::string KZNetworkInterfaceConfigurationImpl::description() const {
    // This builds its braces itself, one record per line in the order the records are passed in.
    std::string out = kz::describe::root(*this);
    out += "{\n";
    out += "ipv4Config = " + rendering(ipv4Config_) + "\n";
    out += "ipv6Config = " + rendering(ipv6Config_) + "\n";
    out += "dnsConfig = " + rendering(dnsConfig_) + "\n";
    out += "airPortConfig = " + rendering(airPortConfig_) + "\n";
    out += "}";
    return out;
}
