#include "platform/linux/TaskRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kz::platform::linux_backend {
namespace {

// Closes a descriptor once, on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A pipe end moved to 3 or above: if the host has closed 0, 1 or 2, pipe2 may hand those out,
// and a dup2 onto the same number would leave close-on-exec set on the child's standard output.
bool raiseAboveStandard(Descriptor& end) {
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

}  // namespace

std::optional<std::vector<std::uint8_t>> runCapturingOutput(const std::string& path,
                                                            const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    if (!raiseAboveStandard(readEnd) || !raiseAboveStandard(writeEnd)) return std::nullopt;

    FileActions files;
    if (!files.ok) return std::nullopt;
    // dup2 clears close-on-exec on the copy; every other descriptor of the host is closed in the
    // child, whether or not it was opened with O_CLOEXEC.
    if (posix_spawn_file_actions_adddup2(&files.actions, writeEnd.get(), STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&files.actions, 3) != 0)
        return std::nullopt;

    // The child starts with default signal handling and an empty mask, whatever the host set up
    // for itself (an ignored SIGPIPE or a blocked SIGCHLD would otherwise be inherited).
    SpawnAttributes attributes;
    if (!attributes.ok) return std::nullopt;
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigemptyset(&empty);
    if (posix_spawnattr_setsigdefault(&attributes.attributes, &defaults) != 0 ||
        posix_spawnattr_setsigmask(&attributes.attributes, &empty) != 0 ||
        posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0)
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
    // The host's copy of the write end must go, or end of file would never come.
    writeEnd.reset();

    // Drain while the child runs: it blocks once the pipe is full, so reading only after it had
    // ended would deadlock. The host only reads, so SIGPIPE can't reach it.
    std::vector<std::uint8_t> output;
    std::size_t used = 0;
    output.resize(64 * 1024);
    for (;;) {
        if (used == output.size()) output.resize(output.size() * 2);
        ssize_t n = ::read(readEnd.get(), output.data() + used, output.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // what was read so far is all there is
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    output.resize(used);
    readEnd.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

}  // namespace kz::platform::linux_backend
