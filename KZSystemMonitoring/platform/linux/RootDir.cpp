#include "platform/linux/RootDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kz::platform::linux_backend {
namespace {

// openat takes a NUL-terminated path relative to the root; leading slashes are dropped so that
// "/proc/stat" and "proc/stat" mean the same file below the root. The usual path is terminated
// on the stack: a std::string for one of more than 15 characters ("sys/devices/system/cpu/online")
// is a heap allocation on every sample.
class RelativePath {
public:
    explicit RelativePath(std::string_view path) {
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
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

}  // namespace

RootDir::RootDir(std::string root, RootRecorder* recorder) : root_(std::move(root)), recorder_(recorder) {
    if (root_.empty()) root_.assign(1, '/');
    fd_.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool RootDir::isLive() const { return root_ == "/"; }

int RootDir::open(std::string_view relativePath, int flags) const {
    const int fd = openQuietly(relativePath, flags);
    if (fd >= 0) notePath(relativePath);
    return fd;
}

int RootDir::openQuietly(std::string_view relativePath, int flags) const {
    if (fd_.get() < 0) {
        errno = ENOENT;
        return -1;
    }
    return ::openat(fd_.get(), RelativePath(relativePath).c_str(), flags | O_CLOEXEC);
}

bool readAll(int fd, std::string& out) {
    out.clear();
    std::size_t used = 0;
    out.resize(4096);
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return true;
}

bool RootDir::readFile(std::string_view relativePath, std::string& out) const {
    const UniqueFd fd(openQuietly(relativePath, O_RDONLY));
    if (fd.get() < 0) {
        out.clear();
        return false;
    }
    if (!readAll(fd.get(), out)) return false;
    if (recorder_ != nullptr) recorder_->fileRead(relativePath, out);
    return true;
}

std::optional<std::string> RootDir::readFile(std::string_view relativePath) const {
    std::string out;
    if (!readFile(relativePath, out)) return std::nullopt;
    return out;
}

std::optional<std::string> RootDir::readLink(std::string_view relativePath) const {
    if (fd_.get() < 0) return std::nullopt;
    const RelativePath path(relativePath);
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(fd_.get(), path.c_str(), target.data(), target.size());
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
    int fd = openQuietly(relativePath, O_RDONLY | O_DIRECTORY);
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

}  // namespace kz::platform::linux_backend
