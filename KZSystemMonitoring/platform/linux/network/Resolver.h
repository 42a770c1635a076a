#pragma once

// The resolver's configuration below the backend's root: etc/resolv.conf, re-read only when the
// file's identity or change time moves (one stat per read), and systemd-resolved's per-link
// files run/systemd/resolve/netif/<ifindex>, read on every call.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/parsers/ResolvConf.h"

namespace kz::platform::linux_backend::net {

class ResolverFacts {
public:
    explicit ResolverFacts(const RootDir& root) : root_(root) {}

    // Never null: a missing or unreadable file is the empty configuration.
    std::shared_ptr<const parsers::ResolverConfig> resolvConf();

    // Absent when systemd-resolved keeps no file for the link.
    std::optional<parsers::LinkDns> linkDns(std::int32_t index) const;

    // A file changed this recently may change again within the same timestamp tick unseen;
    // its contents are served but not trusted for the next read.
    static constexpr long kSettleSeconds = 2;

private:
    struct Entry {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0;
        std::int64_t ctimeSeconds = 0, ctimeNanoseconds = 0, mtimeSeconds = 0, mtimeNanoseconds = 0;
        bool settled = false;
        std::shared_ptr<const parsers::ResolverConfig> config;
    };
    const RootDir& root_;
    Published<Entry> entry_;
};

}  // namespace kz::platform::linux_backend::net
