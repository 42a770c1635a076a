/*
 * Turns an interface's AirPort state dictionary into a Wi-Fi record and renders that record as
 * text. The factory method reads each field by its store key, and description later prints the
 * stored fields without going back to the store.
 */
#include "network/model/KZNetworkInterfaceAirPortConfigurationImpl.h"

#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/Renderings.h"
#include "platform/SystemConfiguration.h"

namespace p = kz::platform;

KZNetworkInterfaceAirPortConfiguration::~KZNetworkInterfaceAirPortConfiguration() = default;

std::shared_ptr<KZNetworkInterfaceAirPortConfigurationImpl>
KZNetworkInterfaceAirPortConfigurationImpl::initWithInterfaceAirPortState(const kz::PropertyListValue& interfaceAirPortState) {
    // A value of another kind ends here like an absent one, so callers get either no record or one
    // whose three fields were all looked up.
    if (!interfaceAirPortState.isDictionary()) return nullptr;
    auto record = std::make_shared<KZNetworkInterfaceAirPortConfigurationImpl>();
    record->setPowerStatus(kz::boolValueForDynamicStoreKey(interfaceAirPortState, p::kPropAirPortPowerStatus));
    record->setAirPlay(kz::boolValueForDynamicStoreKey(interfaceAirPortState, p::kPropAirPortAirPlay));
    record->setSsid(kz::stringValueForDynamicStoreKey(interfaceAirPortState, p::kPropAirPortSSID));
    return record;
}

std::string KZNetworkInterfaceAirPortConfigurationImpl::description() const {
    // The root part comes from the object itself, the rest from the fields in the order listed
    // here.
    return kz::describe::root(*this) + kz::describe::dictionary({
                                           {"powerStatus", kz::describe::flag(powerStatus_)},
                                           {"airPlay", kz::describe::flag(airPlay_)},
                                           {"ssid", kz::describe::textField(ssid_)},
                                       });
}
