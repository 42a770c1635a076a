#include "platform/linux/foundation/TaskRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>

#include "platform/RunningTools.h"
#include "platform/linux/UniqueFd.h"

extern char** environ;

namespace kz::platform::linux_backend {
namespace {

// A pipe end moved to 3 or above: if the host has closed 0, 1 or 2, pipe2 may hand those out,
// and a dup2 onto the same number would leave close-on-exec set on the child's standard output.
bool raiseAboveStandard(UniqueFd& end) {
    if (end.get() > 2) return true;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    end.reset(moved);
    return true;
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    bool ok = posix_spawn_file_actions_init(&actions) == 0;
    ~FileActions() {
        if (ok) posix_spawn_file_actions_destroy(&actions);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    bool ok = posix_spawnattr_init(&attributes) == 0;
    ~SpawnAttributes() {
        if (ok) posix_spawnattr_destroy(&attributes);
    }
};

// steady_clock is CLOCK_MONOTONIC: a clock change on the host neither shortens nor stretches a run.
using Clock = std::chrono::steady_clock;

// What is left of the run, in whole milliseconds rounded up, for poll; 0 once it has passed.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

// Whether the child has ended, without reaping it: until it is reaped its pid, which is also its
// group's id, stays reserved, so the rest of the group can still be signalled safely. True too
// when it is gone already (a host that ignores SIGCHLD has its children reaped by the kernel).
bool hasEnded(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR) return true;
    }
}

// The children of the runs under way, each its process group's id. A child leaves the list
// before it is reaped, under the same lock endRunningTools kills under, so a group id killed
// there is never one the system has handed to another process.
// Made on first use and never destroyed: nothing runs when the library is loaded, and a run
// still under way in another thread at exit finds its list intact.
struct LiveGroups {
    std::mutex mutex;
    std::set<pid_t> pids;
};

LiveGroups& liveGroups() {
    static LiveGroups* groups = new LiveGroups;
    return *groups;
}

void rememberGroup(pid_t pid) {
    LiveGroups& live = liveGroups();
    std::lock_guard lock(live.mutex);
    live.pids.insert(pid);
}

void forgetGroup(pid_t pid) {
    LiveGroups& live = liveGroups();
    std::lock_guard lock(live.mutex);
    live.pids.erase(pid);
}

// Reaps the child if it ends by the deadline. True once it is reaped, or is gone already (a host
// that ignores SIGCHLD has its children reaped by the kernel); false if it is still running.
// exitNotice is the child's pidfd, or -1.
bool reapBy(pid_t pid, Clock::time_point deadline, int exitNotice) {
    for (;;) {
        if (hasEnded(pid)) {
            forgetGroup(pid);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return true;
        }
        {
            const int ms = millisecondsLeft(deadline);
            if (ms == 0) return false;
            if (exitNotice >= 0) {
                pollfd entry{exitNotice, POLLIN, 0};
                ::poll(&entry, 1, ms);  // EINTR or not, the loop looks again
            } else {
                ::poll(nullptr, 0, std::min(ms, 5));
            }
        }
    }
}

// A killed process that is stuck in the kernel (a hung disk) cannot end until the kernel lets
// it go; the host waits this long for it and then leaves it, rather than hang with it.
constexpr std::chrono::seconds kKilledChildGrace{2};

// Kills the child's process group, and with it whatever it started that is still in the group,
// such as a background grandchild holding the pipe open. Called only while the child is
// unreaped, so its pid (the group's id) cannot yet belong to anyone else.
void killAndReap(pid_t pid, int exitNotice) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the child left its group
    reapBy(pid, Clock::now() + kKilledChildGrace, exitNotice);
}

// Without a pidfd to wake the wait when the child ends, the wait for output looks this often.
constexpr int kExitCheckMilliseconds = 20;

}  // namespace

