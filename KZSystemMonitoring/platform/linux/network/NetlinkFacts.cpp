#include "platform/linux/network/NetlinkFacts.h"

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/linux/network/NetlinkMessages.h"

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

constexpr int kTables[] = {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE};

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

std::unique_ptr<NetlinkFacts> NetlinkFacts::open(std::string sysfsRoot, RootRecorder* recorder) {
    Socket monitor(nl_socket_alloc());
    if (!monitor) return nullptr;
    // Notifications carry sequence number 0; they are counted, never parsed.
    nl_socket_disable_seq_check(monitor.get());
    if (nl_connect(monitor.get(), NETLINK_ROUTE) < 0) return nullptr;
    if (nl_socket_add_memberships(monitor.get(), RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR,
                                  RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE, 0) < 0)
        return nullptr;
    if (nl_socket_set_nonblocking(monitor.get()) < 0) return nullptr;
    Socket generic = genericSocket();  // may be missing: then no wireless facts
    std::unique_ptr<NetlinkFacts> facts(
        new NetlinkFacts(monitor.release(), generic.release(), std::move(sysfsRoot), recorder));
    if (!facts->dump_.valid() || !facts->statistics_.valid()) return nullptr;
    return facts;
}

NetlinkFacts::NetlinkFacts(nl_sock* monitor, nl_sock* generic, std::string sysfsRoot, RootRecorder* recorder)
    : monitor_(monitor),
      generic_(generic),
      monitorFd_(nl_socket_get_fd(monitor)),
      sysfsRoot_(std::move(sysfsRoot), recorder) {}

NetlinkFacts::~NetlinkFacts() {
    nl_socket_free(monitor_);
    if (generic_ != nullptr) nl_socket_free(generic_);
}

bool NetlinkFacts::changed() const {
    pollfd entry{monitorFd_, POLLIN, 0};
    // An overrun (ENOBUFS: notifications were lost) shows as POLLERR; it, too, means "dump again".
    return ::poll(&entry, 1, 0) != 0;
}

void NetlinkFacts::drain() {
    // The content is not needed: a small buffer, messages cut short (MSG_TRUNC) until EAGAIN.
    char buffer[256];
    for (int i = 0; i < 1 << 16; ++i) {
        const ssize_t n = ::recv(monitorFd_, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) continue;  // the overrun is reported once, then the queue
        if (n < 0) return;                        // EAGAIN: empty
    }
}

std::shared_ptr<const Snapshot> NetlinkFacts::dumpAll() {
    auto snapshot = std::make_shared<Snapshot>();
    for (int type : kTables)
        if (!dump_.dump(type, *snapshot)) return nullptr;

    // The three dumps are three moments: a link that vanished in between takes its addresses
    // and routes with it.
    makeConsistent(*snapshot);
    // Read once here for every backend sharing this source; a link renamed meanwhile is left
    // out, and its notification brings the next refresh.
    readSysfsFacts(*snapshot, sysfsRoot_);
    return snapshot;
}

bool NetlinkFacts::linkStatistics(std::vector<Link>& out) {
    std::lock_guard lock(statisticsMutex_);
    Snapshot scratch;
    scratch.links.swap(out);  // the caller's capacity, reused
    const bool dumped = statistics_.dump(RTM_GETLINK, scratch, LinkDetail::statisticsOnly);
    out.swap(scratch.links);
    if (!dumped) out.clear();
    return dumped;
}

std::shared_ptr<const Snapshot> NetlinkFacts::snapshot() {
    const std::uint64_t begunAtCall = begun_.load();
    // Poll first, then look at the refresh state: a refresh marks itself before it drains, so a
    // queue found empty because a refresh drained it is never mistaken for "nothing changed".
    if (!changed() && !refreshing_.load()) {
        if (auto published = published_.load(); published && published->snapshot) return published->snapshot;
    }
    return refresh(begunAtCall, false);
}

std::shared_ptr<const Snapshot> NetlinkFacts::redump() { return refresh(begun_.load(), true); }

std::shared_ptr<const Snapshot> NetlinkFacts::refresh(std::uint64_t begunAtCall, bool force) {
    std::lock_guard lock(refreshMutex_);
    // A refresh that began after this call did (and drained everything queued then) is as fresh
    // as one this call would make.
    if (!force) {
        auto published = published_.load();
        if (published && published->snapshot && published->begun > begunAtCall && !changed())
            return published->snapshot;
    }
    refreshing_.store(true);
    std::shared_ptr<const Snapshot> snapshot;
    std::uint64_t number = 0;
    for (int round = 0; round < kMaxRefreshRounds; ++round) {
        number = begun_.fetch_add(1) + 1;
        drain();
        snapshot = dumpAll();
        // A change during the dumps may have been seen by one dump and not another: once more.
        if (!snapshot || !changed()) break;
    }
    // A failed dump publishes nothing usable, so the next read tries again rather than serve a
    // snapshot older than the notification this refresh drained.
    published_.store(std::make_shared<const Publication>(Publication{snapshot, number}));
    refreshing_.store(false);
    return snapshot;
}

std::optional<std::string> recordLinkDumps() {
    DumpSocket socket;
    std::string raw;
    Snapshot scratch;
    if (!socket.dump(RTM_GETLINK, scratch, LinkDetail::withStatistics, &raw) ||
        !socket.dump(RTM_GETADDR, scratch, LinkDetail::withStatistics, &raw) ||
        !socket.dump(RTM_GETROUTE, scratch, LinkDetail::withStatistics, &raw))
        return std::nullopt;
    return raw;
}

std::shared_ptr<LinkFactsSource> openLinkFacts(std::string root, RootRecorder* recorder) {
    return std::make_shared<RootLinkFacts>(std::move(root), recorder);
}

std::optional<Wireless> NetlinkFacts::wireless(std::int32_t index) {
    if (index <= 0 || generic_ == nullptr) return std::nullopt;
    std::lock_guard lock(refreshMutex_);
    discardPending(generic_);  // an answer a failed call left behind would fail this one
    // Resolved on each call: the family appears only once cfg80211 is loaded.
    const int family = genl_ctrl_resolve(generic_, "nl80211");
    if (family < 0) return std::nullopt;

    struct Answer {
        std::optional<Wireless> wireless;
        std::optional<bool> powerSave;
    } answer;
    auto ask = [&](std::uint8_t command, nl_recvmsg_msg_cb_t handler) {
        nl_msg* request = nlmsg_alloc();
        if (request == nullptr) return false;
        const bool built = genlmsg_put(request, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, command, 0) != nullptr &&
                           nla_put_u32(request, NL80211_ATTR_IFINDEX, static_cast<std::uint32_t>(index)) == 0;
        const int sent = built ? nl_send_auto(generic_, request) : -1;
        nlmsg_free(request);
        if (sent < 0) return false;
        nl_socket_modify_cb(generic_, NL_CB_VALID, NL_CB_CUSTOM, handler, &answer);
        const int result = nl_recvmsgs_default(generic_);
        nl_socket_modify_cb(generic_, NL_CB_VALID, NL_CB_DEFAULT, nullptr, nullptr);
        // Answers end with an acknowledgement that libnl reads as a separate message.
        if (result >= 0) nl_wait_for_ack(generic_);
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
    return answer.wireless;
}

}  // namespace kz::platform::linux_backend::net
