#pragma once

// The Linux backend of the SystemConfiguration contract.
//
// The dynamic store, the preferences and their services and interfaces are answered from one
// immutable model (StoreModel.h) built from the network facts: netlink links, addresses and
// routes with their /sys/class/net facts (one snapshot of the source shared with the root's
// other backends), nl80211 and the resolver's files below the root. The model is rebuilt only
// when the facts snapshot or resolv.conf changed; every other read is a lookup in it. On the
// live root the resolver files are checked by the facts source's poll (a ResolverWatch), not by
// stats of their own. Inside a read batch of the calling thread every read answers from the
// model its first read found.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SystemConfiguration.h"
#include "platform/linux/RootDir.h"
#include "platform/linux/network/NetFacts.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/network/ReadBatch.h"
#include "platform/linux/network/Resolver.h"
#include "platform/linux/systemconfiguration/StoreModel.h"

namespace kz::platform::linux_backend {

class LinuxSystemConfiguration final : public SystemConfiguration {
public:
    // Facts from the given source, shared with the root's other backends (net::openLinkFacts);
    // without one, from a source of its own over the same root.
    explicit LinuxSystemConfiguration(std::string root = "/", RootRecorder* recorder = nullptr,
                                      std::shared_ptr<net::LinkFactsSource> facts = nullptr);
    // Facts from the given source (a netlink source opened in another namespace, recorded facts),
    // the resolver's files below root.
    LinuxSystemConfiguration(std::string root, std::shared_ptr<net::LinkFactsSource> facts);

    // The model of the facts as of this call (inside a read batch of this thread: as of the
    // batch's first read); null when the facts can't be had.
    std::shared_ptr<const sc::StoreModel> model();

    // A batch pins the facts source's snapshot (shared with the registry of the same root) and
    // this model, resolver files included: the batch's reads make one freshness check between
    // them, and no stat of the resolver's files after the first.
    int beginReadBatch() override;
    void endReadBatch() override;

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
    struct Cached {
        std::shared_ptr<const net::Snapshot> snapshot;
        std::shared_ptr<const parsers::ResolverConfig> resolver;
        std::shared_ptr<const net::LinkDnsTable> linkDns;
        std::shared_ptr<const sc::StoreModel> model;
    };

    std::shared_ptr<const sc::StoreModel> currentModel();

    RootDir root_;
    std::shared_ptr<net::LinkFactsSource> facts_;
    net::ResolverFacts resolver_;
    net::Published<Cached> cached_;
    net::ReadBatch<sc::StoreModel> batch_;
    // The last key list asked for: of this model, for this pattern.
    struct KeyList {
        std::shared_ptr<const sc::StoreModel> model;
        std::string pattern;
        std::vector<std::string> keys;
    };
    net::Published<KeyList> keyList_;
    std::mutex rebuildMutex_;  // one rebuild at a time; reads of an unchanged model never take it
    std::atomic<bool> resolverChecked_{false};  // a model was looked up once: the next asks for the resolver watch
    // The models of the last few snapshots, under rebuildMutex_: under steady change, listings
    // that began a moment apart hold snapshots a refresh apart, and each is built once.
    std::array<std::shared_ptr<const Cached>, 4> recent_;
    std::size_t nextRecent_ = 0;
};

}  // namespace kz::platform::linux_backend