std::optional<std::vector<std::uint8_t>> runCapturingOutput(const std::string& path,
                                                            const std::vector<std::string>& arguments,
                                                            const TaskRunOptions& options) {
    const Clock::time_point deadline = Clock::now() + options.timeout;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    if (!raiseAboveStandard(readEnd) || !raiseAboveStandard(writeEnd)) return std::nullopt;
    // The host reads without blocking and waits in poll, so that the deadline holds.
    if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;

    FileActions files;
    if (!files.ok) return std::nullopt;
    // dup2 clears close-on-exec on the copy; every other descriptor of the host is closed in the
    // child, whether or not it was opened with O_CLOEXEC.
    if (posix_spawn_file_actions_adddup2(&files.actions, writeEnd.get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&files.actions, 3) != 0)
        return std::nullopt;

    // The child starts with default signal handling and an empty mask, whatever the host set up
    // for itself (an ignored SIGPIPE or a blocked SIGCHLD would otherwise be inherited), and in a
    // process group of its own, so that it and everything it starts can be killed together.
    SpawnAttributes attributes;
    if (!attributes.ok) return std::nullopt;
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigemptyset(&empty);
    if (posix_spawnattr_setsigdefault(&attributes.attributes, &defaults) != 0 ||
        posix_spawnattr_setsigmask(&attributes.attributes, &empty) != 0 ||
        posix_spawnattr_setpgroup(&attributes.attributes, 0) != 0 ||
        posix_spawnattr_setflags(&attributes.attributes,
                                 POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP) != 0)
        return std::nullopt;

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec as the return value and reaps that child itself.
    if (posix_spawn(&pid, path.c_str(), &files.actions, &attributes.attributes, argv.data(), environ) != 0)
        return std::nullopt;
    rememberGroup(pid);
    // The host's copy of the write end must go, or end of file would never come.
    writeEnd.reset();

    // A pidfd turns readable when the child ends, so the waits need no polling loop; without one
    // (an old kernel, no descriptor to spare) they fall back to short naps.
    // (The system call directly: glibc's C header for it lacks C++ linkage.)
    UniqueFd exitNotice(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    // Drain while the child runs: it blocks once the pipe is full, so reading only after it had
    // ended would deadlock. The host only reads, so SIGPIPE can't reach it. The buffer never grows
    // past one byte over the limit: that byte is enough to tell the output is too long.
    const std::size_t limit = options.outputLimit;
    const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
    std::vector<std::uint8_t> output(std::min<std::size_t>(64 * 1024, most));
    std::size_t used = 0;
    // Reading stops at the deadline, or soon after the child has ended: a process it left in the
    // background may hold the pipe open for ever, yet the child's own answer is complete. Its
    // group is then ended (draining) and what is still in the pipe is read without waiting.
    Clock::time_point stop = deadline;
    bool ended = false;
    bool draining = false;
    for (;;) {
        if (used == output.size()) {
            if (used > limit) {
                killAndReap(pid, exitNotice.get());
                return std::nullopt;
            }
            output.resize(std::min(output.size() * 2, most));
        }
        if (!ended && hasEnded(pid)) {
            ended = true;
            stop = std::min(deadline, Clock::now() + options.exitGrace);
        }
        // Checked on every pass, so that a tool that writes without pause is stopped too.
        if (!draining && Clock::now() >= stop) {
            if (!ended) {
                killAndReap(pid, exitNotice.get());
                return std::nullopt;
            }
            ::kill(-pid, SIGKILL);  // the child is unreaped, so its group id is still its own
            draining = true;
        }
        ssize_t n = ::read(readEnd.get(), output.data() + used, output.size() - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN || draining) break;  // what was read so far is all there is
        // Nothing to read yet: wait for output, the child's end or the stop.
        pollfd entries[2] = {{readEnd.get(), POLLIN, 0}, {ended ? -1 : exitNotice.get(), POLLIN, 0}};
        int ms = millisecondsLeft(stop);
        if (!ended && exitNotice.get() < 0) ms = std::min(ms, kExitCheckMilliseconds);
        if (ms > 0 && ::poll(entries, 2, ms) < 0 && errno != EINTR) break;
    }
    output.resize(used);
    readEnd.reset();

    // End of file can come before the end of the child (it may close its output and go on).
    if (!reapBy(pid, deadline, exitNotice.get())) {
        killAndReap(pid, exitNotice.get());
        return std::nullopt;
    }
    return output;
}

}  // namespace kz::platform::linux_backend

void kz::platform::endRunningTools() {
    linux_backend::LiveGroups& live = linux_backend::liveGroups();
    std::lock_guard lock(live.mutex);
    for (const pid_t pid : live.pids) ::kill(-pid, SIGKILL);
}
