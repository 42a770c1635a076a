#include "platform/linux/network/Resolver.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

namespace kz::platform::linux_backend::net {
namespace {

constexpr const char* kResolvConf = "etc/resolv.conf";
constexpr const char* kLinkFiles = "run/systemd/resolve/netif";

ResolverFacts::Identity identityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), info.st_size,
            info.st_ctim.tv_sec,                     info.st_ctim.tv_nsec,                   info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec};
}

// Whether a version of a file is old enough that a later change moves its change time.
bool settledNow(const ResolverFacts::Identity& identity) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - identity.ctimeSeconds >= ResolverFacts::kSettleSeconds;
}

// The text of a file with the identity of the descriptor read, so the identity always names the
// content; absent when it can't be read.
std::optional<std::pair<std::string, ResolverFacts::Identity>> readWithIdentity(const RootDir& root,
                                                                              const std::string& path) {
    // Non-blocking: a FIFO put in the way must not hang the read (it is refused as no regular file).
    const int fd = root.open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat opened;
    const bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && readAll(fd, text);
    ::close(fd);
    if (!ok) return std::nullopt;
    return std::pair{std::move(text), identityOf(opened)};
}

const std::shared_ptr<const parsers::ResolverConfig>& emptyConfig() {
    static const auto empty = std::make_shared<const parsers::ResolverConfig>();
    return empty;
}

const std::shared_ptr<const LinkDnsTable>& emptyTable() {
    static const auto empty = std::make_shared<const LinkDnsTable>();
    return empty;
}

// A link file's name is its link's index: digits only, positive.
std::optional<std::int32_t> linkIndexOfName(const std::string& name) {
    std::int32_t index = 0;
    const char* end = name.data() + name.size();
    const auto [ptr, error] = std::from_chars(name.data(), end, index);
    if (error != std::errc() || ptr != end || index <= 0 || name.front() == '+') return std::nullopt;
    return index;
}

// ---- the watch ----

// The same files on the live root, by absolute path.
constexpr const char* kLiveResolvConf = "/etc/resolv.conf";
constexpr const char* kLiveLinkFiles = "/run/systemd/resolve/netif";

// A directory: its entries coming, going, replaced, written or changed in their attributes,
// and the directory itself going. A file: written (through any path: a file bound over
// resolv.conf is written where its owner sees it), its attributes, itself going.
constexpr std::uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                           IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Links followed from /etc/resolv.conf; a longer chain (a loop) leaves the files to the stats.
constexpr int kMaxLinkHops = 16;

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}
std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}
bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Each watch's epochs start at a base of their own, so an entry kept from another watch (a
// parent's, copied by a fork) never matches this one's; 0 is never one.
std::uint64_t nextEpochBase() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed) << 32;
}

}  // namespace

ResolverWatch::ResolverWatch(UniqueFd inotify, UniqueFd mounts)
    : inotify_(std::move(inotify)), mounts_(std::move(mounts)), epoch_(nextEpochBase()) {}

std::unique_ptr<ResolverWatch> ResolverWatch::open() {
    UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (inotify.get() < 0) return nullptr;
    // Its poll reports POLLPRI once after each change of the table of the calling thread's
    // mount namespace (the one its stats would resolve in); /proc/self names the main thread's.
    UniqueFd mounts(::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (mounts.get() < 0) mounts.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (mounts.get() < 0) return nullptr;
    std::unique_ptr<ResolverWatch> watch(new ResolverWatch(std::move(inotify), std::move(mounts)));
    std::lock_guard lock(watch->mutex_);
    if (!watch->arm()) return nullptr;
    return watch;
}

// File systems whose files can change without this kernel knowing (another host writes them):
// inotify would not see those changes, so they keep the stats.
bool changesElsewhere(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return false;  // gone: the add that follows says so
    switch (static_cast<std::uint32_t>(info.f_type)) {
        case 0x6969:      // NFS
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x65735546:  // FUSE
        case 0x01021997:  // 9P (virtual machines' shared folders)
        case 0x00C36400:  // Ceph
        case 0x6B414653:  // AFS
        case 0x5346414F:  // OpenAFS
        case 0x73757245:  // Coda
        case 0x01161970:  // GFS2
        case 0x7461636F:  // OCFS2
        case 0x0BD00BD0:  // Lustre
            return true;
        default:
            return false;
    }
}

void ResolverWatch::add(const std::string& path, std::uint32_t mask, const std::string& name) {
    if (changesElsewhere(path)) throw std::system_error(EREMOTE, std::generic_category());
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), mask);
    if (wd < 0) throw std::system_error(errno, std::generic_category());
    Interest& interest = watches_[wd];
    if (name.empty()) interest.any = true;
    else if (std::find(interest.names.begin(), interest.names.end(), name) == interest.names.end())
        interest.names.push_back(name);
}

