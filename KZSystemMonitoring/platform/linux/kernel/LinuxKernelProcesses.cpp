// The process table and executable paths, from /proc below the root.
//
// The table is built from one directory scan of /proc: each numeric entry's stat file is read with
// a single read() into a stack buffer and parsed (pid, state letter, comm), and its record written
// in place in the caller's buffer. The length query does not scan: it answers the kernel's task
// count (/proc/loadavg, every thread counted, so never fewer than the processes) plus some
// headroom, so that a process or two started in between does not force another round; below a
// root without that file it counts the directory's entries instead. A fill that finds more
// processes than the buffer holds answers ENOMEM. A process that ends between the scan and the
// read of its stat file is not listed, nor is an entry whose stat line does not parse.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/ReadWhole.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/PidStat.h"

namespace kz::platform::linux_backend {
namespace {

using parsers::parseLoadavgTaskCount;
using parsers::parsePid;
using parsers::parsePidStat;
using parsers::processStateForLetter;

constexpr std::string_view kDeletedSuffix = " (deleted)";

// The bytes of a command name the kernel keeps for a process (TASK_COMM_LEN less its NUL).
constexpr std::size_t kCommandBytes = 15;

// Calls visit(pid) for each numeric entry of the open directory, in directory order, until
// visit returns false. False when the directory can't be read.
template <class Visit>
bool forEachPidEntry(int directory, Visit&& visit) {
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t n = ::getdents64(directory, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (auto pid = parsePid(entry->d_name)) {
                if (!visit(*pid)) return true;
            }
        }
    }
}

// "<prefix><pid><suffix>" into out (NUL-terminated), without the cost of a formatted print.
void pidPath(char (&out)[40], std::string_view prefix, std::int32_t pid, std::string_view suffix) {
    char digits[12];
    std::size_t count = 0;
    auto value = static_cast<std::uint32_t>(pid);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::size_t at = 0;
    for (char c : prefix) out[at++] = c;
    while (count > 0) out[at++] = digits[--count];
    for (char c : suffix) out[at++] = c;
    out[at] = '\0';
}

// The whole stat file, read to its end. Returns the bytes read, or -1.
ssize_t readStat(const RootDir& root, int procDirectory, std::int32_t pid, char* buffer, std::size_t size) {
    char path[40];
    pidPath(path, "", pid, "/stat");
    const UniqueFd fd(root.openIn(procDirectory, path, O_RDONLY));
    if (fd.get() < 0) return -1;
    return readWhole(fd.get(), buffer, size);
}

// The comm into p_comm, NUL-terminated. The kernel keeps at most 15 bytes for a process; kernel
// worker threads show longer names, which are cut to MAXCOMLEN bytes on a character boundary.
// out is zeroed beforehand, so only the name's bytes are written.
void copyCommand(std::string_view comm, unsigned char* out) {
    std::size_t length = comm.size();
    if (length > MAXCOMLEN) {
        length = MAXCOMLEN;
        for (int back = 0; back < 3 && length > 0 && (static_cast<unsigned char>(comm[length]) & 0xC0) == 0x80; ++back)
            --length;
    }
    std::memcpy(out, comm.data(), length);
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
bool endsInDeletedMark(int procFd, const char* exeLink, const RootDir& root, std::string_view target) {
    if (target.size() <= kDeletedSuffix.size() || !target.ends_with(kDeletedSuffix)) return false;
    // Below a tree the link is a recorded text, and the target a path of another machine.
    if (!root.isLive() || !target.starts_with('/')) return true;
    const UniqueFd running(::openat(procFd, exeLink, O_PATH | O_CLOEXEC));
    if (running.get() < 0) return true;
    // The live root is this process's own root, so the absolute target is looked up as it stands.
    const std::string literal(target);
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_CACHED | RESOLVE_NO_MAGICLINKS;
    const UniqueFd named(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, literal.c_str(), &how, sizeof how)));
    if (named.get() < 0) return true;
    const auto runningIdentity = identityOf(procFd, running.get());
    const auto namedIdentity = identityOf(procFd, named.get());
    return !runningIdentity || !namedIdentity || *runningIdentity != *namedIdentity;
}

// Records of the task count plus headroom, or absent when loadavg can't be read or parsed.
std::optional<std::size_t> taskBound(const RootDir& root) {
    const UniqueFd fd(root.open("proc/loadavg", O_RDONLY));
    if (fd.get() < 0) return std::nullopt;
    char text[256];
    const ssize_t n = readWhole(fd.get(), text, sizeof text);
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

}  // namespace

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
    UniqueFd proc(root_.open("proc", O_RDONLY | O_DIRECTORY));
    if (proc.get() < 0) return -1;

    if (oldp == nullptr) {
        if (auto bound = taskBound(root_)) {
            *oldlenp = *bound * sizeof(KinfoProc);
            return 0;
        }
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
        copyCommand(parsed->comm, record + kCommOffset);
        ++used;
        return true;
    });
    if (!scanned) return -1;
    if (overflow) {
        errno = ENOMEM;
        return -1;
    }
    *oldlenp = used * sizeof(KinfoProc);
    return 0;
}

// readlink of /proc/PID/exe. An executable deleted or replaced since it was started reads as
// "path (deleted)"; the suffix is dropped then, so that the file name, not "name (deleted)", is
// what the name choice sees. A file that is really named so, and still exists, keeps its name
// where that can be told without asking the file system (endsInDeletedMark).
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
    const int procFd = procDirectory();
    if (procFd < 0) {
        errno = ENOENT;
        return 0;
    }
    char path[40];
    pidPath(path, "", pid, "/exe");
    const ssize_t n = root_.readLinkIn(procFd, path, out, buffersize);
    if (n <= 0) {
        out[0] = '\0';
        return 0;
    }
    // The link is read relative to the kept /proc descriptor; a recorder knows it below the root.
    if (root_.recording() && static_cast<std::size_t>(n) < buffersize) {
        char noted[40];
        pidPath(noted, "proc/", pid, "/exe");
        root_.noteLink(noted, std::string_view(out, static_cast<std::size_t>(n)));
    }
    // readlink cuts silently: a target that fills the buffer may be longer, and leaves no room
    // for the NUL.
    if (static_cast<std::size_t>(n) >= buffersize) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    std::size_t length = static_cast<std::size_t>(n);
    if (endsInDeletedMark(procFd, path, root_, std::string_view(out, length))) length -= kDeletedSuffix.size();
    out[length] = '\0';
    return static_cast<int>(length);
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
