#include "platform/linux/network/NetlinkFacts.h"

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <linux/netlink.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/linux/network/NetlinkMessages.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/network/Resolver.h"

namespace kz::platform::linux_backend::net {
namespace {

struct SocketDeleter {
    void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;

// The nl80211 request socket; its receive buffer is large enough for any answer, so no peek is
// needed before each receive.
Socket genericSocket() {
    Socket socket(nl_socket_alloc());
    if (!socket) return nullptr;
    if (nl_connect(socket.get(), NETLINK_GENERIC) < 0) return nullptr;
    nl_socket_disable_msg_peek(socket.get());
    if (nl_socket_set_msg_buf_size(socket.get(), 64 * 1024) < 0) return nullptr;
    return socket;
}

// Leftovers of a failed call are dropped rather than read through by the next one.
void discardPending(nl_sock* socket) {
    char buffer[256];
    const int fd = nl_socket_get_fd(socket);
    for (int i = 0; i < 1 << 16; ++i)
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR) return;
}

// A socket subscribed to link and address notifications, read only while the snapshot's
// addresses are dumped: it tells which links changed during a dump, so that only theirs are read
// again. Apart from the refresh's own subscription, whose queue says whether the next read must
// refresh and what the refresh applies, and is never read here.
UniqueFd watchSocket() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (fd.get() < 0) return fd;
    // Room for the notifications of a burst during one dump: rmem_max caps SO_RCVBUF, and a
    // process that may (CAP_NET_ADMIN) goes past it.
    const int bytes = 8 << 20;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) fd.reset();
    return fd;
}

// Every notification queued on the watch socket, noted into changes.
void drainWatch(int fd, Changes& changes) {
    alignas(nlmsghdr) char buffer[256];  // headers are all that is read: messages cut short
    for (int i = 0; i < 1 << 16; ++i) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) {  // notifications were lost: which links changed is unknown
            changes.any = changes.overrun = true;
            continue;
        }
        if (n < 0) return;  // EAGAIN: empty
        noteNotification(buffer, static_cast<std::size_t>(n), std::min(static_cast<std::size_t>(n), sizeof buffer),
                         changes);
    }
}

// Replaces the addresses of one link in the snapshot (the others keep their order).
void replaceAddresses(Snapshot& snapshot, std::int32_t index, std::vector<Address> fresh) {
    std::erase_if(snapshot.addresses, [&](const Address& a) { return a.index == index; });
    snapshot.addresses.insert(snapshot.addresses.end(), std::make_move_iterator(fresh.begin()),
                              std::make_move_iterator(fresh.end()));
}

// A root's facts, made on first use: lock-free, as the backends are (racing first calls may each
// make one; the first published wins and the others are discarded).
class RootLinkFacts final : public LinkFactsSource {
public:
    RootLinkFacts(std::string root, RootRecorder* recorder) : root_(std::move(root)), recorder_(recorder) {}
    ~RootLinkFacts() override { delete source_.load(std::memory_order_acquire); }
    RootLinkFacts(const RootLinkFacts&) = delete;
    RootLinkFacts& operator=(const RootLinkFacts&) = delete;

    std::shared_ptr<const Snapshot> snapshot() override { return source().snapshot(); }
    std::optional<Wireless> wireless(std::int32_t index) override { return source().wireless(index); }
    bool linkStatistics(std::vector<Link>& out) override { return source().linkStatistics(out); }
    std::optional<std::uint64_t> resolverEpoch() override { return source().resolverEpoch(); }

private:
    LinkFactsSource& source() {
        if (LinkFactsSource* existing = source_.load(std::memory_order_acquire)) return *existing;
        LinkFactsSource* fresh = make().release();
        LinkFactsSource* expected = nullptr;
        if (source_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
        delete fresh;
        return *expected;
    }

    std::unique_ptr<LinkFactsSource> make() const {
        const RootDir root(root_, recorder_);
        if (root.isLive()) {
            if (auto live = NetlinkFacts::open(root_, recorder_)) return live;
            return std::make_unique<RecordedLinkFacts>();
        }
        std::string recording;
        if (!root.readFile(kRecordingPath, recording)) return std::make_unique<RecordedLinkFacts>();
        auto recorded = snapshotFromMessages(recording);
        if (!recorded) return std::make_unique<RecordedLinkFacts>();
        // A recorded tree does not change: its sysfs facts are read once, as a live refresh reads them.
        auto snapshot = std::make_shared<Snapshot>(*recorded);
        readSysfsFacts(*snapshot, root);
        return std::make_unique<RecordedLinkFacts>(std::move(snapshot));
    }

    std::string root_;
    RootRecorder* recorder_;
    std::atomic<LinkFactsSource*> source_{nullptr};
};

}  // namespace

