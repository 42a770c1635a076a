/*
 * Turns dumped links, addresses and routes into one coherent snapshot, adds what sysfs says of
 * each link, and serves recorded facts in place of a live kernel. makeConsistent has to run before
 * the sysfs steps, because readSysfsFactsOf relies on links being sorted by index. Both sysfs
 * readers copy or keep earlier facts where a link's record is unchanged, and accept a fresh
 * reading only when it matches the link. Recorded facts are replaced as one immutable object, so a
 * reader never sees a snapshot paired with the wireless list of another set() call.
 */
#include "platform/linux/network/NetFacts.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

namespace kz::platform::linux_backend::net {

const Link* Snapshot::linkByIndex(std::int32_t index) const {
    auto it = std::find_if(links.begin(), links.end(), [&](const Link& link) { return link.index == index; });
    return it != links.end() ? &*it : nullptr;
}

const Link* Snapshot::linkByName(const std::string& name) const {
    auto it = std::find_if(links.begin(), links.end(), [&](const Link& link) { return link.name == name; });
    return it != links.end() ? &*it : nullptr;
}

void makeConsistent(Snapshot& snapshot) {
    auto& links = snapshot.links;
    // The sort must be stable for unique to keep the first link received of an index: 3, 1, 3
    // becomes 1, 3, 3 and then 1, 3 with the earlier 3.
    std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.index < b.index; });
    links.erase(std::unique(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.index == b.index; }),
                links.end());
    std::unordered_set<std::int32_t> known;
    for (const Link& link : links) known.insert(link.index);
    std::erase_if(snapshot.addresses, [&](const Address& a) { return !known.contains(a.index); });
    auto leavesUnknownLink = [&](const Route& r) {
        // One next hop through an unlisted link is enough to drop a multipath route. An
        // outputIndex of 0 names no link and does not count, and a route without next hops stays.
        return std::any_of(r.nextHops.begin(), r.nextHops.end(),
                           [&](const NextHop& h) { return h.outputIndex != 0 && !known.contains(h.outputIndex); });
    };
    std::erase_if(snapshot.routes, leavesUnknownLink);
    for (auto* lookedUp : {&snapshot.lookedUpDefaultV4, &snapshot.lookedUpDefaultV6})
        if (*lookedUp && leavesUnknownLink(**lookedUp)) lookedUp->reset();
}

namespace {
// sysfs shows the links of the namespace that mounted it, which need not be the one netlink
// answers for (a process that joined a namespace with setns() or `nsenter --net` keeps the old
// /sys), and sysfs names no namespace. A directory of the same name and index is this link's
// only when its type and hardware address agree with the dump too.
bool sameLink(const SysfsInterface& facts, const Link& link) {
    // Only what sysfs did tell is compared; a missing type or address does not speak against the
    // link.
    if (facts.type && *facts.type != link.arpType) return false;
    if (facts.address && *facts.address != link.address) return false;
    return true;
}

// The same incarnation in the same state: every field of the record but its counters.
bool unchanged(const Link& before, const Link& now) {
    Link a = before, b = now;
    a.statistics.reset();
    b.statistics.reset();
    return a == b;
}
}  // namespace

void readSysfsFacts(Snapshot& snapshot, const RootDir& root, const Snapshot* previous) {
    snapshot.sysfs.clear();
    snapshot.sysfsStarved = false;
    // A starved snapshot may hold partial facts, and reusing them would carry the gaps forward, so
    // every link is read anew.
    if (previous != nullptr && previous->sysfsStarved) previous = nullptr;
    for (const Link& link : snapshot.links) {
        if (previous != nullptr) {
            const Link* before = previous->linkByIndex(link.index);
            const auto kept = previous->sysfs.find(link.index);
            if (before != nullptr && kept != previous->sysfs.end() && unchanged(*before, link)) {
                snapshot.sysfs.emplace(link.index, kept->second);
                continue;
            }
        }
        if (auto facts = readSysfsInterface(root, link.name, link.index, &snapshot.sysfsStarved);
            facts && sameLink(*facts, link))
            snapshot.sysfs.emplace(link.index, std::move(*facts));
    }
}

void readSysfsFactsOf(Snapshot& snapshot, const RootDir& root, const Snapshot& previous,
                      const std::vector<std::int32_t>& changed) {
    // Links in index order (makeConsistent), as the map is.
    auto link = snapshot.links.begin();
    // Both sequences ascend by index, so one pass is enough. With facts for 1, 2, 4 and links 1,
    // 4, the link cursor moves to 4 at fact 2, the indexes differ and fact 2 is erased.
    for (auto it = snapshot.sysfs.begin(); it != snapshot.sysfs.end();) {
        while (link != snapshot.links.end() && link->index < it->first) ++link;
        if (link == snapshot.links.end() || link->index != it->first) it = snapshot.sysfs.erase(it);
        else ++it;
    }
    for (const std::int32_t index : changed) {
        const Link* now = snapshot.linkByIndex(index);
        if (now == nullptr) continue;
        const Link* before = previous.linkByIndex(index);
        if (before != nullptr && unchanged(*before, *now) && previous.sysfs.contains(index)) continue;
        // The old entry goes first because emplace does not overwrite an existing key, and so that
        // a refused or mismatched reading leaves no outdated facts behind.
        snapshot.sysfs.erase(index);
        if (auto facts = readSysfsInterface(root, now->name, now->index, &snapshot.sysfsStarved); facts && sameLink(*facts, *now))
            snapshot.sysfs.emplace(index, std::move(*facts));
    }
}

RecordedLinkFacts::RecordedLinkFacts(std::shared_ptr<const Snapshot> snapshot, std::vector<Wireless> wireless) {
    set(std::move(snapshot), std::move(wireless));
}

void RecordedLinkFacts::set(std::shared_ptr<const Snapshot> snapshot, std::vector<Wireless> wireless) {
    facts_.store(std::make_shared<const Facts>(Facts{std::move(snapshot), std::move(wireless)}));
}

std::shared_ptr<const Snapshot> RecordedLinkFacts::snapshot() { return facts_.load()->snapshot; }

bool RecordedLinkFacts::linkStatistics(std::vector<Link>& out) {
    // Loaded once, so the check and the copy below work on the same facts even if set() replaces
    // them meanwhile.
    const auto facts = facts_.load();
    if (!facts->snapshot) {
        errno = ENODATA;
        return false;
    }
    out.assign(facts->snapshot->links.begin(), facts->snapshot->links.end());
    return true;
}

std::optional<Wireless> RecordedLinkFacts::wireless(std::int32_t index) {
    const auto facts = facts_.load();
    for (const Wireless& w : facts->wireless)
        if (w.index == index) return w;
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend::net
