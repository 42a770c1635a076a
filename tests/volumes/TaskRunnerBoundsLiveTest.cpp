// The task runner's bounds: a tool that never ends or never stops writing is killed and reaped,
// and no run leaks a descriptor, a zombie or a signal into the host.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/foundation/TaskRunner.h"
#include "support/ContractTexts.h"
#include "support/ProcessProbes.h"

using namespace kz::platform::linux_backend;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

using kz::testing::openDescriptors;
using kz::testing::text;

// No child of the host is left, running or zombie.
bool noChildLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True once the process is gone or dead (a zombie waiting for its new parent to reap it).
bool endsWithin(pid_t pid, std::chrono::milliseconds patience) {
    const auto until = Clock::now() + patience;
    for (;;) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 4, ") Z ") == 0) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Processes whose environment holds the entry: a marker handed to a process that leaves the
// tool's group, so that it is found whether or not it got as far as telling anyone.
std::vector<pid_t> processesWithEnvironment(const std::string& entry) {
    const std::string wanted = std::string(1, '\0') + entry + std::string(1, '\0');
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if ((std::string(1, '\0') + readFile(process.path() / "environ")).find(wanted) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// A scratch directory removed at the end of the test.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kz-task-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

constexpr auto kBound = 250ms;
// How long a process that was killed may take to be seen dead: only a fault uses it up.
constexpr auto kPatience = 60s;
// A bound no run reaches: the run ends on its own, or at the limit under test.
constexpr auto kNever = std::chrono::milliseconds(std::chrono::hours(1));
// A process out of the tool's group is told by this entry in its environment, which the shell
// assignment before its command puts there.
std::string escapedMarker(const ScratchDir& scratch) { return "KZ_ESCAPED=" + scratch.path.string(); }
std::string escapedAssignment(const ScratchDir& scratch) { return "KZ_ESCAPED='" + scratch.path.string() + "'"; }

TEST(TaskRunnerBoundsLive, ToolThatNeverEndsIsKilledAtTheBoundAndReaped) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"/bin/sleep", {"1000"}},
        // A background grandchild holds the pipe open as long as the child does.
        {"/bin/sh", {"-c", "sleep 1000 & sleep 1000"}},
        // End of file comes at once, the end of the child never.
        {"/bin/sh", {"-c", "exec 1>&-; sleep 1000"}},
        // A slow writer that never stops: no poll ever times out on its own.
        {"/bin/sh", {"-c", "while :; do printf x; sleep 0.01; done"}},
        // One that writes without pause, below any output limit in the bound.
        {"/bin/sh", {"-c", "while :; do echo x; done"}},
    };
    for (const auto& [path, arguments] : cases) {
        const auto start = Clock::now();
        auto output = runCapturingOutput(path, arguments, {.timeout = kBound});
        const auto took = Clock::now() - start;
        EXPECT_FALSE(output) << arguments.back();
        // No upper bound on the clock: a tool that is never killed never returns (or, for sleep,
        // returns with its output after 1000 s), which fails the test by itself.
        EXPECT_GE(took, kBound) << arguments.back();
        EXPECT_TRUE(noChildLeft()) << arguments.back();
    }
}

TEST(TaskRunnerBoundsLive, WholeProcessGroupIsKilled) {
    ScratchDir scratch;
    const std::string pidFile = (scratch.path / "grandchild").string();
    // On a loaded machine the bound may come before the tool has started its grandchild and said
    // so; then the run is repeated with a longer bound until it has.
    std::string written;
    for (auto bound = std::chrono::milliseconds(kBound); written.empty() && bound <= 64s; bound *= 2) {
        auto output = runCapturingOutput(
            "/bin/sh", {"-c", "sleep 1000 & echo $! > '" + pidFile + ".w' && mv '" + pidFile + ".w' '" + pidFile + "'; wait"},
            {.timeout = bound});
        EXPECT_FALSE(output);
        written = readFile(pidFile);
    }
    ASSERT_FALSE(written.empty()) << "the tool never got to start its grandchild";
    EXPECT_TRUE(endsWithin(std::stoi(written), kPatience));
}

