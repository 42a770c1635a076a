#pragma once

// A scriptable SystemConfiguration: the dynamic store as a map from key to value (listed with
// the library's regular-expression engine), the preferences' services and their interfaces as
// plain records. Every call is counted and can be made to fail; the store sessions, preferences
// and service objects handed out are counted, so a test can show that none is left behind.
// Unscripted, it answers as the Linux backend does over the same store: the typed table in
// tests/network/DynamicStoreCallsTest.cpp runs one set of cases on both. Thread-safe.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/SystemConfiguration.h"

namespace kz::testing {

class FakeSystemConfiguration : public platform::SystemConfiguration {
public:
    struct Interface {
        std::optional<std::string> bsdName;
        std::optional<std::string> displayName;
        std::optional<std::string> type;
        std::optional<std::string> hardwareAddress;
        platform::CFStringList supportedInterfaceTypes;
        platform::CFStringList supportedProtocolTypes;
        // Current, minimum, maximum; absent: SCNetworkInterfaceCopyMTU fails and writes nothing.
        std::optional<std::array<std::int32_t, 3>> mtu;
        // Absent: SCNetworkInterfaceCopyMediaOptions fails; present but absent inside: it
        // succeeds without an active dictionary.
        std::optional<PropertyListValue> activeMedia;
    };
    struct Service {
        bool enabled = true;
        std::optional<std::string> name;
        std::optional<std::string> serviceID;
        std::optional<Interface> interface;
    };

    // ---- script ----
    std::optional<std::string> computerName;
    int computerNameCalls = 0;
    std::optional<std::string> bundleIdentifier = std::string("kz.tests");

    // Sets (or replaces, keeping its place) the value under a key; keys list in insertion order.
    // An absent value removes the key.
    void setValue(const std::string& key, PropertyListValue value);
    // The preferences' services in order; an absent entry is a null element of the array.
    std::vector<std::optional<Service>> services;

    // Calls named here fail with their contract's failure result ("SCDynamicStoreCreate",
    // "SCDynamicStoreCopyValue", "SCNetworkServiceCopyAll", ...).
    void fail(const std::string& call);

    // ---- observations ----
    int callsFor(const std::string& call) const;
    std::vector<std::string> readKeys() const;         // SCDynamicStoreCopyValue keys, in order
    std::vector<std::string> keyListPatterns() const;  // SCDynamicStoreCopyKeyList patterns
    std::vector<std::string> storeNames() const;       // names given to SCDynamicStoreCreate
    std::vector<std::string> preferencesNames() const;
    // Store sessions, preferences and service objects handed out and not yet destroyed.
    int outstandingObjects() const { return outstanding_.load(); }
    // Calls given an object this fake did not hand out, or one already destroyed.
    int foreignObjects() const;

    // ---- SystemConfiguration ----
    std::optional<std::string> CFBundleGetMainBundleIdentifier() override;
    std::unique_ptr<platform::SCDynamicStore> SCDynamicStoreCreate(std::string_view name) override;
    PropertyListValue SCDynamicStoreCopyValue(platform::SCDynamicStoreRef store, std::string_view key) override;
    std::optional<std::vector<std::string>> SCDynamicStoreCopyKeyList(platform::SCDynamicStoreRef store,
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
    std::optional<std::string> SCDynamicStoreCopyComputerName(platform::SCDynamicStoreRef store,
                                                              platform::CFStringEncoding* nameEncoding) override;
    std::unique_ptr<platform::SCPreferences> SCPreferencesCreate(std::string_view name,
                                                                 std::optional<std::string_view> prefsID) override;
    std::optional<platform::SCNetworkServiceArray> SCNetworkServiceCopyAll(platform::SCPreferencesRef prefs) override;
    bool SCNetworkServiceGetEnabled(platform::SCNetworkServiceRef service) override;
    std::optional<std::string_view> SCNetworkServiceGetName(platform::SCNetworkServiceRef service) override;
    std::optional<std::string_view> SCNetworkServiceGetServiceID(platform::SCNetworkServiceRef service) override;
    platform::SCNetworkInterfaceRef SCNetworkServiceGetInterface(platform::SCNetworkServiceRef service) override;
    std::optional<std::string_view> SCNetworkInterfaceGetBSDName(platform::SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetLocalizedDisplayName(
        platform::SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetInterfaceType(platform::SCNetworkInterfaceRef interface) override;
    std::optional<std::string_view> SCNetworkInterfaceGetHardwareAddressString(
        platform::SCNetworkInterfaceRef interface) override;
    platform::CFStringList SCNetworkInterfaceGetSupportedInterfaceTypes(platform::SCNetworkInterfaceRef interface) override;
    platform::CFStringList SCNetworkInterfaceGetSupportedProtocolTypes(platform::SCNetworkInterfaceRef interface) override;
    bool SCNetworkInterfaceCopyMTU(platform::SCNetworkInterfaceRef interface, std::int32_t* mtu_cur,
                                   std::int32_t* mtu_min, std::int32_t* mtu_max) override;
    bool SCNetworkInterfaceCopyMediaOptions(platform::SCNetworkInterfaceRef interface, PropertyListValue* current,
                                            PropertyListValue* active, PropertyListValue* available,
                                            bool filter) override;
    // Counted; "beginReadBatch" scripted to fail answers -1 with ENOSYS, as a backend without
    // batches does (and then no end is owed).
    int beginReadBatch() override;
    void endReadBatch() override;
    // Batches begun and not yet ended.
    int openReadBatches() const { return openBatches_.load(); }

    ~FakeSystemConfiguration() override;

    struct Counted;
    struct FakeInterface;

private:
    // Counts the call; true when it is scripted to fail.
    bool enter(const char* call);
    bool isLive(const void* object) const;
    const Interface* interfaceOf(platform::SCNetworkInterfaceRef interface);
    const Service* serviceOf(platform::SCNetworkServiceRef service);

    mutable std::recursive_mutex mutex_;
    std::vector<std::pair<std::string, PropertyListValue>> store_;
    std::set<std::string> failing_;
    std::map<std::string, int> calls_;
    std::vector<std::string> readKeys_;
    std::vector<std::string> keyListPatterns_;
    std::vector<std::string> storeNames_;
    std::vector<std::string> preferencesNames_;
    std::set<const void*> live_;
    int foreign_ = 0;
    std::atomic<int> outstanding_{0};
    std::atomic<int> openBatches_{0};

    friend struct Counted;
};

}  // namespace kz::testing
