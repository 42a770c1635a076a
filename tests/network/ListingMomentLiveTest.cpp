// One listing, one moment, on the live backends: inside a namespace of the test's own (with its
// own sysfs mounted below a root of the test's), a link is deleted and re-created under the same
// name again and again, each incarnation with its own hardware address and IPv4 address, while
// listings run. No record may take its hardware address from one incarnation and its address
// from another. And callers queued behind a refresh under steady change take its result.
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "support/AddressChange.h"
#include "support/TestNetns.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace p = kz::platform;

namespace {

// Incarnation k of the link: hardware address 02:00:00:00:HH:LL and 10.HH.LL.1/24, k = HHLL,
// as a batch file for ip below the test's root.
std::string batchFile(const std::filesystem::path& root, int k) {
    char text[256];
    const int hi = k >> 8, lo = k & 0xFF;
    // The old incarnation is renamed away rather than deleted: a deletion waits for the kernel
    // to quiesce, some tens of milliseconds, and a churn that slow would hardly ever change the
    // link during a listing. The renamed ones go with the namespace.
    std::snprintf(text, sizeof text,
                  "link set flap0 down\n"
                  "link set flap0 name old%d\n"
                  "link add flap0 address 02:00:00:00:%02x:%02x type veth peer name peer%d\n"
                  "addr add 10.%d.%d.1/24 dev flap0\n"
                  "link set flap0 up\n",
                  k - 1, hi, lo, k, hi, lo);
    const std::filesystem::path file = root / "recreate.batch";
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return "/nonexistent";
    std::fputs(text, out);
    std::fclose(out);
    return file.string();
}

// ip run without a shell, spawned rather than forked: a fork of a process this size, busy
// listing meanwhile, takes long enough to starve the churn.
bool runIp(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The incarnation of the record's hardware address, and of its first IPv4 address (absent when
// it has none: listed between the link's creation and its address).
std::optional<int> fromHardware(const KZNetworkInterface& i) {
    unsigned b[6];
    if (!i.hardwareAddress() ||
        std::sscanf(i.hardwareAddress()->c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return std::nullopt;
    return static_cast<int>(b[4] << 8 | b[5]);
}
std::optional<int> fromAddress(const KZNetworkInterface& i) {
    const auto& c = i.configuration();
    if (!c || !c->ipv4Config()) return std::nullopt;
    for (const auto& e : c->ipv4Config()->adresses().elements()) {
        unsigned a, hi, lo, d;
        if (e.asString() && std::sscanf(e.asString()->c_str(), "%u.%u.%u.%u", &a, &hi, &lo, &d) == 4 && a == 10)
            return static_cast<int>(hi << 8 | lo);
    }
    return std::nullopt;
}

}  // namespace

TEST(ListingMomentLive, NoRecordMixesTwoIncarnationsOfARecreatedLink) {
    kz::test::TestNetns ns("kzmoment");
    if (!ns.create()) GTEST_SKIP() << "this machine refuses to create network namespaces";
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / ns.name();
    std::filesystem::create_directories(root / "sys");
    bool mounted = false;
    std::shared_ptr<net::NetlinkFacts> facts;
    ASSERT_TRUE(ns.inside([&] {
        mounted = ::mount("sysfs", (root / "sys").c_str(), "sysfs", 0, nullptr) == 0;
        facts = net::NetlinkFacts::open(root.string());
    }));
    struct Cleanup {
        const std::filesystem::path& root;
        bool mounted;
        ~Cleanup() {
            if (mounted && ::umount2((root / "sys").c_str(), MNT_DETACH) != 0) return;  // nothing removed below a mount
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    } cleanup{root, mounted};
    if (!mounted) GTEST_SKIP() << "this machine refuses to mount a namespace's sysfs";
    ASSERT_TRUE(facts);
    lb::LinuxSystemConfiguration store(root.string(), nullptr, facts);
    lb::LinuxIORegistry registry(root.string(), nullptr, facts);
    p::ScopedOverride<p::SystemConfiguration> useStore(store);
    p::ScopedOverride<p::IORegistry> useRegistry(registry);

    // The first incarnation, then a churner that re-creates the link as fast as ip takes it.
    ASSERT_TRUE(ns.ip("link add flap0 address 02:00:00:00:00:01 type veth peer name peer1"));
    std::atomic<bool> stop{false};
    std::atomic<int> made{1};
    std::thread churn([&] {
        for (int k = 2; k < 60000 && !stop.load(); ++k)
            if (runIp({"-n", ns.name(), "-force", "-batch", batchFile(root, k)})) made = k;
    });

    // Listings on a few threads at once, as an exporter's scrapes overlap.
    std::atomic<int> listings{0}, checked{0}, mixed{0};
    std::mutex exampleMutex;
    std::string example;
    // Until enough incarnations and records were seen, or a deadline on a slow machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto enough = [&] { return made.load() >= 60 && checked.load() >= 60; };
    std::vector<std::thread> listers;
    for (int t = 0; t < 4; ++t)
        listers.emplace_back([&] {
            while (!enough() && std::chrono::steady_clock::now() < until && listings.fetch_add(1) < 1000000) {
                for (const auto& i : KZNetworkInfo::networkInterfaces()) {
                    if (i->name() != "flap0") continue;
                    const auto hardware = fromHardware(*i);
                    const auto address = fromAddress(*i);
                    if (!hardware || !address) continue;
                    ++checked;
                    if (*hardware != *address) {
                        ++mixed;
                        std::lock_guard lock(exampleMutex);
                        example = "hardware address of incarnation " + std::to_string(*hardware) +
                                  ", IPv4 address of " + std::to_string(*address);
                    }
                }
            }
        });
    for (auto& t : listers) t.join();
    stop = true;
    churn.join();
    EXPECT_GE(made.load(), 10) << "the link was re-created too seldom to tell";
    EXPECT_GE(checked.load(), 10) << "too few records to tell: " << listings.load() << " listings";
    EXPECT_EQ(mixed.load(), 0) << mixed.load() << " of " << checked.load() << " records mixed incarnations, e.g. "
                               << example;
}

// Callers that queue behind a refresh in progress take its result, even while changes keep
// arriving: sixteen callers at once under steady change cost about one refresh, two at most (the
// one running when they came, and one begun after), not one each.
TEST(ListingMomentLive, CallersQueuedBehindARefreshTakeItsResult) {
    kz::test::TestNetns ns("kzqueue");
    if (!ns.create()) GTEST_SKIP() << "this machine refuses to create network namespaces";
    std::shared_ptr<net::NetlinkFacts> facts;
    ASSERT_TRUE(ns.inside([&] { facts = net::NetlinkFacts::open(); }));
    ASSERT_TRUE(facts);
    ASSERT_TRUE(ns.ip("link add q0 type veth peer name q1") && ns.ip("link set q0 up"));
    ASSERT_TRUE(facts->redump());

    // Changes as fast as the kernel takes them: an address added and deleted on q0 in turn.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        ns.inside([&] {
            const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
            const int index = static_cast<int>(::if_nametoindex("q0"));
            for (int n = 0; fd >= 0 && index > 0 && !stop.load() && n < 1000000; ++n)
                kz::test::changeIPv4Address(fd, static_cast<unsigned>(index), 0x0A090909u, n % 2 == 0);
            if (fd >= 0) ::close(fd);
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int best = 16, worst = 0;
    for (int rounds = 0; rounds < 5; ++rounds) {
        const std::uint64_t start = facts->refreshesMade();
        std::atomic<int> ready{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 16; ++t)
            callers.emplace_back([&] {
                ++ready;
                while (ready.load() < 16) std::this_thread::yield();
                EXPECT_TRUE(facts->snapshot());
            });
        for (auto& c : callers) c.join();
        // The first caller refreshes; one that called after that refresh began makes one more, and
        // every other takes one of the two. A caller the scheduler held back until the second had
        // begun makes a third: on a loaded host some rounds have such a caller, so the bound is on
        // the best round, and the worst must still be far from one refresh each. Counted as
        // refreshes, not dump requests: under churn a refresh reads a changed link's addresses as
        // many times as it takes.
        const int refreshes = static_cast<int>(facts->refreshesMade() - start);
        best = std::min(best, refreshes);
        worst = std::max(worst, refreshes);
    }
    stop = true;
    churn.join();
    EXPECT_LE(best, 2) << "refreshes for 16 callers at once";
    EXPECT_LE(worst, 8) << "refreshes for 16 callers at once";
}
