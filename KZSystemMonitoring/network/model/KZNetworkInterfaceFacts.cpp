/*
 * Tells interfaces with unknown hardware facts from the rest, and lists those that are active or
 * might be.
 */
#include "network/model/KZNetworkInterfaceFacts.h"

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include "network/model/KZNetworkInterfaceImpl.h"

bool KZNetworkInterfaceFacts::hardwareKnown(const KZNetworkInterface& interface) {
    const auto* merged = dynamic_cast<const KZNetworkInterfaceImpl*>(&interface);
    // Another implementation of the interface fails the cast and counts as known.
    return merged == nullptr || !merged->hardwareUnknown();
}

// With builtinToo set, an active external interface is dropped, but an unknown one stays.
std::vector<std::shared_ptr<KZNetworkInterface>> KZNetworkInterfaceFacts::activeOrUnknownNetworkInterfaces(
    bool builtinToo) {
    std::vector<std::shared_ptr<KZNetworkInterface>> kept;
    for (auto& interface : KZNetworkInfo::networkInterfaces())
        if (!hardwareKnown(*interface) || (interface->linkActive() && (!builtinToo || interface->builtin())))
            kept.push_back(std::move(interface));
    return kept;
}
