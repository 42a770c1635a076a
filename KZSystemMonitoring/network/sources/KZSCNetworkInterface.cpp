/*
 * Copies what the platform reports about one network interface into a record that owns its data,
 * and renders that record as text. initWithSCNetworkInterface drives the fill: the four text
 * getters run first, then the supported types, the transfer units and last the active medium,
 * whose failure ends the fill early. The getters turn a missing text into "", so after a fill
 * those four fields are present, while a medium that can't be read stays absent and shows as the
 * null marker in description.
 */
#include "network/sources/KZSCNetworkInterface.h"

#include "common/Description.h"
#include "network/sources/Renderings.h"
#include "platform/Platform.h"

namespace p = kz::platform;
using kz::PropertyListValue;

namespace {

// The platform hands out a view; the copy lets the record outlive the storage behind it. A missing
// text and an empty one both come out as "", so callers can't tell them apart.
std::string textOrEmpty(std::optional<std::string_view> text) { return text ? std::string(*text) : std::string(); }

// The media dictionary's option list. The platform gives a list of strings; anything else the
// record has no form for, and it stays absent rather than hold a list with holes.
KZSCNetworkInterface::StringList stringList(const PropertyListValue& value) {
    if (!value.isArray()) return nullptr;
    // An empty array gets this far and gives an empty list, which is not the same as the null of
    // an absent one.
    auto list = std::make_shared<std::vector<std::string>>();
    for (const PropertyListValue& element : value.elements()) {
        const std::string* text = element.asString();
        // One element of another kind drops the whole list: an array of "a", 5 and "b" gives null,
        // not "a" and "b".
        if (text == nullptr) return nullptr;
        list->push_back(*text);
    }
    return list;
}

}  // namespace

std::string KZSCNetworkInterface::interfaceBSDNameForSCNetworkInterface(p::SCNetworkInterfaceRef interface) {
    return textOrEmpty(p::systemConfiguration().SCNetworkInterfaceGetBSDName(interface));
}
std::string KZSCNetworkInterface::interfaceDisplayNameForSCNetworkInterface(p::SCNetworkInterfaceRef interface) {
    return textOrEmpty(p::systemConfiguration().SCNetworkInterfaceGetLocalizedDisplayName(interface));
}
std::string KZSCNetworkInterface::interfaceTypeForSCNetworkInterface(p::SCNetworkInterfaceRef interface) {
    return textOrEmpty(p::systemConfiguration().SCNetworkInterfaceGetInterfaceType(interface));
}
std::string KZSCNetworkInterface::interfaceHardwareAddressForSCNetworkInterface(p::SCNetworkInterfaceRef interface) {
    return textOrEmpty(p::systemConfiguration().SCNetworkInterfaceGetHardwareAddressString(interface));
}

std::shared_ptr<KZSCNetworkInterface> KZSCNetworkInterface::initWithSCNetworkInterface(
    p::SCNetworkInterfaceRef interface) {
    if (interface == nullptr) return nullptr;
    auto record = std::make_shared<KZSCNetworkInterface>();
    record->setName(interfaceBSDNameForSCNetworkInterface(interface));
    record->setDisplayName(interfaceDisplayNameForSCNetworkInterface(interface));
    record->setType(interfaceTypeForSCNetworkInterface(interface));
    record->setHardwareAddress(interfaceHardwareAddressForSCNetworkInterface(interface));

    p::SystemConfiguration& sc = p::systemConfiguration();
    record->setSupportedInterfaceTypes(sc.SCNetworkInterfaceGetSupportedInterfaceTypes(interface));
    record->setSupportedProtocolTypes(sc.SCNetworkInterfaceGetSupportedProtocolTypes(interface));

    // The success flag is not examined: whatever the call leaves in the outputs stands.
    (void)sc.SCNetworkInterfaceCopyMTU(interface, nullptr, &record->minimalTransferUnit_, &record->maximalTransferUnit_);

    PropertyListValue active;
    // Only the active medium is asked for, so the other outputs are null. Returning here leaves
    // both medium fields absent but keeps everything set above, so a field that doesn't depend on
    // the medium has to be filled before this point.
    if (!sc.SCNetworkInterfaceCopyMediaOptions(interface, nullptr, &active, nullptr, false) || !active) return record;
    const std::string* subtype = active.valueForKey(p::kSCPropNetEthernetMediaSubType).asString();
    // A missing sub-type leaves only that field absent; the options below are still read.
    if (subtype != nullptr) record->setActiveMediumType(*subtype);
    record->setActiveMediumOptions(stringList(active.valueForKey(p::kSCPropNetEthernetMediaOptions)));
    return record;
}

std::string KZSCNetworkInterface::description() const {
    return kz::describe::root(*this) + kz::describe::dictionary({
                                           {"name", kz::describe::textField(name_)},
                                           {"displayName", kz::describe::textField(displayName_)},
                                           {"type", kz::describe::textField(type_)},
                                           {"hardwareAddress", kz::describe::textField(hardwareAddress_)},
                                           {"minimalTransferUnit", std::to_string(minimalTransferUnit_)},
                                           {"maximalTransferUnit", std::to_string(maximalTransferUnit_)},
                                           {"supportedInterfaceTypes", kz::describe::stringListField(supportedInterfaceTypes_)},
                                           {"supportedProtocolTypes", kz::describe::stringListField(supportedProtocolTypes_)},
                                           {"activeMediumType", kz::describe::textField(activeMediumType_)},
                                           {"activeMediumOptions", kz::describe::stringListField(activeMediumOptions_)},
                                       });
}
