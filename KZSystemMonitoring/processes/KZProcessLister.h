#pragma once

// Snapshots of the kernel's process table (KERN_PROC_ALL) as KZProcess records. Internal to the
// library; every call reads the table afresh and shares nothing with other calls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <KZSystemMonitoring/KZObject.h>

#include "platform/Kernel.h"
#include "processes/KZProcess.h"

class KZProcessLister : public KZObject {
public:
    // Every process in the kernel's table order, pid 0 left out; empty when the table can't be
    // read. A table that outgrows its buffer is read again from a fresh length query, up to
    // kMaxTableAttempts times; a table still growing after that counts as a failed read.
    static std::vector<std::shared_ptr<KZProcess>> allProcesses();
    // allProcesses, absent when the table can't be read (rather than empty).
    static std::optional<std::vector<std::shared_ptr<KZProcess>>> readAllProcesses();

    // The command name (p_comm), unless the last component of the executable path is longer in
    // UTF-16 code units; absent when the command name is not valid UTF-8 and no path is longer.
    // p_comm is read only within its 17 bytes: without a NUL there it counts as absent.
    static std::optional<std::string> processNameForProc(const kz::platform::ExternProc& proc);

    // The same rule for a command name given as its raw bytes (cut to MAXCOMLEN bytes on a
    // character boundary first, as the table holds it) and the executable path, or absent when
    // there is none. needsPath tells whether the path can change the name at all, so that a
    // caller reads it only then.
    static std::optional<std::string> nameForCommand(std::string_view command, const std::optional<std::string>& path);
    static bool nameNeedsPath(std::string_view command);

    // The executable's path from proc_pidpath, or absent (no path, or not valid UTF-8).
    static std::optional<std::string> pathForPID(std::int32_t pid);
    // pathForPID, with the platform's errno in *error when proc_pidpath fails (0 otherwise), so a
    // caller can tell "this process has no executable" (ENOENT, ESRCH) from "not ours to read"
    // (EACCES, EPERM).
    static std::optional<std::string> pathForPID(std::int32_t pid, int* error);

    // Bound on length-query-and-fill rounds, so a table that grows on every round can't hold the
    // caller forever.
    static constexpr int kMaxTableAttempts = 64;
};
