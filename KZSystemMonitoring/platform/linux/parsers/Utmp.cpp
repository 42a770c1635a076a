#include "platform/linux/parsers/Utmp.h"

#include <utmpx.h>

#include <cstring>

namespace kz::platform::linux_backend::parsers {

namespace {

// A fixed field: its bytes up to the first NUL, or all of them when it is full.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

std::size_t utmpRecordSize() { return sizeof(struct utmpx); }

std::vector<UtmpSession> parseUtmp(std::string_view bytes) {
    std::vector<UtmpSession> out;
    struct utmpx record;
    for (std::size_t at = 0; bytes.size() - at >= sizeof record; at += sizeof record) {
        // The file's bytes need not be aligned for the struct: copied out, not cast.
        std::memcpy(&record, bytes.data() + at, sizeof record);
        if (record.ut_type != USER_PROCESS || record.ut_user[0] == '\0') continue;
        const std::int64_t seconds = record.ut_tv.tv_sec;
        const std::int64_t microseconds = record.ut_tv.tv_usec;
        if (seconds < 0 || microseconds < 0 || microseconds >= 1'000'000 || record.ut_pid < 0) continue;
        out.push_back({fieldText(record.ut_user), fieldText(record.ut_line), fieldText(record.ut_host), seconds,
                       static_cast<std::int32_t>(microseconds), static_cast<std::int32_t>(record.ut_pid)});
    }
    return out;
}

}  // namespace kz::platform::linux_backend::parsers
