// Per-process resource figures, from /proc below the root.
//
// One scan of /proc per call; each file of a process is opened by its path below the kept proc
// directory ("PID/stat"), as cheaply as a hand-written loop opens it. stat is always read, first;
// the other files only for the detail that needs them, microseconds later. (Opening the
// process's directory once and its files through it would tie every file to the very process
// even were its pid reused in those microseconds, which takes a full wrap of the pid space; it
// costs two system calls more per process, a tenth of a sample.)
// Live, a file every living process has that fails with ENOENT or ESRCH means the process ended
// while it was read: it is left out whole (below a tree a missing file is a missing figure). A file the caller may not read (EACCES, EPERM: another
// user's io, fd or limits as non-root) leaves its figure absent.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/ReadWhole.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/kernel/ProcFiles.h"
#include "platform/linux/parsers/PidStat.h"
#include "platform/linux/parsers/PidUsage.h"

namespace kz::platform::linux_backend {
namespace {

using procfiles::pidPath;

// A kernel rendering this long at most (stat, statm, status, io, limits: well below a page
// each; status is the longest at some 1.5 KiB).
constexpr std::size_t kSmallFile = 4096;

// The whole of a small file below the proc directory, read to its end (readWhole: a kernel may
// hand out less per read than was asked). Bytes read, or -1 with errno; a file that fills the
// buffer is refused (EFBIG) rather than parsed cut.
ssize_t readSmall(const RootDir& root, int directory, const char* name, char* buffer) {
    const UniqueFd fd(root.openIn(directory, name, O_RDONLY));
    if (fd.get() < 0) return -1;
    const ssize_t n = readWhole(fd.get(), buffer, kSmallFile);
    if (n == static_cast<ssize_t>(kSmallFile)) {
        errno = EFBIG;
        return -1;
    }
    return n;
}

// The same for a file of one line (stat, statm): a first read that ends with the line's end has
// the whole line, and the read that would only tell the end of the file is spared (one system
// call of the three that a process's status costs). A line handed out in parts is read on to its
// end. (A part that happens to end at a line end inside a command name does not parse: that
// process is then left out, as is any stat line that does not parse.)
ssize_t readLine(const RootDir& root, int directory, const char* name, char* buffer) {
    const UniqueFd fd(root.openIn(directory, name, O_RDONLY));
    if (fd.get() < 0) return -1;
    ssize_t n = readSome(fd.get(), buffer, kSmallFile);
    if (n <= 0) return n;
    if (buffer[n - 1] != '\n' || n == static_cast<ssize_t>(kSmallFile)) {
        const ssize_t more = readWhole(fd.get(), buffer + n, kSmallFile - static_cast<std::size_t>(n));
        if (more < 0) return -1;
        n += more;
    }
    if (n == static_cast<ssize_t>(kSmallFile)) {
        errno = EFBIG;
        return -1;
    }
    return n;
}

// The arguments may be long (up to the kernel's argument limit, some MiB): read whole.
constexpr std::size_t kArgumentsLimit = std::size_t{64} << 20;

class ProcessReader {
public:
    ProcessReader(const RootDir& root, int procFd, std::uint32_t details)
        : root_(root), procFd_(procFd), details_(details), live_(root.isLive()), recording_(root.recording()) {
        const long page = ::sysconf(_SC_PAGESIZE);
        pageSize_ = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
    }

