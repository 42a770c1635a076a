/*
 * Copies a platform service into a record, with its interface copied into a nested record, and
 * renders the two as one text. Once a service is given, initWithSCNetworkService returns a record
 * whatever the single reads yield: missing texts become "" and a missing interface stays null.
 */
#include "network/sources/KZSCNetworkService.h"

#include "common/Description.h"
#include "platform/Platform.h"

namespace p = kz::platform;

namespace {
std::string textOrEmpty(std::optional<std::string_view> text) { return text ? std::string(*text) : std::string(); }
}  // namespace

std::string KZSCNetworkService::serviceNameForSCNetworkService(p::SCNetworkServiceRef service) {
    return textOrEmpty(p::systemConfiguration().SCNetworkServiceGetName(service));
}

std::string KZSCNetworkService::serviceIdForSCNetworkService(p::SCNetworkServiceRef service) {
    return textOrEmpty(p::systemConfiguration().SCNetworkServiceGetServiceID(service));
}

std::shared_ptr<KZSCNetworkService> KZSCNetworkService::initWithSCNetworkService(p::SCNetworkServiceRef service) {
    if (service == nullptr) return nullptr;
    auto record = std::make_shared<KZSCNetworkService>();
    p::SystemConfiguration& sc = p::systemConfiguration();
    record->setEnabled(sc.SCNetworkServiceGetEnabled(service));
    record->setName(serviceNameForSCNetworkService(service));
    // Without a platform id this sets "" rather than leaving the field absent, so testing for
    // presence alone doesn't reveal a service that has no id.
    record->setServiceId(serviceIdForSCNetworkService(service));
    if (p::SCNetworkInterfaceRef interface = sc.SCNetworkServiceGetInterface(service))
        record->setInterface(KZSCNetworkInterface::initWithSCNetworkInterface(interface));
    return record;
}

std::string KZSCNetworkService::description() const {
    std::string out = kz::describe::root(*this);
    out += "{\n";
    out += "name = " + kz::describe::orNull(name_) + "\n";
    out += "enabled = " + kz::describe::flag(enabled_) + "\n";
    out += "serviceId = " + kz::describe::orNull(serviceId_) + "\n";
    // The nested rendering is inserted as it comes, with no indentation added.
    out += "interface = " + (interface_ ? interface_->description() : std::string(kz::describe::kNullMarker)) + "\n";
    out += "}";
    return out;
}
