#pragma once

// The SystemConfiguration calls the library makes: the dynamic store, the network preferences
// with their services and interfaces, and the computer name. Each member mirrors the call it
// stands for, with the same inputs, outputs and widths; every call fails by an absent result or
// false. The default allocator is the only one the library passes, so allocator arguments are
// left out; so are the store's callback and context, which it never gives.
//
// Ownership, in C++ terms:
//   - Create and Copy results belong to the caller. Platform objects come back as
//     std::unique_ptr of an opaque type whose destructor is the release (CFRelease); values
//     (keys, key lists, property lists, service lists) come back by value.
//   - Get results are borrowed: raw pointers and std::string_view into an object the caller holds,
//     valid while that object lives. A borrowed list comes as a shared reference that the caller
//     may keep (CFRetain), null when absent.
//   - Arguments are borrowed for the call.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <KZSystemMonitoring/PropertyListValue.h>

namespace kz::platform {

// ---- schema texts -------------------------------------------------------------------------------
// The platform's constants that the library and the backends use as texts: key prefixes,
// entity names, property keys and values. Spelled here once.

// Dynamic store domains: the key prefix of each, colon included.
inline constexpr std::string_view kSCDynamicStoreDomainSetup = "Setup:";
inline constexpr std::string_view kSCDynamicStoreDomainState = "State:";

// Entity names.
inline constexpr std::string_view kSCEntNetInterface = "Interface";
inline constexpr std::string_view kSCEntNetIPv4 = "IPv4";
inline constexpr std::string_view kSCEntNetIPv6 = "IPv6";
inline constexpr std::string_view kSCEntNetProxies = "Proxies";
inline constexpr std::string_view kSCEntNetDHCP = "DHCP";
inline constexpr std::string_view kSCEntNetDNS = "DNS";
inline constexpr std::string_view kSCEntNetLink = "Link";
inline constexpr std::string_view kSCEntNetAirPort = "AirPort";

// Property keys.
inline constexpr std::string_view kSCPropUserDefinedName = "UserDefinedName";
inline constexpr std::string_view kSCPropInterfaceName = "InterfaceName";
inline constexpr std::string_view kSCPropNetInterfaces = "Interfaces";
inline constexpr std::string_view kSCPropNetInterfaceDeviceName = "DeviceName";
inline constexpr std::string_view kSCPropNetInterfaceHardware = "Hardware";
inline constexpr std::string_view kSCPropNetInterfaceType = "Type";
inline constexpr std::string_view kSCPropNetLinkActive = "Active";
inline constexpr std::string_view kSCPropNetIPv4Addresses = "Addresses";
inline constexpr std::string_view kSCPropNetIPv4SubnetMasks = "SubnetMasks";
inline constexpr std::string_view kSCPropNetIPv4BroadcastAddresses = "BroadcastAddresses";
inline constexpr std::string_view kSCPropNetIPv4Router = "Router";
inline constexpr std::string_view kSCPropNetIPv4ConfigMethod = "ConfigMethod";
inline constexpr std::string_view kSCPropNetIPv6Addresses = "Addresses";
inline constexpr std::string_view kSCPropNetIPv6PrefixLength = "PrefixLength";
inline constexpr std::string_view kSCPropNetIPv6Router = "Router";
inline constexpr std::string_view kSCPropNetIPv6ConfigMethod = "ConfigMethod";
inline constexpr std::string_view kSCPropNetIPv6Flags = "Flags";
inline constexpr std::string_view kSCPropNetDNSDomainName = "DomainName";
inline constexpr std::string_view kSCPropNetDNSServerAddresses = "ServerAddresses";
inline constexpr std::string_view kSCPropNetDNSSearchDomains = "SearchDomains";
inline constexpr std::string_view kSCPropNetEthernetMediaSubType = "MediaSubType";
inline constexpr std::string_view kSCPropNetEthernetMediaOptions = "MediaOptions";
inline constexpr std::string_view kSCDynamicStorePropNetPrimaryInterface = "PrimaryInterface";
inline constexpr std::string_view kSCDynamicStorePropNetPrimaryService = "PrimaryService";
inline constexpr std::string_view kSCPropNetServiceOrder = "ServiceOrder";

// Keys with no platform constant, which the library spells out itself: the service state's
// network signature and the AirPort state's three entries (space and capitals included).
inline constexpr std::string_view kPropNetworkSignature = "NetworkSignature";
inline constexpr std::string_view kPropAirPortPowerStatus = "Power Status";
inline constexpr std::string_view kPropAirPortAirPlay = "AirPlay";
inline constexpr std::string_view kPropAirPortSSID = "SSID_STR";

// IPv4 configuration methods.
inline constexpr std::string_view kSCValNetIPv4ConfigMethodAutomatic = "Automatic";
inline constexpr std::string_view kSCValNetIPv4ConfigMethodBOOTP = "BOOTP";
inline constexpr std::string_view kSCValNetIPv4ConfigMethodDHCP = "DHCP";
inline constexpr std::string_view kSCValNetIPv4ConfigMethodINFORM = "INFORM";
inline constexpr std::string_view kSCValNetIPv4ConfigMethodLinkLocal = "LinkLocal";
inline constexpr std::string_view kSCValNetIPv4ConfigMethodManual = "Manual";
inline constexpr std::string_view kSCValNetIPv4ConfigMethodPPP = "PPP";

// IPv6 configuration methods.
inline constexpr std::string_view kSCValNetIPv6ConfigMethodAutomatic = "Automatic";
inline constexpr std::string_view kSCValNetIPv6ConfigMethodLinkLocal = "LinkLocal";
inline constexpr std::string_view kSCValNetIPv6ConfigMethodManual = "Manual";
inline constexpr std::string_view kSCValNetIPv6ConfigMethodRouterAdvertisement = "RouterAdvertisement";
inline constexpr std::string_view kSCValNetIPv6ConfigMethod6to4 = "6to4";

// Interface types, as SCNetworkInterfaceGetInterfaceType gives them.
inline constexpr std::string_view kSCNetworkInterfaceType6to4 = "6to4";
inline constexpr std::string_view kSCNetworkInterfaceTypeBluetooth = "Bluetooth";
inline constexpr std::string_view kSCNetworkInterfaceTypeBond = "Bond";
inline constexpr std::string_view kSCNetworkInterfaceTypeEthernet = "Ethernet";
inline constexpr std::string_view kSCNetworkInterfaceTypeFireWire = "FireWire";
inline constexpr std::string_view kSCNetworkInterfaceTypeIEEE80211 = "IEEE80211";
inline constexpr std::string_view kSCNetworkInterfaceTypeIPSec = "IPSec";
inline constexpr std::string_view kSCNetworkInterfaceTypeIrDA = "IrDA";
inline constexpr std::string_view kSCNetworkInterfaceTypeL2TP = "L2TP";
inline constexpr std::string_view kSCNetworkInterfaceTypeModem = "Modem";
inline constexpr std::string_view kSCNetworkInterfaceTypePPP = "PPP";
inline constexpr std::string_view kSCNetworkInterfaceTypeSerial = "Serial";
inline constexpr std::string_view kSCNetworkInterfaceTypeVLAN = "VLAN";
inline constexpr std::string_view kSCNetworkInterfaceTypeWWAN = "WWAN";
inline constexpr std::string_view kSCNetworkInterfaceTypeIPv4 = "IPv4";
// Bridges have no constant among the ones above; this is the text the platform gives them.
inline constexpr std::string_view kSCNetworkInterfaceTypeBridge = "Bridge";

// Protocol types, as SCNetworkInterfaceGetSupportedProtocolTypes lists them.
inline constexpr std::string_view kSCNetworkProtocolTypeDNS = "DNS";
inline constexpr std::string_view kSCNetworkProtocolTypeIPv4 = "IPv4";
inline constexpr std::string_view kSCNetworkProtocolTypeIPv6 = "IPv6";
inline constexpr std::string_view kSCNetworkProtocolTypeProxies = "Proxies";

// ---- objects ----------------------------------------------------------------------------------
// Opaque platform objects; a backend derives its own. Destroying an owned one releases it.

struct SCDynamicStore {
    virtual ~SCDynamicStore() = default;
};
struct SCPreferences {
    virtual ~SCPreferences() = default;
};
struct SCNetworkService {
    virtual ~SCNetworkService() = default;
};
struct SCNetworkInterface {
    virtual ~SCNetworkInterface() = default;
};

// Borrowed references, null for none.
using SCDynamicStoreRef = SCDynamicStore*;
using SCPreferencesRef = SCPreferences*;
using SCNetworkServiceRef = const SCNetworkService*;
using SCNetworkInterfaceRef = const SCNetworkInterface*;

using CFStringEncoding = std::uint32_t;

// A list that a Get call lends: the caller may keep the reference. Null: absent.
using CFStringList = std::shared_ptr<const std::vector<std::string>>;

// SCNetworkServiceCopyAll's array: it owns its elements; an element may be null.
using SCNetworkServiceArray = std::vector<std::unique_ptr<SCNetworkService>>;

class SystemConfiguration {
public:
    virtual ~SystemConfiguration() = default;

