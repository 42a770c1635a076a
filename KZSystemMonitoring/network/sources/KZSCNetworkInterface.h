#pragma once

// The interface a configured network service runs over: names, type, hardware address,
// transfer-unit limits, supported types and active medium. A snapshot filled once from the
// platform's interface object, which it keeps no reference to. Internal to the library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <KZSystemMonitoring/KZObject.h>

#include "platform/SystemConfiguration.h"

class KZSCNetworkInterface : public KZObject {
public:
    using StringList = std::shared_ptr<const std::vector<std::string>>;

    // Every field absent, both transfer units 0.
    KZSCNetworkInterface() = default;

    // The record of a platform interface (borrowed for the call); null when none is given.
    // The four texts are "" where the platform gives none; the supported-type lists are taken as
    // they come, absent included; the transfer units are whatever the MTU call leaves, 0 when it
    // writes nothing; the medium is absent when the media options can't be read.
    static std::shared_ptr<KZSCNetworkInterface> initWithSCNetworkInterface(
        kz::platform::SCNetworkInterfaceRef interface);

    static std::string interfaceBSDNameForSCNetworkInterface(kz::platform::SCNetworkInterfaceRef interface);
    static std::string interfaceDisplayNameForSCNetworkInterface(kz::platform::SCNetworkInterfaceRef interface);
    static std::string interfaceTypeForSCNetworkInterface(kz::platform::SCNetworkInterfaceRef interface);
    static std::string interfaceHardwareAddressForSCNetworkInterface(kz::platform::SCNetworkInterfaceRef interface);

    // The root rendering followed by the generic dictionary of the ten fields.
    std::string description() const override;

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> value) { name_ = std::move(value); }
    const std::optional<std::string>& displayName() const { return displayName_; }
    void setDisplayName(std::optional<std::string> value) { displayName_ = std::move(value); }
    // A kSCNetworkInterfaceType text.
    const std::optional<std::string>& type() const { return type_; }
    void setType(std::optional<std::string> value) { type_ = std::move(value); }
    const std::optional<std::string>& hardwareAddress() const { return hardwareAddress_; }
    void setHardwareAddress(std::optional<std::string> value) { hardwareAddress_ = std::move(value); }
    std::int32_t minimalTransferUnit() const { return minimalTransferUnit_; }
    void setMinimalTransferUnit(std::int32_t value) { minimalTransferUnit_ = value; }
    std::int32_t maximalTransferUnit() const { return maximalTransferUnit_; }
    void setMaximalTransferUnit(std::int32_t value) { maximalTransferUnit_ = value; }
    // Shared references to the lists given, not copies; null means absent.
    const StringList& supportedInterfaceTypes() const { return supportedInterfaceTypes_; }
    void setSupportedInterfaceTypes(StringList value) { supportedInterfaceTypes_ = std::move(value); }
    const StringList& supportedProtocolTypes() const { return supportedProtocolTypes_; }
    void setSupportedProtocolTypes(StringList value) { supportedProtocolTypes_ = std::move(value); }
    const std::optional<std::string>& activeMediumType() const { return activeMediumType_; }
    void setActiveMediumType(std::optional<std::string> value) { activeMediumType_ = std::move(value); }
    const StringList& activeMediumOptions() const { return activeMediumOptions_; }
    void setActiveMediumOptions(StringList value) { activeMediumOptions_ = std::move(value); }

private:
    std::optional<std::string> name_;
    std::optional<std::string> displayName_;
    std::optional<std::string> type_;
    std::optional<std::string> hardwareAddress_;
    std::int32_t minimalTransferUnit_ = 0;
    std::int32_t maximalTransferUnit_ = 0;
    StringList supportedInterfaceTypes_;
    StringList supportedProtocolTypes_;
    std::optional<std::string> activeMediumType_;
    StringList activeMediumOptions_;
};
