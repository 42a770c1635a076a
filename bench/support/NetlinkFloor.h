#pragma once

// The floor the network benchmarks measure against: a minimal one-shot dump of links, addresses
// and routes written by hand on a raw netlink socket (open, three dumps, close), counting the
// messages. Shared so every benchmark program measures the same floor.

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kz::bench {

// One request, every answer read until NLMSG_DONE; counts the messages of the asked type.
inline int rawDump(int fd, std::uint16_t type, const void* header, std::size_t headerLength, bool skipStats) {
    struct {
        nlmsghdr nlh;
        char payload[64];
    } request{};
    std::size_t length = NLMSG_LENGTH(headerLength);
    std::memcpy(request.payload, header, headerLength);
    if (skipStats) {  // as the reader asks: IFLA_EXT_MASK = RTEXT_FILTER_SKIP_STATS
        auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(length));
        attribute->rta_type = IFLA_EXT_MASK;
        attribute->rta_len = RTA_LENGTH(sizeof(std::uint32_t));
        const std::uint32_t mask = RTEXT_FILTER_SKIP_STATS;
        std::memcpy(RTA_DATA(attribute), &mask, sizeof mask);
        length = NLMSG_ALIGN(length) + RTA_SPACE(sizeof mask);
    }
    request.nlh.nlmsg_len = static_cast<std::uint32_t>(length);
    request.nlh.nlmsg_type = type;
    request.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.nlh.nlmsg_seq = 1;
    if (::send(fd, &request, length, 0) < 0) return -1;
    static thread_local std::vector<char> buffer(64 * 1024);
    int count = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return -1;
        int remaining = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
            if (h->nlmsg_type == NLMSG_DONE) return count;
            if (h->nlmsg_type == NLMSG_ERROR) return -1;
            ++count;
        }
    }
}

// The floor of the interface counters: one link dump with statistics on a fresh socket, the
// first eight IFLA_STATS64 counters of every link summed; -1 on failure.
inline std::int64_t linkStatisticsDump() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct {
        nlmsghdr nlh;
        ifinfomsg link;
    } request{};
    request.nlh.nlmsg_len = sizeof request;
    request.nlh.nlmsg_type = RTM_GETLINK;
    request.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.nlh.nlmsg_seq = 1;
    std::int64_t total = -1;
    static thread_local std::vector<std::uint32_t> buffer(64 * 1024 / 4);
    if (::send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        std::uint64_t sum = 0;
        for (bool done = false; !done;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size() * 4, 0);
            if (n <= 0) break;
            int remaining = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    total = static_cast<std::int64_t>(sum & 0x7fffffffffffffff);
                    break;
                }
                if (h->nlmsg_type != RTM_NEWLINK) continue;
                int length = static_cast<int>(IFLA_PAYLOAD(h));
                for (auto* a = IFLA_RTA(static_cast<ifinfomsg*>(NLMSG_DATA(h))); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                    if (a->rta_type != IFLA_STATS64 || RTA_PAYLOAD(a) < 8 * sizeof(std::uint64_t)) continue;
                    std::uint64_t counters[8];
                    std::memcpy(counters, RTA_DATA(a), sizeof counters);
                    for (std::uint64_t c : counters) sum += c;
                }
            }
            if (remaining != 0 && !done) break;
        }
    }
    ::close(fd);
    return total;
}

// The whole floor: the number of link, address and route messages, -1 on failure.
inline int oneShotNetlinkDump() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ifinfomsg link{};
    ifaddrmsg address{};
    rtmsg route{};
    const int total = rawDump(fd, RTM_GETLINK, &link, sizeof link, true) +
                      rawDump(fd, RTM_GETADDR, &address, sizeof address, false) +
                      rawDump(fd, RTM_GETROUTE, &route, sizeof route, false);
    ::close(fd);
    return total;
}

}  // namespace kz::bench
