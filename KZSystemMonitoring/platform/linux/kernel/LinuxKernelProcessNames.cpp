// process_names: the processes, and each one's command name and executable path as asked.
//
// Listing /proc costs the kernel ~1-2 us a process and a name a read of /proc/PID/stat (~10 us):
// at thousands of processes more than everything else a scrape reads. So on the live system,
// when privileged, a table of the processes is kept between calls, and the kernel's process
// connector (NETLINK_CONNECTOR, CN_IDX_PROC) keeps it current: a fork of a process adds its pid,
// an exec, comm change, uid or gid change makes its name and path be read again, and the exit of
// its leader marks it "exited", dropped once kill(pid, 0) says the pid is gone (a zombie stays
// counted until reaped). Each call drains the events queued since the last one, checks the
// exited entries and answers from the table: no listing, names read for new or changed
// entries only. The table is built by one listing of /proc, again on any doubt (events lost:
// ENOBUFS, an overrun, a message cut short; an event of a kind unknown here).
// Where the connector cannot be had (not privileged, another pid or user namespace than the
// initial one, a root that is not the live one, a recording) each call lists /proc and reads
// every name.

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <map>
#include <signal.h>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "platform/linux/ReadWhole.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/kernel/ProcFiles.h"
#include "platform/linux/parsers/PidStat.h"

namespace kz::platform::linux_backend {
namespace {

// The inodes of the initial pid and user namespaces (PROC_PID_INIT_INO, PROC_USER_INIT_INO):
// the connector speaks of pids of the initial namespace only.
constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCU;
constexpr ino_t kInitialUserNamespace = 0xEFFFFFFDU;

// Room for one connector message with a proc_event, aligned for the headers.
struct alignas(nlmsghdr) ControlMessage {
    char bytes[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))];
};

bool sendOperation(int fd, proc_cn_mcast_op op, std::uint32_t seq) {
    ControlMessage message{};
    auto* header = reinterpret_cast<nlmsghdr*>(message.bytes);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(op));
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = 0;
    auto* msg = static_cast<cn_msg*>(NLMSG_DATA(header));
    msg->id.idx = CN_IDX_PROC;
    msg->id.val = CN_VAL_PROC;
    // The kernel's acknowledgement carries our ack plus one: the one way to tell it from
    // another listener's.
    msg->seq = seq;
    msg->ack = seq;
    msg->len = sizeof(op);
    std::memcpy(msg->data, &op, sizeof(op));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, message.bytes, header->nlmsg_len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(header->nlmsg_len);
}

// The proc_event of one connector message into *event (copied: after the two headers it lies
// at an offset its 64-bit fields are not aligned for), and the message's ack; false when it
// carries none.
bool eventOf(const nlmsghdr* header, proc_event* event, std::uint32_t* ack) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg))) return false;
    cn_msg msg;
    std::memcpy(&msg, NLMSG_DATA(header), sizeof msg);
    if (msg.id.idx != CN_IDX_PROC || msg.id.val != CN_VAL_PROC) return false;
    // The kernel's events may grow; only the leading fields read here must be there.
    constexpr std::size_t kLeading =
        offsetof(proc_event, event_data) + sizeof(std::declval<const proc_event&>().event_data.exit);
    if (msg.len < kLeading || header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + kLeading)) return false;
    std::memset(event, 0, sizeof *event);
    std::memcpy(event, static_cast<const char*>(NLMSG_DATA(header)) + sizeof(cn_msg),
                std::min<std::size_t>(msg.len, sizeof *event));
    *ack = msg.ack;
    return true;
}

// Calls visit(header) for each whole netlink message of a datagram of n bytes.
template <class Visit>
void forEachMessage(const char* buffer, ssize_t n, Visit&& visit) {
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(n);
    while (size - at >= sizeof(nlmsghdr)) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + at);
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - at) return;
        visit(header);
        at += NLMSG_ALIGN(header->nlmsg_len);
    }
}

}  // namespace

class LinuxKernel::ProcessNameTable {
public:
    ProcessNameTable(LinuxKernel& kernel, const RootDir& root) : kernel_(kernel), root_(root) {
        stats_.reset(root_.open("proc", O_PATH | O_DIRECTORY));
        if (root_.isLive() && !root_.recording() && stats_.get() >= 0 && initialNamespaces()) subscribe();
    }
    ~ProcessNameTable() {
        if (events_.get() >= 0) (void)sendOperation(events_.get(), PROC_CN_MCAST_IGNORE, ++seq_);
    }
    ProcessNameTable(const ProcessNameTable&) = delete;
    ProcessNameTable& operator=(const ProcessNameTable&) = delete;

    bool followed() {
        std::lock_guard lock(mutex_);
        return events_.get() >= 0;
    }