namespace {

// Bumped in the child of every fork() (the pthread_atfork child handler runs there alone,
// before fork returns); the parent's count never moves, so its reads pay one relaxed load.
std::atomic<std::uint64_t> forkGeneration{0};

void watchForks() {
    static const bool registered =
        ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); }) == 0;
    (void)registered;
}

// Runs open in netns (the calling thread's namespace when that is it, or there is no
// descriptor); otherwise on a short-lived thread that enters it, so the caller's thread never
// leaves its own. Null when that thread can't be had or can't enter.
template <typename Open>
auto openIn(int netns, Open open) -> decltype(open()) {
    if (netns < 0) return open();
    struct stat wanted {}, current {};
    if (::fstat(netns, &wanted) == 0 && ::stat("/proc/thread-self/ns/net", &current) == 0 &&
        wanted.st_dev == current.st_dev && wanted.st_ino == current.st_ino)
        return open();
    decltype(open()) opened;
    try {
        std::thread([&] {
            if (::setns(netns, CLONE_NEWNET) == 0) opened = open();
        }).join();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return opened;
}

}  // namespace

// The sockets and the refresh state of one process.
struct NetlinkFacts::Channel {
    struct Publication {
        std::shared_ptr<const Snapshot> snapshot;
        std::uint64_t begun = 0;  // number of the refresh that made it
    };

