#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

#include <errno.h>

#include "common/Text.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend {

// UTF-8, in the numbering of the encodings the contract reports.
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

LinuxSystemConfiguration::LinuxSystemConfiguration(std::string root) : root_(std::move(root)) {}

// The computer name is the kernel's host name (what gethostname reports), read below the root.
// "(none)" is the kernel's own text for a host name never set, and counts as none.
std::optional<std::string> LinuxSystemConfiguration::SCDynamicStoreCopyComputerName(SCDynamicStoreRef,
                                                                                    CFStringEncoding* nameEncoding) {
    std::string text;
    if (!root_.readFile("proc/sys/kernel/hostname", text)) return std::nullopt;
    std::string_view name = parsers::trim(text);
    if (name.empty() || name == "(none)" || name.find('\0') != std::string_view::npos ||
        !kz::text::isValidUTF8(name))
        return std::nullopt;
    if (nameEncoding != nullptr) *nameEncoding = kCFStringEncodingUTF8;
    return std::string(name);
}

// The program's short name (what `ps` shows) stands for the bundle identifier: a Linux process
// has no bundle, and this is the name that tells one host from another.
std::optional<std::string> LinuxSystemConfiguration::CFBundleGetMainBundleIdentifier() {
    const char* name = program_invocation_short_name;
    if (name == nullptr || *name == '\0') return std::nullopt;
    return kz::text::decodeUTF8(name);
}

// The key builders only format text: the platform's key forms, shared with every store.
std::optional<std::string> LinuxSystemConfiguration::SCDynamicStoreKeyCreateNetworkServiceEntity(
    std::string_view domain, std::string_view serviceID, std::optional<std::string_view> entity) {
    return keys::networkServiceEntity(domain, serviceID, entity);
}
std::optional<std::string> LinuxSystemConfiguration::SCDynamicStoreKeyCreateNetworkInterfaceEntity(
    std::string_view domain, std::string_view ifname, std::string_view entity) {
    return keys::networkInterfaceEntity(domain, ifname, entity);
}
std::optional<std::string> LinuxSystemConfiguration::SCDynamicStoreKeyCreateNetworkGlobalEntity(
    std::string_view domain, std::string_view entity) {
    return keys::networkGlobalEntity(domain, entity);
}
std::optional<std::string> LinuxSystemConfiguration::SCDynamicStoreKeyCreate(
    std::string_view format, std::span<const std::string_view> arguments) {
    return keys::format(format, arguments);
}

// ---- to be filled by the live backend: the store, the preferences, services and interfaces
// synthesised from netlink, /sys/class/net and resolv.conf. Until then every call fails. ----

std::unique_ptr<SCDynamicStore> LinuxSystemConfiguration::SCDynamicStoreCreate(std::string_view) { return nullptr; }
PropertyListValue LinuxSystemConfiguration::SCDynamicStoreCopyValue(SCDynamicStoreRef, std::string_view) { return {}; }
std::optional<std::vector<std::string>> LinuxSystemConfiguration::SCDynamicStoreCopyKeyList(SCDynamicStoreRef,
                                                                                            std::string_view) {
    return std::nullopt;
}
std::unique_ptr<SCPreferences> LinuxSystemConfiguration::SCPreferencesCreate(std::string_view,
                                                                             std::optional<std::string_view>) {
    return nullptr;
}
std::optional<SCNetworkServiceArray> LinuxSystemConfiguration::SCNetworkServiceCopyAll(SCPreferencesRef) {
    return std::nullopt;
}
bool LinuxSystemConfiguration::SCNetworkServiceGetEnabled(SCNetworkServiceRef) { return false; }
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkServiceGetName(SCNetworkServiceRef) {
    return std::nullopt;
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkServiceGetServiceID(SCNetworkServiceRef) {
    return std::nullopt;
}
SCNetworkInterfaceRef LinuxSystemConfiguration::SCNetworkServiceGetInterface(SCNetworkServiceRef) { return nullptr; }
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef) {
    return std::nullopt;
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkInterfaceGetLocalizedDisplayName(
    SCNetworkInterfaceRef) {
    return std::nullopt;
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkInterfaceGetInterfaceType(SCNetworkInterfaceRef) {
    return std::nullopt;
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkInterfaceGetHardwareAddressString(
    SCNetworkInterfaceRef) {
    return std::nullopt;
}
CFStringList LinuxSystemConfiguration::SCNetworkInterfaceGetSupportedInterfaceTypes(SCNetworkInterfaceRef) {
    return nullptr;
}
CFStringList LinuxSystemConfiguration::SCNetworkInterfaceGetSupportedProtocolTypes(SCNetworkInterfaceRef) {
    return nullptr;
}
bool LinuxSystemConfiguration::SCNetworkInterfaceCopyMTU(SCNetworkInterfaceRef, std::int32_t*, std::int32_t*,
                                                         std::int32_t*) {
    return false;
}
bool LinuxSystemConfiguration::SCNetworkInterfaceCopyMediaOptions(SCNetworkInterfaceRef, PropertyListValue*,
                                                                  PropertyListValue*, PropertyListValue*, bool) {
    return false;
}

}  // namespace kz::platform::linux_backend
