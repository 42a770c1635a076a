#pragma once

// Parser for the user accounting database (utmp): the file is an array of the C library's
// struct utmpx records, written and read whole by getutxent(3) and its writers, so the records
// are taken by that struct's own layout and never by offsets spelled here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kz::platform::linux_backend::parsers {

struct UtmpSession {
    std::string user, terminal, host;  // each up to its field's NUL or the field's end
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;
    std::int32_t pid = 0;
};

// The size of one record: the file's bytes are whole records, a trailing short one is what a
// writer left unfinished (getutxent stops before it too).
std::size_t utmpRecordSize();

// The USER_PROCESS records with a user name, in the file's order; a short trailing record is
// left out, as is a record whose microseconds are not below a million or whose time or pid is
// negative (not what a login writes).
std::vector<UtmpSession> parseUtmp(std::string_view bytes);

}  // namespace kz::platform::linux_backend::parsers
