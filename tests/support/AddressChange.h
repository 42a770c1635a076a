#pragma once

// Adds or deletes an IPv4 /32 on a link of the calling thread's network namespace over rtnetlink,
// for the tests and benchmarks that make addresses change while listings run.

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace kz::test {

// address in host order; fd a NETLINK_ROUTE socket. True when the kernel acknowledged the request
// (its answer, an error included, was received).
inline bool changeIPv4Address(int fd, unsigned index, std::uint32_t address, bool add) {
    struct {
        nlmsghdr header;
        ifaddrmsg message;
        char attributes[32];
    } request{};
    request.header.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_REPLACE : 0);
    request.message.ifa_family = AF_INET;
    request.message.ifa_prefixlen = 32;
    request.message.ifa_index = index;
    const std::uint32_t ip = htonl(address);
    std::size_t length = NLMSG_LENGTH(sizeof(ifaddrmsg));
    for (unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
        auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(length));
        attribute->rta_type = type;
        attribute->rta_len = RTA_LENGTH(sizeof ip);
        std::memcpy(RTA_DATA(attribute), &ip, sizeof ip);
        length = NLMSG_ALIGN(length) + RTA_SPACE(sizeof ip);
    }
    request.header.nlmsg_len = static_cast<std::uint32_t>(length);
    if (::send(fd, &request, length, 0) < 0) return false;
    char answer[512];
    return ::recv(fd, answer, sizeof answer, 0) > 0;
}

}  // namespace kz::test