    // 0 and *out filled; ESRCH when the process is not there or ended meanwhile; EINVAL for a
    // stat line that does not parse (or names another pid).
    int read(std::int32_t pid, ProcessResourceFacts& out) {
        pid_ = pid;
        const int dir = procFd_;
        ssize_t n = readLine(root_, dir, file("stat"), buffer_);
        if (n <= 0) return ESRCH;
        note(pid, "/stat", n);
        const auto stat = parsers::parsePidStatUsage(std::string_view(buffer_, static_cast<std::size_t>(n)));
        if (!stat || stat->pid != pid) return EINVAL;
        out = ProcessResourceFacts{};
        out.pid = pid;
        out.parentPid = stat->parentPid;
        out.stateCode = stat->state;
        out.state = parsers::processStateForLetter(stat->state);
        out.command.assign(stat->comm);
        out.kernelThread = (stat->flags & parsers::kPfKthread) != 0;
        out.startTicks = stat->startTicks;
        out.nice = stat->nice;
        out.threads = stat->threads;
        out.userTicks = stat->userTicks;
        out.systemTicks = stat->systemTicks;
        out.virtualBytes = stat->virtualBytes;
        out.residentBytes = stat->residentPages * pageSize_;

        if ((details_ & PROCESS_FACTS_SHARED_MEMORY) != 0) {
            n = readLine(root_, dir, file("statm"), buffer_);
            if (n > 0) {
                note(pid, "/statm", n);
                if (auto shared = parsers::parseStatmSharedPages(std::string_view(buffer_, static_cast<std::size_t>(n))))
                    out.sharedBytes = *shared * pageSize_;
            } else if (n < 0 && ended(errno)) {
                return ESRCH;
            }
        }
        if ((details_ & PROCESS_FACTS_USER) != 0 && !readUser(pid, dir, out)) return ESRCH;
        if ((details_ & PROCESS_FACTS_IO) != 0) {
            n = readSmall(root_, dir, file("io"), buffer_);
            if (n > 0) {
                note(pid, "/io", n);
                if (auto io = parsers::parsePidIO(std::string_view(buffer_, static_cast<std::size_t>(n)))) {
                    out.readBytes = io->readBytes;
                    out.writtenBytes = io->writtenBytes;
                }
            } else if (n < 0 && ended(errno)) {
                return ESRCH;
            }
        }
        if ((details_ & PROCESS_FACTS_ARGUMENTS) != 0) {
            if (out.kernelThread) {
                out.commandLine.emplace();
            } else {
                const UniqueFd fd(root_.openIn(dir, file("cmdline"), O_RDONLY));
                // Read into a buffer kept from process to process; the record gets a copy of its
                // own length.
                if (fd.get() >= 0 && readAll(fd.get(), arguments_, kArgumentsLimit)) {
                    if (recording_) {
                        char path[40];
                        pidPath(path, "proc/", pid, "/cmdline");
                        root_.noteRead(path, arguments_);
                    }
                    out.commandLine.emplace(arguments_.data(), arguments_.size());
                } else if (fd.get() < 0 && ended(errno)) {
                    return ESRCH;
                }
            }
        }
        if ((details_ & PROCESS_FACTS_PATH) != 0 && !out.kernelThread) out.executablePath = executable(pid, dir);
        if ((details_ & PROCESS_FACTS_DESCRIPTORS) != 0) {
            int error = 0;
            out.openDescriptors = descriptors(dir, error);
            if (ended(error)) return ESRCH;
        }
        if ((details_ & PROCESS_FACTS_LIMITS) != 0) {
            n = readSmall(root_, dir, file("limits"), buffer_);
            if (n > 0) {
                note(pid, "/limits", n);
                auto limit = parsers::parseOpenFilesLimit(std::string_view(buffer_, static_cast<std::size_t>(n)));
                if (limit && !limit->unlimited) out.descriptorLimit = limit->value;
            } else if (n < 0 && ended(errno)) {
                return ESRCH;
            }
        }
        return 0;
    }

private:
    // "PID/name" for the process being read, below the proc directory.
    const char* file(std::string_view name) {
        pidPath(path_, "", pid_, "/");
        std::size_t at = std::strlen(path_);
        for (char c : name) path_[at++] = c;
        path_[at] = '\0';
        return path_;
    }

    // Live, a file every process has that is gone means the process ended. Below a tree nothing
    // ends, and a file that is missing there was never kept (a recording keeps only the stat
    // and exe of other processes): its figure is absent.
    bool ended(int error) const { return live_ && (error == ENOENT || error == ESRCH); }

    void note(std::int32_t pid, std::string_view file, ssize_t n) {
        if (!recording_) return;
        char path[40];
        pidPath(path, "proc/", pid, file);
        root_.noteRead(path, std::string_view(buffer_, static_cast<std::size_t>(n)));
    }

    // The effective uid. Live, the owner of the process's directory is its effective uid, which
    // costs one fstat, but for a process that made itself undumpable the kernel shows root
    // there: an owner of 0 is therefore confirmed from status. Below a tree (and while
    // recording, so that the recording holds it) status is read. False when the process ended.
    bool readUser(std::int32_t pid, int dir, ProcessResourceFacts& out) {
        if (out.kernelThread) {
            out.effectiveUid = 0;  // the kernel's threads run with the kernel's credentials
            return true;
        }
        if (live_ && !recording_) {
            struct stat info {};
            char name[40];
            pidPath(name, "", pid, "");
            if (::fstatat(dir, name, &info, 0) == 0 && info.st_uid != 0) {
                out.effectiveUid = static_cast<std::uint32_t>(info.st_uid);
                return true;
            }
        }
        const ssize_t n = readSmall(root_, dir, file("status"), buffer_);
        if (n < 0) return !ended(errno);
        note(pid, "/status", n);
        if (auto uid = parsers::parseStatusEffectiveUid(std::string_view(buffer_, static_cast<std::size_t>(n))))
            out.effectiveUid = *uid;
        return true;
    }

