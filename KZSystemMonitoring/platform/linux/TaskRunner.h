#pragma once

// Running a program with its standard output captured: the one place the Linux backend starts
// processes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform::linux_backend {

// Starts the program at path (no shell, no PATH search) with the arguments (argv[0] is the path),
// reads its standard output to end of file while it runs, then waits for it, so output of any
// size is captured whole and no zombie is left. The child inherits only descriptors 0, 1 (the
// pipe) and 2; standard input and error are the host's. Its exit status is not examined.
// Absent when the program can't be started (missing, not executable, no pipe or process).
std::optional<std::vector<std::uint8_t>> runCapturingOutput(const std::string& path,
                                                            const std::vector<std::string>& arguments);

}  // namespace kz::platform::linux_backend
