#pragma once

// The links with their 64-bit counters (IFLA_STATS64). Counters change with every packet and
// raise no notification, so unlike the other facts they are dumped afresh on each call: one
// RTM_GETLINK dump on a socket of its own, opened and closed by the call.

#include <vector>

#include "platform/linux/network/NetFacts.h"

namespace kz::platform::linux_backend::net {

// The links of the calling thread's network namespace in the kernel's order, each with its
// statistics where the kernel sent them. False (errno set) when the dump fails, or keeps being
// interrupted by changes (NetlinkFacts::kMaxDumpAttempts times).
bool dumpLinkStatistics(std::vector<Link>& out);

}  // namespace kz::platform::linux_backend::net
