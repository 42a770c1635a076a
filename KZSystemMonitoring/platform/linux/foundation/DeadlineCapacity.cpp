// A daemon-answered statfs in a worker with a deadline.
//
// The worker is a child process, not a thread. A statfs whose request the daemon has read but
// never answers waits uninterruptibly: a thread in that wait can be neither cancelled nor
// joined, and it keeps its whole process alive (with every descriptor, the exporter's listening
// socket included) past exit and past SIGKILL, so a stop signal could no longer end the host; a
// leak checker that stops every thread at exit waits on it for ever too. A child process stuck
// there is only itself: the host exits, its stop signals work, and the child (which keeps no
// descriptor but the mount's and its pipe's) ends when the daemon answers or the connection is
// aborted. The child runs only system calls between fork and _exit, blocks every signal (SIGKILL
// still ends a wait that a kill may end) and hands the statfs back through a pipe.
//
// The registry keeps one record per mount being measured (by the kernel's mount id and device).
// The caller that starts a worker waits for its answer until the deadline; callers asking of the
// same mount meanwhile wait for the same answer until the same deadline. Once the deadline has
// passed the mount is stuck: later callers return at once without a worker, until the worker's
// pipe shows it came back (every call looks, without waiting); then it is reaped and the mount
// asked afresh, as node_exporter keeps its stuck mounts. So a mount costs each caller at most one
// deadline, only while its worker is young, and at most one worker per mount exists. Workers
// alive at once are bounded (kMaxCapacityWorkers); past the bound the volume is absent, as it is
// when no process or pipe can be made. The registry's lock is never held across a wait.

#include "platform/linux/foundation/DeadlineCapacity.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kz::platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

struct Measurement {
    CapacityKey key;
    Clock::time_point deadline;
    pid_t pid = -1;
    UniqueFd answer;  // the pipe's read end
    // Under the registry's lock:
    bool waited = false;  // the starting caller is done waiting (answered or past the deadline)
    bool done = false;
    std::optional<struct statvfs> result;
    std::condition_variable answered;
};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Measurement>> inFlight;  // kMaxCapacityWorkers at most
    std::uint64_t started = 0;
};

// Never destroyed: callers on other threads may still be in it while static destructors run.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

struct statvfs toStatvfs(const struct statfs& in) {
    struct statvfs out {};
    out.f_bsize = static_cast<unsigned long>(in.f_bsize);
    out.f_frsize = static_cast<unsigned long>(in.f_frsize != 0 ? in.f_frsize : in.f_bsize);
    out.f_blocks = in.f_blocks;
    out.f_bfree = in.f_bfree;
    out.f_bavail = in.f_bavail;
    out.f_files = in.f_files;
    out.f_ffree = in.f_ffree;
    out.f_favail = in.f_ffree;
    out.f_namemax = static_cast<unsigned long>(in.f_namelen);
    return out;
}

// Reads the worker's answer once its pipe is readable: a whole statfs, or nothing (end of file:
// the statfs failed). The worker is reaped; it has ended or is about to.
void collect(Measurement& m) {
    struct statfs raw {};
    ssize_t got;
    do {
        got = ::read(m.answer.get(), &raw, sizeof raw);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof raw)) m.result = toStatvfs(raw);
    m.done = true;
    m.answer.reset();
    int status = 0;
    while (::waitpid(m.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Whether the worker's pipe has something (its answer or its end), within timeoutMs.
bool readable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Stuck workers that have come back are reaped and their records dropped. Under the lock.
void sweep(Registry& all) {
    std::erase_if(all.inFlight, [](const std::shared_ptr<Measurement>& m) {
        if (!m->waited) return false;
        if (!m->done && readable(m->answer.get(), 0)) collect(*m);
        return m->done;
    });
}

// Closes every descriptor of the child but the two it needs (close_range: Linux 5.9; before it
// the child keeps the rest, which it holds no longer than the statfs).
void closeAllBut(int a, int b) {
    const unsigned low = static_cast<unsigned>(std::min(a, b)), high = static_cast<unsigned>(std::max(a, b));
    if (low > 0) ::syscall(SYS_close_range, 0u, low - 1, 0u);
    if (high > low + 1) ::syscall(SYS_close_range, low + 1, high - 1, 0u);
    ::syscall(SYS_close_range, high + 1, ~0u, 0u);
}

// Forks the worker for fd; the parent keeps the pipe's read end. False when no pipe or process
// could be made.
bool startWorker(Measurement& m, int fd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    sigset_t all, previous;
    sigfillset(&all);
    // Blocked before the fork, so that no handler of the host runs in the child.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        closeAllBut(fd, ends[1]);
        struct statfs raw {};
        if (::syscall(SYS_fstatfs, fd, &raw) == 0) (void)!::write(ends[1], &raw, sizeof raw);
        ::_exit(0);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return false;
    }
    m.pid = pid;
    m.answer.reset(ends[0]);
    return true;
}

}  // namespace

std::optional<struct statvfs> measureWithDeadline(UniqueFd fd, CapacityKey key, std::chrono::milliseconds deadline) {
    if (fd.get() < 0) return std::nullopt;
    Registry& all = registry();
    std::unique_lock lock(all.mutex);
    sweep(all);
    std::shared_ptr<Measurement> measurement;
    for (const auto& candidate : all.inFlight)
        if (candidate->key == key) measurement = candidate;
    if (measurement) {
        // Another caller's worker: its answer until its deadline, nothing once it is stuck.
        measurement->answered.wait_until(lock, measurement->deadline, [&] { return measurement->done; });
        return measurement->result;
    }
    if (all.inFlight.size() >= kMaxCapacityWorkers) return std::nullopt;
    measurement = std::make_shared<Measurement>();
    measurement->key = key;
    if (!startWorker(*measurement, fd.get())) return std::nullopt;
    fd.reset();  // the worker holds its own; the mount stays pinned only while it lives
    measurement->deadline = Clock::now() + deadline;
    all.inFlight.push_back(measurement);
    ++all.started;
    lock.unlock();

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(measurement->deadline - Clock::now());
    const bool came = readable(measurement->answer.get(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    lock.lock();
    if (came) collect(*measurement);
    measurement->waited = true;
    if (measurement->done) std::erase(all.inFlight, measurement);
    measurement->answered.notify_all();
    return measurement->result;
}

std::uint64_t capacityWorkersStarted() {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    return all.started;
}

std::size_t capacityWorkersRunning() {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    sweep(all);
    return all.inFlight.size();
}

}  // namespace kz::platform::linux_backend
