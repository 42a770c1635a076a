/*
 * Answers SystemConfiguration calls from records a test has filled in. Each overridden call first
 * goes through enter, which counts it and tells whether it is scripted to fail, before any
 * scripted data is read. Stores, preferences, services and interfaces carry a Counted member that
 * lists their address in live_, and serviceOf and interfaceOf check that address before casting a
 * reference to its concrete type. A caller goes from preferences to services to the interface
 * inside a service. The mutex must be recursive, because methods holding it call others that lock
 * it again.
 */
#include "support/FakeSystemConfiguration.h"

#include <cerrno>

#include "common/RegularExpression.h"

namespace kz::testing {

using namespace platform;

// UTF-8, in the numbering of the encodings the contract reports.
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// Registers itself as handed out while it lives.
struct FakeSystemConfiguration::Counted {
    // The key is the bare address, so self must be the same base-class pointer that callers later
    // pass back to isLive. With counts false the object can still be recognised but does not show
    // in outstandingObjects.
    Counted(FakeSystemConfiguration& owner, const void* self, bool counts) : owner_(owner), self_(self), counts_(counts) {
        std::lock_guard lock(owner_.mutex_);
        owner_.live_.insert(self_);
        if (counts_) ++owner_.outstanding_;
    }
    // Taking the address out here is what turns a reference kept too long into a foreign one,
    // instead of one that is read after its object is gone.
    ~Counted() {
        std::lock_guard lock(owner_.mutex_);
        owner_.live_.erase(self_);
        if (counts_) --owner_.outstanding_;
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    // The destructor locks the owner's mutex, so the owner has to outlive every object it handed
    // out.
    FakeSystemConfiguration& owner_;
    const void* self_;
    // Kept so that the destructor takes back exactly what the constructor added.
    bool counts_;
};

namespace {

struct FakeStore final : SCDynamicStore {
    // The cast to the base comes before the conversion to a void pointer, since a base subobject
    // may lie at another address than the whole object and isLive compares plain addresses.
    explicit FakeStore(FakeSystemConfiguration& owner) : counted(owner, static_cast<SCDynamicStore*>(this), true) {}
    FakeSystemConfiguration::Counted counted;
};

struct FakePreferences final : SCPreferences {
    explicit FakePreferences(FakeSystemConfiguration& owner)
        : counted(owner, static_cast<SCPreferences*>(this), true) {}
    FakeSystemConfiguration::Counted counted;
};

}  // namespace

// Lives inside a FakeService and goes with it, so it is registered as live but left out of the
// outstanding count: a service with an interface counts as one object, not two.
struct FakeSystemConfiguration::FakeInterface final : SCNetworkInterface {
    FakeInterface(FakeSystemConfiguration& owner, Interface record)
        : record(std::move(record)), counted(owner, static_cast<const SCNetworkInterface*>(this), false) {}
    Interface record;
    Counted counted;
};

namespace {

struct FakeService final : SCNetworkService {
    FakeService(FakeSystemConfiguration& owner, FakeSystemConfiguration::Service record)
        : record(std::move(record)), counted(owner, static_cast<const SCNetworkService*>(this), true) {
        // The parameter of the same name has already been moved from, so the member must be read
        // through this. Emplacing builds the interface where it will stay, which keeps its
        // registered address right; Counted cannot be copied.
        if (this->record.interface) interface.emplace(owner, *this->record.interface);
    }
    FakeSystemConfiguration::Service record;
    FakeSystemConfiguration::Counted counted;
    // Declared last, so it is destroyed first: the interface leaves the live set before its
    // service does.
    std::optional<FakeSystemConfiguration::FakeInterface> interface;
};

}  // namespace

FakeSystemConfiguration::~FakeSystemConfiguration() = default;

void FakeSystemConfiguration::setValue(const std::string& key, PropertyListValue value) {
    std::lock_guard lock(mutex_);
    // A store lists no key without a value (the backend's never does): absent takes the key out.
    if (value.isAbsent()) {
        // Keys are unique in the list, so this removes one entry at most, and an unknown key
        // changes nothing.
        std::erase_if(store_, [&](const auto& entry) { return entry.first == key; });
        return;
    }
    // A linear search over a vector rather than a map, because key lists must come out in
    // insertion order. Setting a, b, then a again lists a, b, with the new value under a.
    for (auto& [k, v] : store_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    store_.emplace_back(key, std::move(value));
}

// The text must equal the name the method passes to enter. Nothing takes a name out again, so the
// call fails from here on.
void FakeSystemConfiguration::fail(const std::string& call) {
    std::lock_guard lock(mutex_);
    failing_.insert(call);
}

// Counts before looking at the script, so callsFor includes the calls that failed. The lock is
// released on return, which is why callers take it again for their own work.
bool FakeSystemConfiguration::enter(const char* call) {
    std::lock_guard lock(mutex_);
    ++calls_[call];
    return failing_.count(call) != 0;
}

// Locks for itself although several callers already hold the mutex; this nesting needs the
// recursive kind.
bool FakeSystemConfiguration::isLive(const void* object) const {
    std::lock_guard lock(mutex_);
    return object != nullptr && live_.count(object) != 0;
}

int FakeSystemConfiguration::callsFor(const std::string& call) const {
    std::lock_guard lock(mutex_);
    // Looks up without inserting, so asking about a call that was not made answers 0 and leaves
    // the map as it was.
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}
std::vector<std::string> FakeSystemConfiguration::readKeys() const {
    std::lock_guard lock(mutex_);
    return readKeys_;
}
std::vector<std::string> FakeSystemConfiguration::keyListPatterns() const {
    std::lock_guard lock(mutex_);
    return keyListPatterns_;
}
std::vector<std::string> FakeSystemConfiguration::storeNames() const {
    std::lock_guard lock(mutex_);
    return storeNames_;
}
std::vector<std::string> FakeSystemConfiguration::preferencesNames() const {
    std::lock_guard lock(mutex_);
    return preferencesNames_;
}
int FakeSystemConfiguration::foreignObjects() const {
    std::lock_guard lock(mutex_);
    return foreign_;
}

// ---- store ----

std::optional<std::string> FakeSystemConfiguration::CFBundleGetMainBundleIdentifier() {
    if (enter("CFBundleGetMainBundleIdentifier")) return std::nullopt;
    std::lock_guard lock(mutex_);
    return bundleIdentifier;
}

std::unique_ptr<SCDynamicStore> FakeSystemConfiguration::SCDynamicStoreCreate(std::string_view name) {
    if (enter("SCDynamicStoreCreate")) return nullptr;
    {
        std::lock_guard lock(mutex_);
        // Reached only when the call is not scripted to fail, so storeNames holds the names of
        // successful creations while callsFor counts the attempts too.
        storeNames_.emplace_back(name);
    }
    return std::make_unique<FakeStore>(*this);
}

PropertyListValue FakeSystemConfiguration::SCDynamicStoreCopyValue(SCDynamicStoreRef store, std::string_view key) {
    if (enter("SCDynamicStoreCopyValue")) return {};
    std::lock_guard lock(mutex_);
    // A null store is not live either, so it counts as foreign here, unlike a null service or
    // interface, which serviceOf and interfaceOf let pass uncounted.
    if (!isLive(store)) {
        ++foreign_;
        return {};
    }
    // Recorded before the search, so a key without a value still shows in readKeys; failed calls
    // and foreign stores leave no trace there.
    readKeys_.emplace_back(key);
    for (const auto& [k, v] : store_)
        if (k == key) return v;
    return {};
}

std::optional<std::vector<std::string>> FakeSystemConfiguration::SCDynamicStoreCopyKeyList(SCDynamicStoreRef store,
                                                                                           std::string_view pattern) {
    if (enter("SCDynamicStoreCopyKeyList")) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!isLive(store)) {
        ++foreign_;
        return std::nullopt;
    }
    // Noted before compiling, so a pattern that does not compile can still be observed.
    keyListPatterns_.emplace_back(pattern);
    std::optional<RegularExpression> expression = RegularExpression::compile(pattern);
    // A bad pattern gives no list at all, whereas a valid one that matches nothing gives an empty
    // list. A key must match from end to end: "ab" does not list "abc".
    if (!expression) return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& entry : store_)
        if (expression->matchesWhole(entry.first)) keys.push_back(entry.first);
    return keys;
}

std::optional<std::string> FakeSystemConfiguration::SCDynamicStoreKeyCreateNetworkServiceEntity(
    std::string_view domain, std::string_view serviceID, std::optional<std::string_view> entity) {
    // The key builders need no session and touch no scripted data; once past enter they leave the
    // format to the keys functions.
    if (enter("SCDynamicStoreKeyCreateNetworkServiceEntity")) return std::nullopt;
    return keys::networkServiceEntity(domain, serviceID, entity);
}
std::optional<std::string> FakeSystemConfiguration::SCDynamicStoreKeyCreateNetworkInterfaceEntity(
    std::string_view domain, std::string_view ifname, std::string_view entity) {
    if (enter("SCDynamicStoreKeyCreateNetworkInterfaceEntity")) return std::nullopt;
    return keys::networkInterfaceEntity(domain, ifname, entity);
}
std::optional<std::string> FakeSystemConfiguration::SCDynamicStoreKeyCreateNetworkGlobalEntity(
    std::string_view domain, std::string_view entity) {
    if (enter("SCDynamicStoreKeyCreateNetworkGlobalEntity")) return std::nullopt;
    return keys::networkGlobalEntity(domain, entity);
}
std::optional<std::string> FakeSystemConfiguration::SCDynamicStoreKeyCreate(
    std::string_view format, std::span<const std::string_view> arguments) {
    if (enter("SCDynamicStoreKeyCreate")) return std::nullopt;
    return keys::format(format, arguments);
}

std::optional<std::string> FakeSystemConfiguration::SCDynamicStoreCopyComputerName(SCDynamicStoreRef,
                                                                                   CFStringEncoding* nameEncoding) {
    bool failing = enter("SCDynamicStoreCopyComputerName");
    std::lock_guard lock(mutex_);
    // Raised on failing calls as well, and on those that find no name set.
    ++computerNameCalls;
    if (failing || !computerName) return std::nullopt;
    // The name is UTF-8, as the backend reports it; nothing is written without a name.
    if (nameEncoding != nullptr) *nameEncoding = kCFStringEncodingUTF8;
    return computerName;
}

// ---- preferences and services ----

std::unique_ptr<SCPreferences> FakeSystemConfiguration::SCPreferencesCreate(std::string_view name,
                                                                            std::optional<std::string_view>) {
    if (enter("SCPreferencesCreate")) return nullptr;
    {
        std::lock_guard lock(mutex_);
        preferencesNames_.emplace_back(name);
    }
    return std::make_unique<FakePreferences>(*this);
}

// Builds new objects from copies of the records on each call, so later changes to services do not
// reach those already handed out. The mutex stays held while each Counted constructor locks it
// again.
std::optional<SCNetworkServiceArray> FakeSystemConfiguration::SCNetworkServiceCopyAll(SCPreferencesRef prefs) {
    if (enter("SCNetworkServiceCopyAll")) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!isLive(prefs)) {
        ++foreign_;
        return std::nullopt;
    }
    SCNetworkServiceArray array;
    for (const auto& service : services) {
        if (service)
            array.push_back(std::make_unique<FakeService>(*this, *service));
        else
            array.push_back(nullptr);
    }
    return array;
}

