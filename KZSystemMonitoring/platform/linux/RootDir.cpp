#include "platform/linux/RootDir.h"
#include "platform/linux/ReadWhole.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/PathString.h"

namespace kz::platform::linux_backend {
namespace {

// openat takes a NUL-terminated path relative to the root; leading slashes are dropped so that
// "/proc/stat" and "proc/stat" mean the same file below the root. The usual path is terminated
// on the stack: a std::string for one of more than 15 characters ("sys/devices/system/cpu/online")
// is a heap allocation on every sample.
class RelativePath {
public:
    explicit RelativePath(std::string_view path) {
        path = kz::path::withoutLeadingSlashes(path);
        if (path.empty()) path = ".";
        if (path.size() < sizeof stack_) {
            std::memcpy(stack_, path.data(), path.size());
            stack_[path.size()] = '\0';
        } else {
            heap_.assign(path);
        }
    }
    const char* c_str() const { return heap_.empty() ? stack_ : heap_.c_str(); }

private:
    char stack_[256];
    std::string heap_;
};

// The directory the path names, with every link and "..", "." and repeated slash resolved, is the
// process's own root: "/", "//", "/proc/.." and a link to "/" are all the live system.
bool namesTheProcessRoot(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    const bool root = std::strcmp(resolved, "/") == 0;
    std::free(resolved);
    return root;
}

// The type of the file system a directory below the root is on, or 0.
long mountedFileSystem(int root, const char* directory) {
    const UniqueFd fd(::openat(root, directory, O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct statfs info {};
    if (fd.get() < 0 || ::fstatfs(fd.get(), &info) != 0) return 0;
    return static_cast<long>(info.f_type);
}

// openat2 confined to the directory given. It fails with EAGAIN when a rename or mount anywhere
// on the system ran while it resolved a "..": it may then have lost track, and is asked again.
int openConfined(int directory, const char* path, const open_how& how) {
    for (int attempt = 0;; ++attempt) {
        const int fd = static_cast<int>(::syscall(SYS_openat2, directory, path, &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN || attempt == 64) return fd;
    }
}

}  // namespace

RootDir::RootDir(std::string root, RootRecorder* recorder) : root_(std::move(root)), recorder_(recorder) {
    if (root_.empty()) root_.assign(1, '/');
    fd_.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    live_ = fd_.get() >= 0 && namesTheProcessRoot(root_);
    if (live_) {
        procfs_ = mountedFileSystem(fd_.get(), "proc") == PROC_SUPER_MAGIC;
        sysfs_ = mountedFileSystem(fd_.get(), "sys") == SYSFS_MAGIC;
    }
}

bool RootDir::inKernelTree(const char* path) const {
    return (procfs_ && std::strncmp(path, "proc/", 5) == 0) || (sysfs_ && std::strncmp(path, "sys/", 4) == 0);
}

std::string RootDir::fullPath(std::string_view relativePath) const {
    return kz::path::joinPath(root_, kz::path::withoutLeadingSlashes(relativePath));
}

int RootDir::openBeneath(std::string_view relativePath, int flags) const {
    if (fd_.get() < 0) {
        errno = ENOENT;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const RelativePath path(relativePath);
    if (!live_ && (flags & O_PATH) == 0) {
        // A tree's device node is the live machine's device: its disk is outside the tree, and
        // opening some devices acts on them. Only files and directories of the tree are opened.
        open_how probe = how;
        probe.flags = O_PATH | O_CLOEXEC;
        const UniqueFd found(openConfined(fd_.get(), path.c_str(), probe));
        struct stat info {};
        if (found.get() < 0 || ::fstat(found.get(), &info) != 0) return -1;
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    }
    const int fd = openConfined(fd_.get(), path.c_str(), how);
    if (fd >= 0) notePath(relativePath);
    return fd;
}

int RootDir::resolve(int directory, const char* path, int flags) const {
    if (live_) return ::openat(directory, path, flags | O_CLOEXEC);
    // Below a tree, "/" and ".." stop at the directory given, and a link to /proc/self/... is
    // not followed: nothing outside the tree is reached however its links point.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return openConfined(directory, path, how);
}

int RootDir::openRegular(int directory, const char* path, int flags, bool kernelTree) const {
    struct stat info {};
    if (!live_) {
        // A tree opens nothing that is not a regular file, not even to look: opening a device
        // node acts on the device (a watchdog starts, a tape rewinds on close).
        const UniqueFd probe(resolve(directory, path, O_PATH));
        if (probe.get() < 0) return -1;
        if (::fstat(probe.get(), &info) != 0) return -1;
        if (!S_ISREG(info.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    }
    // Non-blocking, so that a FIFO or a device put where a file is expected answers at once; the
    // kind is then taken from the descriptor itself (procfs and sysfs files are regular files).
    const int fd = resolve(directory, path, (flags & ~O_ACCMODE) | O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    // The live procfs and sysfs hold regular files, directories and links only: their files are
    // what they must be, and the per-sample reads there pay no fstat.
    if (kernelTree) return fd;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int RootDir::openQuietly(std::string_view relativePath, int flags) const {
    if (fd_.get() < 0) {
        errno = ENOENT;
        return -1;
    }
    const RelativePath path(relativePath);
    if ((flags & (O_PATH | O_DIRECTORY)) != 0) return resolve(fd_.get(), path.c_str(), flags);
    return openRegular(fd_.get(), path.c_str(), flags, inKernelTree(path.c_str()));
}

int RootDir::open(std::string_view relativePath, int flags) const {
    const int fd = openQuietly(relativePath, flags);
    if (fd >= 0) notePath(relativePath);
    return fd;
}

int RootDir::openIn(int directory, const char* relativePath, int flags) const {
    if (directory < 0) {
        errno = EBADF;
        return -1;
    }
    if ((flags & (O_PATH | O_DIRECTORY)) != 0) return resolve(directory, relativePath, flags);
    return openRegular(directory, relativePath, flags, live_ && procfs_);
}

ssize_t RootDir::readLinkIn(int directory, const char* relativePath, char* out, std::size_t size) const {
    if (live_) return ::readlinkat(directory, relativePath, out, size);
    const UniqueFd found(resolve(directory, relativePath, O_PATH | O_NOFOLLOW));
    if (found.get() < 0) return -1;
    return ::readlinkat(found.get(), "", out, size);
}

std::optional<struct stat> RootDir::stat(std::string_view relativePath, bool followLinks) const {
    struct stat info {};
    if (fd_.get() < 0) return std::nullopt;
    const RelativePath path(relativePath);
    if (live_) {
        if (::fstatat(fd_.get(), path.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    } else {
        const UniqueFd found(resolve(fd_.get(), path.c_str(), O_PATH | (followLinks ? 0 : O_NOFOLLOW)));
        if (found.get() < 0 || ::fstatat(found.get(), "", &info, AT_EMPTY_PATH) != 0) return std::nullopt;
    }
    notePath(relativePath);
    return info;
}

std::optional<struct statvfs> RootDir::measureCapacity(int fd, std::uint64_t mountId) const {
    struct statvfs capacity {};
    if (fd < 0 || ::fstatvfs(fd, &capacity) != 0) return std::nullopt;
    if (recorder_ != nullptr) recorder_->capacityMeasured(mountId, capacity);
    return capacity;
}

bool RootDir::isExecutable(std::string_view relativePath) const {
    if (fd_.get() < 0) return false;
    const RelativePath path(relativePath);
    if (live_) return ::faccessat(fd_.get(), path.c_str(), X_OK, 0) == 0;
    const UniqueFd found(resolve(fd_.get(), path.c_str(), O_PATH));
    struct stat info {};
    return found.get() >= 0 && ::fstat(found.get(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::faccessat(found.get(), "", X_OK, AT_EMPTY_PATH) == 0;
}

bool readAll(int fd, std::string& out, std::size_t limit) {
    limit = std::min(limit, std::size_t{1} << 40);
    out.clear();
    std::size_t used = 0;
    out.resize(std::min<std::size_t>(4096, limit + 1));
    for (;;) {
        if (used == out.size()) {
            // One byte past the bound is room enough to learn that the file is over it.
            if (used > limit) {
                out.clear();
                errno = EFBIG;
                return false;
            }
            out.resize(std::min(out.size() * 2, limit + 1));
        }
        const ssize_t n = readSome(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            out.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) {
        out.clear();
        errno = EFBIG;
        return false;
    }
    out.resize(used);
    return true;
}

bool RootDir::readFile(std::string_view relativePath, std::string& out, std::size_t limit) const {
    const UniqueFd fd(openQuietly(relativePath, O_RDONLY));
    if (fd.get() < 0) {
        out.clear();
        return false;
    }
    if (!readAll(fd.get(), out, limit)) return false;
    if (recorder_ != nullptr) recorder_->fileRead(relativePath, out);
    return true;
}

std::optional<std::string> RootDir::readFile(std::string_view relativePath, std::size_t limit) const {
    std::string out;
    if (!readFile(relativePath, out, limit)) return std::nullopt;
    return out;
}

std::optional<std::string> RootDir::readLink(std::string_view relativePath) const {
    if (fd_.get() < 0) return std::nullopt;
    const RelativePath path(relativePath);
    // Below a tree the directories on the way resolve inside it; the link itself is not followed.
    UniqueFd found;
    if (!live_) {
        found.reset(resolve(fd_.get(), path.c_str(), O_PATH | O_NOFOLLOW));
        if (found.get() < 0) return std::nullopt;
    }
    const int directory = live_ ? fd_.get() : found.get();
    const char* name = live_ ? path.c_str() : "";
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(directory, name, target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            noteLink(relativePath, target);
            return target;
        }
        if (target.size() >= 65536) return std::nullopt;
        target.resize(target.size() * 2);
    }
}

std::optional<std::vector<std::string>> RootDir::listDirectory(std::string_view relativePath) const {
    int fd = openQuietly(relativePath, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    if (recorder_ != nullptr) recorder_->directoryListed(relativePath);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

std::optional<std::vector<std::string>> RootDir::listDirectoryOfEntries(std::string_view relativePath) const {
    auto names = listDirectory(relativePath);
    if (names && recorder_ != nullptr) {
        std::string entry;
        for (const auto& name : *names) {
            entry.assign(relativePath);
            entry.push_back('/');
            entry.append(name);
            recorder_->pathUsed(entry);
        }
    }
    return names;
}

}  // namespace kz::platform::linux_backend
