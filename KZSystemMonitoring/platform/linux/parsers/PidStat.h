#pragma once

// /proc/PID/stat: "pid (comm) state ppid pgrp ...\n". The comm is chosen by the process itself
// (prctl, or the name of the file it runs) and may hold blanks, ')' characters and line ends, so
// the fields after it are found from the LAST ')' of the line; nothing a name holds can shift them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

struct PidStat {
    std::int32_t pid = 0;
    std::string_view comm;  // the bytes between the first '(' and the last ')', as the kernel gave them
    char state = 0;         // the state letter
};

// The three leading fields of a whole stat line, or absent for anything that is not one: a line
// must end with its line feed and carry the parent pid, a decimal integer, after the state. A cut
// or garbled line is thereby refused, not half-read.
std::optional<PidStat> parsePidStat(std::string_view text);

// A /proc directory name as a pid: decimal digits without sign or leading zero, 1 to INT32_MAX.
std::optional<std::int32_t> parsePid(std::string_view name);

// The kernel's run state (p_stat) for a Linux state letter: R and W (waking) runnable, 2; S, D, I
// (idle kernel thread), K (wake-kill) and P (parked) sleeping, 3; T and t stopped, 4; Z, X and x
// (dead) zombie, 5. A letter the kernel may add later gives 0, a value of no known state, so the
// process is still listed.
char processStateForLetter(char letter);

// The kernel's task count from /proc/loadavg ("0.52 0.58 0.59 3/1834 91245\n": the total after
// the slash of the fourth field), which counts every thread and so bounds the process count.
// Absent for any line not of that shape.
std::optional<std::uint64_t> parseLoadavgTaskCount(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
