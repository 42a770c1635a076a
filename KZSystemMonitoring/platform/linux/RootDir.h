#pragma once

// Thin file access below the backend's root directory. Every path the Linux backend reads hangs
// off this root ("/" on a live system, a fixture tree in tests); paths are given relative to it
// ("proc/stat"). Reading is kept apart from parsing: these calls only fetch bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/UniqueFd.h"

namespace kz::platform::linux_backend {

class RootDir {
public:
    explicit RootDir(std::string root = "/");
    RootDir(const RootDir&) = delete;
    RootDir& operator=(const RootDir&) = delete;

    const std::string& path() const { return root_; }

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
    int fd() const { return fd_.get(); }

private:
    std::string root_;
    UniqueFd fd_;
};

// Reads everything from an open descriptor into out. False on a read error.
bool readAll(int fd, std::string& out);

}  // namespace kz::platform::linux_backend
