#include <KZSystemMonitoring/KZProcessInfo.h>

#include "common/PathString.h"
#include "processes/KZProcessLister.h"

bool KZProcessInfo::processIsRunning(const std::optional<std::string>& name) {
    if (!name) return false;
    const auto processes = KZProcessLister::allProcesses();
    // An absolute path names an executable file: it matches a process whose executable path, as
    // the kernel gives it (links resolved), is that very text. Names are short names, never paths.
    if (kz::path::isAbsolutePath(*name)) {
        for (const auto& process : processes) {
            if (KZProcessLister::pathForPID(process->pid()) == *name) return true;
        }
        return false;
    }
    for (const auto& process : processes) {
        const std::optional<std::string>& processName = process->name();
        if (processName && kz::path::lastPathComponent(*processName) == *name) return true;
    }
    return false;
}
