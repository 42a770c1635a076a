#pragma once

// One merged network interface: names, type and hardware address from an enabled service's
// interface, built-in flag, link and model from the I/O registry entry of the same BSD name, and
// the configuration bundle of that name and the service's id. Internal to the library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZNetworkInterface.h>
#include <KZSystemMonitoring/KZObject.h>

#include "network/sources/KZSCNetworkService.h"

class KZNetworkInterfaceImpl : public KZObject, public KZNetworkInterface {
public:
    // Type and speed 0, both flags false, every text and the configuration absent.
    KZNetworkInterfaceImpl() = default;

    // Null when the service, or its interface, is absent. The hardware is looked up with the
    // interface's name whatever it is, "" included; without a match builtin and linkActive are
    // false, linkSpeed 0 and hardwareModel absent; so too when the registry could not be
    // searched, which hardwareUnknown then tells.
    static std::shared_ptr<KZNetworkInterfaceImpl> initWithSCNetworkService(
        const std::shared_ptr<KZSCNetworkService>& service);

    // The type table in value order, 1 to 16 ("Bridge" last); 0 for absent or no exact match.
    static std::uint64_t interfaceTypeForkSCNetworkInterfaceType(const std::optional<std::string>& typeText);

    // The root rendering, "{\n", ten "field = value\n" lines (the bundle's rendering inserted
    // unchanged in the configuration line), then "}".
    std::string description() const override;

    std::uint64_t type() const override { return type_; }
    void setType(std::uint64_t value) { type_ = value; }
    const std::optional<std::string>& typeString() const { return typeString_; }
    void setTypeString(std::optional<std::string> value) { typeString_ = std::move(value); }
    const std::optional<std::string>& name() const override { return name_; }
    void setName(std::optional<std::string> value) { name_ = std::move(value); }
    const std::optional<std::string>& displayName() const override { return displayName_; }
    void setDisplayName(std::optional<std::string> value) { displayName_ = std::move(value); }
    bool builtin() const override { return builtin_; }
    void setBuiltin(bool value) { builtin_ = value; }
    bool linkActive() const override { return linkActive_; }
    void setLinkActive(bool value) { linkActive_ = value; }
    std::int64_t linkSpeed() const override { return linkSpeed_; }
    void setLinkSpeed(std::int64_t value) { linkSpeed_ = value; }
    const std::optional<std::string>& hardwareAddress() const override { return hardwareAddress_; }
    void setHardwareAddress(std::optional<std::string> value) { hardwareAddress_ = std::move(value); }
    const std::optional<std::string>& hardwareModel() const override { return hardwareModel_; }
    void setHardwareModel(std::optional<std::string> value) { hardwareModel_ = std::move(value); }
    const std::shared_ptr<KZNetworkInterfaceConfiguration>& configuration() const override { return configuration_; }
    void setConfiguration(std::shared_ptr<KZNetworkInterfaceConfiguration> value) override {
        configuration_ = std::move(value);
    }

    // True when the registry could not be searched for the interface's name (descriptors run
    // out, the registry fails): builtin, linkActive, linkSpeed and hardwareModel then hold the
    // defaults of "no hardware interface", which the protocol keeps, but they are no facts.
    // Not part of the protocol nor of the rendering; a presenter reaches it through
    // KZNetworkInterfaceFacts.
    bool hardwareUnknown() const { return hardwareUnknown_; }
    void setHardwareUnknown(bool value) { hardwareUnknown_ = value; }

private:
    std::uint64_t type_ = 0;
    std::optional<std::string> typeString_;
    std::optional<std::string> name_;
    std::optional<std::string> displayName_;
    bool builtin_ = false;
    bool linkActive_ = false;
    std::int64_t linkSpeed_ = 0;
    std::optional<std::string> hardwareAddress_;
    std::optional<std::string> hardwareModel_;
    std::shared_ptr<KZNetworkInterfaceConfiguration> configuration_;
    bool hardwareUnknown_ = false;
};
