// Netlink datagrams (rtnetlink dumps, nl80211 answers) into records: every message of the
// buffer, as the reader's receive loop walks it, through every converter.
#include <netlink/msg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/linux/network/NetlinkMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace net = kz::platform::linux_backend::net;
    // Aligned as a socket buffer is.
    std::vector<std::uint32_t> buffer((size + 3) / 4);
    if (size > 0) std::memcpy(buffer.data(), data, size);
    auto* message = reinterpret_cast<nlmsghdr*>(buffer.data());
    int remaining = static_cast<int>(size);
    for (; nlmsg_ok(message, remaining); message = nlmsg_next(message, &remaining)) {
        (void)net::linkFromMessage(message);
        (void)net::addressFromMessage(message);
        (void)net::routeFromMessage(message);
        (void)net::wirelessFromMessage(message);
        (void)net::powerSaveFromMessage(message);
    }
    return 0;
}
