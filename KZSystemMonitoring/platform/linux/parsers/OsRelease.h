#pragma once

// Parser for os-release(5) and files of the same KEY=value shape (machine-info).
//
// Each line is one assignment KEY=value; KEY is [A-Za-z_][A-Za-z0-9_]* directly followed by '='.
// The value may mix, as a shell would: "double quotes" (a backslash escapes ", \, $ and `, and
// is kept before any other character), 'single quotes' (literal), and unquoted text (a backslash
// takes the next character literally; blanks at its end are dropped, blanks inside kept, as
// systemd reads them). Blank lines and lines starting with '#' are skipped, and so is every
// malformed line: a bad key, no '=', an unterminated quote, a trailing backslash, a NUL byte.
// Quotes do not continue across lines. A later assignment to a key replaces an earlier one.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kz::platform::linux_backend::parsers {

class OsRelease {
public:
    // The value of key, or absent when no well-formed line assigns it. An empty value is present.
    std::optional<std::string> value(std::string_view key) const;

    // The assignments in file order, each key once (at the place of its first assignment).
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    friend OsRelease parseOsRelease(std::string_view text);
    std::vector<std::pair<std::string, std::string>> entries_;
};

OsRelease parseOsRelease(std::string_view text);

// One value as written after '=' (the quoting rules above), or absent when it is malformed.
std::optional<std::string> parseOsReleaseValue(std::string_view written);

}  // namespace kz::platform::linux_backend::parsers
