#pragma once

// The resolver's configuration below the backend's root: etc/resolv.conf and systemd-resolved's
// per-link files run/systemd/resolve/netif/<ifindex>, each re-read only when the identity or
// change time of what was read moves (one stat each per read: the file, the directory). On the
// live root the stats are skipped while a ResolverWatch (inotify, checked by the facts source's
// freshness poll) has seen nothing of these files change.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/parsers/ResolvConf.h"

namespace kz::platform::linux_backend::net {

// systemd-resolved's per-link DNS by link index.
using LinkDnsTable = std::map<std::int32_t, parsers::LinkDns>;

// inotify watches over the live root's resolver files: the directory holding /etc/resolv.conf
// and each file and directory its links lead through (re-armed when one is replaced or
// repointed), systemd-resolved's netif directory and its parent (or the nearest existing
// ancestor, for its creation), and the mount table (/proc/thread-self/mountinfo, whose poll
// reports a mount or unmount, such as a file bound over resolv.conf). Its descriptors are
// polled in the same poll as the netlink subscription (NetlinkFacts), so a read of unchanged
// files costs no system call of its own. It belongs to one process, as the netlink sockets do:
// a forked child opens its own and never reads the inherited queue.
class ResolverWatch {
public:
    // Null when inotify or the mount table can't be had (instance or watch limits, no /proc).
    static std::unique_ptr<ResolverWatch> open();
    ResolverWatch(const ResolverWatch&) = delete;
    ResolverWatch& operator=(const ResolverWatch&) = delete;

    int inotifyFd() const { return inotify_.get(); }
    int mountsFd() const { return mounts_.get(); }

    // Brackets a poll of the two descriptors: epoch() answers nothing while one is under way,
    // since the poll of the mount table consumes its event and a drain empties the queue before
    // the epoch moves.
    void enterCheck() { checking_.fetch_add(1); }
    void leaveCheck() { checking_.fetch_sub(1); }
    // After a poll found either ready (or failed): drains the queue, re-arms and moves the epoch
    // when something of the resolver's files (or the mount table) changed.
    void changed(bool queued, bool mounts, bool pollFailed);

    // A number that stays the same exactly as long as nothing seen of the files changed; absent
    // when it can't be told now (a check of another thread under way, the watch lost). Epochs
    // of different watches never coincide, so one kept from a parent's watch never matches.
    std::optional<std::uint64_t> epoch() const;

    // Closes the descriptors (the copies a forked child inherited); epoch() answers nothing after.
    void close();

private:
    ResolverWatch(UniqueFd inotify, UniqueFd mounts);
    bool arm();  // under mutex_; false when a watch could not be added
    void add(const std::string& path, std::uint32_t mask, const std::string& name);

    struct Interest {
        bool any = false;            // every event (a directory whose entries all count, a file)
        std::vector<std::string> names;  // else only events naming these entries
    };
    UniqueFd inotify_, mounts_;
    std::mutex mutex_;  // drains and re-arms
    std::map<int, Interest> watches_;
    std::atomic<std::uint64_t> epoch_;
    std::atomic<int> checking_{0};
    std::atomic<bool> lost_{false};
};

class ResolverFacts {
public:
    explicit ResolverFacts(const RootDir& root) : root_(root) {}

    // Never null: a missing or unreadable file is the empty configuration. With the epoch of a
    // ResolverWatch taken after the read's freshness poll, on the live root (not recording), a
    // configuration read at that epoch is served without a stat; any other epoch, or none, stats.
    std::shared_ptr<const parsers::ResolverConfig> resolvConf(std::optional<std::uint64_t> epoch = std::nullopt);

    // Never null. systemd-resolved keeps its link files for the links of the initial network
    // namespace, by index: they are taken only when this process's namespace is the one of
    // PID 1 (linkFilesDescribeThisNamespace). Inside another namespace, or when that can't be
    // told (PID 1's namespace unreadable), the table is empty.
    std::shared_ptr<const LinkDnsTable> linkDns(std::optional<std::uint64_t> epoch = std::nullopt);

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
    // epoch: the watch's epoch the entry was found current at (0: none).
    struct Entry {
        Identity identity;
        bool settled = false;
        std::shared_ptr<const parsers::ResolverConfig> config;
        std::uint64_t epoch = 0;
    };
    struct LinkFiles {
        Identity directory;
        bool settled = false;
        std::shared_ptr<const LinkDnsTable> table;
        std::uint64_t epoch = 0;
    };
    std::shared_ptr<const LinkDnsTable> readLinkFiles(std::uint64_t epoch);
    // The epoch when it may be trusted here: the live root, and no recorder that must be told of every read.
    std::uint64_t usable(std::optional<std::uint64_t> epoch) const;

    const RootDir& root_;
    Published<Entry> entry_;
    Published<LinkFiles> links_;
    std::once_flag namespaceAsked_;
    bool describesThisNamespace_ = false;
};

}  // namespace kz::platform::linux_backend::net
