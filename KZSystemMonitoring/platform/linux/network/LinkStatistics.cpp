/*
 * Asks the kernel over rtnetlink for the links with their counters and fills the caller's vector,
 * on a socket that lives for one call. The vector's storage moves into a scratch snapshot, a
 * DumpReader fills it there datagram by datagram, and it moves back when the dump ends. An
 * interrupted dump is asked again under the next sequence number, up to a fixed number of
 * attempts, while a failed one ends the call with errno set. The receive buffer belongs to the
 * thread, so calls on different threads share nothing here.
 */
#include "platform/linux/network/LinkStatistics.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/network/NetlinkMessages.h"

namespace kz::platform::linux_backend::net {
namespace {

// Dump datagrams are at most 32 KiB; the buffer is kept by the thread between calls.
thread_local std::vector<std::uint32_t> buffer(64 * 1024 / sizeof(std::uint32_t));

// One dump; 1 done, 0 interrupted (ask again), -1 failed.
int dumpOnce(int fd, std::uint32_t sequence, std::vector<Link>& out) {
    struct {
        nlmsghdr header;
        ifinfomsg link;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.link.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return -1;

    Snapshot scratch;
    // The list is built in the caller's own storage, since clear() keeps the capacity. From here
    // on a failure leaves out without its former links, while a failed send above leaves them in
    // place.
    scratch.links = std::move(out);
    scratch.links.clear();
    DumpReader reader(RTM_GETLINK, sequence, scratch, true);
    for (;;) {
        sockaddr_nl sender{};
        iovec vector{buffer.data(), buffer.size() * sizeof(std::uint32_t)};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd, &header, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (header.msg_flags & MSG_TRUNC) != 0) {
            // An empty or truncated datagram is no error to recvmsg, which then sets no errno, so
            // one is supplied here.
            if (n == 0 || (header.msg_flags & MSG_TRUNC) != 0) errno = EMSGSIZE;
            return -1;
        }
        if (sender.nl_pid != 0) continue;  // only the kernel answers dumps
        switch (reader.feed(buffer.data(), static_cast<std::size_t>(n))) {
            case DumpReader::State::reading: break;
            case DumpReader::State::done: out = std::move(scratch.links); return 1;
            case DumpReader::State::interrupted: out = std::move(scratch.links); return 0;
            case DumpReader::State::failed: errno = EIO; return -1;
        }
    }
}

}  // namespace

bool dumpLinkStatistics(std::vector<Link>& out) {
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0) return false;
    // Each attempt has its own sequence number, so answers left from an interrupted one are skipped.
    for (std::uint32_t attempt = 1; attempt <= NetlinkFacts::kMaxDumpAttempts; ++attempt) {
        const int result = dumpOnce(fd.get(), attempt, out);
        if (result > 0) return true;
        if (result < 0) return false;
    }
    // The last interrupted attempt handed back a list that may be incomplete; it is emptied so
    // that no caller takes it for an answer.
    out.clear();
    errno = EAGAIN;
    return false;
}

}  // namespace kz::platform::linux_backend::net
