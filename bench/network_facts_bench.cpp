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
#include "support/DefaultRun.h"
#include "support/NetlinkFloor.h"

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

void BM_FloorRawDump(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kz::bench::oneShotNetlinkDump());
}
BENCHMARK(BM_FloorRawDump);

}  // namespace

int main(int argc, char** argv) { return kz::bench::runInterleavedByDefault(argc, argv); }
