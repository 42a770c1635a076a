#pragma once

// One listing, one moment: a scope that opens a read batch on the store and on the registry for
// the calling thread, so that every read the listing makes of either is answered from the same
// facts, and ends both when it closes. A backend without batches answers each read as of its own
// call, as before; the listing reads the same way either way.

#include "platform/IORegistry.h"
#include "platform/SystemConfiguration.h"

namespace kz {

class NetworkReadBatch {
public:
    NetworkReadBatch();
    ~NetworkReadBatch();
    NetworkReadBatch(const NetworkReadBatch&) = delete;
    NetworkReadBatch& operator=(const NetworkReadBatch&) = delete;

private:
    // The backends the batch was opened on, ended there even if another is installed meanwhile;
    // null where the begin failed.
    platform::SystemConfiguration* store_ = nullptr;
    platform::IORegistry* registry_ = nullptr;
};

}  // namespace kz
