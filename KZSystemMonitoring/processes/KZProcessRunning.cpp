#include "processes/KZProcessRunning.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/PathString.h"
#include "common/Text.h"
#include "platform/Platform.h"
#include "processes/KZProcessLister.h"

namespace {
// The link is there but not the caller's to read: the process may run anything.
bool unreadable(int error) { return error == EACCES || error == EPERM; }
}  // namespace

KZProcessRunning::Verdict KZProcessRunning::verdictForName(const std::optional<std::string>& name) {
    Verdict verdict;
    if (!name) return verdict;
    const auto processes = KZProcessLister::readAllProcesses();
    if (!processes) {
        verdict.answer = Answer::cannotTell;
        verdict.tableUnreadable = true;
        return verdict;
    }
    // An absolute path names an executable file: it matches a process whose executable path, as
    // the kernel gives it (links resolved), is that very text or, failing that, the path resolved
    // the same way (/bin/sleep is /usr/bin/sleep where /bin links to /usr/bin); a path that
    // names nothing is taken as given. The text is tried first so that a path that matches as
    // given never waits on its file system (one whose server has stopped answering).
    // Names are short names, never paths.
    if (kz::path::isAbsolutePath(*name)) {
        std::vector<std::optional<std::string>> paths;
        paths.reserve(processes->size());
        for (const auto& process : *processes) {
            int error = 0;
            paths.push_back(KZProcessLister::pathForPID(process->pid(), &error));
            if (paths.back() == *name) {
                verdict.answer = Answer::running;
                return verdict;
            }
            if (unreadable(error)) ++verdict.unreadablePaths;
        }
        const auto resolved = kz::platform::foundation().resolvedPath(*name);
        if (resolved && *resolved != *name && std::find(paths.begin(), paths.end(), *resolved) != paths.end()) {
            verdict.answer = Answer::running;
            verdict.unreadablePaths = 0;
            return verdict;
        }
    } else {
        for (const auto& process : *processes) {
            const std::optional<std::string>& processName = process->name();
            if (processName && kz::path::lastPathComponent(*processName) == *name) {
                verdict.answer = Answer::running;
                return verdict;
            }
        }
        // A name the listing could only have learnt from the executable link: a process whose
        // command name is that name cut short, and whose link is unreadable, may be it.
        for (const auto& process : *processes) {
            const std::optional<std::string>& processName = process->name();
            if (!processName || kz::text::utf16Length(*name) <= kz::text::utf16Length(*processName) ||
                !kz::platform::kernel().commandNameMayBeCutFrom(*processName, *name))
                continue;
            int error = 0;
            if (!KZProcessLister::pathForPID(process->pid(), &error) && unreadable(error)) ++verdict.unreadablePaths;
        }
    }
    verdict.answer = verdict.unreadablePaths > 0 ? Answer::cannotTell : Answer::notRunning;
    return verdict;
}
