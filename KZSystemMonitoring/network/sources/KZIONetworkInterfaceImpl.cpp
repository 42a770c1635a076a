/*
 * Takes a snapshot of one hardware interface from two registry entries: name and built-in flag
 * from the interface itself, speed, link state and model from its parent, the controller. The
 * values are copied into the record, so it stays usable after the handles are released.
 */
#include "network/sources/KZIONetworkInterfaceImpl.h"

#include "common/Description.h"
#include "network/sources/KZIOKitUtilities.h"
#include "network/sources/Renderings.h"
#include "platform/Platform.h"

namespace p = kz::platform;

std::shared_ptr<KZIONetworkInterfaceImpl> KZIONetworkInterfaceImpl::initWithIONetworkInterface(
    p::io_registry_entry_t networkInterface) {
    auto record = std::make_shared<KZIONetworkInterfaceImpl>();
    // An entry without a name gives "", not an absent name.
    record->setName(KZIOKitUtilities::stringPropertyForIOService(networkInterface, p::kIOBSDNameKey));
    record->setBuiltin(KZIOKitUtilities::boolPropertyForIOService(networkInterface, p::kIOBuiltinKey));

    p::io_registry_entry_t parent = p::IO_OBJECT_NULL;
    if (p::ioRegistry().IORegistryEntryGetParentEntry(networkInterface, p::kIOServicePlane, &parent) != p::KERN_SUCCESS ||
        parent == p::IO_OBJECT_NULL)
        return record;
    // Takes over the parent handle only after the call succeeded, so the early return above has
    // nothing to release and the later path releases it at the end.
    kz::ScopedIOObject controller(parent);

    record->setLinkSpeed(KZIOKitUtilities::integerPropertyForIOService(controller.get(), p::kIOLinkSpeedKey));
    // Only the active bit counts; the valid bit and the others are ignored.
    const auto status =
        static_cast<std::uint32_t>(KZIOKitUtilities::intPropertyForIOService(controller.get(), p::kIOLinkStatusKey));
    record->setLinkActive((status & p::kIONetworkLinkActive) != 0);
    // With a controller but no model this stores "", whereas without a controller the model stays
    // absent.
    record->setHardwareModel(interfaceModelForIOInterfaceController(controller.get()));
    return record;
}

std::string KZIONetworkInterfaceImpl::interfaceModelForIOInterfaceController(p::io_registry_entry_t controller) {
    std::string model = KZIOKitUtilities::stringPropertyForIOService(controller, p::kIOModelKey);
    // The model decides: without it the vendor isn't even fetched. Vendor "ven" and model "mod"
    // give "ven mod".
    if (model.empty()) return {};
    std::string vendor = KZIOKitUtilities::stringPropertyForIOService(controller, p::kIOVendorKey);
    if (!vendor.empty()) return vendor + " " + model;
    return model;
}

std::string KZIONetworkInterfaceImpl::description() const {
    return kz::describe::root(*this) + kz::describe::dictionary({
                                           {"name", kz::describe::textField(name_)},
                                           {"hardwareModel", kz::describe::textField(hardwareModel_)},
                                           {"linkActive", kz::describe::flag(linkActive_)},
                                           {"linkSpeed", std::to_string(linkSpeed_)},
                                       });
}
