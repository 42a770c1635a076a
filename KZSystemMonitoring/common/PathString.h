#pragma once

// Path-string tests on plain strings, with the semantics the library's names were written for:
// slashes separate components, trailing slashes don't start a new component, and nothing touches
// the file system.

#include <string_view>

namespace kz::path {

// The part after the last slash, trailing slashes ignored: "/usr/bin/sleep" -> "sleep",
// "/tmp/" -> "tmp", "a//" -> "a", "name" -> "name", "/" -> "/", "" -> "".
std::string_view lastPathComponent(std::string_view path);

// True for a path that starts at the root ("/...") or at a home directory ("~", "~user/...").
bool isAbsolutePath(std::string_view path);

}  // namespace kz::path
