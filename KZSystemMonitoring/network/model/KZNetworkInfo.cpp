#include <KZSystemMonitoring/KZNetworkInfo.h>

#include "network/model/KZNetworkInterfaceImpl.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "network/sources/ReadBatch.h"

namespace {
template <typename Keep>
std::vector<std::shared_ptr<KZNetworkInterface>> filtered(Keep keep) {
    std::vector<std::shared_ptr<KZNetworkInterface>> kept;
    for (auto& interface : KZNetworkInfo::networkInterfaces())
        if (keep(*interface)) kept.push_back(std::move(interface));
    return kept;
}
}  // namespace

std::vector<std::shared_ptr<KZNetworkInterface>> KZNetworkInfo::networkInterfaces() {
    // The services, each one's registry entry and its store entities, all of one moment: a link
    // re-created meanwhile can't lend its hardware address to the next one's addresses.
    const kz::NetworkReadBatch batch;
    std::vector<std::shared_ptr<KZNetworkInterface>> interfaces;
    for (const auto& service : KZSCNetworkServiceFactory::enabledNetworkServices())
        if (auto interface = KZNetworkInterfaceImpl::initWithSCNetworkService(service))
            interfaces.push_back(std::move(interface));
    return interfaces;
}

// The two filters are plain tests of the boolean fields, keeping the list's order.
std::vector<std::shared_ptr<KZNetworkInterface>> KZNetworkInfo::activeNetworkInterfaces() {
    return filtered([](const KZNetworkInterface& interface) { return interface.linkActive(); });
}

std::vector<std::shared_ptr<KZNetworkInterface>> KZNetworkInfo::activeBuiltinNetworkInterfaces() {
    return filtered([](const KZNetworkInterface& interface) { return interface.linkActive() && interface.builtin(); });
}
