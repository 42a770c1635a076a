#include <KZSystemMonitoring/KZProcessInfo.h>

#include "common/PathString.h"
#include "processes/KZProcessLister.h"

bool KZProcessInfo::processIsRunning(const std::optional<std::string>& name) {
    if (!name) return false;
    const auto processes = KZProcessLister::allProcesses();
    const bool absolute = kz::path::isAbsolutePath(*name);
    for (const auto& process : processes) {
        const std::optional<std::string>& processName = process->name();
        if (!processName) continue;
        const std::string_view compared = absolute ? std::string_view(*processName)
                                                   : kz::path::lastPathComponent(*processName);
        if (compared == *name) return true;
    }
    return false;
}
