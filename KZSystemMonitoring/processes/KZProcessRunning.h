#pragma once

// Whether a process of a name runs, with "cannot tell" kept apart from "no". Internal to the
// library: KZProcessInfo::processIsRunning answers true for running and false for the other two,
// as its callers expect; `kzsysmon is-running` shows all three.

#include <cstddef>
#include <optional>
#include <string>

#include <KZSystemMonitoring/KZObject.h>

class KZProcessRunning : public KZObject {
public:
    enum class Answer { running, notRunning, cannotTell };

    struct Verdict {
        Answer answer = Answer::notRunning;
        // cannotTell: the process table could not be read at all...
        bool tableUnreadable = false;
        // ...or this many processes that could be the one asked for have an executable link the
        // caller may not read (EACCES, EPERM: another user's process, as non-root).
        std::size_t unreadablePaths = 0;
    };

    // A plain name is compared with the last path component of each name; an absolute path with
    // each executable path. No match is "not running" only when every process that could match
    // was readable: for a path, every executable link (a kernel thread or zombie has none, which
    // is no doubt); for a plain name longer than the kernel keeps of a command name, every
    // process whose command name may be that name cut short. An absent name is never running.
    static Verdict verdictForName(const std::optional<std::string>& name);
};
