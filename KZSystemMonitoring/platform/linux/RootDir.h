#pragma once

// Thin file access below the backend's root directory. Every path the Linux backend reads hangs
// off this root ("/" on a live system, a fixture tree in tests); paths are given relative to it
// ("proc/stat"). Reading is kept apart from parsing: these calls only fetch bytes.

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/UniqueFd.h"

namespace kz::platform::linux_backend {

// Told of everything a backend takes from below its root, so that a recording can keep exactly
// that: paths opened or looked up (and the bytes read when a whole file is read), links read,
// directories listed, and file-system capacities, which are not file reads. Paths are relative
// to the root. Calls may come from several threads at once.
class RootRecorder {
public:
    virtual ~RootRecorder() = default;
    virtual void pathUsed(std::string_view relativePath) = 0;
    virtual void fileRead(std::string_view relativePath, std::string_view contents) = 0;
    virtual void linkRead(std::string_view relativePath, std::string_view target) = 0;
    virtual void directoryListed(std::string_view relativePath) = 0;
    virtual void capacityMeasured(std::uint64_t mountId, const struct statvfs& capacity) = 0;
};

class RootDir {
public:
    // A recorder, when given, must outlive the RootDir; without one nothing is told.
    explicit RootDir(std::string root = "/", RootRecorder* recorder = nullptr);
    RootDir(const RootDir&) = delete;
    RootDir& operator=(const RootDir&) = delete;

    const std::string& path() const { return root_; }
    // Whether this root is the live system ("/") rather than a tree made by a recording.
    bool isLive() const;

    // Reads a whole file into out (replacing its contents). False when it can't be opened or read.
    bool readFile(std::string_view relativePath, std::string& out) const;
    std::optional<std::string> readFile(std::string_view relativePath) const;

    // The target of a symbolic link, or absent.
    std::optional<std::string> readLink(std::string_view relativePath) const;

    // The names in a directory (without "." and ".."), or absent when it can't be opened.
    std::optional<std::vector<std::string>> listDirectory(std::string_view relativePath) const;

    // An open descriptor for a path below the root (caller closes it), or -1 with errno.
    int open(std::string_view relativePath, int flags) const;

    // The root's own directory descriptor, for openat-style access; -1 if the root can't be opened.
    // Code that reads through it directly tells the recorder with the calls below.
    int fd() const { return fd_.get(); }

    RootRecorder* recorder() const { return recorder_; }
    void notePath(std::string_view relativePath) const {
        if (recorder_ != nullptr) recorder_->pathUsed(relativePath);
    }
    void noteLink(std::string_view relativePath, std::string_view target) const {
        if (recorder_ != nullptr) recorder_->linkRead(relativePath, target);
    }
    void noteCapacity(std::uint64_t mountId, const struct statvfs& capacity) const {
        if (recorder_ != nullptr) recorder_->capacityMeasured(mountId, capacity);
    }

private:
    int openQuietly(std::string_view relativePath, int flags) const;

    std::string root_;
    UniqueFd fd_;
    RootRecorder* recorder_ = nullptr;
};

// Reads everything from an open descriptor into out. False on a read error.
bool readAll(int fd, std::string& out);

}  // namespace kz::platform::linux_backend
