#pragma once

// Thin file access below the backend's root directory. Every path the Linux backend reads hangs
// off this root ("/" on a live system, a fixture tree or a recording in tests and replays); paths
// are given relative to it ("proc/stat"). Reading is kept apart from parsing: these calls only
// fetch bytes.
//
// The rule: every read below a root goes through a call of this class, so that a recorder sees
// it. The root's own descriptor is not handed out; code that reads through a descriptor one of
// these calls opened (a kept /proc directory) tells the recorder with the note calls.

#include <sys/stat.h>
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
    // Whether the root is this process's own root directory: the live system, where the mount
    // table names the mounts its paths reach and netlink speaks of its links. Anything else is a
    // tree (a fixture, a recording) whose facts come from its files alone. Decided once, when the
    // root is opened; no reader compares paths to tell.
    bool isLive() const { return live_; }

    // The absolute name of a path below the root, for what must be handed on by name: a tool's
    // arguments, a library that opens the file itself. Nothing is read.
    std::string fullPath(std::string_view relativePath) const;

    // Reads a whole file into out (replacing its contents). False when it can't be opened or read.
    bool readFile(std::string_view relativePath, std::string& out) const;
    std::optional<std::string> readFile(std::string_view relativePath) const;

    // The target of a symbolic link, or absent.
    std::optional<std::string> readLink(std::string_view relativePath) const;

    // The names in a directory (without "." and ".."), or absent when it can't be opened.
    std::optional<std::vector<std::string>> listDirectory(std::string_view relativePath) const;

    // An open descriptor for a path below the root (caller closes it), or -1 with errno.
    int open(std::string_view relativePath, int flags) const;

    // The same, resolved without following any symbolic link and without leaving the root
    // (openat2 with RESOLVE_BENEATH): for a path that must be what the mount table or /dev names,
    // not wherever a link put in its way leads. -1 with errno (ENOSYS before Linux 5.6).
    int openBeneath(std::string_view relativePath, int flags) const;

    // stat of a path below the root, following a final symbolic link unless followLinks is
    // false; absent when it can't be looked up. exists() is the same question without the answer.
    std::optional<struct stat> stat(std::string_view relativePath, bool followLinks = true) const;
    bool exists(std::string_view relativePath, bool followLinks = true) const {
        return stat(relativePath, followLinks).has_value();
    }

    // statvfs of the file system a descriptor from open() or openBeneath() is on, told to the
    // recorder as the capacity of the mount with that id (a replay reads it back by that id).
    std::optional<struct statvfs> measureCapacity(int fd, std::uint64_t mountId) const;

    // Whether the program at a path below the root may be run. The one lookup the recorder is
    // not told of: a recording keeps what the backends read, never a program to run, so that a
    // replay runs nothing a copied tree brought along.
    bool isExecutable(std::string_view relativePath) const;

    // For reads through a descriptor one of the calls above opened (a kept /proc directory):
    // whether a recorder listens, so that a path is formatted only when it does, and the notes
    // that tell it what was read there.
    bool recording() const { return recorder_ != nullptr; }
    void noteRead(std::string_view relativePath, std::string_view contents) const {
        if (recorder_ != nullptr) recorder_->fileRead(relativePath, contents);
    }
    void noteLink(std::string_view relativePath, std::string_view target) const {
        if (recorder_ != nullptr) recorder_->linkRead(relativePath, target);
    }
    // A capacity measured through a descriptor of this root off the caller's thread (a statfs
    // that may wait on a daemon), told as measureCapacity would.
    void noteCapacity(std::uint64_t mountId, const struct statvfs& capacity) const {
        if (recorder_ != nullptr) recorder_->capacityMeasured(mountId, capacity);
    }

private:
    int openQuietly(std::string_view relativePath, int flags) const;
    void notePath(std::string_view relativePath) const {
        if (recorder_ != nullptr) recorder_->pathUsed(relativePath);
    }

    std::string root_;
    UniqueFd fd_;
    RootRecorder* recorder_ = nullptr;
    bool live_ = false;
};

// Reads everything from an open descriptor into out. False on a read error.
bool readAll(int fd, std::string& out);

}  // namespace kz::platform::linux_backend
