/*
 * Builds one swap record from a single kernel reading: the swap areas plus the bytes swapped in
 * and out, or null when that reading fails. If no area is kept, the record still comes back with
 * an empty device list.
 */
#include <KZSystemMonitoring/KZSwapUsage.h>

#include "platform/Platform.h"

using namespace kz::platform;

std::shared_ptr<KZSwapUsageData> KZSwapUsage::collectSwapUsageData() {
    SwapFacts facts;
    if (kernel().swap_facts(&facts) != 0) return nullptr;
    std::vector<std::shared_ptr<KZSwapDeviceData>> devices;
    for (SwapDevice& d : facts.devices) {
        // More in use than the area holds is no reading of that area.
        if (d.usedBytes > d.sizeBytes) continue;
        auto device = std::make_shared<KZSwapDeviceData>();
        // facts is local to this call, so its strings can be moved out.
        device->setPath(std::move(d.path));
        device->setKind(std::move(d.kind));
        device->setSize(d.sizeBytes);
        device->setUsed(d.usedBytes);
        device->setPriority(d.priority);
        devices.push_back(std::move(device));
    }
    auto data = std::make_shared<KZSwapUsageData>();
    data->setDevices(std::move(devices));
    data->setSwappedIn(facts.swappedInBytes);
    data->setSwappedOut(facts.swappedOutBytes);
    return data;
}