// The liveness check has to come before the cast, which is valid only for a FakeService made here.
// The returned record belongs to the service object and is gone once that is destroyed.
const FakeSystemConfiguration::Service* FakeSystemConfiguration::serviceOf(SCNetworkServiceRef service) {
    if (service == nullptr) return nullptr;
    if (!isLive(service)) {
        std::lock_guard lock(mutex_);
        ++foreign_;
        return nullptr;
    }
    return &static_cast<const FakeService*>(service)->record;
}

// An interface is live only as long as its service, so a reference kept after the service array is
// destroyed counts as foreign and yields null.
const FakeSystemConfiguration::Interface* FakeSystemConfiguration::interfaceOf(SCNetworkInterfaceRef interface) {
    if (interface == nullptr) return nullptr;
    if (!isLive(interface)) {
        std::lock_guard lock(mutex_);
        ++foreign_;
        return nullptr;
    }
    return &static_cast<const FakeInterface*>(interface)->record;
}

namespace {
// The result points into the string passed in, so it holds only while the record does; the getters
// pass fields of a live record, not temporaries.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}
}  // namespace

bool FakeSystemConfiguration::SCNetworkServiceGetEnabled(SCNetworkServiceRef service) {
    if (enter("SCNetworkServiceGetEnabled")) return false;
    const Service* s = serviceOf(service);
    return s != nullptr && s->enabled;
}
std::optional<std::string_view> FakeSystemConfiguration::SCNetworkServiceGetName(SCNetworkServiceRef service) {
    if (enter("SCNetworkServiceGetName")) return std::nullopt;
    const Service* s = serviceOf(service);
    return s ? view(s->name) : std::nullopt;
}
std::optional<std::string_view> FakeSystemConfiguration::SCNetworkServiceGetServiceID(SCNetworkServiceRef service) {
    if (enter("SCNetworkServiceGetServiceID")) return std::nullopt;
    const Service* s = serviceOf(service);
    return s ? view(s->serviceID) : std::nullopt;
}
SCNetworkInterfaceRef FakeSystemConfiguration::SCNetworkServiceGetInterface(SCNetworkServiceRef service) {
    if (enter("SCNetworkServiceGetInterface")) return nullptr;
    // Used only as the check that makes the cast below valid; the interface sits in the
    // FakeService itself, not in the record that serviceOf returns.
    if (serviceOf(service) == nullptr) return nullptr;
    const auto* fake = static_cast<const FakeService*>(service);
    // Points inside the service, which keeps ownership: the caller must not delete it or use it
    // after the service.
    return fake->interface ? &*fake->interface : nullptr;
}

