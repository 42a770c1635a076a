#include "platform/linux/network/Resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace kz::platform::linux_backend::net {
namespace {

constexpr const char* kResolvConf = "etc/resolv.conf";

bool sameFile(const struct stat& info, std::uint64_t device, std::uint64_t inode, std::int64_t size,
              std::int64_t ctimeSeconds, std::int64_t ctimeNanoseconds, std::int64_t mtimeSeconds,
              std::int64_t mtimeNanoseconds) {
    return info.st_dev == device && info.st_ino == inode && info.st_size == size &&
           info.st_ctim.tv_sec == ctimeSeconds && info.st_ctim.tv_nsec == ctimeNanoseconds &&
           info.st_mtim.tv_sec == mtimeSeconds && info.st_mtim.tv_nsec == mtimeNanoseconds;
}

const std::shared_ptr<const parsers::ResolverConfig>& emptyConfig() {
    static const auto empty = std::make_shared<const parsers::ResolverConfig>();
    return empty;
}

}  // namespace

std::shared_ptr<const parsers::ResolverConfig> ResolverFacts::resolvConf() {
    // resolv.conf is often a link (to systemd-resolved's stub file): its target is what counts.
    const auto info = root_.stat(kResolvConf);
    if (!info) return emptyConfig();
    if (auto entry = entry_.load(); entry && entry->settled &&
        sameFile(*info, entry->device, entry->inode, entry->size, entry->ctimeSeconds, entry->ctimeNanoseconds,
                 entry->mtimeSeconds, entry->mtimeNanoseconds))
        return entry->config;

    const int fd = root_.open(kResolvConf, O_RDONLY);
    if (fd < 0) return emptyConfig();
    std::string text;
    struct stat opened;
    // The identity is taken from the descriptor read, so it always names the content cached.
    const bool ok = ::fstat(fd, &opened) == 0 && readAll(fd, text);
    ::close(fd);
    if (!ok) return emptyConfig();

    auto entry = std::make_shared<Entry>();
    entry->device = opened.st_dev;
    entry->inode = opened.st_ino;
    entry->size = opened.st_size;
    entry->ctimeSeconds = opened.st_ctim.tv_sec;
    entry->ctimeNanoseconds = opened.st_ctim.tv_nsec;
    entry->mtimeSeconds = opened.st_mtim.tv_sec;
    entry->mtimeNanoseconds = opened.st_mtim.tv_nsec;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    entry->settled = now.tv_sec - opened.st_ctim.tv_sec >= kSettleSeconds;
    entry->config = std::make_shared<const parsers::ResolverConfig>(parsers::parseResolvConf(text));
    entry_.store(entry);
    return entry->config;
}

std::optional<parsers::LinkDns> ResolverFacts::linkDns(std::int32_t index) const {
    if (index <= 0) return std::nullopt;
    auto text = root_.readFile("run/systemd/resolve/netif/" + std::to_string(index));
    if (!text) return std::nullopt;
    return parsers::parseResolvedLinkDns(*text);
}

}  // namespace kz::platform::linux_backend::net
