#pragma once

// Whether a process of a name runs, with "cannot tell" kept apart from "no". Internal to the
// library: KZProcessInfo::processIsRunning answers true for running and false for the other two,
// as its callers expect; `kzsysmon is-running` shows all three.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <KZSystemMonitoring/KZObject.h>

#include "processes/KZProcess.h"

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

    // One reading of the process table for many names: the processes, and each one's executable
    // path read the first time a name needs it (then kept for every later name).
    class Listing {
    public:
        explicit Listing(std::vector<std::shared_ptr<KZProcess>> processes) : processes_(std::move(processes)) {}
        const std::vector<std::shared_ptr<KZProcess>>& processes() const { return processes_; }
        // The path of processes()[index] and the platform's errno when it could not be read.
        const std::optional<std::string>& path(std::size_t index, int* error = nullptr);
        // The path of processes()[index] as already read with the listing (kz::listProcessNames),
        // so that path() does not ask for it again.
        void setPath(std::size_t index, std::optional<std::string> value, int error);

        // The indices of the processes whose name's last component is this name, in order
        // (built once per listing, so that many names cost a lookup each, not a pass).
        const std::vector<std::size_t>& named(std::string_view name);
        // The named processes whose name the platform says may be a cut of a longer one
        // (Kernel::commandNameMayBeCut), with the name's length in UTF-16 code units: the only
        // ones a longer name can be hidden behind, asked once per listing.
        struct CutCandidate {
            std::size_t index;
            std::size_t nameLength;
        };
        const std::vector<CutCandidate>& mayBeCut();

    private:
        struct Path {
            bool read = false;
            int error = 0;
            std::optional<std::string> value;
        };
        std::vector<std::shared_ptr<KZProcess>> processes_;
        std::vector<Path> paths_;
        // Views into the processes' names, which the listing keeps alive and never changes.
        std::optional<std::unordered_map<std::string_view, std::vector<std::size_t>>> byName_;
        std::optional<std::vector<CutCandidate>> mayBeCut_;
    };

    // A plain name is compared with the last path component of each name; an absolute path with
    // each executable path. No match is "not running" only when every process that could match
    // was readable: for a path, every executable link (a kernel thread or zombie has none, which
    // is no doubt); for a plain name longer than the kernel keeps of a command name, every
    // process whose command name may be that name cut short. An absent name is never running.
    static Verdict verdictForName(const std::optional<std::string>& name);
    // The same over a listing already read (absent: the table could not be read).
    static Verdict verdictForName(const std::optional<std::string>& name, Listing* listing);

    // The indices in the listing of every process the name matches, by the same rule.
    static std::vector<std::size_t> matching(const std::string& name, Listing& listing);
};
