#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

#include <errno.h>
#include <linux/if_arp.h>

#include "common/RegularExpression.h"
#include "common/Text.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend {

// UTF-8, in the numbering of the encodings the contract reports.
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

LinuxSystemConfiguration::LinuxSystemConfiguration(std::string root, RootRecorder* recorder,
                                                   std::shared_ptr<net::LinkFactsSource> facts)
    : root_(std::move(root), recorder),
      facts_(facts ? std::move(facts) : net::openLinkFacts(root_.path(), recorder)),
      resolver_(root_) {}

LinuxSystemConfiguration::LinuxSystemConfiguration(std::string root, std::shared_ptr<net::LinkFactsSource> facts)
    : LinuxSystemConfiguration(std::move(root), nullptr, std::move(facts)) {}

int LinuxSystemConfiguration::beginReadBatch() {
    if (facts_) facts_->beginBatch();
    batch_.begin();
    return 0;
}

void LinuxSystemConfiguration::endReadBatch() {
    if (!batch_.open()) return;  // not begun on this thread
    batch_.end();
    if (facts_) facts_->endBatch();
}

std::shared_ptr<const sc::StoreModel> LinuxSystemConfiguration::model() {
    return batch_.consult([this] { return currentModel(); });
}

std::shared_ptr<const sc::StoreModel> LinuxSystemConfiguration::currentModel() {
    if (!facts_) return nullptr;
    auto snapshot = facts_->consult();
    if (!snapshot) return nullptr;
    // Taken after the snapshot's freshness poll, which also checked the resolver files' watch:
    // at an epoch the files were last read at, they are served without a stat. The watch is of
    // the live root's files, and set up from the second check on: a process that reads once
    // (one listing) never pays for it.
    std::optional<std::uint64_t> epoch;
    if (root_.isLive() && !root_.recording()) {
        if (resolverChecked_.load(std::memory_order_relaxed)) epoch = facts_->resolverEpoch();
        else resolverChecked_.store(true, std::memory_order_relaxed);
    }
    auto resolver = resolver_.resolvConf(epoch);
    auto linkDns = resolver_.linkDns(epoch);
    // A resolv.conf or link files re-read (changed, or too recently changed to be trusted) come
    // as new objects; the model stands as long as what they say is the same.
    auto current = [&](const std::shared_ptr<const Cached>& c) {
        return c && c->snapshot == snapshot && (c->resolver == resolver || *c->resolver == *resolver) &&
               (c->linkDns == linkDns || *c->linkDns == *linkDns);
    };
    auto cached = cached_.load();
    if (current(cached)) return cached->model;

    std::lock_guard lock(rebuildMutex_);
    cached = cached_.load();
    if (current(cached)) return cached->model;
    for (const auto& recent : recent_)
        if (current(recent)) return recent->model;
    sc::StoreFacts facts;
    facts.snapshot = snapshot;
    facts.resolver = *resolver;
    facts.sysfs = snapshot->sysfs;  // read with the dumps, the same moment the registry sees
    facts.linkDns = *linkDns;
    for (const net::Link& link : snapshot->links) {
        const auto sysfs = snapshot->sysfs.find(link.index);
        const bool wireless =
            (sysfs != snapshot->sysfs.end() && sysfs->second.wireless) || link.arpType == ARPHRD_IEEE80211;
        if (wireless)
            if (auto w = facts_->wireless(link.index)) facts.wireless.emplace(link.index, std::move(*w));
    }
    // The model before lends the entries of every link whose facts are unchanged.
    auto built = sc::buildStoreModel(facts, cached ? cached->model.get() : nullptr);
    auto made = std::make_shared<const Cached>(Cached{snapshot, resolver, linkDns, built});
    recent_[nextRecent_++ % recent_.size()] = made;
    cached_.store(std::move(made));
    return built;
}