    // Opens and subscribes in the calling thread's namespace; null when netlink can't be had.
    static std::unique_ptr<Channel> open(std::uint64_t generation);
    Channel(nl_sock* monitor, nl_sock* generic, std::uint64_t generation)
        : generation(generation), monitor(monitor), generic(generic), monitorFd(nl_socket_get_fd(monitor)) {}
    ~Channel() { close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Frees the sockets; for copies a fork inherited, the parent's stay open and subscribed.
    void close();
    // A notification or an overrun is waiting on the subscribed socket. The same poll checks
    // the resolver watch, when there is one, and lets it take what it finds.
    bool changed();
    // Reads every notification queued on the subscribed socket into into.
    void drain(Notified& into);

    const std::uint64_t generation;  // the fork generation of the process that opened it
    nl_sock* monitor;
    nl_sock* generic;
    int monitorFd;
    DumpSocket dump;        // the snapshot's dumps, under refreshMutex
    UniqueFd watch;         // link and address notifications during the address dumps, under refreshMutex
    DumpSocket statistics;  // the counters' dumps, under statisticsMutex
    Published<Publication> published;
    std::atomic<std::uint64_t> begun{0};
    std::atomic<std::uint64_t> refreshes{0};  // refreshes made (not taken from another), for tests
    std::atomic<bool> refreshing{false};
    // Serialises refreshes (drain, dump, publish), the dump socket and the nl80211 socket.
    // Without it, a thread could drain the notification of a change while another publishes an
    // older dump, and later reads would serve that dump as fresh. Reads of an unchanged snapshot
    // never take it.
    std::mutex refreshMutex;
    std::mutex statisticsMutex;
    std::unique_ptr<Channel> replaced;  // the parent's, closed, when this one was opened after a fork
    // The resolver files' watch of this process, made at the first resolverEpoch(): kept here
    // so a forked child, which opens a channel of its own, makes its own and never reads the
    // inherited queue. Null until made, and when inotify could not be had (then not tried again).
    std::unique_ptr<ResolverWatch> resolverWatchOwned;
    std::atomic<ResolverWatch*> resolverWatch{nullptr};
    std::once_flag resolverWatchMade;
    std::vector<std::uint32_t> notifications;  // drain's receive buffer (aligned), under refreshMutex
};

std::unique_ptr<NetlinkFacts::Channel> NetlinkFacts::Channel::open(std::uint64_t generation) {
    Socket monitor(nl_socket_alloc());
    if (!monitor) return nullptr;
    // Notifications carry sequence number 0; drain reads them itself, never through libnl.
    nl_socket_disable_seq_check(monitor.get());
    if (nl_connect(monitor.get(), NETLINK_ROUTE) < 0) return nullptr;
    if (nl_socket_add_memberships(monitor.get(), RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR,
                                  RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE, RTNLGRP_IPV4_RULE, RTNLGRP_IPV6_RULE,
                                  0) < 0)
        return nullptr;
    if (nl_socket_set_nonblocking(monitor.get()) < 0) return nullptr;
    // The notifications are applied to the snapshot, so they are kept for the next read: room
    // for a few seconds of churn (an overrun costs a whole dump). rmem_max caps SO_RCVBUF; a
    // process that may (CAP_NET_ADMIN) goes past it.
    const int bytes = 4 << 20;
    if (::setsockopt(nl_socket_get_fd(monitor.get()), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        (void)::setsockopt(nl_socket_get_fd(monitor.get()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    Socket generic = genericSocket();  // may be missing: then no wireless facts
    auto channel = std::make_unique<Channel>(monitor.release(), generic.release(), generation);
    channel->watch = watchSocket();
    if (!channel->dump.valid() || !channel->statistics.valid() || channel->watch.get() < 0) return nullptr;
    return channel;
}

void NetlinkFacts::Channel::close() {
    if (monitor != nullptr) nl_socket_free(monitor);
    if (generic != nullptr) nl_socket_free(generic);
    monitor = generic = nullptr;
    monitorFd = -1;
    dump.close();
    statistics.close();
    watch.reset();
    if (resolverWatchOwned) resolverWatchOwned->close();
}

std::unique_ptr<NetlinkFacts> NetlinkFacts::open(std::string sysfsRoot, RootRecorder* recorder) {
    watchForks();  // before the sockets exist, so no fork can copy them unseen
    auto channel = Channel::open(forkGeneration.load(std::memory_order_relaxed));
    if (!channel) return nullptr;
    UniqueFd netns(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    return std::unique_ptr<NetlinkFacts>(
        new NetlinkFacts(std::move(channel), std::move(netns), std::move(sysfsRoot), recorder));
}

NetlinkFacts::NetlinkFacts(std::unique_ptr<Channel> channel, UniqueFd netns, std::string sysfsRoot,
                           RootRecorder* recorder)
    : channel_(channel.release()), netns_(std::move(netns)), sysfsRoot_(std::move(sysfsRoot), recorder) {}

NetlinkFacts::~NetlinkFacts() { delete channel_.load(std::memory_order_acquire); }

NetlinkFacts::Channel* NetlinkFacts::channel() {
    Channel* current = channel_.load(std::memory_order_acquire);
    const std::uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    if (current->generation == generation) [[likely]] return current;
    return reopenAfterFork(current, generation);
}

// In a forked child, on its first call: a subscription of its own, and the inherited copies
// closed unread (they still hold notifications its parent is owed, and the parent's stay open).
// Racing threads of the child may each open one; the first installed wins.
NetlinkFacts::Channel* NetlinkFacts::reopenAfterFork(Channel* inherited, std::uint64_t generation) {
    auto fresh = openIn(netns_.get(), [&] { return Channel::open(generation); });
    if (!fresh) return nullptr;  // the next call tries again; the inherited sockets are never read
    Channel* expected = inherited;
    while (expected->generation != generation) {
        fresh->replaced.reset(expected);
        if (channel_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
            // Only sockets go: a thread that loaded the pointer before the swap reads only its
            // generation, so the memory stays until this one is destroyed.
            expected->close();
            return fresh.release();
        }
        (void)fresh->replaced.release();  // not ours to keep: another thread installed its own
    }
    return expected;
}

std::uint64_t NetlinkFacts::snapshotDumps() const {
    return channel_.load(std::memory_order_acquire)->dump.requests();
}

std::uint64_t NetlinkFacts::refreshesMade() const {
    return channel_.load(std::memory_order_acquire)->refreshes.load(std::memory_order_relaxed);
}

bool NetlinkFacts::Channel::changed() {
    ResolverWatch* resolver = resolverWatch.load(std::memory_order_acquire);
    if (resolver == nullptr) {
        pollfd entry{monitorFd, POLLIN, 0};
        // An overrun (ENOBUFS: notifications were lost) shows as POLLERR; it, too, means "dump again".
        return ::poll(&entry, 1, 0) != 0;
    }
    // One poll for both: the resolver files raise no netlink notification, and a read that
    // served them unchecked would miss a change made before it.
    pollfd entries[3] = {{monitorFd, POLLIN, 0}, {resolver->inotifyFd(), POLLIN, 0}, {resolver->mountsFd(), POLLPRI, 0}};
    resolver->enterCheck();
    const int ready = ::poll(entries, 3, 0);
    if (ready != 0 && (ready < 0 || entries[1].revents != 0 || entries[2].revents != 0))
        resolver->changed(entries[1].revents != 0, entries[2].revents != 0, ready < 0);
    resolver->leaveCheck();
    return ready < 0 || entries[0].revents != 0;
}

std::optional<std::uint64_t> NetlinkFacts::resolverEpoch() {
    Channel* channel = this->channel();
    if (channel == nullptr) return std::nullopt;
    ResolverWatch* watch = channel->resolverWatch.load(std::memory_order_acquire);
    if (watch == nullptr) {
        std::call_once(channel->resolverWatchMade, [&] {
            channel->resolverWatchOwned = ResolverWatch::open();
            channel->resolverWatch.store(channel->resolverWatchOwned.get(), std::memory_order_release);
        });
        watch = channel->resolverWatch.load(std::memory_order_acquire);
        if (watch == nullptr) return std::nullopt;
    }
    return watch->epoch();
}

void NetlinkFacts::Channel::drain(Notified& into) {
    // A notification is one message of at most a page or two (a link with many attributes);
    // one that does not fit is noted as cut short.
    constexpr std::size_t kBytes = 64 * 1024;
    if (notifications.size() * sizeof(std::uint32_t) < kBytes) notifications.resize(kBytes / sizeof(std::uint32_t));
    auto* buffer = notifications.data();
    for (int i = 0; i < 1 << 16; ++i) {
        const ssize_t n = ::recv(monitorFd, buffer, kBytes, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) {  // notifications were lost: the overrun is reported once, then the queue
            into.any = into.whole = true;
            continue;
        }
        if (n < 0) return;  // EAGAIN: empty
        const std::size_t received = std::min(static_cast<std::size_t>(n), kBytes);
        if (static_cast<std::size_t>(n) > kBytes) {
            into.any = into.whole = true;
            continue;
        }
        int remaining = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining))
            noteNotified(message, message->nlmsg_len, into);
        if (remaining != 0) into.any = into.whole = true;  // a datagram that is not whole messages
    }
    into.any = into.whole = true;  // never emptied: too much to apply
}

std::shared_ptr<const Snapshot> NetlinkFacts::dumpAll(Channel& channel, bool* unsettled) {
    *unsettled = false;
    Changes round;
    drainWatch(channel.watch.get(), round);
    round = Changes();  // what came before the round is in its dumps
    auto snapshot = std::make_shared<Snapshot>();
    if (!channel.dump.dump(RTM_GETLINK, *snapshot)) return nullptr;
    if (!readAddresses(channel, *snapshot, round)) return nullptr;
    if (!channel.dump.dump(RTM_GETROUTE, *snapshot)) return nullptr;
    // The routes and rules as the dumps found them decide where outside traffic goes.
    if (!channel.dump.lookup(AF_INET, *snapshot) || !channel.dump.lookup(AF_INET6, *snapshot)) return nullptr;

    // The three dumps are three moments: a link that vanished in between takes its addresses
    // and routes with it. Each link's addresses are of one reading whatever changed; only links
    // that came or went meanwhile (or notifications lost) leave the tables disagreeing on which
    // links there are, and call for another round.
    drainWatch(channel.watch.get(), round);
    *unsettled = round.overrun || round.linkRemoved ||
                 std::any_of(round.links.begin(), round.links.end(),
                             [&](std::int32_t index) { return snapshot->linkByIndex(index) == nullptr; });
    makeConsistent(*snapshot);
    // Read once here for every backend sharing this source; a link renamed meanwhile is left
    // out, and its notification brings the next refresh.
    const auto published = channel.published.load();
    readSysfsFacts(*snapshot, sysfsRoot_, published ? published->snapshot.get() : nullptr);
    return snapshot;
}

// Every link's addresses, each link's from one reading during which they did not change. One
// dump of all first: under churn the kernel marks it interrupted, but a dump resumes inside the
// link it had reached by position, so only the links whose addresses changed meanwhile (their
// notifications say which) can have lost or doubled an entry; those, and only those, are read
// again, one filtered dump each, until a reading passes: one whose records came in one datagram
// per family, or one during which no notification of its link came. A link whose addresses
// never hold still that long keeps the addresses of its last whole reading, or, without one,
// fails the refresh.
bool NetlinkFacts::readAddresses(Channel& channel, Snapshot& snapshot, Changes& round) {
    DumpSocket& socket = channel.dump;
    const int watch = channel.watch.get();
    std::vector<std::int32_t> suspects;
    for (int attempt = 0;; ++attempt) {
        Changes before, during;
        drainWatch(watch, before);  // changes made before the dump began are in it
        const DumpSocket::Outcome outcome = socket.attempt(RTM_GETADDR, snapshot);
        if (outcome == DumpSocket::Outcome::failed) return false;
        drainWatch(watch, during);
        round.merge(before);
        round.merge(during);
        // Links that came or went can shift a dump that walks the links by position (older
        // kernels) and lost notifications name nothing: then every link is suspect.
        const bool linksMoved = during.overrun || during.linkRemoved ||
                                std::any_of(during.links.begin(), during.links.end(),
                                            [&](std::int32_t index) { return snapshot.linkByIndex(index) == nullptr; });
        if (!linksMoved || outcome == DumpSocket::Outcome::done) {  // a whole dump: only the named links may differ
            suspects = during.addressLinks;
            break;
        }
        if (during.overrun || attempt + 1 >= DumpSocket::kMaxAttempts) {
            for (const Link& link : snapshot.links) suspects.push_back(link.index);
            break;
        }
    }
    return rereadAddresses(channel, snapshot, std::move(suspects), round);
}

bool NetlinkFacts::rereadAddresses(Channel& channel, Snapshot& snapshot, std::vector<std::int32_t> suspects,
                                   Changes& round) {
    DumpSocket& socket = channel.dump;
    const int watch = channel.watch.get();
    std::sort(suspects.begin(), suspects.end());
    suspects.erase(std::unique(suspects.begin(), suspects.end()), suspects.end());

    for (const std::int32_t index : suspects) {
        if (snapshot.linkByIndex(index) == nullptr) continue;  // not listed: its addresses are dropped anyway
        bool read = false;
        for (int attempt = 0; attempt < kMaxLinkAttempts && !read; ++attempt) {
            Changes before, during;
            drainWatch(watch, before);
            std::vector<Address> fresh;
            bool atOnce = false;
            const auto outcome = socket.linkAddresses(index, fresh, [&] { drainWatch(watch, during); }, &atOnce);
            round.merge(before);
            round.merge(during);
            if (outcome == DumpSocket::Outcome::failed) {
                if (errno != ENODEV) return false;
                // Gone since the link dump: left out, as a link that vanished between the dumps is.
                std::erase_if(snapshot.links, [&](const Link& link) { return link.index == index; });
                read = true;
                break;
            }
            // An answer in one datagram per family is exact as it is; a longer one only when its
            // link did not change while it was read.
            if (!atOnce && (during.overrun || during.namesAddressesOf(index))) continue;
            replaceAddresses(snapshot, index, std::move(fresh));
            read = true;
        }
        if (!read) {
            // A link that never held still keeps its last whole reading, from the snapshot
            // published before (the same index: the same incarnation); its notifications stay
            // queued, so the next read tries again. Without one the refresh fails.
            const auto published = channel.published.load();
            const Snapshot* last = published ? published->snapshot.get() : nullptr;
            if (last == nullptr || last->linkByIndex(index) == nullptr) {
                errno = EAGAIN;
                return false;
            }
            std::vector<Address> kept;
            for (const Address& address : last->addresses)
                if (address.index == index) kept.push_back(address);
            replaceAddresses(snapshot, index, std::move(kept));
        }
    }
    return true;
}

bool NetlinkFacts::linkStatistics(std::vector<Link>& out) {
    Channel* channel = this->channel();
    if (channel == nullptr) {
        out.clear();
        return false;
    }
    std::lock_guard lock(channel->statisticsMutex);
    Snapshot scratch;
    scratch.links.swap(out);  // the caller's capacity, reused
    const bool dumped = channel->statistics.dump(RTM_GETLINK, scratch, LinkDetail::statisticsOnly);
    out.swap(scratch.links);
    if (!dumped) out.clear();
    return dumped;
}

std::shared_ptr<const Snapshot> NetlinkFacts::snapshot() {
    Channel* channel = this->channel();
    if (channel == nullptr) return nullptr;
    const std::uint64_t begunAtCall = channel->begun.load();
    // Poll first, then look at the refresh state: a refresh marks itself before it drains, so a
    // queue found empty because a refresh drained it is never mistaken for "nothing changed".
    if (!channel->changed() && !channel->refreshing.load()) {
        // One whose sysfs reads were starved of descriptors is read again rather than kept.
        if (auto published = channel->published.load(); published && published->snapshot && !published->snapshot->sysfsStarved)
            return published->snapshot;
    }
    return refresh(*channel, begunAtCall, false);
}

std::shared_ptr<const Snapshot> NetlinkFacts::redump() {
    Channel* channel = this->channel();
    if (channel == nullptr) return nullptr;
    return refresh(*channel, channel->begun.load(), true);
}

// A refresh from notifications: the last snapshot copied, the links the notifications carry put
// in, the addresses of each link they name read again with a filtered dump of that link, the
// kernel's local routes of addresses applied, and the routes dumped again (with the lookups
// redone) when a link, another route or a rule changed (links going down lose routes without
// notifications). The sysfs facts are read again only for links added or changed.
std::shared_ptr<const Snapshot> NetlinkFacts::applyNotifications(Channel& channel, const Snapshot& last,
                                                                 const Notified& notified) {
    auto snapshot = std::make_shared<Snapshot>(last);
    std::vector<std::int32_t> changed;
    bool routes = notified.routes || !notified.links.empty();
    if (notified.links.empty()) {
        if (!applyNotified(*snapshot, notified, changed)) routes = true;
    } else {
        // A link's notification tells its record at that moment, and not every later change
        // has one of its own (a veth made with its peer: the first end's tells no peer, as the
        // peer did not exist yet, and none follows). When links change they are dumped again
        // (as the routes are), and the records that differ are the changed ones.
        Snapshot dumped;
        if (!channel.dump.dump(RTM_GETLINK, dumped)) return nullptr;
        makeConsistent(dumped);
        auto before = last.links.cbegin();
        auto now = dumped.links.cbegin();
        while (before != last.links.cend() || now != dumped.links.cend()) {
            if (now == dumped.links.cend() || (before != last.links.cend() && before->index < now->index)) {
                changed.push_back((before++)->index);
            } else if (before == last.links.cend() || now->index < before->index) {
                changed.push_back((now++)->index);
            } else {
                if (!(*before == *now)) changed.push_back(now->index);
                ++before, ++now;
            }
        }
        snapshot->links = std::move(dumped.links);
        makeConsistent(*snapshot);  // the addresses and routes of links gone go with them
    }
    std::vector<std::int32_t> suspects = notified.addressLinks;
    // A link new to the snapshot has had addresses of its own since before its notification
    // was read, perhaps with no notification still queued.
    for (const std::int32_t index : changed)
        if (last.linkByIndex(index) == nullptr) suspects.push_back(index);
    Changes round;
    if (!rereadAddresses(channel, *snapshot, std::move(suspects), round)) return nullptr;
    if (routes) {
        if (!channel.dump.dump(RTM_GETROUTE, *snapshot)) return nullptr;
        if (!channel.dump.lookup(AF_INET, *snapshot) || !channel.dump.lookup(AF_INET6, *snapshot)) return nullptr;
    }
    makeConsistent(*snapshot);
    readSysfsFactsOf(*snapshot, sysfsRoot_, last, changed);
    return snapshot;
}

std::shared_ptr<const Snapshot> NetlinkFacts::refresh(Channel& channel, std::uint64_t begunAtCall, bool force) {
    std::lock_guard lock(channel.refreshMutex);
    // A refresh that began after this call did (and drained everything queued then) is as fresh
    // as one this call would make: a caller queued behind it takes its result, whatever arrived
    // since. Under steady change the queue is never empty, and asking for that made every queued
    // caller refresh again in turn.
    if (!force) {
        auto published = channel.published.load();
        if (published && published->snapshot && !published->snapshot->sysfsStarved && published->begun > begunAtCall)
            return published->snapshot;
    }
    channel.refreshing.store(true);
    channel.refreshes.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<const Snapshot> snapshot;
    std::uint64_t number = 0;
    for (int round = 0; round < kMaxRefreshRounds; ++round) {
        number = channel.begun.fetch_add(1) + 1;
        Notified notified;
        channel.drain(notified);
        bool unsettled = false;
        std::shared_ptr<const Snapshot> fresh;
        // After the first, a refresh applies what the notifications say to the last snapshot;
        // a whole dump only when asked for, when notifications were lost or can't be applied,
        // or when the last snapshot is no answer.
        const auto published = channel.published.load();
        const std::shared_ptr<const Snapshot> last =
            published && published->snapshot && !published->snapshot->sysfsStarved ? published->snapshot : nullptr;
        if (!force && round == 0 && last && !notified.whole) {
            if (!notified.any) fresh = last;  // another refresh took what was queued
            else fresh = applyNotifications(channel, *last, notified);
        }
        if (!fresh) fresh = dumpAll(channel, &unsettled);
        const bool dumped = fresh != nullptr;
        // A round that found no consistent view keeps the last round's, which had one.
        if (dumped) snapshot = std::move(fresh);
        // Links that came or went during the dumps may be in one table and not another: once
        // more. Other changes meanwhile stay queued on the subscription, so the next read
        // refreshes again rather than serve this snapshot as current.
        if (!dumped || !unsettled) break;
    }
    // A failed dump publishes nothing usable, so the next read tries again rather than serve a
    // snapshot older than the notification this refresh drained.
    channel.published.store(std::make_shared<const Channel::Publication>(Channel::Publication{snapshot, number}));
    channel.refreshing.store(false);
    return snapshot;
}

std::optional<std::string> recordLinkDumps() {
    DumpSocket socket;
    std::string raw;
    Snapshot scratch;
    if (!socket.dump(RTM_GETLINK, scratch, LinkDetail::withStatistics, &raw) ||
        !socket.dump(RTM_GETADDR, scratch, LinkDetail::withStatistics, &raw) ||
        !socket.dump(RTM_GETROUTE, scratch, LinkDetail::withStatistics, &raw) ||
        !socket.lookup(AF_INET, scratch, &raw) || !socket.lookup(AF_INET6, scratch, &raw))
        return std::nullopt;
    return raw;
}

std::shared_ptr<LinkFactsSource> openLinkFacts(std::string root, RootRecorder* recorder) {
    return std::make_shared<RootLinkFacts>(std::move(root), recorder);
}

std::optional<Wireless> NetlinkFacts::wireless(std::int32_t index) {
    Channel* channel = this->channel();
    if (index <= 0 || channel == nullptr || channel->generic == nullptr) return std::nullopt;
    std::lock_guard lock(channel->refreshMutex);
    nl_sock* const generic = channel->generic;
    discardPending(generic);  // an answer a failed call left behind would fail this one
    // Resolved on each call: the family appears only once cfg80211 is loaded.
    const int family = genl_ctrl_resolve(generic, "nl80211");
    if (family < 0) return std::nullopt;

    struct Answer {
        std::optional<Wireless> wireless;
        std::optional<bool> powerSave;
        std::optional<std::uint32_t> txBitrate;
    } answer;
    auto ask = [&](std::uint8_t command, nl_recvmsg_msg_cb_t handler, bool dump = false) {
        nl_msg* request = nlmsg_alloc();
        if (request == nullptr) return false;
        const bool built = genlmsg_put(request, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, dump ? NLM_F_DUMP : 0,
                                       command, 0) != nullptr &&
                           nla_put_u32(request, NL80211_ATTR_IFINDEX, static_cast<std::uint32_t>(index)) == 0;
        // A dump ends with NLMSG_DONE and gets no acknowledgement to wait for: none is asked.
        if (built) nl_complete_msg(generic, request);
        if (built && dump) nlmsg_hdr(request)->nlmsg_flags &= ~static_cast<std::uint16_t>(NLM_F_ACK);
        const int sent = built ? nl_send(generic, request) : -1;
        nlmsg_free(request);
        if (sent < 0) return false;
        nl_socket_modify_cb(generic, NL_CB_VALID, NL_CB_CUSTOM, handler, &answer);
        const int result = nl_recvmsgs_default(generic);
        nl_socket_modify_cb(generic, NL_CB_VALID, NL_CB_DEFAULT, nullptr, nullptr);
        // Answers end with an acknowledgement that libnl reads as a separate message.
        if (result >= 0 && !dump) nl_wait_for_ack(generic);
        return result >= 0;
    };
    const bool asked = ask(NL80211_CMD_GET_INTERFACE, [](nl_msg* message, void* argument) {
        static_cast<Answer*>(argument)->wireless = wirelessFromMessage(nlmsg_hdr(message));
        return static_cast<int>(NL_OK);
    });
    if (!asked || !answer.wireless || answer.wireless->index != index) return std::nullopt;
    ask(NL80211_CMD_GET_POWER_SAVE, [](nl_msg* message, void* argument) {
        static_cast<Answer*>(argument)->powerSave = powerSaveFromMessage(nlmsg_hdr(message));
        return static_cast<int>(NL_OK);
    });
    answer.wireless->powerSave = answer.powerSave;
    // Only a station associated to an access point has one peer whose rate is the link's speed
    // (an access point's stations are its clients).
    const auto type = answer.wireless->iftype;
    if (answer.wireless->ssid && (type == NL80211_IFTYPE_STATION || type == NL80211_IFTYPE_P2P_CLIENT)) {
        ask(NL80211_CMD_GET_STATION, [](nl_msg* message, void* argument) {
            auto* into = static_cast<Answer*>(argument);
            if (!into->txBitrate) into->txBitrate = txBitrateFromMessage(nlmsg_hdr(message));
            return static_cast<int>(NL_OK);
        }, true);
        answer.wireless->txBitrate = answer.txBitrate;
    }
    return answer.wireless;
}

}  // namespace kz::platform::linux_backend::net
