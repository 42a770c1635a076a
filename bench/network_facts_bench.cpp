// The live network facts: a read of an unchanged snapshot beside the poll(2) it is built on, a
// forced refresh (the dumps and the links' sysfs facts), and what one change costs the store and
// the registry of one root together, beside the floor, a minimal one-shot dump of links,
// addresses and routes written by hand on a raw netlink socket.
// Runs interleaved and repeated by default, so all of them see the same machine.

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

#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "support/DefaultRun.h"
#include "support/NetlinkFloor.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;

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

// One change as the store and the registry of one root see it: the refresh it brings (forced
// here) and both models rebuilt from the one snapshot.
void BM_ChangeSeenByStoreAndRegistry(benchmark::State& state) {
    static const std::shared_ptr<net::NetlinkFacts> shared = net::NetlinkFacts::open();
    static lb::LinuxSystemConfiguration store("/", nullptr, shared);
    static lb::LinuxIORegistry registry("/", nullptr, shared);
    for (auto _ : state) {
        shared->redump();
        benchmark::DoNotOptimize(store.model());
        benchmark::DoNotOptimize(registry.model());
    }
}
BENCHMARK(BM_ChangeSeenByStoreAndRegistry);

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
