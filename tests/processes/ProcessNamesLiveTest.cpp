// process_names on this machine: what a process is called after it execs, renames itself, or
// ends and leaves its pid to another, on the very next call, whether the names come from the
// connector table (root in the initial namespaces) or are read afresh; and, where the table is
// followed, that it is the membership: forks in, exits out once reaped, lost events a rebuild.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/kernel/LinuxKernel.h"

namespace {

using kz::platform::linux_backend::LinuxKernel;
namespace p = kz::platform;

constexpr std::uint32_t kNames = p::PROCESS_NAMES_COMMAND | p::PROCESS_NAMES_PATH_WHERE_CUT;

std::optional<p::ProcessNameFacts> entryOf(LinuxKernel& kernel, pid_t pid, std::uint32_t details = kNames) {
    std::vector<p::ProcessNameFacts> names;
    if (kernel.process_names(details, &names) != 0) return std::nullopt;
    for (auto& n : names)
        if (n.pid == pid) return n;
    return std::nullopt;
}

std::optional<std::string> commandOf(LinuxKernel& kernel, pid_t pid) {
    auto entry = entryOf(kernel, pid);
    if (!entry) return std::nullopt;
    return entry->command;
}

// A child that runs body after the parent says go, with a pipe of its own to answer on; it dies
// with the test.
struct Child {
    pid_t pid = -1;
    int go = -1, answer = -1;

    template <class Before, class Body>
    Child(Before before, Body body) {
        int goPipe[2], answerPipe[2];
        if (::pipe2(goPipe, O_CLOEXEC) != 0 || ::pipe2(answerPipe, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            before();
            char c = 'r';
            (void)!::write(answerPipe[1], &c, 1);
            (void)!::read(goPipe[0], &c, 1);
            body(answerPipe[1]);
            for (;;) ::pause();
        }
        ::close(goPipe[0]);
        ::close(answerPipe[1]);
        go = goPipe[1];
        answer = answerPipe[0];
        char c;
        (void)!::read(answer, &c, 1);  // named and waiting
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (go >= 0) ::close(go);
        if (answer >= 0) ::close(answer);
    }
    // Lets the body run; returns once it answered (or its answer pipe closed: an exec).
    void proceed() {
        char c = 'g';
        (void)!::write(go, &c, 1);
        (void)!::read(answer, &c, 1);
    }
};

bool privilegedInInitialNamespaces() {
    struct stat pidNs{}, userNs{};
    return ::geteuid() == 0 && ::stat("/proc/self/ns/pid", &pidNs) == 0 && ::stat("/proc/self/ns/user", &userNs) == 0 &&
           pidNs.st_ino == 0xEFFFFFFCU && userNs.st_ino == 0xEFFFFFFDU;
}

TEST(ProcessNamesLive, TheTableIsFollowedWhereTheConnectorCanBeHad) {
    LinuxKernel kernel("/");
    if (!privilegedInInitialNamespaces()) GTEST_SKIP() << "needs root in the initial pid and user namespaces";
    EXPECT_TRUE(kernel.processNamesFollowed());
    // The count alone: the same pids as the names, our own among them.
    std::vector<p::ProcessNameFacts> pids, names;
    ASSERT_EQ(kernel.process_names(0, &pids), 0);
    EXPECT_TRUE(std::any_of(pids.begin(), pids.end(), [](const auto& f) { return f.pid == ::getpid(); }));
    for (const auto& f : pids) EXPECT_TRUE(f.command.empty() && !f.pathAsked);
}

TEST(ProcessNamesLive, AnExecIsSeenOnTheNextCall) {
    LinuxKernel kernel("/");
    Child child([] { ::prctl(PR_SET_NAME, "kz-before-exec"); },
                [](int) { ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr)); });
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(commandOf(kernel, child.pid), "kz-before-exec");
    EXPECT_EQ(commandOf(kernel, child.pid), "kz-before-exec");  // from the table, where kept
    child.proceed();  // the answer pipe closes on exec
    EXPECT_EQ(commandOf(kernel, child.pid), "sleep");
    // Its path asked for the first time after the exec: the new program's.
    const auto entry = entryOf(kernel, child.pid, kNames | p::PROCESS_NAMES_PATH);
    ASSERT_TRUE(entry && entry->path);
    EXPECT_TRUE(entry->path->ends_with("/sleep")) << *entry->path;
}