// ---- interfaces ----

std::optional<std::string_view> FakeSystemConfiguration::SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef interface) {
    if (enter("SCNetworkInterfaceGetBSDName")) return std::nullopt;
    const Interface* i = interfaceOf(interface);
    return i ? view(i->bsdName) : std::nullopt;
}
std::optional<std::string_view> FakeSystemConfiguration::SCNetworkInterfaceGetLocalizedDisplayName(
    SCNetworkInterfaceRef interface) {
    if (enter("SCNetworkInterfaceGetLocalizedDisplayName")) return std::nullopt;
    const Interface* i = interfaceOf(interface);
    return i ? view(i->displayName) : std::nullopt;
}
std::optional<std::string_view> FakeSystemConfiguration::SCNetworkInterfaceGetInterfaceType(
    SCNetworkInterfaceRef interface) {
    if (enter("SCNetworkInterfaceGetInterfaceType")) return std::nullopt;
    const Interface* i = interfaceOf(interface);
    return i ? view(i->type) : std::nullopt;
}
std::optional<std::string_view> FakeSystemConfiguration::SCNetworkInterfaceGetHardwareAddressString(
    SCNetworkInterfaceRef interface) {
    if (enter("SCNetworkInterfaceGetHardwareAddressString")) return std::nullopt;
    const Interface* i = interfaceOf(interface);
    return i ? view(i->hardwareAddress) : std::nullopt;
}
CFStringList FakeSystemConfiguration::SCNetworkInterfaceGetSupportedInterfaceTypes(SCNetworkInterfaceRef interface) {
    if (enter("SCNetworkInterfaceGetSupportedInterfaceTypes")) return nullptr;
    const Interface* i = interfaceOf(interface);
    return i ? i->supportedInterfaceTypes : nullptr;
}
CFStringList FakeSystemConfiguration::SCNetworkInterfaceGetSupportedProtocolTypes(SCNetworkInterfaceRef interface) {
    if (enter("SCNetworkInterfaceGetSupportedProtocolTypes")) return nullptr;
    const Interface* i = interfaceOf(interface);
    return i ? i->supportedProtocolTypes : nullptr;
}
bool FakeSystemConfiguration::SCNetworkInterfaceCopyMTU(SCNetworkInterfaceRef interface, std::int32_t* mtu_cur,
                                                        std::int32_t* mtu_min, std::int32_t* mtu_max) {
    if (enter("SCNetworkInterfaceCopyMTU")) return false;
    const Interface* i = interfaceOf(interface);
    // Tested before the first write, so a false answer leaves the three outputs untouched.
    if (i == nullptr || !i->mtu) return false;
    // With mtu set to {1500, 1280, 9000}, current gets 1500, minimum 1280 and maximum 9000; a null
    // pointer skips just its own value.
    if (mtu_cur != nullptr) *mtu_cur = (*i->mtu)[0];
    if (mtu_min != nullptr) *mtu_min = (*i->mtu)[1];
    if (mtu_max != nullptr) *mtu_max = (*i->mtu)[2];
    return true;
}
bool FakeSystemConfiguration::SCNetworkInterfaceCopyMediaOptions(SCNetworkInterfaceRef interface,
                                                                 PropertyListValue* current, PropertyListValue* active,
                                                                 PropertyListValue* available, bool) {
    if (enter("SCNetworkInterfaceCopyMediaOptions")) return false;
    const Interface* i = interfaceOf(interface);
    if (i == nullptr || !i->activeMedia) return false;
    // One scripted value serves all three outputs: current and active are equal, and available is
    // an array holding that value alone. The filter flag has no effect.
    if (current != nullptr) *current = *i->activeMedia;
    if (active != nullptr) *active = *i->activeMedia;
    if (available != nullptr) *available = PropertyListValue::array({*i->activeMedia});
    return true;
}

int FakeSystemConfiguration::beginReadBatch() {
    if (enter("beginReadBatch")) {
        errno = ENOSYS;
        return -1;
    }
    // Raised only on success, so a failed begin leaves openReadBatches unchanged and must not be
    // paired with an end.
    ++openBatches_;
    return 0;
}

void FakeSystemConfiguration::endReadBatch() {
    // The answer is ignored, since there is no failure to report: scripting this call to fail
    // changes nothing, and the batch is closed all the same.
    enter("endReadBatch");
    --openBatches_;
}

}  // namespace kz::testing
