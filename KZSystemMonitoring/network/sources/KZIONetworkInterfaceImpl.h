#pragma once

// The record of one "IONetworkInterface" registry entry: BSD name, built-in flag, link state,
// link speed and its controller's model. A snapshot that keeps no registry handle. Internal to
// the library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZObject.h>

#include "network/sources/KZIONetworkInterface.h"
#include "platform/IORegistry.h"

class KZIONetworkInterfaceImpl : public KZObject, public KZIONetworkInterface {
public:
    // Not built in, no active link, speed 0, name and model absent.
    KZIONetworkInterfaceImpl() = default;

    // The record of an interface entry (borrowed: the caller keeps and releases it). Without a
    // controller above it in the service plane the record keeps linkActive false, linkSpeed 0 and
    // hardwareModel absent. Never null.
    static std::shared_ptr<KZIONetworkInterfaceImpl> initWithIONetworkInterface(
        kz::platform::io_registry_entry_t networkInterface);

    // "vendor model", or the model alone without a vendor; "" without a model, whatever the vendor.
    static std::string interfaceModelForIOInterfaceController(kz::platform::io_registry_entry_t controller);

    // The root rendering followed by the generic dictionary of name, hardwareModel, linkActive
    // (1 or 0) and linkSpeed; builtin is not shown.
    std::string description() const override;

    const std::optional<std::string>& name() const override { return name_; }
    void setName(std::optional<std::string> value) { name_ = std::move(value); }
    bool builtin() const override { return builtin_; }
    void setBuiltin(bool value) { builtin_ = value; }
    bool linkActive() const override { return linkActive_; }
    void setLinkActive(bool value) { linkActive_ = value; }
    // Bits per second, as the registry gives it.
    std::int64_t linkSpeed() const override { return linkSpeed_; }
    void setLinkSpeed(std::int64_t value) { linkSpeed_ = value; }
    const std::optional<std::string>& hardwareModel() const override { return hardwareModel_; }
    void setHardwareModel(std::optional<std::string> value) { hardwareModel_ = std::move(value); }

private:
    std::optional<std::string> name_;
    bool builtin_ = false;
    bool linkActive_ = false;
    std::int64_t linkSpeed_ = 0;
    std::optional<std::string> hardwareModel_;
};