TEST(TaskRunnerBoundsLive, GrandchildThatLeftTheGroupCannotHoldTheHost) {
    // Out of the group the kill can't reach it, and it keeps the pipe open for 1000 s; the host
    // still stops reading at the bound.
    ScratchDir scratch;
    const std::string marker = escapedMarker(scratch);
    // Repeated with a longer bound while the bound comes before the grandchild has left.
    std::optional<std::vector<std::uint8_t>> output;
    std::vector<pid_t> escaped;
    for (auto bound = std::chrono::milliseconds(kBound); escaped.empty() && bound <= 64s; bound *= 2) {
        output = runCapturingOutput("/bin/sh", {"-c", escapedAssignment(scratch) + " setsid /bin/sh -c 'exec sleep 1000' & wait"},
                                    {.timeout = bound});
        escaped = processesWithEnvironment(marker);
    }
    ASSERT_FALSE(escaped.empty()) << "the grandchild never left the group";
    // It still holds the output, with 1000 s to go: the host returned without waiting for it.
    for (pid_t pid : escaped) {
        EXPECT_FALSE(endsWithin(pid, 0ms)) << pid;
        ::kill(pid, SIGKILL);
    }
    EXPECT_FALSE(output);
    EXPECT_TRUE(noChildLeft());
}