    // ---- the host ----

    // CFBundleGetIdentifier(CFBundleGetMainBundle()): the identifier of the host process's main
    // bundle (not the library's), absent when it has none. Kept with this contract, whose store
    // handles are named after it.
    virtual std::optional<std::string> CFBundleGetMainBundleIdentifier() = 0;

    // ---- dynamic store ----

    // SCDynamicStoreCreate(default allocator, name, no callback, no context): a new store
    // session, null on failure.
    virtual std::unique_ptr<SCDynamicStore> SCDynamicStoreCreate(std::string_view name) = 0;

    // SCDynamicStoreCopyValue: the value stored under the key (any kind), absent when there is
    // none or the store can't be read.
    virtual PropertyListValue SCDynamicStoreCopyValue(SCDynamicStoreRef store, std::string_view key) = 0;

    // SCDynamicStoreCopyKeyList: the keys that the regular expression matches as a whole (the
    // library's engine, common/RegularExpression.h, anchored at both ends), in the store's order;
    // absent on failure, including a pattern that does not compile.
    virtual std::optional<std::vector<std::string>> SCDynamicStoreCopyKeyList(SCDynamicStoreRef store,
                                                                              std::string_view pattern) = 0;

    // The key builders (default allocator); absent on failure.
    //   SCDynamicStoreKeyCreateNetworkServiceEntity: domain/Network/Service/serviceID/entity,
    //     or domain/Network/Service/serviceID with no entity.
    //   SCDynamicStoreKeyCreateNetworkInterfaceEntity: domain/Network/Interface/ifname/entity.
    //   SCDynamicStoreKeyCreateNetworkGlobalEntity: domain/Network/Global/entity.
    //   SCDynamicStoreKeyCreate: the format with each "%@" replaced by the next argument and
    //     "%%" by "%"; absent when the arguments don't match the placeholders or another
    //     conversion appears.
    virtual std::optional<std::string> SCDynamicStoreKeyCreateNetworkServiceEntity(
        std::string_view domain, std::string_view serviceID, std::optional<std::string_view> entity) = 0;
    virtual std::optional<std::string> SCDynamicStoreKeyCreateNetworkInterfaceEntity(std::string_view domain,
                                                                                     std::string_view ifname,
                                                                                     std::string_view entity) = 0;
    virtual std::optional<std::string> SCDynamicStoreKeyCreateNetworkGlobalEntity(std::string_view domain,
                                                                                  std::string_view entity) = 0;
    virtual std::optional<std::string> SCDynamicStoreKeyCreate(std::string_view format,
                                                               std::span<const std::string_view> arguments) = 0;