// What can change the files a read takes: every entry on the way from /etc/resolv.conf to the
// file its links lead to, by the directory holding it (so a link repointed or a file renamed
// over another is seen) and, for the file, by itself; the netif directory's entries, and the
// directory by its parent; an entry not there yet by its nearest existing ancestor, which sees
// the next component come. Each directory is watched by its real path, so a directory reached
// through a link that is later repointed is not seen to move (the mount table and the files'
// own watches still are).
bool ResolverWatch::arm() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::map<int, Interest> before = std::move(watches_);
        watches_.clear();
        // The real path of an entry whose directory exists, that directory watched for it; else
        // the nearest existing ancestor watched for the next component, and nothing.
        auto watchEntry = [&](const std::string& path) -> std::optional<std::string> {
            std::string directory = directoryOf(path), name = nameOf(path);
            for (bool parent = true;; parent = false) {
                if (const auto real = realPath(directory); real && isDirectory(*real)) {
                    add(*real, kDirectoryEvents, name);
                    if (!parent) return std::nullopt;
                    return *real == "/" ? "/" + name : *real + "/" + name;
                }
                if (directory == "/") return std::nullopt;
                name = nameOf(directory);
                directory = directoryOf(directory);
            }
        };
        try {
            std::string path = kLiveResolvConf;
            for (int hop = 0;; ++hop) {
                if (hop == kMaxLinkHops) throw std::system_error(ELOOP, std::generic_category());
                const auto entry = watchEntry(path);
                struct stat info {};
                if (!entry || ::lstat(entry->c_str(), &info) != 0) break;  // not there: its directory sees it come
                if (!S_ISLNK(info.st_mode)) {
                    add(*entry, kFileEvents, "");
                    break;
                }
                char target[PATH_MAX];
                const ssize_t n = ::readlink(entry->c_str(), target, sizeof target - 1);
                if (n <= 0) break;  // replaced meanwhile: its directory's event re-arms
                const std::string to(target, static_cast<std::size_t>(n));
                path = to.front() == '/' ? to : directoryOf(*entry) + "/" + to;
            }
            if (const auto entry = watchEntry(kLiveLinkFiles); entry && isDirectory(*entry))
                if (const auto real = realPath(*entry)) add(*real, kDirectoryEvents, "");
        } catch (const std::system_error& error) {
            // A directory that went between its lookup and its watch: once more. A limit
            // reached (ENOSPC, ENOMEM), a file system written by others (EREMOTE) or a loop
            // of links (ELOOP): no watch, the stats stay.
            for (const auto& [wd, interest] : before)
                if (!watches_.contains(wd)) (void)::inotify_rm_watch(inotify_.get(), wd);
            if (error.code().value() == ENOENT || error.code().value() == ENOTDIR) continue;
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (const auto& [wd, interest] : before)
            if (!watches_.contains(wd)) (void)::inotify_rm_watch(inotify_.get(), wd);
        return true;
    }
    return false;
}

void ResolverWatch::changed(bool queued, bool mounts, bool pollFailed) {
    std::lock_guard lock(mutex_);
    // A mount or unmount may have put other files at any of the paths; a failed poll told nothing.
    bool relevant = mounts || pollFailed;
    if (queued) {
        alignas(inotify_event) char buffer[4096];
        for (int i = 0; i < 1024; ++i) {
            const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // EAGAIN: empty
            for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof event;
                at += sizeof event + event.len;
                if ((event.mask & IN_Q_OVERFLOW) != 0) {  // events were lost: anything may have changed
                    relevant = true;
                    continue;
                }
                const auto found = watches_.find(event.wd);
                if (found == watches_.end()) continue;  // a watch given up at a re-arm
                if (found->second.any || event.len == 0) {
                    relevant = true;
                    continue;
                }
                const std::string_view entry(name, ::strnlen(name, event.len));
                relevant = relevant || std::find(found->second.names.begin(), found->second.names.end(), entry) !=
                                           found->second.names.end();
            }
        }
    }
    if (!relevant) return;
    // A link repointed or a directory replaced: the watches follow before the epoch moves, so a
    // read at the new epoch reads files that are watched.
    if (!arm()) lost_.store(true);
    epoch_.fetch_add(1);
}

std::optional<std::uint64_t> ResolverWatch::epoch() const {
    if (lost_.load()) return std::nullopt;
    if (checking_.load() != 0) return std::nullopt;
    return epoch_.load();
}

void ResolverWatch::close() {
    // No lock: a parent's thread may have held it at the fork.
    lost_.store(true);
    inotify_.reset();
    mounts_.reset();
}

// ---- the files ----

std::uint64_t ResolverFacts::usable(std::optional<std::uint64_t> epoch) const {
    return epoch && root_.isLive() && !root_.recording() ? *epoch : 0;
}

