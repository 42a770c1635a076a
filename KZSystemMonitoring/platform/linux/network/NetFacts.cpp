#include "platform/linux/network/NetFacts.h"

#include <algorithm>

namespace kz::platform::linux_backend::net {

const Link* Snapshot::linkByIndex(std::int32_t index) const {
    auto it = std::find_if(links.begin(), links.end(), [&](const Link& link) { return link.index == index; });
    return it != links.end() ? &*it : nullptr;
}

const Link* Snapshot::linkByName(const std::string& name) const {
    auto it = std::find_if(links.begin(), links.end(), [&](const Link& link) { return link.name == name; });
    return it != links.end() ? &*it : nullptr;
}

RecordedLinkFacts::RecordedLinkFacts(std::shared_ptr<const Snapshot> snapshot, std::vector<Wireless> wireless) {
    set(std::move(snapshot), std::move(wireless));
}

void RecordedLinkFacts::set(std::shared_ptr<const Snapshot> snapshot, std::vector<Wireless> wireless) {
    facts_.store(std::make_shared<const Facts>(Facts{std::move(snapshot), std::move(wireless)}));
}

std::shared_ptr<const Snapshot> RecordedLinkFacts::snapshot() { return facts_.load()->snapshot; }

std::optional<Wireless> RecordedLinkFacts::wireless(std::int32_t index) {
    const auto facts = facts_.load();
    for (const Wireless& w : facts->wireless)
        if (w.index == index) return w;
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend::net