    // As proc_pidpath: the kernel's " (deleted)" mark dropped where it is one. Absent for a
    // zombie (no executable any more) and where the caller may not read the link.
    std::optional<std::string> executable(std::int32_t pid, int dir) {
        char target[PROC_PIDPATHINFO_MAXSIZE];
        const char* link = file("exe");
        const ssize_t n = root_.readLinkIn(dir, link, target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
        std::string_view path(target, static_cast<std::size_t>(n));
        if (recording_) {
            char noted[40];
            pidPath(noted, "proc/", pid, "/exe");
            root_.noteLink(noted, path);
        }
        if (procfiles::endsInDeletedMark(procFd_, dir, link, root_, path))
            path.remove_suffix(procfiles::kDeletedSuffix.size());
        return std::string(path);
    }

    // Entries of the fd directory. Live, since Linux 6.2 the directory's size is its count (one
    // fstatat instead of a listing), which this process's own directory tells (it always holds
    // descriptors: a size of 0 there is an older kernel, whose sizes say nothing). An older
    // kernel and a tree list it.
    std::optional<std::uint64_t> descriptors(int dir, int& error) {
        if (live_ && sizesCount()) {
            struct stat info {};
            if (::fstatat(dir, file("fd"), &info, 0) == 0) return static_cast<std::uint64_t>(info.st_size);
            error = errno;
            return std::nullopt;
        }
        const UniqueFd fd(root_.openIn(dir, file("fd"), O_RDONLY | O_DIRECTORY));
        if (fd.get() < 0) {
            error = errno;
            return std::nullopt;
        }
        std::uint64_t count = 0;
        alignas(dirent64) char entries[4096];
        for (;;) {
            const ssize_t n = ::getdents64(fd.get(), entries, sizeof entries);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                return std::nullopt;
            }
            if (n == 0) return count;
            for (ssize_t offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
                offset += entry->d_reclen;
                if (entry->d_name[0] != '.') ++count;
            }
        }
    }

    bool sizesCount() {
        if (sizesCount_ == 0) {
            struct stat info {};
            sizesCount_ = ::fstatat(procFd_, "self/fd", &info, 0) == 0 && info.st_size > 0 ? 1 : -1;
        }
        return sizesCount_ > 0;
    }

    const RootDir& root_;
    const int procFd_;
    int sizesCount_ = 0;  // 0: not asked yet; 1: fd directory sizes are counts; -1: they are not
    const std::uint32_t details_;
    const bool live_;
    const bool recording_;
    std::uint64_t pageSize_ = 4096;
    std::int32_t pid_ = 0;
    char path_[40];
    char buffer_[kSmallFile];
    std::string arguments_;
};

std::uint64_t clockTicks() {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return hz > 0 ? static_cast<std::uint64_t>(hz) : 100;
}

}  // namespace

int LinuxKernel::process_resource_facts(std::uint32_t details, std::vector<ProcessResourceFacts>* out,
                                        std::uint64_t* ticksPerSecond) {
    if (out == nullptr || ticksPerSecond == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int procFd = procDirectory();
    if (procFd < 0) return -1;
    UniqueFd listing(root_.open("proc", O_RDONLY | O_DIRECTORY));
    if (listing.get() < 0) return -1;
    // Room for as many as the caller's vector held (the previous sample's count), so that the
    // records are not moved again and again as the list grows.
    std::vector<ProcessResourceFacts> facts;
    facts.reserve(std::max<std::size_t>(out->capacity(), 64));
    ProcessReader reader(root_, procFd, details);
    ProcessResourceFacts one;
    const bool scanned = procfiles::forEachPidEntry(listing.get(), [&](std::int32_t pid) {
        if (reader.read(pid, one) == 0) facts.push_back(std::move(one));
        return true;
    });
    if (!scanned) return -1;
    *out = std::move(facts);
    *ticksPerSecond = clockTicks();
    return 0;
}

int LinuxKernel::process_resource_facts_for_pid(int pid, std::uint32_t details, ProcessResourceFacts* out,
                                                std::uint64_t* ticksPerSecond) {
    if (out == nullptr || ticksPerSecond == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    const int procFd = procDirectory();
    if (procFd < 0) return -1;
    ProcessReader reader(root_, procFd, details);
    ProcessResourceFacts one;
    const int error = reader.read(pid, one);
    if (error != 0) {
        errno = error == EINVAL ? ESRCH : error;
        return -1;
    }
    *out = std::move(one);
    *ticksPerSecond = clockTicks();
    return 0;
}

int LinuxKernel::user_name_for_uid(std::uint32_t uid, std::string* out) {
    if (out == nullptr) return EINVAL;
    // Below a tree (or while recording one) the tree's own user list answers, read through the
    // root so that a recording keeps it.
    if (!root_.isLive() || root_.recording()) {
        if (auto text = root_.readFile("etc/passwd")) {
            if (auto name = parsers::passwdNameForUid(*text, uid)) {
                out->assign(*name);
                return 0;
            }
        }
        if (!root_.isLive()) return ENOENT;
    }
    // The user database as the system configures it (files, LDAP, systemd's dynamic users).
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    for (;;) {
        const int error = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == EINTR) continue;
        if (error != 0) return error;
        if (found == nullptr || found->pw_name == nullptr) return ENOENT;
        out->assign(found->pw_name);
        return 0;
    }
}

}  // namespace kz::platform::linux_backend
