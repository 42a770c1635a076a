// The per-process resource sampler on this machine: relations every machine keeps between its
// answers and what the kernel says elsewhere, never exact timings.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZProcessResourceUsage.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "support/FreshProcess.h"

namespace {

using Records = std::vector<std::shared_ptr<KZProcessResourceUsageData>>;

std::shared_ptr<KZProcessResourceUsageData> find(const Records& list, pid_t pid) {
    for (const auto& p : list)
        if (p->pid() == pid) return p;
    return nullptr;
}

std::vector<std::string> ownArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\0', at);
        out.push_back(bytes.substr(at, end - at));
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    return out;
}

pid_t child(bool spin) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (spin)
            for (volatile unsigned long i = 0;; i = i + 1) {
            }
        for (;;) ::pause();
    }
    return pid;
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(ProcessUsageLive, ThisProcessAsTheKernelDescribesItElsewhere) {
    KZProcessResourceUsage sampler;
    const Records list = sampler.collectProcessResourceUsageData();
    ASSERT_FALSE(list.empty());
    std::set<std::int32_t> pids;
    for (const auto& p : list) {
        EXPECT_GT(p->pid(), 0);
        EXPECT_TRUE(pids.insert(p->pid()).second) << "pid listed twice: " << p->pid();
        EXPECT_FALSE(p->cpuPercent()) << "a first sample has no rate: " << p->pid();
    }
    const auto self = find(list, ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->parentPid(), ::getppid());
    EXPECT_GT(self->residentBytes(), 0u);
    EXPECT_GE(self->virtualBytes(), self->residentBytes());
    ASSERT_TRUE(self->sharedBytes());
    EXPECT_LE(*self->sharedBytes(), self->residentBytes());
    EXPECT_GT(*self->memoryPercent(), 0.0);
    EXPECT_LT(*self->memoryPercent(), 100.0);
    EXPECT_GE(self->threadCount(), 1u);
    EXPECT_EQ(self->userID(), ::geteuid());
    if (const passwd* entry = ::getpwuid(::geteuid())) EXPECT_EQ(self->userName(), entry->pw_name);
    EXPECT_EQ(self->executablePath(), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->commandLine(), ownArguments());
    EXPECT_EQ(self->state(), 2);  // running: it is reading its own figures
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_TRUE(self->openDescriptorCount());
    EXPECT_GE(*self->openDescriptorCount(), 3u);  // at least the standard three
    EXPECT_LE(*self->openDescriptorCount(), files.rlim_cur);
    // Started after the boot, before now; with its CPU time below its age on every thread.
    timeval now{};
    ::gettimeofday(&now, nullptr);
    ASSERT_TRUE(self->startTime());
    EXPECT_LE(*self->startTime(), static_cast<double>(now.tv_sec) + 1);
    const auto init = find(list, 1);
    ASSERT_NE(init, nullptr);
    EXPECT_LE(*init->startTime(), *self->startTime());
    EXPECT_LE(self->userCPUSeconds() + self->systemCPUSeconds(),
              (static_cast<double>(now.tv_sec) + 1 - *self->startTime()) * self->threadCount() + 1);

    // The one-process call agrees, and the limit comes when asked for.
    KZProcessResourceUsage limits(KZProcessResourceUsage::kDetailsAll);
    const auto one = limits.usageForProcess(::getpid());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->startTime(), self->startTime());
    EXPECT_EQ(one->openDescriptorLimit(), files.rlim_cur);
    EXPECT_EQ(self->openDescriptorLimit(), std::nullopt);
}

TEST(ProcessUsageLive, KernelThreadsHaveNoExecutableArgumentsOrMemory) {
    const Records list = KZProcessResourceUsage().collectProcessResourceUsageData();
    const auto kthreadd = find(list, 2);
    if (!kthreadd || kthreadd->name() != "kthreadd") GTEST_SKIP() << "no kernel thread daemon visible (a container)";
    EXPECT_EQ(kthreadd->executablePath(), std::nullopt);
    EXPECT_EQ(kthreadd->commandLine(), std::vector<std::string>{});
    EXPECT_EQ(kthreadd->residentBytes(), 0u);
    EXPECT_EQ(kthreadd->parentPid(), 0);
}

