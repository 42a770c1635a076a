// Netlink datagrams (rtnetlink dumps, nl80211 answers) into records: through the dump reader,
// the recording reader, and every message of the buffer through every converter.
#include <netlink/msg.h>

#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/linux/network/NetlinkMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace net = kz::platform::linux_backend::net;
    // Aligned as a socket buffer is.
    std::vector<std::uint32_t> buffer((size + 3) / 4);
    if (size > 0) std::memcpy(buffer.data(), data, size);
    // As a dump's answers, to the request of the first message's sequence number, and as a recording.
    const std::uint32_t sequence = size >= sizeof(nlmsghdr) ? reinterpret_cast<nlmsghdr*>(buffer.data())->nlmsg_seq : 0;
    for (int type : {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE}) {
        net::Snapshot into;
        net::DumpReader(type, sequence, into).feed(buffer.data(), size);
    }
    net::Snapshot statistics;
    net::DumpReader(RTM_GETLINK, sequence, statistics, true).feed(buffer.data(), size);
    (void)net::snapshotFromMessages(std::string_view(reinterpret_cast<const char*>(data), size));

    auto* message = reinterpret_cast<nlmsghdr*>(buffer.data());
    int remaining = static_cast<int>(size);
    for (; nlmsg_ok(message, remaining); message = nlmsg_next(message, &remaining)) {
        // The counters' own walk must take every link the checked parser takes, with the same facts.
        const auto link = net::linkFromMessage(message);
        const auto counted = net::linkStatisticsFromMessage(message);
        if (link && (!counted || counted->index != link->index || counted->name != link->name ||
                     counted->statistics != link->statistics))
            __builtin_trap();
        (void)net::addressFromMessage(message);
        (void)net::routeFromMessage(message);
        (void)net::wirelessFromMessage(message);
        (void)net::powerSaveFromMessage(message);
        (void)net::txBitrateFromMessage(message);
    }
    return 0;
}