    // SCDynamicStoreCopyComputerName: the computer name, absent when there is none. The store may
    // be null (a temporary session is used); nameEncoding, when not null, receives the encoding.
    virtual std::optional<std::string> SCDynamicStoreCopyComputerName(SCDynamicStoreRef store,
                                                                      CFStringEncoding* nameEncoding) = 0;

    // ---- preferences and services ----

    // SCPreferencesCreate(default allocator, name, prefsID): the network preferences, null on
    // failure. No prefsID: the system's own preferences.
    virtual std::unique_ptr<SCPreferences> SCPreferencesCreate(std::string_view name,
                                                               std::optional<std::string_view> prefsID) = 0;

    // SCNetworkServiceCopyAll: every configured service, in preference order; absent on failure.
    virtual std::optional<SCNetworkServiceArray> SCNetworkServiceCopyAll(SCPreferencesRef prefs) = 0;

    // Service getters. GetEnabled is false when the service is null or disabled; the others are
    // absent when the service is null or has no such value.
    virtual bool SCNetworkServiceGetEnabled(SCNetworkServiceRef service) = 0;
    virtual std::optional<std::string_view> SCNetworkServiceGetName(SCNetworkServiceRef service) = 0;
    // The service id, a UUID text.
    virtual std::optional<std::string_view> SCNetworkServiceGetServiceID(SCNetworkServiceRef service) = 0;
    // The interface the service runs over, borrowed from the service.
    virtual SCNetworkInterfaceRef SCNetworkServiceGetInterface(SCNetworkServiceRef service) = 0;