TEST(TaskRunnerBoundsLive, ToolThatEndedKeepsItsAnswerThoughAGrandchildHoldsItsOutput) {
    ScratchDir scratch;
    const std::string pidFile = (scratch.path / "grandchild").string();
    struct Case {
        std::string command;
        std::string answer;  // what the output starts with
    } cases[] = {
        {"printf answer; sleep 1000 & echo $! > '" + pidFile + "'", "answer"},
        // More than a pipe holds: the answer is drained whole before the tool can end.
        {"head -c 200000 /dev/zero | tr '\\0' x; sleep 1000 & echo $! > '" + pidFile + "'", std::string(200000, 'x')},
        // The grandchild goes on writing: reading still stops, and keeps what came first.
        {"printf answer; (while :; do printf x; done) & echo $! > '" + pidFile + "'", "answer"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(pidFile);
        // A host that waited for the grandchild would reach this bound and answer nothing.
        auto output = runCapturingOutput("/bin/sh", {"-c", c.command}, {.timeout = 60s});
        ASSERT_TRUE(output) << c.command;
        EXPECT_EQ(text(*output).substr(0, c.answer.size()), c.answer) << c.command;
        EXPECT_TRUE(noChildLeft()) << c.command;
        // The grandchild was in the tool's group, and ended with it.
        const std::string written = readFile(pidFile);
        ASSERT_FALSE(written.empty()) << c.command;
        EXPECT_TRUE(endsWithin(std::stoi(written), kPatience)) << c.command;
    }

    // A grandchild that finishes its part within the grace is read to the end.
    auto late = runCapturingOutput("/bin/sh", {"-c", "printf a; (sleep 0.1; printf b) &"},
                                   {.timeout = 60s, .exitGrace = 10s});
    ASSERT_TRUE(late);
    EXPECT_EQ(text(*late), "ab");

    // One that left the group can't be ended, and can't hold the host past the grace either. The
    // tool ends only once it has left (made its file), so the grace cannot catch it in the group.
    const std::string escapedFile = (scratch.path / "escaped").string();
    const std::string marker = escapedMarker(scratch);
    auto escaped = runCapturingOutput(
        "/bin/sh", {"-c", "printf answer; " + escapedAssignment(scratch) + " setsid /bin/sh -c ': > \"$0\"; exec sleep 1000' '" + escapedFile +
                              "' & while [ ! -e '" + escapedFile + "' ]; do sleep 0.01; done"},
        {.timeout = 60s});
    const auto holders = processesWithEnvironment(marker);
    ASSERT_FALSE(holders.empty());
    // It still holds the output, with 1000 s to go: the host returned without waiting for it.
    for (pid_t pid : holders) {
        EXPECT_FALSE(endsWithin(pid, 0ms)) << pid;
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(escaped);
    EXPECT_EQ(text(*escaped), "answer");
    EXPECT_TRUE(noChildLeft());
}

TEST(TaskRunnerBoundsLive, OutputLimitIsInclusive) {
    struct Case {
        std::size_t limit;
        std::string command;
        std::optional<std::size_t> size;  // absent: killed
    } cases[] = {
        {1000, "head -c 1000 /dev/zero", 1000},
        {1000, "head -c 1001 /dev/zero", std::nullopt},
        {0, "true", 0},
        {0, "printf x", std::nullopt},
        // Larger than the first buffer and the pipe, so the growth path is crossed.
        {200000, "head -c 200000 /dev/zero", 200000},
        {200000, "head -c 200001 /dev/zero", std::nullopt},
        // Never stops: killed at the limit, as the time bound is never reached.
        {1 << 20, "cat /dev/zero", std::nullopt},
        // Past the limit, then silent: a host that did not kill at the limit would return the
        // whole output once the tool ended. The kill comes while head still writes, so the pause
        // only sets how long the fault takes to show.
        {1 << 20, "head -c 2000000 /dev/zero; exec sleep 10", std::nullopt},
    };
    for (const auto& c : cases) {
        auto output = runCapturingOutput("/bin/sh", {"-c", c.command}, {.timeout = kNever, .outputLimit = c.limit});
        ASSERT_EQ(output.has_value(), c.size.has_value()) << c.command;
        if (output) {
            EXPECT_EQ(output->size(), *c.size) << c.command;
        }
        EXPECT_TRUE(noChildLeft()) << c.command;
    }
}

TEST(TaskRunnerBoundsLive, ThousandRunsLeaveNoDescriptorOrZombie) {
    const int before = openDescriptors();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(runCapturingOutput("/bin/true", {}));
        auto output = runCapturingOutput("/bin/echo", {"some output"});
        ASSERT_TRUE(output);
        ASSERT_EQ(text(*output), "some output\n");
        ASSERT_FALSE(runCapturingOutput("/nonexistent", {}));  // a start that fails closes its pipe too
    }
    // Runs that end in a kill, at the time bound and at the output limit, close everything too.
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(runCapturingOutput("/bin/sleep", {"1000"}, {.timeout = 20ms}));
        ASSERT_FALSE(runCapturingOutput("/bin/cat", {"/dev/zero"}, {.outputLimit = 4096}));
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(noChildLeft());
}

TEST(TaskRunnerBoundsLive, ChildSeesOnlyTheStandardDescriptors) {
    // Descriptors the host holds without close-on-exec: a file, one far above the others, both
    // ends of a pipe, a socket.
    int file = ::open("/dev/null", O_RDONLY);
    int ends[2];
    int pair[2];
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, 100), 100);
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The shell lists its own descriptors, not those of a program it started.
    auto output = runCapturingOutput("/bin/sh", {"-c", "ls /proc/$$/fd"});
    for (int fd : {file, 100, ends[0], ends[1], pair[0], pair[1]}) ::close(fd);
    ASSERT_TRUE(output);
    EXPECT_EQ(text(*output), "0\n1\n2\n");
}

TEST(TaskRunnerBoundsLive, OutputClosedEarlyNeitherSignalsTheHostNorLosesWhatWasWritten) {
    // The host's SIGPIPE at its default: were it raised, it would end this test binary.
    struct sigaction defaults {}, old {};
    defaults.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaults, &old);
    struct Case {
        std::string command, output;
    } cases[] = {
        {"exec 1>&-; sleep 0.1", ""},
        {"printf abc; exec 1>&-; sleep 0.1", "abc"},
        {"head -c 10 /dev/zero", std::string(10, '\0')},
        {"yes | head -c 4", "y\ny\n"},
        {"exec 0<&-; printf 'no input'", "no input"},
    };
    for (const auto& c : cases) {
        auto output = runCapturingOutput("/bin/sh", {"-c", c.command}, {.timeout = 10s});
        ASSERT_TRUE(output) << c.command;
        EXPECT_EQ(text(*output), c.output) << c.command;
    }
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_TRUE(noChildLeft());
}