std::shared_ptr<const parsers::ResolverConfig> ResolverFacts::resolvConf(std::optional<std::uint64_t> epoch) {
    const std::uint64_t now = usable(epoch);
    auto entry = entry_.load();
    if (now != 0 && entry && entry->epoch == now) return entry->config;
    // What this read found, kept for the next one at the same epoch.
    auto remember = [&](std::shared_ptr<Entry> found) {
        found->epoch = now;
        entry_.store(std::move(found));
    };
    // resolv.conf is often a link (to systemd-resolved's stub file): its target is what counts.
    const auto info = root_.stat(kResolvConf);
    if (!info) {
        if (now != 0) remember(std::make_shared<Entry>(Entry{{}, false, emptyConfig(), now}));
        return emptyConfig();
    }
    if (entry && entry->settled && identityOf(*info) == entry->identity) {
        if (now != 0) remember(std::make_shared<Entry>(*entry));
        return entry->config;
    }

    auto read = readWithIdentity(root_, kResolvConf);
    if (!read) {
        if (now != 0) remember(std::make_shared<Entry>(Entry{{}, false, emptyConfig(), now}));
        return emptyConfig();
    }
    auto fresh = std::make_shared<Entry>();
    fresh->identity = read->second;
    fresh->settled = settledNow(fresh->identity);
    fresh->config = std::make_shared<const parsers::ResolverConfig>(parsers::parseResolvConf(read->first));
    fresh->epoch = now;
    entry_.store(fresh);
    return fresh->config;
}

// systemd-resolved runs in the initial network namespace and numbers its files by the indexes
// of that namespace's links; another namespace reuses the same indexes for its own links, so a
// file is only this namespace's when the namespace is PID 1's. The thread's own namespace is
// asked (one that entered another with setns opens its netlink sockets there). The namespace
// links name it, but reading PID 1's needs a ptrace right over it (root outside a restricted
// container); without it, the entries of /proc/<pid>/net belong to the process's namespace,
// one inode per namespace, and anyone may stat PID 1's. Neither answer: not this namespace.
bool ResolverFacts::linkFilesDescribeThisNamespace() const {
    const auto ours = root_.readLink("proc/thread-self/ns/net");
    const auto initial = root_.readLink("proc/1/ns/net");
    if (ours && initial) return !ours->empty() && *ours == *initial;
    const auto ourEntry = root_.stat("proc/thread-self/net/dev");
    const auto initialEntry = root_.stat("proc/1/net/dev");
    return ourEntry && initialEntry && ourEntry->st_dev == initialEntry->st_dev &&
           ourEntry->st_ino == initialEntry->st_ino;
}

std::shared_ptr<const LinkDnsTable> ResolverFacts::linkDns(std::optional<std::uint64_t> epoch) {
    const std::uint64_t now = usable(epoch);
    auto cached = links_.load();
    if (now != 0 && cached && cached->epoch == now) return cached->table;
    auto none = [&] {
        if (now != 0) links_.store(std::make_shared<const LinkFiles>(LinkFiles{{}, false, emptyTable(), now}));
        return emptyTable();
    };
    // resolved replaces a link file by renaming a new one over it and removes the file of a
    // link that goes: both move the directory, so one stat of it tells of every change, however
    // many links there are. A directory or file changed too recently to be trusted is re-read.
    // Under a watch whose epoch moved the files are read again whatever the directory says: a
    // file rewritten in place moves only itself.
    const auto directory = root_.stat(kLinkFiles);
    if (!directory || !S_ISDIR(directory->st_mode)) return none();
    std::call_once(namespaceAsked_, [&] { describesThisNamespace_ = linkFilesDescribeThisNamespace(); });
    if (!describesThisNamespace_) return none();
    if (now == 0 && cached && cached->settled && identityOf(*directory) == cached->directory) return cached->table;
    return readLinkFiles(now);
}

std::shared_ptr<const LinkDnsTable> ResolverFacts::readLinkFiles(std::uint64_t epoch) {
    const auto directory = root_.stat(kLinkFiles);
    const auto names = root_.listDirectory(kLinkFiles);
    if (!directory || !names) return emptyTable();
    auto files = std::make_shared<LinkFiles>();
    files->epoch = epoch;
    files->directory = identityOf(*directory);
    files->settled = settledNow(files->directory);
    auto table = std::make_shared<LinkDnsTable>();
    for (const std::string& name : *names) {
        const auto index = linkIndexOfName(name);
        if (!index) continue;
        auto read = readWithIdentity(root_, std::string(kLinkFiles) + "/" + name);
        if (!read) continue;
        // A file rewritten in place moves only itself: trusted once it has settled.
        files->settled = files->settled && settledNow(read->second);
        table->emplace(*index, parsers::parseResolvedLinkDns(read->first));
    }
    // A directory that moved while it was listed is read again next time.
    if (const auto after = root_.stat(kLinkFiles); !after || identityOf(*after) != files->directory)
        files->settled = false;
    files->table = std::move(table);
    links_.store(files);
    return files->table;
}

}  // namespace kz::platform::linux_backend::net