TEST(ProcessUsageLive, ASpinningChildUsesAboutOneCpuAndASleepingOneNone) {
    const pid_t spinning = child(true);
    const pid_t sleeping = child(false);
    ASSERT_GT(spinning, 0);
    ASSERT_GT(sleeping, 0);
    KZProcessResourceUsage sampler(0);
    const Records first = sampler.collectProcessResourceUsageData();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Records second = sampler.collectProcessResourceUsageData();
    const auto busy = find(second, spinning), idle = find(second, sleeping);
    end(spinning);
    end(sleeping);
    ASSERT_NE(find(first, spinning), nullptr);
    ASSERT_NE(busy, nullptr);
    ASSERT_NE(idle, nullptr);
    ASSERT_TRUE(busy->cpuPercent() && idle->cpuPercent());
    // One thread can't use more than one CPU (a tick of rounding either way); sleeping uses none.
    EXPECT_LE(*busy->cpuPercent(), 105.0);
    EXPECT_LT(*idle->cpuPercent(), 2.0);
    EXPECT_GT(*busy->cpuPercent(), *idle->cpuPercent());
    EXPECT_EQ(busy->stateCode(), 'R');

    // Gone, it is no longer there for the one-process call either.
    EXPECT_EQ(sampler.usageForProcess(spinning), nullptr);
}

// Children that exit while samples are taken are either listed whole (their parent, name and
// start) or not at all.
TEST(ProcessUsageLive, ProcessesThatEndMidSampleAreLeftOutWhole) {
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            const pid_t pid = ::fork();
            if (pid == 0) _exit(0);
            if (pid > 0) ::waitpid(pid, nullptr, 0);
        }
    });
    KZProcessResourceUsage sampler;
    const std::string ownName = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    int seenChildren = 0;
    for (int i = 0; i < 50; ++i) {
        for (const auto& p : sampler.collectProcessResourceUsageData()) {
            if (p->parentPid() != ::getpid()) continue;
            ++seenChildren;
            EXPECT_TRUE(p->startTime());
            EXPECT_GE(p->threadCount(), 1u);
            EXPECT_TRUE(p->userID());
            EXPECT_TRUE(p->commandLine());
        }
    }
    stop = true;
    churn.join();
    RecordProperty("children seen", seenChildren);
}

}  // namespace


namespace {

// A private mount namespace with a /proc of its own mounted hidepid=2; false where the machine
// refuses either.
bool hidingProcessesFromOthers() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") == 0;
}

// With /proc mounted hidepid=2 a user sees only its own processes: a sample as nobody is those,
// whole, and never a failure or another user's process.
TEST(ProcessUsageLive, ProcessesHiddenByHidepidAreNotListedAndTheOwnAreWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a /proc of its own";
    const pid_t probe = ::fork();
    if (probe == 0) ::_exit(hidingProcessesFromOthers() ? 0 : 1);
    int status = 0;
    ::waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "this machine refuses a private /proc mount";
    KZ_IN_FRESH_PROCESS({
        KZ_CHECK(hidingProcessesFromOthers());
        KZ_CHECK(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
        KZProcessResourceUsage sampler;
        sampler.collectProcessResourceUsageData();
        const auto sample = sampler.collectProcessResourceUsageData();
        const auto self = find(sample, ::getpid());
        KZ_CHECK(self != nullptr);
        if (self) {
            KZ_CHECK(self->userID() == 65534u);
            KZ_CHECK(self->residentBytes() > 0);
            KZ_CHECK(self->cpuPercent().has_value());
        }
        for (const auto& p : sample) KZ_CHECK(p->userID() == 65534u);
        KZ_CHECK(sampler.usageForProcess(1) == nullptr);  // init is another user's, hidden
    });
}

}  // namespace
