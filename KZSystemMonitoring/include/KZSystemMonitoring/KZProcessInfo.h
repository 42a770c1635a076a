#pragma once

#include <optional>
#include <string>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// Facts about the processes running on this machine.
class KZ_EXPORT KZProcessInfo : public KZObject {
public:
    // Whether a process of that name runs now, from a fresh listing of the process table.
    // A plain name ("sleep") is compared with the last path component of each process's name;
    // a name that is an absolute path ("/usr/bin/sleep") is compared with each process's
    // executable path as the kernel gives it, symbolic links resolved ("/bin/sleep" does not match
    // where /bin links to /usr/bin; one starting with "~" matches nothing). Comparisons are exact
    // and case-sensitive. An absent name, a process without a name or path and a table that can't
    // be read never match.
    static bool processIsRunning(const std::optional<std::string>& name);
};
