#include <KZSystemMonitoring/KZProcessInfo.h>

#include "processes/KZProcessRunning.h"

// "Cannot tell" is no match here: a table that can't be read, or processes whose executables
// the caller may not see, give false, as they always have.
bool KZProcessInfo::processIsRunning(const std::optional<std::string>& name) {
    return KZProcessRunning::verdictForName(name).answer == KZProcessRunning::Answer::running;
}
