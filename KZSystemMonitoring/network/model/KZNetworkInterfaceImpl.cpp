/*
 * Merges what three sources know about one network interface into a single record and renders it
 * as text. The service's interface gives the names, type and address; its BSD name then keys the
 * hardware lookup, and the name together with the service id keys the configuration. Only a
 * missing service or interface prevents a record: a failed hardware lookup or a missing
 * configuration factory leaves defaults behind.
 */
#include "network/model/KZNetworkInterfaceImpl.h"

#include <array>

#include "common/Description.h"
#include "network/model/KZNetworkInterfaceConfigurationFactory.h"
#include "network/model/TextTable.h"
#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "platform/SystemConfiguration.h"

namespace p = kz::platform;

KZNetworkInterface::~KZNetworkInterface() = default;

std::uint64_t KZNetworkInterfaceImpl::interfaceTypeForkSCNetworkInterfaceType(const std::optional<std::string>& typeText) {
    // Every text differs in meaning, but the lookup stops at the first equal one, so a text
    // entered twice would hide its later value. Keep the 16 in step with the list: too few entries
    // would leave blank ones with value 0.
    static constexpr std::array<kz::model::TextValue, 16> kTypes{{
        {p::kSCNetworkInterfaceType6to4, KZNetworkInterfaceType6to4},
        {p::kSCNetworkInterfaceTypeBluetooth, KZNetworkInterfaceTypeBluetooth},
        {p::kSCNetworkInterfaceTypeBond, KZNetworkInterfaceTypeBond},
        {p::kSCNetworkInterfaceTypeEthernet, KZNetworkInterfaceTypeEthernet},
        {p::kSCNetworkInterfaceTypeFireWire, KZNetworkInterfaceTypeFireWire},
        {p::kSCNetworkInterfaceTypeIEEE80211, KZNetworkInterfaceTypeIEEE80211},
        {p::kSCNetworkInterfaceTypeIPSec, KZNetworkInterfaceTypeIPSec},
        {p::kSCNetworkInterfaceTypeIrDA, KZNetworkInterfaceTypeIrDA},
        {p::kSCNetworkInterfaceTypeL2TP, KZNetworkInterfaceTypeL2TP},
        {p::kSCNetworkInterfaceTypeModem, KZNetworkInterfaceTypeModem},
        {p::kSCNetworkInterfaceTypePPP, KZNetworkInterfaceTypePPP},
        {p::kSCNetworkInterfaceTypeSerial, KZNetworkInterfaceTypeSerial},
        {p::kSCNetworkInterfaceTypeVLAN, KZNetworkInterfaceTypeVLAN},
        {p::kSCNetworkInterfaceTypeWWAN, KZNetworkInterfaceTypeWWAN},
        {p::kSCNetworkInterfaceTypeIPv4, KZNetworkInterfaceTypeIPv4},
        // Spelled by the library: the platform has no constant for bridges.
        {p::kSCNetworkInterfaceTypeBridge, KZNetworkInterfaceTypeBridge},
    }};
    return kz::model::valueForText(typeText, kTypes);
}

std::shared_ptr<KZNetworkInterfaceImpl> KZNetworkInterfaceImpl::initWithSCNetworkService(
    const std::shared_ptr<KZSCNetworkService>& service) {
    if (!service || !service->interface()) return nullptr;
    // The reference borrows from the service, which the caller's pointer keeps alive for the whole
    // call.
    const KZSCNetworkInterface& interface = *service->interface();
    auto record = std::make_shared<KZNetworkInterfaceImpl>();
    record->setName(interface.name());
    record->setDisplayName(interface.displayName());
    record->setType(interfaceTypeForkSCNetworkInterfaceType(interface.type()));
    // The raw text is kept beside the number, so a type the table doesn't know shows as 0 but can
    // still be read.
    record->setTypeString(interface.type());
    record->setHardwareAddress(interface.hardwareAddress());

    const auto lookup = KZIONetworkInterfaceFactory::lookUpHardwareInterface(interface.name());
    // Set before the record is examined, because a null record alone can't tell "no such hardware"
    // from "could not search".
    record->setHardwareUnknown(!lookup.searched);
    if (const auto& hardware = lookup.record) {
        record->setBuiltin(hardware->builtin());
        record->setLinkActive(hardware->linkActive());
        record->setLinkSpeed(hardware->linkSpeed());
        record->setHardwareModel(hardware->hardwareModel());
    } else {
        record->setBuiltin(false);
    }

    // Without a factory the configuration stays null. An absent name or id is passed on as "", so
    // the factory is asked even when one of them is missing.
    if (auto factory = KZNetworkInterfaceConfigurationFactory::configurationFactory())
        record->setConfiguration(factory->networkConfigurationForInterfaceName(interface.name().value_or(""),
                                                                               service->serviceId().value_or("")));
    return record;
}

std::string KZNetworkInterfaceImpl::description() const {
    std::string out = kz::describe::root(*this);
    out += "{\n";
    out += "name = " + kz::describe::orNull(name_) + "\n";
    out += "displayName = " + kz::describe::orNull(displayName_) + "\n";
    out += "type = " + std::to_string(type_) + "\n";
    out += "typeString = " + kz::describe::orNull(typeString_) + "\n";
    out += "builtin = " + kz::describe::flag(builtin_) + "\n";
    out += "linkActive = " + kz::describe::flag(linkActive_) + "\n";
    out += "linkSpeed = " + std::to_string(linkSpeed_) + "\n";
    out += "hardwareAddress = " + kz::describe::orNull(hardwareAddress_) + "\n";
    out += "hardwareModel = " + kz::describe::orNull(hardwareModel_) + "\n";
    // The configuration is the one field that can be a null pointer, so it is tested before its
    // own description is called; the null marker stands in for it.
    out += "configuration = " +
           (configuration_ ? configuration_->description() : std::string(kz::describe::kNullMarker)) + "\n";
    out += "}";
    return out;
}
