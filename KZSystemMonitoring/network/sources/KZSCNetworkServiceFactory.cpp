/*
 * Lists network services by intersecting two sources: the ids found in the dynamic store and the
 * service objects held in the preferences. networkServices reads both inside one read batch and
 * turns each platform service into a record before matching its id. enabledNetworkServices filters
 * that result.
 */
#include "network/sources/KZSCNetworkServiceFactory.h"

#include <algorithm>

#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/ReadBatch.h"
#include "platform/Platform.h"

namespace p = kz::platform;

std::vector<std::string> KZSCNetworkServiceFactory::configuredNetworkServiceIds() {
    return KZSCDynamicStore().configuredNetworkServiceIds();
}

std::vector<std::shared_ptr<KZSCNetworkService>> KZSCNetworkServiceFactory::networkServices() {
    std::vector<std::shared_ptr<KZSCNetworkService>> result;
    // The configured ids and the services they select, of one moment.
    const kz::NetworkReadBatch batch;
    // The ids are taken before the preferences are opened.
    const std::vector<std::string> ids = configuredNetworkServiceIds();

    p::SystemConfiguration& sc = p::systemConfiguration();
    std::unique_ptr<p::SCPreferences> preferences = sc.SCPreferencesCreate(kPreferencesName, std::nullopt);
    if (!preferences) return result;
    // Declared after the preferences, so the services are destroyed before the session they came
    // from; the batch, declared earlier, closes after both.
    std::optional<p::SCNetworkServiceArray> services = sc.SCNetworkServiceCopyAll(preferences.get());
    if (!services) return result;

    for (std::size_t i = 0; i < services->size(); ++i) {
        const std::unique_ptr<p::SCNetworkService>& element = (*services)[i];
        if (!element) continue;
        std::shared_ptr<KZSCNetworkService> record = KZSCNetworkService::initWithSCNetworkService(element.get());
        if (!record || !record->serviceId()) continue;
        // With ids A, B and preferences in the order B, C, A the result is B, A. An empty id drops
        // out here, since the store's ids are all full UUIDs.
        if (std::find(ids.begin(), ids.end(), *record->serviceId()) != ids.end()) result.push_back(std::move(record));
    }
    return result;
}

std::vector<std::shared_ptr<KZSCNetworkService>> KZSCNetworkServiceFactory::enabledNetworkServices() {
    std::vector<std::shared_ptr<KZSCNetworkService>> all = networkServices();
    std::vector<std::shared_ptr<KZSCNetworkService>> enabled;
    for (auto& service : all)
        if (service->enabled()) enabled.push_back(std::move(service));
    return enabled;
}
