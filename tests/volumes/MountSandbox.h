#pragma once

// Helpers for tests that mount things. Every mount is made in a private mount namespace of the
// test process, so nothing is seen by the rest of the machine and nothing outlives the process
// even when a test dies; the guards still undo their mounts as they go out of scope.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kz::test {

// Moves the calling thread (the main thread, whose namespace /proc/self names) into a mount
// namespace of its own whose mounts propagate nowhere. Threads started afterwards share it. An
// error text when the machine refuses, for GTEST_SKIP.
inline std::optional<std::string> enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    return std::nullopt;
}

// A fresh directory below the test temporary directory. What the test makes in it through these
// calls is removed at the end, newest first, each entry unmounted (lazily, every mount stacked on it)
// before it goes.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = ::testing::TempDir() + "kzvol.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            // Mounts may be stacked; each detach takes the top one.
            for (int i = 0; i < 64 && ::umount2(it->c_str(), MNT_DETACH) == 0; ++i) {
            }
            if (::rmdir(it->c_str()) != 0) ::unlink(it->c_str());
        }
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // Each returns the absolute path of path()/name; parents must have been made first.
    std::string directory(const std::string& name) { return made(name, ::mkdir(at(name).c_str(), 0755)); }
    std::string fifo(const std::string& name) { return made(name, ::mkfifo(at(name).c_str(), 0644)); }
    std::string file(const std::string& name) {
        const int fd = ::open(at(name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        return made(name, fd >= 0 ? 0 : -1);
    }
    std::string symlink(const std::string& name, const std::string& target) {
        return made(name, ::symlink(target.c_str(), at(name).c_str()));
    }

private:
    std::string at(const std::string& name) const { return path_ + "/" + name; }
    std::string made(const std::string& name, int result) {
        EXPECT_EQ(result, 0) << name << ": " << std::strerror(errno);
        made_.push_back(at(name));
        return made_.back();
    }

    std::string path_;
    std::vector<std::string> made_;
};

// A FUSE file system whose daemon never answers: the device is opened and mounted but never
// read, so every request that reaches the file system waits for ever. Closing the device aborts
// the connection (waiting callers get ENOTCONN); the mount is then detached.
class SilentFuseMount {
public:
    SilentFuseMount(const std::string& mountPoint, const char* fsType, const char* source) : mountPoint_(mountPoint) {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::string("/dev/fuse: ") + std::strerror(errno);
            return;
        }
        const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount(source, mountPoint.c_str(), fsType, MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error_ = std::string("mounting ") + fsType + ": " + std::strerror(errno);
            abort();
            return;
        }
        mounted_ = true;
    }
    ~SilentFuseMount() {
        abort();
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    SilentFuseMount(const SilentFuseMount&) = delete;
    SilentFuseMount& operator=(const SilentFuseMount&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    void abort() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::string mountPoint_;
    int fd_ = -1;
    bool mounted_ = false;
    std::optional<std::string> error_;
};

// Runs work on a thread of its own and waits at most bound for it. If it is still running then,
// unblock is called (it must make the work return) before the thread is joined. True when the
// work finished within the bound.
inline bool finishesWithin(std::chrono::seconds bound, const std::function<void()>& work,
                           const std::function<void()>& unblock) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool inTime = done.wait_for(bound) == std::future_status::ready;
    if (!inTime) unblock();
    thread.join();
    return inTime;
}

}  // namespace kz::test
