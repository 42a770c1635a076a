#pragma once

// The per-process files a resource sample reads: /proc/PID/stat (all the fields it uses),
// statm, the Uid line of status, io and limits. Each parser takes the whole file as the kernel
// rendered it and gives absent for anything not of its shape (a cut read, a garbled line).

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// The fields of a stat line a resource sample uses (proc(5) numbers them from 1).
struct PidStatUsage {
    std::int32_t pid = 0;
    std::string_view comm;  // as in PidStat: between the first '(' and the last ')'
    char state = 0;                 // 3
    std::int32_t parentPid = 0;     // 4
    std::uint64_t flags = 0;        // 9: PF_* bits
    std::uint64_t userTicks = 0;    // 14
    std::uint64_t systemTicks = 0;  // 15
    std::int32_t nice = 0;          // 19
    std::uint32_t threads = 0;      // 20
    std::uint64_t startTicks = 0;   // 22: since boot
    std::uint64_t virtualBytes = 0; // 23
    std::uint64_t residentPages = 0; // 24
};

// The kernel's PF_KTHREAD: a thread of the kernel's own.
inline constexpr std::uint64_t kPfKthread = 0x00200000;

// A whole stat line (ending with its line feed) with at least the 24 fields above; absent
// otherwise, or when a field the sample uses is not a number of its width.
std::optional<PidStatUsage> parsePidStatUsage(std::string_view text);

// statm's third field: the resident pages backed by files or shared memory.
std::optional<std::uint64_t> parseStatmSharedPages(std::string_view text);

// The effective uid: the second id of status's "Uid:" line.
std::optional<std::uint32_t> parseStatusEffectiveUid(std::string_view text);

// io's read_bytes and write_bytes: storage traffic the process caused.
struct PidIO {
    std::uint64_t readBytes = 0;
    std::uint64_t writtenBytes = 0;
};
std::optional<PidIO> parsePidIO(std::string_view text);

// The soft limit of limits' "Max open files" line. Absent for no such line; for "unlimited" the
// answer has no value (unlimited true).
struct SoftLimit {
    bool unlimited = false;
    std::uint64_t value = 0;
};
std::optional<SoftLimit> parseOpenFilesLimit(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers

namespace kz::platform::linux_backend::parsers {

// The name of the first entry with that uid in passwd(5) text ("name:x:uid:gid:..."), or absent.
// Lines that are not of that shape (comments, NIS "+" entries) are passed over.
std::optional<std::string_view> passwdNameForUid(std::string_view text, std::uint32_t uid);

}  // namespace kz::platform::linux_backend::parsers
