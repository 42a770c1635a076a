#pragma once

// The Linux backend of the SystemConfiguration contract.
//
// The dynamic store, the preferences and their services and interfaces are to be filled by the
// live backend (synthesised from netlink, /sys/class/net and resolv.conf); until then they
// answer every call with the contract's failure result. The key builders, the computer name and
// the bundle identifier are answered already.

#include <string>

#include "platform/SystemConfiguration.h"
#include "platform/linux/RootDir.h"

namespace kz::platform::linux_backend {

class LinuxSystemConfiguration final : public SystemConfiguration {
public:
    explicit LinuxSystemConfiguration(std::string root = "/");

    std::optional<std::string> CFBundleGetMainBundleIdentifier() override;

    std::unique_ptr<SCDynamicStore> SCDynamicStoreCreate(std::string_view name) override;
    PropertyListValue SCDynamicStoreCopyValue(SCDynamicStoreRef store, std::string_view key) override;
    std::optional<std::vector<std::string>> SCDynamicStoreCopyKeyList(SCDynamicStoreRef store,
                                                                      std::string_view pattern) override;
    std::optional<std::string> SCDynamicStoreKeyCreateNetworkServiceEntity(
        std::string_view domain, std::string_view serviceID, std::optional<std::string_view> entity) override;
    std::optional<std::string> SCDynamicStoreKeyCreateNetworkInterfaceEntity(std::string_view domain,
                                                                             std::string_view ifname,
                                                                             std::string_view entity) override;
    std::optional<std::string> SCDynamicStoreKeyCreateNetworkGlobalEntity(std::string_view domain,
                                                                          std::string_view entity) override;
    std::optional<std::string> SCDynamicStoreKeyCreate(std::string_view format,
                                                       std::span<const std::string_view> arguments) override;
    std::optional<std::string> SCDynamicStoreCopyComputerName(SCDynamicStoreRef store,
                                                              CFStringEncoding* nameEncoding) override;

    std::unique_ptr<SCPreferences> SCPreferencesCreate(std::string_view name,
                                                       std::optional<std::string_view> prefsID) override;
    std::optional<SCNetworkServiceArray> SCNetworkServiceCopyAll(SCPreferencesRef prefs) override;
    bool SCNetworkServiceGetEnabled(SCNetworkServiceRef service) override;
    std::optional<std::string_view> SCNetworkServiceGetName(SCNetworkServiceRef service) override;
    std::optional<std::string_view> SCNetworkServiceGetServiceID(SCNetworkServiceRef service) override;
    SCNetworkInterfaceRef SCNetworkServiceGetInterface(SCNetworkServiceRef service) override;

    std::optional<std::string_view> SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetLocalizedDisplayName(SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetInterfaceType(SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetHardwareAddressString(SCNetworkInterfaceRef interface) override;
    CFStringList SCNetworkInterfaceGetSupportedInterfaceTypes(SCNetworkInterfaceRef interface) override;
    CFStringList SCNetworkInterfaceGetSupportedProtocolTypes(SCNetworkInterfaceRef interface) override;
    bool SCNetworkInterfaceCopyMTU(SCNetworkInterfaceRef interface, std::int32_t* mtu_cur, std::int32_t* mtu_min,
                                   std::int32_t* mtu_max) override;
    bool SCNetworkInterfaceCopyMediaOptions(SCNetworkInterfaceRef interface, PropertyListValue* current,
                                            PropertyListValue* active, PropertyListValue* available,
                                            bool filter) override;

private:
    RootDir root_;
};

}  // namespace kz::platform::linux_backend