// The Serial ATA fixture tree with a smartctl that, for the disks named, runs the action
// before it answers (an exec never answers).
std::filesystem::path sataTreeWith(const std::filesystem::path& into, const std::string& pattern,
                                   const std::string& action) {
    const std::filesystem::path tree = into / "root";
    std::filesystem::copy(std::string(KZ_FIXTURES_DIR) + "/linux/sata", tree,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const std::filesystem::path smartctl = tree / "usr/sbin/smartctl";
    std::filesystem::remove(smartctl);
    std::ofstream(smartctl) << "#!/bin/sh\nfor device; do :; done\ncase \"$device\" in " << pattern
                            << ") " << action << ";; esac\n"
                               "exec cat \"$(dirname \"$0\")/../../smartctl/$(basename \"$device\").json\"\n";
    std::filesystem::permissions(smartctl, std::filesystem::perms::owner_all);
    return tree;
}

TEST(TaskRunnerBoundsLive, SerialATAReportIsBoundedAsAWhole) {
    struct Case {
        std::string hangsOn;
        bool samsung;  // sda, asked first, answered before the hang
    } cases[] = {{"*/sdb", true}, {"*", false}};
    // sdb's smartctl uses up the whole budget, so sdc (QEMU HARDDISK), which would answer at
    // once, is not asked: the disks share one bound rather than each getting its own.
    for (const auto& c : cases) {
        ScratchDir scratch;
        const std::string tree = sataTreeWith(scratch.path, c.hangsOn, "exec sleep 1000").string();
        // Unbounded, the hanging smartctl would answer after 1000 s, and the others with it. On a
        // loaded machine sda may not answer within the bound: then a longer bound is tried, which
        // sdb still uses up whole.
        std::optional<std::vector<std::uint8_t>> output;
        for (auto bound = std::chrono::milliseconds(kBound); bound <= 16s; bound *= 2) {
            output = LinuxFoundation(tree, {.timeout = bound})
                         .runTaskCapturingOutput(kz::testing::kSystemProfiler, kz::testing::kSerialATAProfilerArguments);
            if (!c.samsung || (output && text(*output).find("Samsung SSD 860 EVO") != std::string::npos)) break;
        }
        ASSERT_TRUE(output) << c.hangsOn;
        EXPECT_EQ(text(*output).find("Samsung SSD 860 EVO") != std::string::npos, c.samsung) << c.hangsOn;
        EXPECT_EQ(text(*output).find("WDC"), std::string::npos) << c.hangsOn;
        EXPECT_EQ(text(*output).find("QEMU"), std::string::npos) << c.hangsOn;
        EXPECT_TRUE(noChildLeft()) << c.hangsOn;
    }
}

TEST(TaskRunnerBoundsLive, SerialATADiskAnsweredDespiteALingeringGrandchild) {
    // Every smartctl leaves a background process holding its output after it has answered.
    ScratchDir scratch;
    // A host that waited for the grandchildren would reach the bound with nothing answered.
    LinuxFoundation foundation(sataTreeWith(scratch.path, "*", "sleep 1000 &").string(), {.timeout = 60s});
    auto output = foundation.runTaskCapturingOutput("/usr/sbin/system_profiler",
                                                    {"SPSerialATADataType", "-xml", "-detailLevel", "full"});
    ASSERT_TRUE(output);
    for (const char* model : {"Samsung SSD 860 EVO", "WDC", "QEMU HARDDISK"})
        EXPECT_NE(text(*output).find(model), std::string::npos) << model;
    EXPECT_TRUE(noChildLeft());
}

}  // namespace