// The computer name is the kernel's host name (what gethostname reports), read below the root.
// "(none)" is the kernel's own text for a host name never set, and counts as none.
std::optional<std::string> LinuxSystemConfiguration::SCDynamicStoreCopyComputerName(SCDynamicStoreRef,
                                                                                    CFStringEncoding* nameEncoding) {
    std::string text;
    // A host name is at most 64 bytes; a page is room for any the kernel writes.
    if (!root_.readFile("proc/sys/kernel/hostname", text, 4096)) return std::nullopt;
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

// ---- the store ----

namespace {

struct LinuxStore final : SCDynamicStore {};
struct LinuxPreferences final : SCPreferences {};

// A service handed out by SCNetworkServiceCopyAll: it keeps the model it came from alive, so the
// interface it lends stays valid as long as the service does.
struct LinuxService final : SCNetworkService {
    std::shared_ptr<const sc::StoreModel> model;
    std::shared_ptr<const sc::ServiceRecord> record;
};

const sc::ServiceRecord* serviceRecord(SCNetworkServiceRef service) {
    const auto* s = dynamic_cast<const LinuxService*>(service);
    return s != nullptr ? s->record.get() : nullptr;
}
const sc::InterfaceRecord* interfaceRecord(SCNetworkInterfaceRef interface) {
    return dynamic_cast<const sc::InterfaceRecord*>(interface);
}

}  // namespace

std::unique_ptr<SCDynamicStore> LinuxSystemConfiguration::SCDynamicStoreCreate(std::string_view) {
    return std::make_unique<LinuxStore>();
}

PropertyListValue LinuxSystemConfiguration::SCDynamicStoreCopyValue(SCDynamicStoreRef store, std::string_view key) {
    if (dynamic_cast<LinuxStore*>(store) == nullptr) return {};
    const auto m = model();
    if (!m) return {};
    const PropertyListValue* value = m->find(key);
    return value != nullptr ? *value : PropertyListValue();
}

std::optional<std::vector<std::string>> LinuxSystemConfiguration::SCDynamicStoreCopyKeyList(SCDynamicStoreRef store,
                                                                                            std::string_view pattern) {
    if (dynamic_cast<LinuxStore*>(store) == nullptr) return std::nullopt;
    const auto m = model();
    // The model does not change: the keys a pattern matched in it are kept for the next call
    // with that pattern (every listing asks for the same one), instead of matching every key.
    if (const auto last = keyList_.load(); m && last && last->model == m && last->pattern == pattern) return last->keys;
    std::optional<RegularExpression> expression = RegularExpression::compile(pattern);
    if (!expression) return std::nullopt;
    if (!m) return std::nullopt;
    std::vector<std::string> keys = m->keysMatching(pattern, *expression);
    keyList_.store(std::make_shared<const KeyList>(KeyList{m, std::string(pattern), keys}));
    return keys;
}

// ---- preferences and services ----

std::unique_ptr<SCPreferences> LinuxSystemConfiguration::SCPreferencesCreate(std::string_view,
                                                                             std::optional<std::string_view>) {
    return std::make_unique<LinuxPreferences>();
}

std::optional<SCNetworkServiceArray> LinuxSystemConfiguration::SCNetworkServiceCopyAll(SCPreferencesRef prefs) {
    if (dynamic_cast<LinuxPreferences*>(prefs) == nullptr) return std::nullopt;
    const auto m = model();
    if (!m) return std::nullopt;
    SCNetworkServiceArray services;
    services.reserve(m->services.size());
    for (const auto& record : m->services) {
        auto service = std::make_unique<LinuxService>();
        service->model = m;
        service->record = record;
        services.push_back(std::move(service));
    }
    return services;
}

bool LinuxSystemConfiguration::SCNetworkServiceGetEnabled(SCNetworkServiceRef service) {
    const auto* r = serviceRecord(service);
    return r != nullptr && r->enabled;
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkServiceGetName(SCNetworkServiceRef service) {
    const auto* r = serviceRecord(service);
    if (r == nullptr) return std::nullopt;
    return std::string_view(r->name);
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkServiceGetServiceID(SCNetworkServiceRef service) {
    const auto* r = serviceRecord(service);
    if (r == nullptr) return std::nullopt;
    return std::string_view(r->serviceID);
}
SCNetworkInterfaceRef LinuxSystemConfiguration::SCNetworkServiceGetInterface(SCNetworkServiceRef service) {
    const auto* r = serviceRecord(service);
    return r != nullptr ? r->interface.get() : nullptr;
}

// ---- interfaces ----

std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef interface) {
    const auto* r = interfaceRecord(interface);
    if (r == nullptr) return std::nullopt;
    return std::string_view(r->bsdName);
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkInterfaceGetLocalizedDisplayName(
    SCNetworkInterfaceRef interface) {
    const auto* r = interfaceRecord(interface);
    if (r == nullptr) return std::nullopt;
    return std::string_view(r->displayName);
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkInterfaceGetInterfaceType(
    SCNetworkInterfaceRef interface) {
    const auto* r = interfaceRecord(interface);
    if (r == nullptr || !r->type) return std::nullopt;
    return std::string_view(*r->type);
}
std::optional<std::string_view> LinuxSystemConfiguration::SCNetworkInterfaceGetHardwareAddressString(
    SCNetworkInterfaceRef interface) {
    const auto* r = interfaceRecord(interface);
    if (r == nullptr || !r->hardwareAddress) return std::nullopt;
    return std::string_view(*r->hardwareAddress);
}
CFStringList LinuxSystemConfiguration::SCNetworkInterfaceGetSupportedInterfaceTypes(SCNetworkInterfaceRef interface) {
    const auto* r = interfaceRecord(interface);
    return r != nullptr ? r->supportedInterfaceTypes : nullptr;
}
CFStringList LinuxSystemConfiguration::SCNetworkInterfaceGetSupportedProtocolTypes(SCNetworkInterfaceRef interface) {
    const auto* r = interfaceRecord(interface);
    return r != nullptr ? r->supportedProtocolTypes : nullptr;
}

// Kernels before 4.10 give no limits: then only the current MTU is written and the call fails,
// so no caller takes an unknown limit for a known one.
bool LinuxSystemConfiguration::SCNetworkInterfaceCopyMTU(SCNetworkInterfaceRef interface, std::int32_t* mtu_cur,
                                                         std::int32_t* mtu_min, std::int32_t* mtu_max) {
    const auto* r = interfaceRecord(interface);
    if (r == nullptr || !r->mtu) return false;
    if (mtu_cur != nullptr) *mtu_cur = *r->mtu;
    if (!r->minMtu || !r->maxMtu) return false;
    if (mtu_min != nullptr) *mtu_min = *r->minMtu;
    if (mtu_max != nullptr) *mtu_max = *r->maxMtu;
    return true;
}

// The one medium Linux reports is the active one (speed and duplex); it is also the current
// one and the only available one.
bool LinuxSystemConfiguration::SCNetworkInterfaceCopyMediaOptions(SCNetworkInterfaceRef interface,
                                                                  PropertyListValue* current, PropertyListValue* active,
                                                                  PropertyListValue* available, bool) {
    const auto* r = interfaceRecord(interface);
    if (r == nullptr || !r->activeMedium) return false;
    if (current != nullptr) *current = r->activeMedium;
    if (active != nullptr) *active = r->activeMedium;
    if (available != nullptr) *available = PropertyListValue::array({r->activeMedium});
    return true;
}

}  // namespace kz::platform::linux_backend
