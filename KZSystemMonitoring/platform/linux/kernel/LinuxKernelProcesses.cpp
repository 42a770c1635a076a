// The process table and executable paths, from /proc below the root.
//
// The table is built from one directory scan of /proc: each numeric entry's stat file is read into
// a stack buffer (one read() when it plainly holds the whole line) and parsed (pid, state letter,
// comm), and its record written in place in the caller's buffer; where the command name may be a
// cut of the file name, the exe link is read in the same pass and kept for proc_pidpath (the path
// memo below). The length query does not scan: it answers the kernel's task
// count (/proc/loadavg, every thread counted, so never fewer than the processes) plus some
// headroom, so that a process or two started in between does not force another round; below a
// root without that file it counts the directory's entries instead. A fill that finds more
// processes than the buffer holds answers ENOMEM. A process that ends between the scan and the
// read of its stat file is not listed, nor is an entry whose stat line does not parse.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/ReadWhole.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/kernel/ProcFiles.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/PidStat.h"

namespace kz::platform::linux_backend {
namespace {

using parsers::parseLoadavgTaskCount;
using procfiles::forEachPidEntry;
using procfiles::kDeletedSuffix;
using procfiles::pidPath;
using parsers::parsePidStat;
using parsers::processStateForLetter;

// The bytes of a command name the kernel keeps for a process (TASK_COMM_LEN less its NUL).
constexpr std::size_t kCommandBytes = 15;

// The kernel renders at most 64 bytes of a command name (a kernel thread's full name), so a part
// of a stat line with more than that after its last ')' has the line's own ')' there.
constexpr std::size_t kMostNameBytes = 64;

// Whether a first read that ends in a line feed is the whole stat line: the line feed must be the
// line's end, not one inside a name (a name may hold line feeds and ')'), so the read must reach
// past the name's ')'. procfs renders the line at once and hands it out whole; only a reader that
// was given part of it reads on.
bool wholeStatLine(std::string_view text) {
    if (text.empty() || text.back() != '\n') return false;
    const void* close = ::memrchr(text.data(), ')', text.size());
    return close != nullptr && text.data() + text.size() - static_cast<const char*>(close) > static_cast<std::ptrdiff_t>(kMostNameBytes);
}

// The whole stat file. A first read that is plainly the whole line ends it: the read that would
// only tell the end of the file is spared (one system call of the three a process costs).
// Returns the bytes read, or -1.
ssize_t readStat(const RootDir& root, int procDirectory, std::int32_t pid, char* buffer, std::size_t size) {
    char path[40];
    pidPath(path, "", pid, "/stat");
    const UniqueFd fd(root.openIn(procDirectory, path, O_RDONLY));
    if (fd.get() < 0) return -1;
    const ssize_t first = readSome(fd.get(), buffer, size);
    if (first <= 0) return first;
    const auto n = static_cast<std::size_t>(first);
    if (n < size && wholeStatLine(std::string_view(buffer, n))) return first;
    const ssize_t more = readWhole(fd.get(), buffer + n, size - n);
    if (more < 0) return -1;
    return first + more;
}

// The comm into p_comm, NUL-terminated. The kernel keeps at most 15 bytes for a process; kernel
// worker threads show longer names, which are cut to MAXCOMLEN bytes on a character boundary.
// out is zeroed beforehand, so only the name's bytes are written. Returns their count.
std::size_t copyCommand(std::string_view comm, unsigned char* out) {
    std::size_t length = comm.size();
    if (length > MAXCOMLEN) {
        length = MAXCOMLEN;
        for (int back = 0; back < 3 && length > 0 && (static_cast<unsigned char>(comm[length]) & 0xC0) == 0x80; ++back)
            --length;
    }
    std::memcpy(out, comm.data(), length);
    return length;
}

// The mount and inode of an open file, as /proc/self/fdinfo renders them from the open file
// itself: procfs answers, the file's own file system is not asked (a stat would ask it, and a
// FUSE or network server that stops answering would hold the caller for ever).
struct OpenFileIdentity {
    std::uint64_t mount = 0;
    std::uint64_t inode = 0;
    bool operator==(const OpenFileIdentity&) const = default;
};

std::optional<std::uint64_t> fdinfoField(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        line.remove_prefix(key.size() + 1);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
        if (line.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : line) {
            if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    }
    return std::nullopt;
}

// Absent when fdinfo lacks either field (its inode line came with Linux 5.14).
std::optional<OpenFileIdentity> identityOf(int procFd, int fd) {
    char path[40];
    pidPath(path, "self/fdinfo/", fd, "");
    const UniqueFd info(::openat(procFd, path, O_RDONLY | O_CLOEXEC));
    if (info.get() < 0) return std::nullopt;
    char text[1024];
    const ssize_t n = readWhole(info.get(), text, sizeof text);
    if (n <= 0) return std::nullopt;
    const std::string_view rendered(text, static_cast<std::size_t>(n));
    const auto mount = fdinfoField(rendered, "mnt_id");
    const auto inode = fdinfoField(rendered, "ino");
    if (!mount || !inode) return std::nullopt;
    return OpenFileIdentity{*mount, *inode};
}

// Records of the task count plus headroom, or absent when loadavg can't be read or parsed.
std::optional<std::size_t> taskBound(const RootDir& root) {
    const UniqueFd fd(root.open("proc/loadavg", O_RDONLY));
    if (fd.get() < 0) return std::nullopt;
    char text[256];
    // One line of numbers: a first read ending in its line feed is all of it.
    ssize_t n = readSome(fd.get(), text, sizeof text);
    if (n > 0 && text[n - 1] != '\n') {
        const ssize_t more = readWhole(fd.get(), text + n, sizeof text - static_cast<std::size_t>(n));
        n = more < 0 ? -1 : n + more;
    }
    if (n <= 0) return std::nullopt;
    auto tasks = parseLoadavgTaskCount(std::string_view(text, static_cast<std::size_t>(n)));
    // Far beyond any pid limit (4194304): a value past it is not a count.
    if (!tasks || *tasks > (std::uint64_t{1} << 22)) return std::nullopt;
    const auto count = static_cast<std::size_t>(*tasks);
    return count + count / 16 + 8;
}

constexpr std::size_t kPidOffset = offsetof(KinfoProc, kp_proc) + offsetof(ExternProc, p_pid);
constexpr std::size_t kStatOffset = offsetof(KinfoProc, kp_proc) + offsetof(ExternProc, p_stat);
constexpr std::size_t kCommOffset = offsetof(KinfoProc, kp_proc) + offsetof(ExternProc, p_comm);

// proc_pidpath's answer for the exe link of pid, as the contract gives it: the path's length with
// out NUL-terminated, or 0 with errno. An executable deleted or replaced since it was started
// reads as "path (deleted)"; the suffix is dropped then, so that the file name, not
// "name (deleted)", is what the name choice sees. A file that is really named so, and still
// exists, keeps its name where that can be told without asking the file system
// (endsInDeletedMark).
int executablePath(const RootDir& root, int procFd, std::int32_t pid, char* out, std::uint32_t size) {
    out[0] = '\0';
    char path[40];
    pidPath(path, "", pid, "/exe");
    const ssize_t n = root.readLinkIn(procFd, path, out, size);
    if (n <= 0) {
        out[0] = '\0';
        return 0;
    }
    // The link is read relative to a /proc descriptor; a recorder knows it below the root.
    if (root.recording() && static_cast<std::size_t>(n) < size) {
        char noted[40];
        pidPath(noted, "proc/", pid, "/exe");
        root.noteLink(noted, std::string_view(out, static_cast<std::size_t>(n)));
    }
    // readlink cuts silently: a target that fills the buffer may be longer, and leaves no room
    // for the NUL.
    if (static_cast<std::size_t>(n) >= size) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    std::size_t length = static_cast<std::size_t>(n);
    if (procfiles::endsInDeletedMark(procFd, procFd, path, root, std::string_view(out, length))) length -= kDeletedSuffix.size();
    out[length] = '\0';
    return static_cast<int>(length);
}

// The executable paths a table fill read on this thread, in table order: those of the processes
// whose command name may be a cut of their file name, the only ones the name rule asks for. A
// fill reads each such link right after the process's stat file, while its /proc entry is fresh
// in the kernel's caches; read in a second pass over the table, the same links cost a listing
// 6-8% more at 2,000 processes. proc_pidpath hands each answer out once, in the same order, to
// the same backend and buffer size, and only within kFreshFor of the fill's end; anything else is
// read afresh. So an answer is never older than the table it came with plus kFreshFor.
struct PathMemo {
    struct Answer {
        std::int32_t pid;
        int length;  // proc_pidpath's result; 0 with error set when it failed
        int error;
        std::size_t offset;  // of the path in text
    };
    std::uint64_t backend = 0;  // the filling backend's serial; 0 when nothing is held
    std::int64_t filledAt = 0;  // CLOCK_MONOTONIC_COARSE, nanoseconds
    std::vector<Answer> answers;
    std::string text;
    std::size_t next = 0;

