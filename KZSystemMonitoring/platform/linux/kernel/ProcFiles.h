#pragma once

// The pieces of /proc reading the process table and the per-process resource figures share:
// the scan of the pid entries, pid paths without a formatted print, and the executable link's
// "(deleted)" mark (LinuxKernelProcesses.cpp).

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/RootDir.h"
#include "platform/linux/parsers/PidStat.h"

namespace kz::platform::linux_backend::procfiles {

inline constexpr std::string_view kDeletedSuffix = " (deleted)";

// Calls visit(pid) for each numeric entry of the open directory, in directory order, until
// visit returns false. False when the directory can't be read.
template <class Visit>
bool forEachPidEntry(int directory, Visit&& visit) {
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t n = ::getdents64(directory, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (auto pid = parsers::parsePid(entry->d_name)) {
                if (!visit(*pid)) return true;
            }
        }
    }
}

// "<prefix><pid><suffix>" into out (NUL-terminated), without the cost of a formatted print.
inline void pidPath(char (&out)[40], std::string_view prefix, std::int32_t pid, std::string_view suffix) {
    char digits[12];
    std::size_t count = 0;
    auto value = static_cast<std::uint32_t>(pid);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::size_t at = 0;
    for (char c : prefix) out[at++] = c;
    while (count > 0) out[at++] = digits[--count];
    for (char c : suffix) out[at++] = c;
    out[at] = '\0';
}

// Whether the kernel's " (deleted)" mark is what ends the exe link's target, the link being
// exeLink relative to linkDirectory (the proc directory, or a process's own directory below it);
// procFd is the proc directory itself.
bool endsInDeletedMark(int procFd, int linkDirectory, const char* exeLink, const RootDir& root, std::string_view target);

}  // namespace kz::platform::linux_backend::procfiles