    int list(std::uint32_t details, std::vector<ProcessNameFacts>* out) {
        if (stats_.get() < 0) {
            errno = ENOENT;
            return -1;
        }
        {
            std::lock_guard lock(mutex_);
            if (events_.get() >= 0) drain();
            if (events_.get() >= 0) return fromTable(details, out);
        }
        // Not followed: one listing, every name read afresh.
        UniqueFd listing(root_.open("proc", O_RDONLY | O_DIRECTORY));
        if (listing.get() < 0) return -1;
        std::vector<ProcessNameFacts> facts;
        facts.reserve(std::max<std::size_t>(out->capacity(), 64));
        const bool scanned = procfiles::forEachPidEntry(listing.get(), [&](std::int32_t pid) {
            if (details == 0) {
                facts.push_back(ProcessNameFacts{pid, {}, {}, 0, false});
                return true;
            }
            Entry fresh;
            if (read(pid, details, fresh, nullptr)) facts.push_back(factsOf(pid, fresh, details));
            return true;
        });
        if (!scanned) return -1;
        *out = std::move(facts);
        return 0;
    }

    // Sets the connector socket's receive buffer (tests provoke lost events with a small one);
    // false where the table is not followed.
    bool eventBuffer(int bytes) {
        std::lock_guard lock(mutex_);
        return events_.get() >= 0 && ::setsockopt(events_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
    }
    std::uint64_t builds() {
        std::lock_guard lock(mutex_);
        return builds_;
    }

private:
    struct Entry {
        bool named = false;  // command holds the process's name (else read when asked)
        bool exited = false;  // its leader's exit was seen, or its stat could not be read
        std::string command;
        bool pathRead = false;
        std::optional<std::string> path;
        int pathError = 0;
    };

    // The answer from the table (events drained): built by one listing where there is none,
    // the exited entries checked, then each entry as asked.
    int fromTable(std::uint32_t details, std::vector<ProcessNameFacts>* out) {
        if (!built_ && !build()) return -1;
        checkExited(details != 0);
        std::vector<ProcessNameFacts> facts;
        facts.reserve(entries_.size());
        for (auto it = entries_.begin(); it != entries_.end();) {
            const std::int32_t pid = it->first;
            Entry& e = it->second;
            if (details == 0) {
                facts.push_back(ProcessNameFacts{pid, {}, {}, 0, false});
                ++it;
                continue;
            }
            if (!e.named && !read(pid, details, e, nullptr)) {
                // Ended since the events were drained, or its stat is not whole: out of this
                // listing of names, and checked on the next call.
                if (::kill(pid, 0) != 0 && errno == ESRCH) {
                    it = entries_.erase(it);
                    continue;
                }
                markExited(pid, e);
                ++it;
                continue;
            }
            e.named = true;
            if (!complete(e, details)) (void)readPath(pid, e);
            facts.push_back(factsOf(pid, e, details));
            ++it;
        }
        *out = std::move(facts);
        return 0;
    }

    // The table from one listing of /proc, each process's stat read then: its name, and whether
    // it is a zombie already (no exit event will come for it).
    bool build() {
        entries_.clear();
        exited_.clear();
        UniqueFd listing(root_.open("proc", O_RDONLY | O_DIRECTORY));
        if (listing.get() < 0) return false;
        const bool scanned = procfiles::forEachPidEntry(listing.get(), [&](std::int32_t pid) {
            Entry e;
            char state = 0;
            const bool readable = read(pid, PROCESS_NAMES_COMMAND, e, &state);
            e.named = readable;
            auto at = entries_.insert_or_assign(pid, std::move(e)).first;
            // A zombie, or gone before its stat was read: checked like one whose exit was seen.
            if (!readable || state == 'Z' || state == 'X') markExited(pid, at->second);
            return true;
        });
        if (!scanned) {
            entries_.clear();
            exited_.clear();
            return false;
        }
        built_ = true;
        ++builds_;
        return true;
    }

    void markExited(std::int32_t pid, Entry& e) {
        if (!e.exited) exited_.push_back(pid);
        e.exited = true;
    }

    // The entries whose leader exited stay while /proc still has them (a zombie not yet reaped,
    // a group whose other threads run); gone, they are dropped. One that stays is read afresh
    // for names: its pid may be another process's by now whose fork is not drained yet.
    void checkExited(bool names) {
        std::size_t kept = 0;
        for (const std::int32_t pid : exited_) {
            auto found = entries_.find(pid);
            if (found == entries_.end() || !found->second.exited) continue;  // replaced by a fork
            if (::kill(pid, 0) != 0 && errno == ESRCH) {
                entries_.erase(found);
                continue;
            }
            if (names) invalidate(found->second);
            exited_[kept++] = pid;
        }
        exited_.resize(kept);
    }

    static void invalidate(Entry& e) {
        e.named = false;
        e.pathRead = false;
    }

    // The name rule replaces a command name by the path's file name only where the kernel may
    // have cut it or it is not valid UTF-8.
    bool wantsPath(const Entry& e, std::uint32_t details) const {
        if ((details & PROCESS_NAMES_PATH) != 0) return true;
        return (details & PROCESS_NAMES_PATH_WHERE_CUT) != 0 &&
               (kernel_.commandNameMayBeCut(e.command) || !text::isValidUTF8(e.command));
    }
    bool complete(const Entry& e, std::uint32_t details) const { return e.pathRead || !wantsPath(e, details); }

    ProcessNameFacts factsOf(std::int32_t pid, const Entry& e, std::uint32_t details) const {
        ProcessNameFacts f;
        f.pid = pid;
        f.command = e.command;
        if (wantsPath(e, details)) {
            f.pathAsked = true;
            f.path = e.path;
            f.pathError = e.pathError;
        }
        return f;
    }

    // The command name from the process's stat (the table's own source: the same bytes as a
    // sample's), and the path where asked. False when the process ended or its stat is not whole.
    bool read(std::int32_t pid, std::uint32_t details, Entry& out, char* state) {
        char path[40];
        procfiles::pidPath(path, "", pid, "/stat");
        const UniqueFd fd(root_.openIn(stats_.get(), path, O_RDONLY));
        if (fd.get() < 0) return false;
        char buffer[4096];
        const ssize_t n = readWhole(fd.get(), buffer, sizeof buffer);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return false;
        const std::string_view text(buffer, static_cast<std::size_t>(n));
        const auto stat = parsers::parsePidStat(text);
        if (!stat || stat->pid != pid) return false;
        if (root_.recording()) {
            char noted[40];
            procfiles::pidPath(noted, "proc/", pid, "/stat");
            root_.noteRead(noted, text);
        }
        out.command.assign(stat->comm);
        out.pathRead = false;
        if (state != nullptr) *state = stat->state;
        if (wantsPath(out, details)) return readPath(pid, out);
        return true;
    }

    bool readPath(std::int32_t pid, Entry& out) {
        char buffer[PROC_PIDPATHINFO_MAXSIZE];
        errno = 0;
        const int n = kernel_.proc_pidpath(pid, buffer, sizeof buffer);
        if (n > 0) {
            out.path.emplace(buffer, ::strnlen(buffer, sizeof buffer));
            out.pathError = 0;
        } else {
            out.path.reset();
            out.pathError = errno;
        }
        out.pathRead = true;
        return true;
    }

    // The connector's pids are those of the initial pid namespace, and only its privileged
    // processes may listen: the exporter's own namespaces, and the /proc it lists, must be those.
    bool initialNamespaces() const {
        const auto pidNs = root_.stat("proc/self/ns/pid");
        const auto userNs = root_.stat("proc/self/ns/user");
        if (!pidNs || !userNs || pidNs->st_ino != kInitialPidNamespace || userNs->st_ino != kInitialUserNamespace)
            return false;
        // A /proc mounted for another pid namespace would name this process otherwise.
        return root_.readLink("proc/self") == std::to_string(::getpid());
    }

    void subscribe() {
        UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR));
        if (fd.get() < 0) return;
        // Events queue between scrapes: room for tens of thousands (a privileged process may
        // exceed the system's limit); more than that is ENOBUFS, and a rebuild.
        const int size = 8 << 20;
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = CN_IDX_PROC;
        local.nl_pid = 0;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        seq_ = static_cast<std::uint32_t>(::getpid()) << 8;
        const std::uint32_t seq = ++seq_;
        if (!sendOperation(fd.get(), PROC_CN_MCAST_LISTEN, seq)) return;
        // The kernel answers the request at once with an acknowledgement carrying its verdict
        // (EPERM without CAP_NET_ADMIN); no acknowledgement of ours is doubt too.
        alignas(nlmsghdr) char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            int verdict = -1;  // -1: no acknowledgement of ours yet
            forEachMessage(buffer, n, [&](const nlmsghdr* h) {
                proc_event event;
                std::uint32_t ack = 0;
                if (!eventOf(h, &event, &ack) || event.what != proc_event::PROC_EVENT_NONE) return;
                if (ack != seq + 1) return;  // another listener's
                verdict = static_cast<int>(event.event_data.ack.err);
            });
            if (verdict == 0) events_ = std::move(fd);
            if (verdict >= 0) return;
        }
    }

    // Every event queued since the last call: each drops the entry of the process it names.
    void drain() {
        // Every event is a datagram of its own (76 bytes): taken 64 to a system call.
        constexpr std::size_t kBatch = 64, kSlot = 1024;
        alignas(nlmsghdr) char buffer[kBatch * kSlot];
        iovec slices[kBatch];
        mmsghdr messages[kBatch];
        for (;;) {
            for (std::size_t i = 0; i < kBatch; ++i) {
                slices[i] = {buffer + i * kSlot, kSlot};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &slices[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(events_.get(), messages, kBatch, MSG_DONTWAIT, nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                // Events were lost: nothing in the table can be trusted, but the socket goes on.
                built_ = false;
                if (errno == ENOBUFS) continue;
                events_.reset();  // any other failure: names are read afresh from now on
                return;
            }
            if (n == 0) return;
            for (int m = 0; m < n; ++m) {
                if ((messages[m].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                    built_ = false;  // an event cut short may have named anyone
                    continue;
                }
                forEachMessage(buffer + static_cast<std::size_t>(m) * kSlot, messages[m].msg_len,
                               [&](const nlmsghdr* h) {
                                   if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_OVERRUN) {
                                       built_ = false;
                                       return;
                                   }
                                   proc_event event;
                                   std::uint32_t ack = 0;
                                   if (eventOf(h, &event, &ack)) apply(event);
                               });
            }
            // On to EAGAIN even after a short batch: a loss reported after these events must
            // be seen before the table is used.
        }
    }

    void apply(const proc_event& event) {
        if (!built_) return;  // rebuilt by this call anyway
        switch (event.what) {
            case proc_event::PROC_EVENT_FORK:
                // A new process (not a thread): an entry under its pid was of one reaped since.
                if (event.event_data.fork.child_pid == event.event_data.fork.child_tgid)
                    entries_.insert_or_assign(event.event_data.fork.child_tgid, Entry{});
                break;
            case proc_event::PROC_EVENT_EXEC: changed(event.event_data.exec.process_tgid); break;
            case proc_event::PROC_EVENT_COMM: changed(event.event_data.comm.process_tgid); break;
            case proc_event::PROC_EVENT_UID:
            case proc_event::PROC_EVENT_GID:
                // Who may read the exe link can change with them.
                changed(event.event_data.id.process_tgid);
                break;
            case proc_event::PROC_EVENT_EXIT:
                // A thread's exit changes nothing; the leader's leaves the process until /proc
                // no longer has it.
                if (event.event_data.exit.process_pid == event.event_data.exit.process_tgid) {
                    auto found = entries_.find(event.event_data.exit.process_tgid);
                    if (found != entries_.end()) markExited(found->first, found->second);
                }
                break;
            case proc_event::PROC_EVENT_NONE: break;
            default:
                // sid, ptrace, coredump: nothing a name or the membership depends on. An event
                // of a kind added later may be: doubt.
                if (event.what != proc_event::PROC_EVENT_SID && event.what != proc_event::PROC_EVENT_PTRACE &&
                    event.what != proc_event::PROC_EVENT_COREDUMP)
                    built_ = false;
                break;
        }
    }

    // A process's name or path may have changed. One the table lacks (it should hold every
    // process since its fork) is taken in and checked like an exited one.
    void changed(std::int32_t tgid) {
        auto [at, added] = entries_.try_emplace(tgid);
        invalidate(at->second);
        if (added) markExited(tgid, at->second);
    }

    LinuxKernel& kernel_;
    const RootDir& root_;
    UniqueFd stats_;  // the root's proc directory, for "PID/stat"
    std::mutex mutex_;
    UniqueFd events_;  // the connector socket; -1: names read on every call
    std::uint32_t seq_ = 0;
    // Followed: every process of the moment the events were last drained, in pid order.
    bool built_ = false;
    std::uint64_t builds_ = 0;
    std::map<std::int32_t, Entry> entries_;
    std::vector<std::int32_t> exited_;  // the pids of entries marked exited (some since replaced)
};

LinuxKernel::ProcessNameTable& LinuxKernel::processNameTable() {
    std::call_once(namesOnce_, [this] { names_ = std::make_shared<ProcessNameTable>(*this, root_); });
    return *names_;
}

int LinuxKernel::process_names(std::uint32_t details, std::vector<ProcessNameFacts>* out) {
    if (out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return processNameTable().list(details, out);
}

bool LinuxKernel::processNamesFollowed() { return processNameTable().followed(); }

bool LinuxKernel::processNamesEventBuffer(int bytes) { return processNameTable().eventBuffer(bytes); }

std::uint64_t LinuxKernel::processNamesBuilds() { return processNameTable().builds(); }

}  // namespace kz::platform::linux_backend
