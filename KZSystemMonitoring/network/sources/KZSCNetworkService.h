#pragma once

// One configured network service: its name, id, enabled flag and the interface it runs over. A
// snapshot filled once from the platform's service object, which it keeps no reference to.
// Internal to the library.

#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZObject.h>

#include "network/sources/KZSCNetworkInterface.h"
#include "platform/SystemConfiguration.h"

class KZSCNetworkService : public KZObject {
public:
    // Not enabled, every other field absent.
    KZSCNetworkService() = default;

    // The record of a platform service (borrowed for the call); null when none is given. Name and
    // id are "" where the platform gives none; the interface is absent when the service has none.
    static std::shared_ptr<KZSCNetworkService> initWithSCNetworkService(kz::platform::SCNetworkServiceRef service);

    static std::string serviceNameForSCNetworkService(kz::platform::SCNetworkServiceRef service);
    static std::string serviceIdForSCNetworkService(kz::platform::SCNetworkServiceRef service);

    // The root rendering, "{\n", the lines "name = ", "enabled = " (1 or 0), "serviceId = " and
    // "interface = " (the interface's own rendering) each ending in a line feed, then "}".
    std::string description() const override;

    bool enabled() const { return enabled_; }
    void setEnabled(bool value) { enabled_ = value; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> value) { name_ = std::move(value); }
    const std::optional<std::string>& serviceId() const { return serviceId_; }
    void setServiceId(std::optional<std::string> value) { serviceId_ = std::move(value); }
    const std::shared_ptr<KZSCNetworkInterface>& interface() const { return interface_; }
    void setInterface(std::shared_ptr<KZSCNetworkInterface> value) { interface_ = std::move(value); }

private:
    bool enabled_ = false;
    std::optional<std::string> name_;
    std::optional<std::string> serviceId_;
    std::shared_ptr<KZSCNetworkInterface> interface_;
};