    void clear() {
        backend = 0;
        answers.clear();
        text.clear();
        next = 0;
    }
};
thread_local PathMemo pathMemo;

constexpr std::int64_t kFreshFor = 100'000'000;  // ns

std::int64_t coarseNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::atomic<std::uint64_t> lastBackendSerial{0};

}  // namespace

std::uint64_t LinuxKernel::nextSerial() { return lastBackendSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

namespace procfiles {

// Whether the kernel's " (deleted)" mark is what ends the exe link's target: false only when the
// target, taken literally, names the very file the process runs (a file really called
// "name (deleted)"). The kernel adds the mark exactly when the running file's directory entry is
// unlinked, so only that literal name is in doubt, and it is settled without one request to the
// file system holding the executable (which may be a FUSE or network mount that no longer
// answers):
//  - the running file is opened through the magic link with O_PATH, which jumps to it without
//    calling the file system (no open method, no permission check, no attribute refresh);
//  - the literal name is resolved with RESOLVE_CACHED, from the dentry cache alone: a lookup that
//    would need the file system (an entry not cached, or one a FUSE/network mount must revalidate)
//    fails with EAGAIN instead of asking it;
//  - the two are compared by mount id and inode from fdinfo, rendered by procfs.
// A file really named so is pinned in the dentry cache by the running process, so on local file
// systems its name is confirmed. The limit: where an entry must be revalidated (FUSE and network
// mounts once their entry cache time has passed), before Linux 5.12/5.14 (RESOLVE_CACHED, fdinfo
// inodes), for a process in another mount namespace, and in a fixture tree or recording (no
// running file to compare), the mark is taken at its word. A file deleted while another hard link
// keeps it, or a new file put at the suffixed name, counts as deleted. The name is compared
// without following a final symbolic link, as the kernel names the file itself.
bool endsInDeletedMark(int procFd, int linkDirectory, const char* exeLink, const RootDir& root, std::string_view target) {
    if (target.size() <= kDeletedSuffix.size() || !target.ends_with(kDeletedSuffix)) return false;
    // Below a tree the link is a recorded text, and the target a path of another machine.
    if (!root.isLive() || !target.starts_with('/')) return true;
    // The live root is this process's own root, so the absolute target is looked up as it stands.
    // First, as it nearly always fails (a memfd's "/memfd:name (deleted)", a replaced program):
    // the running file is then not opened at all.
    const std::string literal(target);
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_CACHED | RESOLVE_NO_MAGICLINKS;
    const UniqueFd named(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, literal.c_str(), &how, sizeof how)));
    if (named.get() < 0) return true;
    const UniqueFd running(::openat(linkDirectory, exeLink, O_PATH | O_CLOEXEC));
    if (running.get() < 0) return true;
    const auto runningIdentity = identityOf(procFd, running.get());
    const auto namedIdentity = identityOf(procFd, named.get());
    return !runningIdentity || !namedIdentity || *runningIdentity != *namedIdentity;
}

}  // namespace procfiles