    // ---- interfaces ----

    virtual std::optional<std::string_view> SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef interface) = 0;
    virtual std::optional<std::string_view> SCNetworkInterfaceGetLocalizedDisplayName(
        SCNetworkInterfaceRef interface) = 0;
    // One of the kSCNetworkInterfaceType texts.
    virtual std::optional<std::string_view> SCNetworkInterfaceGetInterfaceType(SCNetworkInterfaceRef interface) = 0;
    // "aa:bb:cc:dd:ee:ff" for Ethernet-like interfaces.
    virtual std::optional<std::string_view> SCNetworkInterfaceGetHardwareAddressString(
        SCNetworkInterfaceRef interface) = 0;
    // kSCNetworkInterfaceType texts the interface can carry, and kSCNetworkProtocolType texts.
    virtual CFStringList SCNetworkInterfaceGetSupportedInterfaceTypes(SCNetworkInterfaceRef interface) = 0;
    virtual CFStringList SCNetworkInterfaceGetSupportedProtocolTypes(SCNetworkInterfaceRef interface) = 0;

    // SCNetworkInterfaceCopyMTU: the current MTU and the allowed minimum and maximum, each written
    // through its pointer when not null; false on failure, in which case the outputs may be left
    // as they were.
    virtual bool SCNetworkInterfaceCopyMTU(SCNetworkInterfaceRef interface, std::int32_t* mtu_cur,
                                           std::int32_t* mtu_min, std::int32_t* mtu_max) = 0;

    // SCNetworkInterfaceCopyMediaOptions: the current, active and available media, each put
    // through its pointer when not null (dictionaries holding kSCPropNetEthernetMediaSubType, a
    // string, and kSCPropNetEthernetMediaOptions, a list of strings; the available ones a list of
    // such dictionaries), filtered to the usable ones when filter is true; false on failure.
    virtual bool SCNetworkInterfaceCopyMediaOptions(SCNetworkInterfaceRef interface, PropertyListValue* current,
                                                    PropertyListValue* active, PropertyListValue* available,
                                                    bool filter) = 0;

    // ---- one moment for many reads ----

    // Not a call of the platform's own: the library brackets the reads of one listing with
    // these, so that a backend synthesising its answers from facts it refreshes answers all of
    // them from one moment (the first read's, with at most one refresh). A batch is the calling
    // thread's; batches nest, and each begin that returned 0 is matched by one end on the same
    // thread. Returns 0, or -1 with errno: ENOSYS (the default) where every read is answered as
    // of its own call, as the platform's own store answers. Reads go on either way.
    virtual int beginReadBatch() {
        errno = ENOSYS;
        return -1;
    }
    virtual void endReadBatch() {}
};

// The key forms the builders above produce, for backends that synthesise a store (and its fakes)
// so that every one of them spells the keys alike. format is absent where the builder fails.
namespace keys {
std::string networkServiceEntity(std::string_view domain, std::string_view serviceID,
                                 std::optional<std::string_view> entity);
std::string networkInterfaceEntity(std::string_view domain, std::string_view ifname, std::string_view entity);
std::string networkGlobalEntity(std::string_view domain, std::string_view entity);
std::optional<std::string> format(std::string_view format, std::span<const std::string_view> arguments);
}  // namespace keys

}  // namespace kz::platform
