#pragma once

// Path strings handled as plain strings, with the semantics the library's names were written for:
// slashes separate components, trailing slashes don't start a new component, and nothing touches
// the file system. The one home of path splitting and joining for the library and its backends.

#include <string>
#include <string_view>

namespace kz::path {

// The part after the last slash, trailing slashes ignored: "/usr/bin/sleep" -> "sleep",
// "/tmp/" -> "tmp", "a//" -> "a", "name" -> "name", "/" -> "/", "" -> "".
std::string_view lastPathComponent(std::string_view path);

// The directory above the last component, trailing slashes ignored: "a/b/c" -> "a/b",
// "a/b/" -> "a", "/a" -> "", "a" -> "", "" -> "".
std::string_view parentPath(std::string_view path);

// The path with its leading slashes dropped: "/proc/stat" -> "proc/stat", "//x" -> "x",
// "/" -> "". An absolute path names the same file below a root that way.
std::string_view withoutLeadingSlashes(std::string_view path);

// A relative path below a directory, with one slash between: ("/", "dev/sda") -> "/dev/sda",
// ("/srv/machine/", "dev/sda") -> "/srv/machine/dev/sda". An empty directory is the root.
std::string joinPath(std::string_view directory, std::string_view relativePath);

// True for a path that starts at the root ("/...") or at a home directory ("~", "~user/...").
bool isAbsolutePath(std::string_view path);

}  // namespace kz::path
