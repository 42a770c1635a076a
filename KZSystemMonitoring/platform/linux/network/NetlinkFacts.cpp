#include "platform/linux/network/NetlinkFacts.h"

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/errno.h>
#include <netlink/socket.h>

#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/network/NetlinkMessages.h"

namespace kz::platform::linux_backend::net {
namespace {

struct SocketDeleter {
    void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;

// Request sockets; their receive buffers are large enough for the kernel's biggest dump
// datagram (32 KiB), so no peek is needed before each receive.
Socket requestSocket(int protocol) {
    Socket socket(nl_socket_alloc());
    if (!socket) return nullptr;
    if (nl_connect(socket.get(), protocol) < 0) return nullptr;
    nl_socket_disable_msg_peek(socket.get());
    if (nl_socket_set_msg_buf_size(socket.get(), 64 * 1024) < 0) return nullptr;
    return socket;
}

// One dump request; the family header is the only payload but for links, where statistics
// (the bulk of each message) are left out.
// The datagrams received are appended to raw when given.
int dumpOnce(nl_sock* socket, int type, Snapshot& into, std::vector<char>& buffer, std::string* raw = nullptr) {
    nl_msg* request = nlmsg_alloc_simple(type, NLM_F_DUMP | NLM_F_REQUEST);
    if (request == nullptr) return -NLE_NOMEM;
    bool built = false;
    if (type == RTM_GETLINK) {
        ifinfomsg header{};
        header.ifi_family = AF_UNSPEC;
        built = nlmsg_append(request, &header, sizeof header, NLMSG_ALIGNTO) == 0 &&
                nla_put_u32(request, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS) == 0;
    } else if (type == RTM_GETADDR) {
        ifaddrmsg header{};
        header.ifa_family = AF_UNSPEC;
        built = nlmsg_append(request, &header, sizeof header, NLMSG_ALIGNTO) == 0;
    } else {
        rtmsg header{};
        header.rtm_family = AF_UNSPEC;
        built = nlmsg_append(request, &header, sizeof header, NLMSG_ALIGNTO) == 0;
    }
    const int sent = built ? nl_send_auto(socket, request) : -1;
    const std::uint32_t sequence = nlmsg_hdr(request)->nlmsg_seq;
    nlmsg_free(request);
    if (sent < 0) return sent;

    // The answers are read here rather than through nl_recvmsgs, which allocates and copies
    // every message: each datagram goes into one reused buffer and is converted in place.
    const int fd = nl_socket_get_fd(socket);
    DumpReader reader(type, sequence, into);
    for (;;) {
        sockaddr_nl sender{};
        iovec vector{buffer.data(), buffer.size()};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd, &header, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (header.msg_flags & MSG_TRUNC) != 0) return -NLE_MSG_TRUNC;
        if (sender.nl_pid != 0) continue;  // only the kernel answers dumps
        if (raw != nullptr) raw->append(buffer.data(), static_cast<std::size_t>(n));
        switch (reader.feed(buffer.data(), static_cast<std::size_t>(n))) {
            case DumpReader::State::reading: break;
            case DumpReader::State::done: return 0;
            case DumpReader::State::interrupted: return -NLE_DUMP_INTR;
            case DumpReader::State::failed: return -NLE_FAILURE;
        }
    }
}

// Leftovers of a failed dump are dropped rather than read through by the next one.
void discardPending(nl_sock* socket) {
    char buffer[256];
    const int fd = nl_socket_get_fd(socket);
    for (int i = 0; i < 1 << 16; ++i)
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR) return;
}

// A dump the kernel marks NLM_F_DUMP_INTR is asked for again, a bounded number of times.
bool dump(nl_sock* socket, int type, Snapshot& into, std::vector<char>& buffer, std::string* raw = nullptr) {
    const std::size_t kept = raw != nullptr ? raw->size() : 0;
    for (int attempt = 0; attempt < NetlinkFacts::kMaxDumpAttempts; ++attempt) {
        Snapshot scratch;
        if (raw != nullptr) raw->resize(kept);  // an interrupted dump's datagrams are not kept
        const int result = dumpOnce(socket, type, scratch, buffer, raw);
        if (result == -NLE_DUMP_INTR) continue;
        if (result < 0) {
            discardPending(socket);
            return false;
        }
        if (type == RTM_GETLINK) into.links = std::move(scratch.links);
        if (type == RTM_GETADDR) into.addresses = std::move(scratch.addresses);
        if (type == RTM_GETROUTE) into.routes = std::move(scratch.routes);
        return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<NetlinkFacts> NetlinkFacts::open() {
    Socket monitor(nl_socket_alloc());
    if (!monitor) return nullptr;
    // Notifications carry sequence number 0; they are counted, never parsed.
    nl_socket_disable_seq_check(monitor.get());
    if (nl_connect(monitor.get(), NETLINK_ROUTE) < 0) return nullptr;
    if (nl_socket_add_memberships(monitor.get(), RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR,
                                  RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE, 0) < 0)
        return nullptr;
    if (nl_socket_set_nonblocking(monitor.get()) < 0) return nullptr;
    Socket dumpSocket = requestSocket(NETLINK_ROUTE);
    if (!dumpSocket) return nullptr;
    nl_socket_disable_auto_ack(dumpSocket.get());  // a dump ends with NLMSG_DONE, not an ack
    Socket generic = requestSocket(NETLINK_GENERIC);  // may be missing: then no wireless facts
    return std::unique_ptr<NetlinkFacts>(new NetlinkFacts(monitor.release(), dumpSocket.release(), generic.release()));
}

NetlinkFacts::NetlinkFacts(nl_sock* monitor, nl_sock* dump, nl_sock* generic)
    : monitor_(monitor), dump_(dump), generic_(generic), monitorFd_(nl_socket_get_fd(monitor)), buffer_(64 * 1024) {}

NetlinkFacts::~NetlinkFacts() {
    nl_socket_free(monitor_);
    nl_socket_free(dump_);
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
    for (int type : {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE})
        if (!dump(dump_, type, *snapshot, buffer_)) return nullptr;

    // The three dumps are three moments: a link that vanished in between takes its addresses
    // and routes with it.
    makeConsistent(*snapshot);
    return snapshot;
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
    Socket socket = requestSocket(NETLINK_ROUTE);
    if (!socket) return std::nullopt;
    nl_socket_disable_auto_ack(socket.get());
    std::vector<char> buffer(64 * 1024);
    std::string raw;
    Snapshot scratch;
    for (int type : {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE})
        if (!dump(socket.get(), type, scratch, buffer, &raw)) return std::nullopt;
    return raw;
}

std::unique_ptr<LinkFactsSource> openLinkFacts(const RootDir& root) {
    if (root.isLive()) {
        if (auto live = NetlinkFacts::open()) return live;
        return std::make_unique<RecordedLinkFacts>();
    }
    std::string recording;
    if (!root.readFile(kRecordingPath, recording)) return std::make_unique<RecordedLinkFacts>();
    return std::make_unique<RecordedLinkFacts>(snapshotFromMessages(recording));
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
