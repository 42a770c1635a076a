/*
 * Opens a read batch on the store, then on the registry, remembers each backend whose begin
 * returned 0, and ends just those in reverse order on destruction.
 */
#include "network/sources/ReadBatch.h"

#include "platform/Platform.h"

namespace kz {

namespace p = kz::platform;

NetworkReadBatch::NetworkReadBatch() {
    p::SystemConfiguration& store = p::systemConfiguration();
    if (store.beginReadBatch() == 0) store_ = &store;
    p::IORegistry& registry = p::ioRegistry();
    if (registry.beginReadBatch() == 0) registry_ = &registry;
}

NetworkReadBatch::~NetworkReadBatch() {
    if (registry_ != nullptr) registry_->endReadBatch();
    if (store_ != nullptr) store_->endReadBatch();
}

}  // namespace kz
