#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZProcessInfo.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "common/PathString.h"
#include "processes/KZProcessLister.h"
#include "processes/OneFileFuse.h"
#include "volumes/MountSandbox.h"

namespace {

std::string ownExecutableName() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(kz::path::lastPathComponent(std::string_view(path, static_cast<std::size_t>(n))));
}

std::shared_ptr<KZProcess> find(std::int32_t pid) {
    for (auto& p : KZProcessLister::allProcesses())
        if (p->pid() == pid) return p;
    return nullptr;
}

// A child with a 15-byte command name of its own (as long as the kernel keeps).
std::string childName(char kind, pid_t pid) {
    char name[16];
    std::snprintf(name, sizeof name, "kz%c%012d", kind, static_cast<int>(pid) % 1000000000);
    return name;
}

// The name a live forked child is listed under: it renamed itself, and a command name that is no
// cut of the executable's file name (this test binary's) stays. A zombie has no executable left.
std::string listedName(char kind, pid_t pid) { return childName(kind, pid); }

// The child reports through a pipe once it has its name, so that the test never sees it earlier.
pid_t spawn(char kind, bool exitAtOnce) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        std::string name = childName(kind, ::getpid());
        ::prctl(PR_SET_NAME, name.c_str());
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        if (exitAtOnce || ::getppid() != parent) ::_exit(0);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool named = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return named ? child : -1;
}

TEST(ProcessesLive, ListsThisProcessUnderItsOwnNameAndNeverPidZero) {
    auto list = KZProcessLister::allProcesses();
    ASSERT_FALSE(list.empty());
    std::set<std::int32_t> pids;
    for (const auto& p : list) {
        EXPECT_GT(p->pid(), 0);
        EXPECT_TRUE(pids.insert(p->pid()).second) << "pid listed twice: " << p->pid();
    }
    auto self = find(::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->name(), ownExecutableName());
    EXPECT_EQ(self->state(), kz::platform::SRUN);  // it is running the listing
    EXPECT_TRUE(pids.count(1));
    EXPECT_TRUE(KZProcessInfo::processIsRunning(ownExecutableName()));
    EXPECT_FALSE(KZProcessInfo::processIsRunning("kz-no-such-process-name"));
}

TEST(ProcessesLive, StoppedAndZombieChildrenAreInactive) {
    const pid_t stopped = spawn('S', false);
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(stopped, &status, WUNTRACED), stopped);
    ASSERT_TRUE(WIFSTOPPED(status));

    const pid_t zombie = spawn('Z', true);
    ASSERT_GT(zombie, 0);
    // Not reaped: it stays a zombie. Wait (without reaping) until it has exited.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);

    auto stoppedRecord = find(stopped);
    auto zombieRecord = find(zombie);
    ASSERT_NE(stoppedRecord, nullptr);
    ASSERT_NE(zombieRecord, nullptr);
    EXPECT_EQ(stoppedRecord->state(), kz::platform::SSTOP);
    EXPECT_EQ(zombieRecord->state(), kz::platform::SZOMB);
    EXPECT_EQ(stoppedRecord->name(), listedName('S', stopped));
    EXPECT_EQ(zombieRecord->name(), childName('Z', zombie));

    auto usage = KZHardwareProcessUsage::collectProcessesUsageData();
    ASSERT_NE(usage->inactiveProcesses(), nullptr);
    const auto& names = *usage->inactiveProcesses();
    auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
    EXPECT_NE(at(listedName('S', stopped)), names.end());
    EXPECT_NE(at(childName('Z', zombie)), names.end());
    EXPECT_GE(usage->numberOfProcesses(), names.size() + 1);

    ::kill(stopped, SIGKILL);
    ::waitpid(stopped, &status, 0);
    ::waitpid(zombie, &status, 0);
    EXPECT_EQ(find(stopped), nullptr);
    EXPECT_EQ(find(zombie), nullptr);
}

