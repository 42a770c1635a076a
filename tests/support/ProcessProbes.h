#pragma once

// Small probes of the test process itself, for tests that start child processes.

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kz::testing {

inline std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The descriptors this process has open now.
inline int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory's own
}

}  // namespace kz::testing
