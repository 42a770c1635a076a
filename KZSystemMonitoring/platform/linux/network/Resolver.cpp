#include "platform/linux/network/Resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <string>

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

}  // namespace

std::shared_ptr<const parsers::ResolverConfig> ResolverFacts::resolvConf() {
    // resolv.conf is often a link (to systemd-resolved's stub file): its target is what counts.
    const auto info = root_.stat(kResolvConf);
    if (!info) return emptyConfig();
    if (auto entry = entry_.load(); entry && entry->settled && identityOf(*info) == entry->identity)
        return entry->config;

    auto read = readWithIdentity(root_, kResolvConf);
    if (!read) return emptyConfig();
    auto entry = std::make_shared<Entry>();
    entry->identity = read->second;
    entry->settled = settledNow(entry->identity);
    entry->config = std::make_shared<const parsers::ResolverConfig>(parsers::parseResolvConf(read->first));
    entry_.store(entry);
    return entry->config;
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

std::shared_ptr<const LinkDnsTable> ResolverFacts::linkDns() {
    // resolved replaces a link file by renaming a new one over it and removes the file of a
    // link that goes: both move the directory, so one stat of it tells of every change, however
    // many links there are. A directory or file changed too recently to be trusted is re-read.
    const auto directory = root_.stat(kLinkFiles);
    if (!directory || !S_ISDIR(directory->st_mode)) return emptyTable();
    std::call_once(namespaceAsked_, [&] { describesThisNamespace_ = linkFilesDescribeThisNamespace(); });
    if (!describesThisNamespace_) return emptyTable();
    if (auto cached = links_.load(); cached && cached->settled && identityOf(*directory) == cached->directory)
        return cached->table;
    return readLinkFiles();
}

std::shared_ptr<const LinkDnsTable> ResolverFacts::readLinkFiles() {
    const auto directory = root_.stat(kLinkFiles);
    const auto names = root_.listDirectory(kLinkFiles);
    if (!directory || !names) return emptyTable();
    auto files = std::make_shared<LinkFiles>();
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
