// process_names on this machine: what a process is called after it execs, renames itself, or
// ends and leaves its pid to another, on the very next call, whether the names come from the
// connector table (root in the initial namespaces) or are read afresh.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <optional>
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

}  // namespace
