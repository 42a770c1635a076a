#include "processes/KZProcessRunning.h"

#include <cerrno>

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
    // the kernel gives it (links resolved), is that very text. Names are short names, never paths.
    if (kz::path::isAbsolutePath(*name)) {
        for (const auto& process : *processes) {
            int error = 0;
            if (KZProcessLister::pathForPID(process->pid(), &error) == *name) {
                verdict.answer = Answer::running;
                return verdict;
            }
            if (unreadable(error)) ++verdict.unreadablePaths;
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