int LinuxKernel::procDirectory() {
    const int known = procDirectory_.load(std::memory_order_relaxed);
    if (known >= 0) return known;
    const int opened = root_.open("proc", O_PATH | O_DIRECTORY);
    if (opened < 0) return -1;
    int expected = -1;
    if (procDirectory_.compare_exchange_strong(expected, opened, std::memory_order_relaxed)) return opened;
    ::close(opened);  // another thread's descriptor is already kept
    return expected;
}

int LinuxKernel::processTable(void* oldp, std::size_t* oldlenp) {
    if (oldlenp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (oldp == nullptr) {
        if (auto bound = taskBound(root_)) {
            *oldlenp = *bound * sizeof(KinfoProc);
            return 0;
        }
    }
    // Opened only for a scan: the length query from the task count needs no directory.
    UniqueFd proc(root_.open("proc", O_RDONLY | O_DIRECTORY));
    if (proc.get() < 0) return -1;

    if (oldp == nullptr) {
        std::size_t count = 0;
        if (!forEachPidEntry(proc.get(), [&](std::int32_t) {
                ++count;
                return true;
            })) return -1;
        *oldlenp = (count + count / 16 + 8) * sizeof(KinfoProc);
        return 0;
    }

    const std::size_t capacity = *oldlenp / sizeof(KinfoProc);
    auto* out = static_cast<unsigned char*>(oldp);
    std::size_t used = 0;
    bool overflow = false;
    char stat[4096];
    PathMemo& memo = pathMemo;
    memo.clear();
    char exe[PROC_PIDPATHINFO_MAXSIZE];
    const bool scanned = forEachPidEntry(proc.get(), [&](std::int32_t pid) {
        const ssize_t n = readStat(root_, proc.get(), pid, stat, sizeof stat);
        if (n <= 0) return true;  // ended meanwhile, or unreadable: not listed
        if (root_.recording()) {
            char path[40];
            pidPath(path, "proc/", pid, "/stat");
            root_.noteRead(path, std::string_view(stat, static_cast<std::size_t>(n)));
        }
        auto parsed = parsePidStat(std::string_view(stat, static_cast<std::size_t>(n)));
        if (!parsed || parsed->pid != pid) return true;
        if (used == capacity) {
            overflow = true;
            return false;
        }
        // Written where it goes: the buffer carries no alignment promise, so field by field.
        unsigned char* record = out + used * sizeof(KinfoProc);
        std::memset(record, 0, sizeof(KinfoProc));
        std::memcpy(record + kPidOffset, &pid, sizeof pid);
        record[kStatOffset] = static_cast<unsigned char>(processStateForLetter(parsed->state));
        const std::size_t length = copyCommand(parsed->comm, record + kCommOffset);
        ++used;
        if (commandNameMayBeCut(std::string_view(reinterpret_cast<const char*>(record + kCommOffset), length))) {
            errno = 0;
            const int path = executablePath(root_, proc.get(), pid, exe, sizeof exe);
            memo.answers.push_back({pid, path, path > 0 ? 0 : errno, memo.text.size()});
            memo.text.append(exe, static_cast<std::size_t>(path));
        }
        return true;
    });
    if (!scanned || overflow) {
        memo.clear();
        if (overflow) errno = ENOMEM;
        return -1;
    }
    if (!memo.answers.empty()) {
        memo.backend = serial_;
        memo.filledAt = coarseNow();
    }
    *oldlenp = used * sizeof(KinfoProc);
    return 0;
}

// readlink of /proc/PID/exe (executablePath), answered from the last table fill's memo where it
// holds this very question.
int LinuxKernel::proc_pidpath(int pid, void* buffer, std::uint32_t buffersize) {
    if (buffer == nullptr || buffersize == 0) {
        errno = EINVAL;
        return 0;
    }
    auto* out = static_cast<char*>(buffer);
    out[0] = '\0';
    if (pid <= 0) {
        errno = ESRCH;
        return 0;
    }
    PathMemo& memo = pathMemo;
    if (memo.backend == serial_ && memo.next < memo.answers.size() && memo.answers[memo.next].pid == pid &&
        buffersize == PROC_PIDPATHINFO_MAXSIZE) {
        if (coarseNow() - memo.filledAt <= kFreshFor) {
            const PathMemo::Answer& answer = memo.answers[memo.next++];
            if (memo.next == memo.answers.size()) memo.backend = 0;
            if (answer.length <= 0) {
                errno = answer.error;
                return 0;
            }
            const auto length = static_cast<std::size_t>(answer.length);
            std::memcpy(out, memo.text.data() + answer.offset, length);
            out[length] = '\0';
            return answer.length;
        }
        memo.clear();
    }
    const int procFd = procDirectory();
    if (procFd < 0) {
        errno = ENOENT;
        return 0;
    }
    return executablePath(root_, procFd, pid, out, buffersize);
}

// Linux sets comm at exec from the name the program was started under (a script's own name, a
// symbolic link's name, not the interpreter's or the link target's file) and lets a process rename
// itself (PR_SET_NAME); it keeps TASK_COMM_LEN - 1 = 15 bytes. So only a command name that fills
// those 15 bytes and begins the file name can be that file name cut short.
bool LinuxKernel::commandNameMayBeCutFrom(std::string_view command, std::string_view file) {
    return commandNameMayBeCut(command) && file.starts_with(command);
}

bool LinuxKernel::commandNameMayBeCut(std::string_view command) { return command.size() >= kCommandBytes; }

}  // namespace kz::platform::linux_backend
