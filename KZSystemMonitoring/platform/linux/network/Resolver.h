#pragma once

// The resolver's configuration below the backend's root: etc/resolv.conf and systemd-resolved's
// per-link files run/systemd/resolve/netif/<ifindex>, each re-read only when the identity or
// change time of what was read moves (one stat each per read: the file, the directory).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/parsers/ResolvConf.h"

namespace kz::platform::linux_backend::net {

// systemd-resolved's per-link DNS by link index.
using LinkDnsTable = std::map<std::int32_t, parsers::LinkDns>;

class ResolverFacts {
public:
    explicit ResolverFacts(const RootDir& root) : root_(root) {}

    // Never null: a missing or unreadable file is the empty configuration.
    std::shared_ptr<const parsers::ResolverConfig> resolvConf();

    // Never null. systemd-resolved keeps its link files for the links of the initial network
    // namespace, by index: they are taken only when this process's namespace is the one of
    // PID 1 (linkFilesDescribeThisNamespace). Inside another namespace, or when that can't be
    // told (PID 1's namespace unreadable), the table is empty.
    std::shared_ptr<const LinkDnsTable> linkDns();

    // Whether the calling thread's network namespace is PID 1's: proc/thread-self/ns/net and
    // proc/1/ns/net name the same one, or, when PID 1's can't be read, proc/thread-self/net/dev
    // and proc/1/net/dev are the same entry. linkDns asks it once, at its first call that finds link files (the facts
    // source answers for the namespace of the thread that first read it, the same moment).
    bool linkFilesDescribeThisNamespace() const;

    // A file changed this recently may change again within the same timestamp tick unseen;
    // its contents are served but not trusted for the next read.
    static constexpr long kSettleSeconds = 2;

    // What tells one version of a file from the next.
    struct Identity {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0;
        std::int64_t ctimeSeconds = 0, ctimeNanoseconds = 0, mtimeSeconds = 0, mtimeNanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };

private:
    struct Entry {
        Identity identity;
        bool settled = false;
        std::shared_ptr<const parsers::ResolverConfig> config;
    };
    struct LinkFiles {
        Identity directory;
        bool settled = false;
        std::shared_ptr<const LinkDnsTable> table;
    };
    std::shared_ptr<const LinkDnsTable> readLinkFiles();

    const RootDir& root_;
    Published<Entry> entry_;
    Published<LinkFiles> links_;
    std::once_flag namespaceAsked_;
    bool describesThisNamespace_ = false;
};

}  // namespace kz::platform::linux_backend::net
