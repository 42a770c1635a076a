#pragma once

// A FUSE file system of one executable file, served by a thread of the test straight over
// /dev/fuse (no library): it answers INIT, LOOKUP, GETATTR, OPEN, READ, FLUSH, RELEASE and UNLINK
// until silence() is called, and from then on reads every request and answers none, as a server
// that hangs does. Callers waiting on it are released by abort(), which ends the connection (the
// fusectl abort file when fusectl is mounted, else closing the device's only descriptor). Mount it
// in a private mount namespace (volumes/MountSandbox.h).

#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kz::test {

class OneFileFuse {
public:
    // Serves contents as the file name in the mounted directory. entrySeconds is how long the
    // kernel may trust a name it looked up; attributes are never cached, so every stat asks.
    OneFileFuse(const std::string& mountPoint, std::string name, std::string contents, std::uint64_t entrySeconds)
        : mountPoint_(mountPoint), name_(std::move(name)), contents_(std::move(contents)), entrySeconds_(entrySeconds) {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::string("/dev/fuse: ") + std::strerror(errno);
            return;
        }
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("kzexe", mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error_ = std::string("mounting fuse: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        thread_ = std::thread([this] { serve(); });
        // Answered while the server still speaks: the connection's number, for its abort file.
        struct stat at {};
        if (::stat(mountPoint.c_str(), &at) != 0) {
            error_ = std::string("stat of the mount: ") + std::strerror(errno);
            return;
        }
        connection_ = minor(at.st_dev);
    }
    ~OneFileFuse() {
        abort();
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
        if (stop_ >= 0) ::close(stop_);
    }
    OneFileFuse(const OneFileFuse&) = delete;
    OneFileFuse& operator=(const OneFileFuse&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    std::string path() const { return mountPoint_ + "/" + name_; }

    void silence() { silent_ = true; }

    void abort() {
        if (connection_) {
            std::ofstream("/sys/fs/fuse/connections/" + std::to_string(*connection_) + "/abort") << "1";
            connection_.reset();
        }
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (fd_ >= 0) ::close(fd_);  // the last descriptor of the device: the connection ends
        fd_ = -1;
    }

private:
    void serve() {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 128 * 1024);
        for (;;) {
            pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents != 0) return;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;
                return;  // ENODEV: aborted or unmounted
            }
            if (static_cast<std::size_t>(n) < sizeof(fuse_in_header)) continue;
            if (!silent_) answer(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    fuse_attr attributes(std::uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        attr.blksize = 4096;
        if (node == FUSE_ROOT_ID) {
            attr.mode = S_IFDIR | 0755;
            attr.nlink = 2;
        } else {
            attr.mode = S_IFREG | 0755;
            attr.nlink = unlinked_ ? 0 : 1;
            attr.size = contents_.size();
            attr.blocks = (contents_.size() + 511) / 512;
        }
        return attr;
    }

    void reply(std::uint64_t unique, int error, const void* data = nullptr, std::size_t size = 0) {
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(sizeof header + size);
        header.error = -error;
        header.unique = unique;
        iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), size}};
        (void)!::writev(fd_, parts, size > 0 ? 2 : 1);
    }

    void answer(const char* request, std::size_t size) {
        fuse_in_header in{};
        std::memcpy(&in, request, sizeof in);
        const char* body = request + sizeof in;
        const std::size_t bodySize = size - sizeof in;
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, body, std::min(bodySize, sizeof init));
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init.max_readahead;
                out.max_write = 64 * 1024;
                out.time_gran = 1;
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_LOOKUP: {
                const std::string name(body, strnlen(body, bodySize));
                if (in.nodeid != FUSE_ROOT_ID || name != name_ || unlinked_) {
                    reply(in.unique, ENOENT);
                    return;
                }
                fuse_entry_out out{};
                out.nodeid = 2;
                out.generation = 1;
                out.entry_valid = entrySeconds_;
                out.attr = attributes(2);
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr = attributes(in.nodeid);
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_OPEN: {
                fuse_open_out out{};
                out.fh = 1;
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, body, std::min(bodySize, sizeof read));
                const std::size_t from = std::min<std::size_t>(read.offset, contents_.size());
                const std::size_t count = std::min<std::size_t>(read.size, contents_.size() - from);
                reply(in.unique, 0, contents_.data() + from, count);
                return;
            }
            case FUSE_UNLINK: {
                const std::string name(body, strnlen(body, bodySize));
                if (in.nodeid != FUSE_ROOT_ID || name != name_ || unlinked_) {
                    reply(in.unique, ENOENT);
                    return;
                }
                unlinked_ = true;
                reply(in.unique, 0);
                return;
            }
            case FUSE_FLUSH:
            case FUSE_RELEASE:
                reply(in.unique, 0);
                return;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                return;  // never answered
            default:
                reply(in.unique, ENOSYS);
                return;
        }
    }

    std::string mountPoint_;
    std::string name_;
    std::string contents_;
    std::uint64_t entrySeconds_;
    int fd_ = -1;
    int stop_ = -1;
    bool mounted_ = false;
    std::atomic<bool> silent_{false};
    std::atomic<bool> unlinked_{false};
    std::optional<unsigned> connection_;
    std::optional<std::string> error_;
    std::thread thread_;
};

// The whole of a file, or "" when it can't be read.
inline std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kz::test
