#pragma once

// Thin file access below the backend's root directory. Every path the Linux backend reads hangs
// off this root ("/" on a live system, a fixture tree or a recording in tests and replays); paths
// are given relative to it ("proc/stat"). Reading is kept apart from parsing: these calls only
// fetch bytes.
//
// The rule: every read below a root goes through a call of this class, so that a recorder sees
// it. Below a root that is not live (a tree), every path resolves inside the tree: "/" and ".."
// in a link stop at the tree's top, /proc magic links are not followed, and what would lie
// outside is absent. A file opened to be read is opened non-blocking and refused unless it is a
// regular file (procfs and sysfs files are), and a whole-file read has a bound. The root's own descriptor is not handed out; code that reads through a descriptor one of
// these calls opened (a kept /proc directory) tells the recorder with the note calls.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/statvfs.h>

#include <cstddef>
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

    // The bound of a whole-file read when the caller knows none smaller: far above any file the
    // backends read (a mount table of thousands of mounts is a few MiB), far below memory.
    static constexpr std::size_t kDefaultReadLimit = std::size_t{16} << 20;

    // Reads a whole file into out (replacing its contents). False when it can't be opened or
    // read, is not a regular file, or holds more than limit bytes.
    bool readFile(std::string_view relativePath, std::string& out, std::size_t limit = kDefaultReadLimit) const;
    std::optional<std::string> readFile(std::string_view relativePath, std::size_t limit = kDefaultReadLimit) const;

    // The target of a symbolic link, or absent.
    std::optional<std::string> readLink(std::string_view relativePath) const;

    // The names in a directory (without "." and ".."), or absent when it can't be opened.
    std::optional<std::vector<std::string>> listDirectory(std::string_view relativePath) const;
    // The same, for a listing whose names are themselves the answer (the disks of /sys/block): a
    // recording keeps every entry (a link with what it leads to, a directory), so that a replay
    // lists the same names. Only for directories of links or directories, never of files that
    // reading could disturb.
    std::optional<std::vector<std::string>> listDirectoryOfEntries(std::string_view relativePath) const;

    // An open descriptor for a path below the root (caller closes it), or -1 with errno. With
    // O_PATH or O_DIRECTORY in flags, whatever the path names (a directory, with O_DIRECTORY);
    // otherwise a file to read: opened read-only, non-blocking and without a controlling
    // terminal, and refused (EINVAL) unless it is a regular file. Below a tree the kind is
    // checked before the file is opened at all; in the live procfs and sysfs, whose files are
    // all regular, it is not asked.
    int open(std::string_view relativePath, int flags) const;

    // The same rules for a path relative to the root's proc directory opened by one of these
    // calls and kept: resolved inside that directory below a tree. The recorder is not told;
    // the caller notes what it reads.
    int openIn(int directory, const char* relativePath, int flags) const;

    // readlinkat relative to such a descriptor, with the same confinement below a tree: the
    // directories on the way resolve inside it, the link itself is read, not followed.
    ssize_t readLinkIn(int directory, const char* relativePath, char* out, std::size_t size) const;

    // The same, resolved without following any symbolic link and without leaving the root
    // (openat2 with RESOLVE_BENEATH): for a path that must be what the mount table or /dev names,
    // not wherever a link put in its way leads. Below a tree only a regular file or a directory
    // is opened (a device node there would be the live machine's device); O_PATH opens anything.
    // -1 with errno (ENOSYS before Linux 5.6).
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
    // openat on the live system; openat2 confined to the directory below a tree.
    int resolve(int directory, const char* path, int flags) const;
    int openRegular(int directory, const char* path, int flags, bool kernelTree) const;
    // Whether a path lies in the live procfs or sysfs (checked once, when the root is opened).
    bool inKernelTree(const char* path) const;
    void notePath(std::string_view relativePath) const {
        if (recorder_ != nullptr) recorder_->pathUsed(relativePath);
    }

    std::string root_;
    UniqueFd fd_;
    RootRecorder* recorder_ = nullptr;
    bool live_ = false;
    bool procfs_ = false;
    bool sysfs_ = false;
};

// Reads everything from an open descriptor into out. False on a read error or when there is
// more than limit bytes (out is then empty).
bool readAll(int fd, std::string& out, std::size_t limit = RootDir::kDefaultReadLimit);

}  // namespace kz::platform::linux_backend
