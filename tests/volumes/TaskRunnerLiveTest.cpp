#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <pthread.h>

#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/foundation/TaskRunner.h"
#include "support/ContractTexts.h"
#include "support/ProcessProbes.h"

using kz::platform::linux_backend::runCapturingOutput;

namespace {

using kz::testing::openDescriptors;
using kz::testing::text;

TEST(TaskRunnerLive, CapturesOutputFarLargerThanAPipe) {
    // 8 MiB: the child blocks on a full pipe unless the host drains it while it runs.
    auto output = runCapturingOutput("/bin/sh", {"-c", "head -c 8388608 /dev/zero | tr '\\0' x; printf END"});
    ASSERT_TRUE(output);
    ASSERT_EQ(output->size(), 8388608u + 3);
    EXPECT_EQ(text(*output).substr(output->size() - 4), "xEND");
}

TEST(TaskRunnerLive, PassesArgumentsWithoutAShell) {
    auto output = runCapturingOutput("/bin/echo", {"a b", "$HOME", "*", "; rm -rf /"});
    ASSERT_TRUE(output);
    EXPECT_EQ(text(*output), "a b $HOME * ; rm -rf /\n");
}

TEST(TaskRunnerLive, OutputIsKeptWhateverTheExitStatusOrBytes) {
    auto output = runCapturingOutput("/bin/sh", {"-c", "printf '\\377\\000garbage'; exit 3"});
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, (std::vector<std::uint8_t>{0xFF, 0x00, 'g', 'a', 'r', 'b', 'a', 'g', 'e'}));
    auto silent = runCapturingOutput("/bin/true", {});
    ASSERT_TRUE(silent);
    EXPECT_TRUE(silent->empty());
    // A child killed by a signal still hands back what it wrote.
    auto killed = runCapturingOutput("/bin/sh", {"-c", "printf x; kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_EQ(text(*killed), "x");
}

TEST(TaskRunnerLive, ProgramThatCannotStartIsAbsent) {
    EXPECT_FALSE(runCapturingOutput("/nonexistent/program", {}));
    EXPECT_FALSE(runCapturingOutput("/etc/hostname", {}));  // not executable
    EXPECT_FALSE(runCapturingOutput("/tmp", {}));
    EXPECT_FALSE(runCapturingOutput("", {}));
    // And the system profiler path does not exist here with other arguments.
    kz::platform::linux_backend::LinuxFoundation foundation;
    EXPECT_FALSE(foundation.runTaskCapturingOutput(kz::testing::kSystemProfiler, {"SPUSBDataType"}));
}

// The signal masks of /proc/<pid>/status, e.g. "SigIgn:\t0000000000001000".
std::uint64_t statusMask(const std::string& status, const std::string& name) {
    const std::size_t at = status.find(name + ":\t");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
}

TEST(TaskRunnerLive, SurvivesInterruptingSignalsAndGivesTheChildDefaultSignals) {
    struct sigaction action {}, old {}, ignore {}, oldPipe {};
    action.sa_handler = [](int) {};  // no SA_RESTART: reads and waits see EINTR
    sigaction(SIGALRM, &action, &old);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    ::ualarm(20000, 20000);
    auto output = runCapturingOutput("/bin/sh", {"-c", "sleep 0.3; printf done"});
    ::ualarm(0, 0);
    auto status = runCapturingOutput("/bin/cat", {"/proc/self/status"});

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    ASSERT_TRUE(output);
    EXPECT_EQ(text(*output), "done");
    ASSERT_TRUE(status);
    // Neither the host's ignored SIGPIPE nor its blocked SIGUSR1 reached the child.
    EXPECT_EQ(statusMask(text(*status), "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(statusMask(text(*status), "SigBlk"), 0u);
}

}  // namespace