// Starts the program with the argument; returns once the exec has happened (the close-on-exec
// pipe reaches end of file), or -1 when it failed.
pid_t startProgram(const std::string& path, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), path.c_str());
    arguments.push_back(nullptr);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() == parent) ::execv(path.c_str(), const_cast<char* const*>(arguments.data()));
        const char failed = 1;
        (void)!::write(ready[1], &failed, 1);
        ::_exit(127);
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(ready[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    ::close(ready[0]);
    if (child > 0 && n != 0) {
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

TEST(ProcessesLive, DeletedSuffixIsDroppedOnlyWhenTheFileIsReallyGone) {
    const std::string tag = "kz" + std::to_string(::getpid());
    struct Case {
        std::string file;      // the copy of sleep is started under this name
        std::string alias;     // a second hard link to it, made before the start ("": none)
        bool removed;          // the started name is unlinked while it runs
        bool decoy;            // then another file is made at the name with the suffix
        std::string listed;    // the name the listing must give
    };
    const Case cases[] = {
        // A file whose name really ends in the suffix, and still exists.
        {tag + " literal (deleted)", "", false, false, tag + " literal (deleted)"},
        {tag + " removed-program", "", true, false, tag + " removed-program"},
        // Unlinked under the started name, though the file lives on under another.
        {tag + " unlinked-alias", tag + " other-link", true, false, tag + " unlinked-alias"},
        // Only the suffix the kernel added goes.
        {tag + " gone (deleted)", "", true, false, tag + " gone (deleted)"},
        // A different file by the suffixed name does not make the deleted one exist.
        {tag + " replaced-tool", "", true, true, tag + " replaced-tool"},
    };
    constexpr std::string_view kSuffix = " (deleted)";
    for (const auto& c : cases) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kz-exe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const std::filesystem::path dir = pattern;
        const std::filesystem::path file = dir / c.file;
        std::filesystem::copy_file("/bin/sleep", file);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        if (!c.alias.empty()) std::filesystem::create_hard_link(file, dir / c.alias);
        const pid_t child = startProgram(file.string(), {"1000"});
        ASSERT_GT(child, 0) << c.file;
        if (c.removed) std::filesystem::remove(file);
        if (c.decoy) std::ofstream(file.string() + std::string(kSuffix)) << "not the program";

        EXPECT_EQ(KZProcessLister::pathForPID(child), (dir / c.listed).string()) << c.file;
        auto record = find(child);
        ASSERT_NE(record, nullptr) << c.file;
        EXPECT_EQ(record->name(), c.listed) << c.file;
        EXPECT_TRUE(KZProcessInfo::processIsRunning(c.listed)) << c.file;
        const bool suffixed = c.listed.ends_with(kSuffix);
        const std::string misread =
            suffixed ? c.listed.substr(0, c.listed.size() - kSuffix.size()) : c.listed + std::string(kSuffix);
        EXPECT_FALSE(KZProcessInfo::processIsRunning(misread)) << c.file;

        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::filesystem::remove_all(dir);
    }
}

TEST(ProcessesLive, ConcurrentListingsShareNothing) {
    std::vector<std::thread> threads;
    std::atomic<int> sawSelf{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                if (find(::getpid())) ++sawSelf;
                auto usage = KZHardwareProcessUsage::collectProcessesUsageData();
                if (usage->numberOfProcesses() == 0 || usage->inactiveProcesses() == nullptr) --sawSelf;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sawSelf.load(), 12);
}

// Linux names a process after what was started (a script, a symbolic link) or what it renamed
// itself to; the executable's file name (the interpreter's, the link target's) replaces that only
// where the command name is its 15-byte cut. An absolute path is matched against the executable.
TEST(ProcessesLive, NamesAreWhatWasStartedAndPathsWhatRuns) {
    const std::string python = "/usr/bin/python3";
    std::error_code error;
    if (!std::filesystem::is_symlink(python, error))
        GTEST_SKIP() << python << " is not a symbolic link to a versioned interpreter here";
    const std::string interpreter = std::filesystem::canonical(python).string();

    std::string pattern = (std::filesystem::temp_directory_path() / "kz-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::filesystem::path script = dir / "kzs.py";
    const std::filesystem::path longScript = dir / "kz-script-with-a-long-name.py";
    for (const auto& file : {script, longScript}) {
        std::ofstream(file) << "#!" << python << "\nimport time\ntime.sleep(1000)\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    struct Case {
        std::string path;
        std::vector<const char*> arguments;
        std::string listed;
    };
    const Case cases[] = {
        {python, {"-c", "import time; time.sleep(1000)"}, "python3"},
        {script.string(), {}, "kzs.py"},
        {longScript.string(), {}, "kz-script-with-"},  // its 15 bytes: no cut of the interpreter's name
        {"/bin/sleep", {"1000"}, "sleep"},
    };
    for (const auto& c : cases) {
        const pid_t child = startProgram(c.path, c.arguments);
        ASSERT_GT(child, 0) << c.path;
        auto record = find(child);
        ASSERT_NE(record, nullptr) << c.path;
        EXPECT_EQ(record->name(), c.listed) << c.path;
        EXPECT_TRUE(KZProcessInfo::processIsRunning(record->name())) << c.path;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    // The executable path as the kernel names it, links resolved.
    const pid_t sleeper = startProgram("/bin/sleep", {"1000"});
    ASSERT_GT(sleeper, 0);
    const std::string sleepFile = std::filesystem::canonical("/bin/sleep").string();
    EXPECT_TRUE(KZProcessInfo::processIsRunning(sleepFile));
    EXPECT_FALSE(KZProcessInfo::processIsRunning(sleepFile + "x"));
    EXPECT_FALSE(KZProcessInfo::processIsRunning("/no/such/dir/sleep"));
    EXPECT_TRUE(KZProcessInfo::processIsRunning("/bin/sleep"));  // /usr/bin/sleep where /bin is a link
    {
        // A link of the test's own, in its own directory, to the file that runs.
        kz::test::ScratchDir scratch;
        ASSERT_TRUE(scratch.ok());
        // Made through the scratch tree, which removes them again.
        scratch.directory("links");
        const std::string link = scratch.symlink("links/my-sleep", sleepFile);
        EXPECT_TRUE(KZProcessInfo::processIsRunning(link));
        const std::string dangling = scratch.symlink("links/nowhere", sleepFile + "x");
        EXPECT_FALSE(KZProcessInfo::processIsRunning(dangling));  // names nothing: compared as given
    }
    const pid_t scripted = startProgram(script.string(), {});
    ASSERT_GT(scripted, 0);
    EXPECT_TRUE(KZProcessInfo::processIsRunning(interpreter));  // a script runs its interpreter
    EXPECT_FALSE(KZProcessInfo::processIsRunning(script.string()));
    for (pid_t child : {sleeper, scripted}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
}

// The listing decides whether an executable's " (deleted)" mark is the kernel's without asking the
// file system that holds it: with the program on a FUSE mount whose server has stopped answering,
// the path, the listing and is-running all come back. A watchdog aborts the connection (which
// releases any caller stuck on it) and fails the case rather than hang the suite.
TEST(ProcessesLive, ListingDoesNotWaitOnAnExecutablesSilentFileSystem) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    if (auto refused = kz::test::enterPrivateMountNamespace()) GTEST_SKIP() << *refused;
    const std::string program = kz::test::fileContents("/bin/sleep");
    ASSERT_FALSE(program.empty());
    struct Case {
        std::string file;            // the program's name on the mount
        bool removed;                // unlinked (through the mount) while it runs
        std::uint64_t entrySeconds;  // how long the kernel may trust the name it looked up
        std::string pathFile;        // the last component of the path the listing gives
        std::string listed;          // the name it gives (short names: the command name)
    };
    const Case cases[] = {
        {"kzprog", true, 0, "kzprog", "kzprog"},
        // Really named so: confirmed from the dentry cache while the entry is fresh...
        {"kzp (deleted)", false, 3600, "kzp (deleted)", "kzp (deleted)"},
        // ...and once it would need the server, the mark is taken at its word (the documented limit).
        {"kzp (deleted)", false, 0, "kzp", "kzp (deleted)"},
    };
    for (const auto& c : cases) {
        kz::test::ScratchDir scratch;
        ASSERT_TRUE(scratch.ok());
        const std::string mount = scratch.directory("mnt");
        kz::test::OneFileFuse fuse(mount, c.file, program, c.entrySeconds);
        if (fuse.error()) GTEST_SKIP() << *fuse.error();
        const pid_t child = startProgram(fuse.path(), {"1000"});
        ASSERT_GT(child, 0) << c.file;
        if (c.removed) {
            EXPECT_EQ(::unlink(fuse.path().c_str()), 0) << c.file << ": " << std::strerror(errno);
        }
        fuse.silence();

        const std::string listedPath = mount + "/" + c.pathFile;
        std::optional<std::string> path, name;
        bool found = false, runningByPath = false, runningByName = false;
        const bool returned = kz::test::finishesWithin(
            std::chrono::seconds(20),
            [&] {
                path = KZProcessLister::pathForPID(child);
                if (auto record = find(child)) {
                    found = true;
                    name = record->name();
                }
                runningByPath = KZProcessInfo::processIsRunning(listedPath);
                runningByName = KZProcessInfo::processIsRunning(c.listed);
            },
            [&] { fuse.abort(); });
        fuse.abort();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        EXPECT_TRUE(returned) << c.file << ": the listing waited on the silent file system";
        if (!returned) continue;
        EXPECT_EQ(path, listedPath) << c.file;
        EXPECT_TRUE(found) << c.file;
        EXPECT_EQ(name, c.listed) << c.file;
        EXPECT_TRUE(runningByPath) << c.file;
        EXPECT_TRUE(runningByName) << c.file;
    }
}

}  // namespace
