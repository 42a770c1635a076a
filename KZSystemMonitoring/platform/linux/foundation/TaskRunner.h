#pragma once

// Running a program with its standard output captured: the one place the Linux backend starts
// processes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform::linux_backend {

// Bounds on one tool run, so that a tool that never ends, or never stops writing, cannot hold
// up the host or fill its memory.
struct TaskRunOptions {
    // The whole run, from start to reaped child. Generous: smartctl on a disk that has to spin
    // up, or is slow to answer, takes seconds to tens of seconds.
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
    // Most standard output kept; a tool that writes more is killed. Far above any tool's report.
    std::size_t outputLimit = std::size_t{64} << 20;
    // Once the tool itself has ended, how long its output may stay open: a process it left in the
    // background can hold the pipe for ever, though the tool's answer is complete. A helper that
    // is finishing its part has this long; then the rest of the tool's process group is killed
    // and everything written is kept. Short, as a tool's output is normally closed when it ends.
    std::chrono::milliseconds exitGrace = std::chrono::milliseconds(200);
};

// Starts the program at path (no shell, no PATH search) with the arguments (argv[0] is the path),
// reads its standard output to end of file while it runs, then waits for it, so output of any
// size up to the limit is captured whole and no zombie is left. The child inherits only
// descriptors 0, 1 (the pipe) and 2; standard input and error are the host's. Its exit status is
// not examined. The child runs in a process group of its own. When the child has ended but its
// output is still open after the exit grace (a background grandchild holding the pipe), the rest
// of the group is killed with SIGKILL and everything written so far is the result. When the run
// outlasts the timeout with the child not ended (whether or not end of file came) or the output
// passes the limit, the whole group is killed, the child is reaped and the result is absent.
// A child that cannot be reaped even then (stuck in the kernel) is waited for two seconds more
// and then left; the call returns regardless.
// Being outside the terminal's foreground group, the tool does not get the terminal's Ctrl-C,
// and one that reads a terminal on standard input is stopped by it (and so ends at the bound).
// Absent too when the program can't be started (missing, not executable, no pipe or process).
std::optional<std::vector<std::uint8_t>> runCapturingOutput(const std::string& path,
                                                            const std::vector<std::string>& arguments,
                                                            const TaskRunOptions& options = {});

}  // namespace kz::platform::linux_backend