TEST(ProcessNamesLive, ARenameIsSeenOnTheNextCallAndACutNameCarriesItsPath) {
    LinuxKernel kernel("/");
    // 15 bytes: the name may be a cut of the file's, so its path comes with it.
    Child child([] { ::prctl(PR_SET_NAME, "kz-fifteen-byte"); },
                [](int answer) {
                    ::prctl(PR_SET_NAME, "kz-renamed");
                    char c = 'd';
                    (void)!::write(answer, &c, 1);
                });
    ASSERT_GT(child.pid, 0);
    auto entry = entryOf(kernel, child.pid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->command, "kz-fifteen-byte");
    EXPECT_TRUE(entry->pathAsked && entry->path);
    child.proceed();
    entry = entryOf(kernel, child.pid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->command, "kz-renamed");
    EXPECT_FALSE(entry->pathAsked);
}

// A process under a pid of our choosing (clone3's set_tid, root only), or -1.
pid_t childWithPid(pid_t wanted, const char* name) {
    clone_args args{};
    pid_t tids[1] = {wanted};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uint64_t>(tids);
    args.set_tid_size = 1;
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_NAME, name);
        for (;;) ::pause();
    }
    return static_cast<pid_t>(pid);
}

TEST(ProcessNamesLive, AnEndedProcessIsGoneAndItsReusedPidIsTheNewProcess) {
    LinuxKernel kernel("/");
    pid_t pid = -1;
    {
        Child gone([] { ::prctl(PR_SET_NAME, "kz-gone"); }, [](int) {});
        ASSERT_GT(gone.pid, 0);
        pid = gone.pid;
        EXPECT_EQ(commandOf(kernel, pid), "kz-gone");
    }  // killed and reaped
    EXPECT_EQ(commandOf(kernel, pid), std::nullopt);
    if (!privilegedInInitialNamespaces()) GTEST_SKIP() << "reusing a pid needs clone3's set_tid as root";
    // The pid again, for another process (another may have taken it meanwhile on a busy machine).
    const pid_t reborn = childWithPid(pid, "kz-reborn");
    if (reborn < 0) GTEST_SKIP() << "pid " << pid << " was taken: " << std::strerror(errno);
    ASSERT_EQ(reborn, pid);
    // Named by the child itself after the clone: wait until its own stat says so.
    for (int i = 0; i < 1000 && commandOf(kernel, reborn) != "kz-reborn"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(commandOf(kernel, reborn), "kz-reborn");
    ::kill(reborn, SIGKILL);
    ::waitpid(reborn, nullptr, 0);
}

// Calls from many threads at once (the exporter's handler threads) over one table.
TEST(ProcessNamesLive, ConcurrentCallsAgreeWhileProcessesComeAndGo) {
    LinuxKernel kernel("/");
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!stop.load()) {
                std::vector<p::ProcessNameFacts> names;
                const bool own = kernel.process_names(kNames, &names) == 0 &&
                                 std::any_of(names.begin(), names.end(), [](const auto& f) { return f.pid == ::getpid(); });
                if (!own) ++failures;
            }
        });
    for (int i = 0; i < 50; ++i) {
        Child child([] { ::prctl(PR_SET_NAME, "kz-churn"); }, [](int) {});
        EXPECT_EQ(commandOf(kernel, child.pid), "kz-churn");
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

bool listed(LinuxKernel& kernel, pid_t pid, std::uint32_t details) {
    std::vector<p::ProcessNameFacts> facts;
    if (kernel.process_names(details, &facts) != 0) return false;
    return std::any_of(facts.begin(), facts.end(), [pid](const auto& f) { return f.pid == pid; });
}

// Whether pid is listed both by the count and with names.
bool listed(LinuxKernel& kernel, pid_t pid) {
    const bool counted = listed(kernel, pid, 0), named = listed(kernel, pid, kNames);
    EXPECT_EQ(counted, named) << "pid " << pid;
    return counted && named;
}

char stateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Waits until pid's leader is a zombie (exited, not reaped).
bool becomesZombie(pid_t pid) {
    for (int i = 0; i < 5000; ++i) {
        if (stateOf(pid) == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

pid_t namedChild(const char* name, void (*body)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_NAME, name);
        body();
        for (;;) ::pause();
    }
    return pid;
}

void reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The table is the membership: each case is seen on the next call without /proc listed again.
TEST(ProcessNamesLive, TheTableFollowsForksExitsAndZombiesWithoutListingAgain) {
    LinuxKernel kernel("/");
    if (!kernel.processNamesFollowed()) GTEST_SKIP() << "the process connector is not had here (needs root in the initial namespaces)";
    ASSERT_TRUE(listed(kernel, ::getpid()));
    const auto builds = kernel.processNamesBuilds();
    EXPECT_EQ(builds, 1U);

    // A fork is counted; killed and reaped, it is not.
    const pid_t sleeper = namedChild("kz-sleeper", [] {});
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(listed(kernel, sleeper));
    reap(sleeper);
    EXPECT_FALSE(listed(kernel, sleeper));

    // Exited, not yet reaped: a zombie, counted (by its name) until reaped.
    const pid_t zombie = namedChild("kz-zombie", [] { ::_exit(0); });
    ASSERT_GT(zombie, 0);
    ASSERT_TRUE(becomesZombie(zombie));
    EXPECT_TRUE(listed(kernel, zombie));
    EXPECT_TRUE(listed(kernel, zombie));  // still, on a later call
    EXPECT_EQ(commandOf(kernel, zombie), "kz-zombie");
    ::waitpid(zombie, nullptr, 0);
    EXPECT_FALSE(listed(kernel, zombie));

    // A leader that exits while another thread of its process runs: the process stays.
    const pid_t group = namedChild("kz-group", [] {
        pthread_t thread;
        ::pthread_create(&thread, nullptr, [](void*) -> void* { for (;;) ::pause(); }, nullptr);
        ::syscall(SYS_exit, 0);  // the calling thread only
    });
    ASSERT_GT(group, 0);
    ASSERT_TRUE(becomesZombie(group));
    EXPECT_TRUE(listed(kernel, group));
    EXPECT_TRUE(listed(kernel, group));
    reap(group);
    EXPECT_FALSE(listed(kernel, group));

    EXPECT_EQ(kernel.processNamesBuilds(), builds);
}

// A zombie when the table is built raises no exit event later: it must be known as one then.
TEST(ProcessNamesLive, AZombieWhenTheTableIsBuiltIsDroppedOnceReaped) {
    const pid_t zombie = namedChild("kz-zombie", [] { ::_exit(0); });
    ASSERT_GT(zombie, 0);
    ASSERT_TRUE(becomesZombie(zombie));
    LinuxKernel kernel("/");
    EXPECT_TRUE(listed(kernel, zombie));
    ::waitpid(zombie, nullptr, 0);
    EXPECT_FALSE(listed(kernel, zombie));
}

// Events lost (a receive buffer too small for them) make the next call build the table again.
TEST(ProcessNamesLive, LostEventsRebuildTheTable) {
    LinuxKernel kernel("/");
    if (!kernel.processNamesFollowed()) GTEST_SKIP() << "the process connector is not had here (needs root in the initial namespaces)";
    ASSERT_TRUE(listed(kernel, ::getpid()));
    const auto builds = kernel.processNamesBuilds();
    ASSERT_TRUE(kernel.processNamesEventBuffer(1));  // the kernel's least
    std::vector<pid_t> gone;
    for (int i = 0; i < 200; ++i) {
        const pid_t pid = namedChild("kz-flood", [] { ::_exit(0); });
        ASSERT_GT(pid, 0);
        ::waitpid(pid, nullptr, 0);
        gone.push_back(pid);
    }
    const pid_t stays = namedChild("kz-stays", [] {});
    ASSERT_GT(stays, 0);
    std::vector<p::ProcessNameFacts> facts;
    ASSERT_EQ(kernel.process_names(kNames, &facts), 0);
    EXPECT_EQ(kernel.processNamesBuilds(), builds + 1);
    const auto has = [&](pid_t pid) { return std::any_of(facts.begin(), facts.end(), [pid](const auto& f) { return f.pid == pid; }); };
    EXPECT_TRUE(has(stays));
    EXPECT_TRUE(has(::getpid()));
    for (const pid_t pid : gone) EXPECT_FALSE(has(pid) && stateOf(pid) == 0) << pid;
    // Named by the child itself after the fork: seen once it did.
    for (int i = 0; i < 1000 && commandOf(kernel, stays) != "kz-stays"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(commandOf(kernel, stays), "kz-stays");
    reap(stays);
    EXPECT_FALSE(listed(kernel, stays));
}

}  // namespace
