#include "network/sources/KZIONetworkInterfaceFactory.h"

#include "network/sources/KZIOKitUtilities.h"
#include "platform/Platform.h"

namespace p = kz::platform;

namespace {
// An iterator over the entries matching the dictionary, or 0. Only KERN_FAILURE counts as a
// failed search; after any other result the iterator decides.
// failed, when given, learns whether the search itself failed (as opposed to finding nothing).
p::io_iterator_t matchingServices(kz::PropertyListValue matching, bool* failed = nullptr) {
    p::io_iterator_t iterator = p::IO_OBJECT_NULL;
    const p::kern_return_t result =
        p::ioRegistry().IOServiceGetMatchingServices(p::kIOMasterPortDefault, std::move(matching), &iterator);
    if (failed) *failed = result == p::KERN_FAILURE;
    if (result == p::KERN_FAILURE) {
        // Whatever a failed call left in the output is not ours to give back.
        return p::IO_OBJECT_NULL;
    }
    return iterator;
}
}  // namespace

std::shared_ptr<KZIONetworkInterfaceImpl> KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName(
    const std::optional<std::string>& bsdName) {
    return lookUpHardwareInterface(bsdName).record;
}

KZIONetworkInterfaceFactory::Lookup KZIONetworkInterfaceFactory::lookUpHardwareInterface(
    const std::optional<std::string>& bsdName) {
    // No name is a name no entry carries: searched, nothing found.
    if (!bsdName) return {nullptr, true};
    kz::PropertyListValue matching = p::ioRegistry().IOBSDNameMatching(p::kIOMasterPortDefault, 0, *bsdName);
    if (!matching) return {nullptr, false};
    bool failed = false;
    kz::ScopedIOObject iterator(matchingServices(std::move(matching), &failed));
    if (!iterator) return {nullptr, !failed};
    // Only the first entry; further ones with the same name are not looked at.
    kz::ScopedIOObject entry(p::ioRegistry().IOIteratorNext(iterator.get()));
    if (!entry) return {nullptr, true};
    return {KZIONetworkInterfaceImpl::initWithIONetworkInterface(entry.get()), true};
}

std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>> KZIONetworkInterfaceFactory::hardwareInterfaces() {
    return searchedHardwareInterfaces().value_or(std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>>{});
}

std::optional<std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>>>
KZIONetworkInterfaceFactory::searchedHardwareInterfaces() {
    std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>> result;
    kz::PropertyListValue matching = p::ioRegistry().IOServiceMatching(p::kIONetworkInterfaceClass);
    if (!matching) return std::nullopt;
    bool failed = false;
    kz::ScopedIOObject iterator(matchingServices(std::move(matching), &failed));
    if (failed) return std::nullopt;
    if (!iterator) return result;
    while (true) {
        kz::ScopedIOObject entry(p::ioRegistry().IOIteratorNext(iterator.get()));
        if (!entry) break;
        if (auto record = KZIONetworkInterfaceImpl::initWithIONetworkInterface(entry.get()))
            result.push_back(std::move(record));
    }
    return result;
}

std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>> KZIONetworkInterfaceFactory::activeHardwareInterfaces() {
    std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>> active;
    for (auto& record : hardwareInterfaces())
        if (record->linkActive()) active.push_back(std::move(record));
    return active;
}
