// The live network facts: a read of an unchanged snapshot beside the poll(2) it is built on, and a
// forced re-dump beside the floor, a minimal one-shot dump of links, addresses and routes written
// by hand on a raw netlink socket.
// Runs interleaved and repeated by default, so the three see the same machine.

#include <benchmark/benchmark.h>

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/network/NetlinkFacts.h"

namespace net = kz::platform::linux_backend::net;

namespace {

net::NetlinkFacts& facts() {
    static auto instance = net::NetlinkFacts::open();
    return *instance;
}

void BM_SnapshotUnchanged(benchmark::State& state) {
    auto& source = facts();
    source.snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(source.snapshot());
}
BENCHMARK(BM_SnapshotUnchanged);

void BM_SnapshotRedump(benchmark::State& state) {
    auto& source = facts();
    for (auto _ : state) benchmark::DoNotOptimize(source.redump());
}
BENCHMARK(BM_SnapshotRedump);

// What an unchanged read can't avoid: the zero-timeout poll of the subscribed socket.
void BM_FloorPoll(benchmark::State& state) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    for (auto _ : state) {
        pollfd entry{fd, POLLIN, 0};
        benchmark::DoNotOptimize(::poll(&entry, 1, 0));
    }
    ::close(fd);
}
BENCHMARK(BM_FloorPoll);

// One request, every answer read until NLMSG_DONE; counts the messages of the asked type.
int rawDump(int fd, std::uint16_t type, const void* header, std::size_t headerLength, bool skipStats) {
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

void BM_FloorRawDump(benchmark::State& state) {
    for (auto _ : state) {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        ifinfomsg link{};
        ifaddrmsg address{};
        rtmsg route{};
        int total = rawDump(fd, RTM_GETLINK, &link, sizeof link, true) +
                    rawDump(fd, RTM_GETADDR, &address, sizeof address, false) +
                    rawDump(fd, RTM_GETROUTE, &route, sizeof route, false);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_FloorRawDump);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=7";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!given) {
        arguments.push_back(interleave.data());
        arguments.push_back(repetitions.data());
        arguments.push_back(aggregates.data());
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
