// The watch over the live root's resolver files: a read at an unchanged epoch makes no stat, so
// every way the files can change before a read must move the epoch. Each test runs in a child
// with a mount namespace of its own, a directory of the test's bound over /etc (and a tmpfs over
// /run), so no file of the machine is touched; the child calls the library and reports the first
// step that failed through a pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/network/Resolver.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

namespace {

namespace fs = std::filesystem;
namespace lb = kz::platform::linux_backend;
namespace net = lb::net;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

class ResolverWatchLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
        dir_ = fs::temp_directory_path() / ("kz-resolverwatch-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "etc");
        fs::create_directories(dir_ / "a");
        fs::create_directories(dir_ / "b");
        write(dir_ / "etc/resolv.conf", "nameserver 10.0.0.1\n");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    // Runs body in a child whose /etc is the test's directory and whose /run is empty; the
    // body's answer (empty: passed) comes back through a pipe.
    std::string inPrivateEtc(const std::function<std::string()>& body) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe";
        const pid_t child = ::fork();
        if (child < 0) return "no fork";
        if (child == 0) {
            ::close(pipe[0]);
            std::string answer;
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount((dir_ / "etc").c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0)
                answer = "no private /etc and /run";
            else
                answer = body();
            (void)!::write(pipe[1], answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(pipe[1]);
        std::string answer;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally";
        return answer;
    }

    fs::path dir_;
};

// A reader as the store is: the facts' freshness poll, then the resolver at the epoch it left.
struct Reader {
    std::unique_ptr<net::NetlinkFacts> facts = net::NetlinkFacts::open("/");
    lb::RootDir root{"/"};
    net::ResolverFacts resolver{root};
    std::optional<std::uint64_t> epoch() {
        (void)facts->snapshot();
        return facts->resolverEpoch();
    }
    std::string servers() {
        const auto config = resolver.resolvConf(epoch());
        std::string joined;
        for (const auto& server : config->nameservers) joined += (joined.empty() ? "" : ",") + server;
        return joined;
    }
};

TEST_F(ResolverWatchLive, EveryChangeOfResolvConfMadeBeforeAReadIsInIt) {
    const fs::path etc = "/etc", a = dir_ / "a", b = dir_ / "b";
    const std::string failed = inPrivateEtc([&]() -> std::string {
        Reader reader;
        if (!reader.facts) return "no netlink";
        if (reader.servers() != "10.0.0.1") return "first read: " + reader.servers();
        const auto first = reader.epoch();
        if (!first) return "no watch (inotify unavailable?)";
        if (reader.epoch() != first) return "the epoch moved with nothing changed";
        struct Step {
            const char* what;
            std::function<void()> change;
            std::string expected;
        };
        const std::vector<Step> steps = {
            {"rewritten in place, same size", [&] { write(etc / "resolv.conf", "nameserver 10.0.0.2\n"); }, "10.0.0.2"},
            {"replaced by a rename",
             [&] {
                 write(etc / ".resolv.conf.new", "nameserver 10.0.0.3\n");
                 fs::rename(etc / ".resolv.conf.new", etc / "resolv.conf");
             },
             "10.0.0.3"},
            {"replaced by a link to another directory",
             [&] {
                 write(a / "a.conf", "nameserver 10.0.0.4\n");
                 fs::create_symlink(a / "a.conf", etc / ".resolv.conf.link");
                 fs::rename(etc / ".resolv.conf.link", etc / "resolv.conf");
             },
             "10.0.0.4"},
            {"the link's target rewritten", [&] { write(a / "a.conf", "nameserver 10.0.0.5\n"); }, "10.0.0.5"},
            {"the link repointed",
             [&] {
                 write(b / "b.conf", "nameserver 10.0.0.6\n");
                 fs::create_symlink(b / "b.conf", etc / ".resolv.conf.link");
                 fs::rename(etc / ".resolv.conf.link", etc / "resolv.conf");
             },
             "10.0.0.6"},
            {"the old target rewritten", [&] { write(a / "a.conf", "nameserver 10.0.0.7\n"); }, "10.0.0.6"},
            {"the new target rewritten", [&] { write(b / "b.conf", "nameserver 10.0.0.8\n"); }, "10.0.0.8"},
            {"a file bound over it",
             [&] {
                 write(dir_ / "bound.conf", "nameserver 10.0.0.9\n");
                 (void)::mount((dir_ / "bound.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr);
             },
             "10.0.0.9"},
            {"unbound", [&] { (void)::umount2("/etc/resolv.conf", 0); }, "10.0.0.8"},
            {"removed", [&] { fs::remove(etc / "resolv.conf"); }, ""},
            {"made again", [&] { write(etc / "resolv.conf", "nameserver 10.0.1.1\n"); }, "10.0.1.1"},
        };
        for (const Step& step : steps) {
            step.change();
            if (const auto seen = reader.servers(); seen != step.expected)
                return std::string(step.what) + ": read " + seen + ", expected " + step.expected;
        }
        if (!reader.epoch()) return "the watch was lost";
        return "";
    });
    EXPECT_EQ(failed, "");
}

// The store of the live root, as a process has it: it takes the watch from its second model
// check on, and a file replaced after that is in its next read.
TEST_F(ResolverWatchLive, TheLiveStoreSeesAResolvConfReplacedBetweenTwoReads) {
    const std::string failed = inPrivateEtc([&]() -> std::string {
        lb::LinuxSystemConfiguration configuration;
        const auto store = configuration.SCDynamicStoreCreate("test");
        auto dns = [&] { return configuration.SCDynamicStoreCopyValue(store.get(), "State:/Network/Global/DNS").description(); };
        for (int i = 0; i < 3; ++i)
            if (const auto seen = dns(); seen.find("10.0.0.1") == std::string::npos) return "read " + seen;
        write("/etc/.resolv.conf.new", "nameserver 10.0.4.2\n");
        fs::rename("/etc/.resolv.conf.new", "/etc/resolv.conf");
        if (const auto seen = dns(); seen.find("10.0.4.2") == std::string::npos) return "after the rename: " + seen;
        return "";
    });
    EXPECT_EQ(failed, "");
}

// Reads from several threads at once, while the file is replaced again and again: one thread's
// poll or drain may take the event another thread's read needed, and that read must still hold
// every version made before it began.
TEST_F(ResolverWatchLive, ReadsFromManyThreadsHoldEveryVersionMadeBeforeThem) {
    const std::string failed = inPrivateEtc([&]() -> std::string {
        lb::LinuxSystemConfiguration configuration;
        const auto store = configuration.SCDynamicStoreCreate("test");
        // The last octet of the server the store names now: the version read.
        auto version = [&]() -> int {
            const auto text = configuration.SCDynamicStoreCopyValue(store.get(), "State:/Network/Global/DNS").description();
            const auto at = text.find("10.0.5.");
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
        };
        auto publish = [&](int v) {
            write("/etc/.resolv.conf.new", "nameserver 10.0.5." + std::to_string(v) + "\n");
            fs::rename("/etc/.resolv.conf.new", "/etc/resolv.conf");
        };
        publish(0);
        std::atomic<int> published{0}, stale{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&] {
                while (!stop.load()) {
                    const int before = published.load();
                    if (version() < before) ++stale;
                }
            });
        for (int v = 1; v <= 60; ++v) {
            publish(v);
            published.store(v);
            if (version() < v) ++stale;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
        for (auto& reader : readers) reader.join();
        return stale.load() == 0 ? "" : std::to_string(stale.load()) + " reads missed a version made before them";
    });
    EXPECT_EQ(failed, "");
}

// systemd-resolved's directory appears after the first read (and with it /run/systemd/resolve);
// a link file rewritten in place, which moves no directory, is seen too.
TEST_F(ResolverWatchLive, LinkFilesThatAppearOrAreRewrittenInPlaceAreInTheNextRead) {
    const std::string failed = inPrivateEtc([&]() -> std::string {
        Reader reader;
        if (!reader.facts) return "no netlink";
        if (!reader.resolver.linkFilesDescribeThisNamespace()) return "";  // not PID 1's namespace: no files taken
        auto dns = [&](std::int32_t index) -> std::string {
            const auto table = reader.resolver.linkDns(reader.epoch());
            const auto found = table->find(index);
            return found == table->end() || found->second.servers.empty() ? "" : found->second.servers.front();
        };
        if (!dns(1).empty()) return "a table without a directory";
        if (!reader.epoch()) return "no watch (inotify unavailable?)";
        fs::create_directories("/run/systemd/resolve/netif");
        write("/run/systemd/resolve/netif/1", "DNS=10.0.2.1\n");
        if (dns(1) != "10.0.2.1") return "directory made: " + dns(1);
        write("/run/systemd/resolve/netif/1", "DNS=10.0.2.2\n");
        if (dns(1) != "10.0.2.2") return "file rewritten in place: " + dns(1);
        // Once the files have settled, a rewrite in place moves no identity a stat would see.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        write("/etc/resolv.conf", "nameserver 10.0.0.1\n");  // an event: the table is read again, settled
        if (dns(1) != "10.0.2.2") return "read again after settling: " + dns(1);
        write("/run/systemd/resolve/netif/1", "DNS=10.0.2.3\n");
        if (dns(1) != "10.0.2.3") return "settled file rewritten in place: " + dns(1);
        fs::remove("/run/systemd/resolve/netif/1");
        if (!dns(1).empty()) return "file removed: " + dns(1);
        return "";
    });
    EXPECT_EQ(failed, "");
}

// A child forked after the watch was armed shares its queue with the parent unless it opens its
// own: a child that drained the inherited one would take the event of its own change from the
// parent, whose next read would then serve the old file.
TEST_F(ResolverWatchLive, AForkedChildLeavesTheParentsEventsToIt) {
    const std::string failed = inPrivateEtc([&]() -> std::string {
        Reader reader;
        if (!reader.facts) return "no netlink";
        if (reader.servers() != "10.0.0.1" || !reader.epoch()) return "no first read or no watch";
        const pid_t grandchild = ::fork();
        if (grandchild < 0) return "no fork";
        if (grandchild == 0) {
            const bool before = reader.servers() == "10.0.0.1";
            write("/etc/resolv.conf", "nameserver 10.0.3.1\n");
            const bool after = reader.servers() == "10.0.3.1";
            ::_exit(before && after ? 0 : 1);
        }
        int status = 0;
        ::waitpid(grandchild, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child missed a change";
        if (const auto seen = reader.servers(); seen != "10.0.3.1") return "the parent read " + seen;
        return "";
    });
    EXPECT_EQ(failed, "");
}

}  // namespace
