#pragma once

// Lists the configured network services of the system's preferences that the dynamic store's
// Setup domain also lists. Stateless: every call opens the preferences afresh and gives them back
// before it returns. Internal to the library.

#include <memory>
#include <string>
#include <vector>

#include <KZSystemMonitoring/KZObject.h>

#include "network/sources/KZSCNetworkService.h"

class KZSCNetworkServiceFactory : public KZObject {
public:
    // The preferences' name when opening them.
    static constexpr std::string_view kPreferencesName = "SCNetworkServiceFactory";

    // The services whose id the store lists, in preference order; empty on any failure. A
    // service whose id is empty, or not listed, is left out; nothing is sorted or merged.
    static std::vector<std::shared_ptr<KZSCNetworkService>> networkServices();
    // The enabled ones of networkServices, in the same order.
    static std::vector<std::shared_ptr<KZSCNetworkService>> enabledNetworkServices();
    // The service ids of the store's Setup domain; empty on any failure.
    static std::vector<std::string> configuredNetworkServiceIds();
};
