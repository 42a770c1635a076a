#pragma once

// Reading os-release below a root: etc/os-release, else usr/lib/os-release (the vendor's copy,
// which distributions ship when /etc has none), parsed by parsers::parseOsRelease.

#include <optional>

#include "platform/linux/RootDir.h"
#include "platform/linux/parsers/OsRelease.h"

namespace kz::platform::linux_backend {

// The parsed file, or absent when neither path can be read.
std::optional<parsers::OsRelease> readOsRelease(const RootDir& root);

// A value of the file that is present, not empty and valid UTF-8 (the callers hand it on as a
// string); absent otherwise.
std::optional<std::string> osReleaseText(const std::optional<parsers::OsRelease>& file, std::string_view key);

}  // namespace kz::platform::linux_backend
