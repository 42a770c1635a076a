#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pwd.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs kzsysmon (or a copy of it at `program`) with the given arguments (a shell word list of
// fixed test strings), after the given shell words that start it (another user, a namespace).
ToolRun kzsysmon(const std::string& arguments, const std::string& through = "",
                 const std::string& program = KZSYSMON_PATH) {
    const std::string base = ::testing::TempDir() + "kzsysmon." + std::to_string(getpid());
    const std::string command = through + program + " " + arguments + " >" + base + ".out 2>" + base + ".err";
    ToolRun run;
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(base + ".out");
    run.err = slurp(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

// A run as another user that needs nothing of the checkout, which that user may not be able to
// read (a clone in /root or below a 0700 directory): kzsysmon and the sanitizers' suppression
// files are copied into a directory of this object's own that everyone may read, and the
// sanitizer options the run inherits point at the copies. The directory goes with the object.
class CopiesForAnotherUser {
public:
    CopiesForAnotherUser() {
        namespace fs = std::filesystem;
        std::string pattern = ::testing::TempDir() + "kzsysmon-user.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            error_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        dir_ = pattern;
        const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        std::error_code ec;
        fs::permissions(dir_, readable, ec);
        program_ = dir_ + "/kzsysmon";
        if (!ec) fs::copy_file(KZSYSMON_PATH, program_, ec);
        if (!ec) fs::permissions(program_, readable, ec);
        if (ec) {
            error_ = "copying kzsysmon into " + dir_ + ": " + ec.message();
            return;
        }
        // The sanitizers split their options at blanks, colons and commas.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* value = std::getenv(name);
            if (value == nullptr) continue;
            std::string words = value;
            std::replace_if(
                words.begin(), words.end(), [](char c) { return c == ':' || c == ',' || c == '\t' || c == '\n'; }, ' ');
            std::string rewritten;
            std::istringstream options(words);
            for (std::string option; options >> option;) {
                if (option.rfind("suppressions=", 0) == 0) {
                    const std::string copy = dir_ + "/" + name + ".supp";
                    fs::copy_file(option.substr(std::strlen("suppressions=")), copy, ec);
                    if (!ec) fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read, ec);
                    if (ec) {
                        error_ = "copying " + option + ": " + ec.message();
                        return;
                    }
                    option = "suppressions=" + copy;
                }
                rewritten += (rewritten.empty() ? "" : " ") + option;
            }
            environment_ += std::string(name) + "='" + rewritten + "' ";
        }
    }
    ~CopiesForAnotherUser() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    CopiesForAnotherUser(const CopiesForAnotherUser&) = delete;
    CopiesForAnotherUser& operator=(const CopiesForAnotherUser&) = delete;

    // Empty when the copies are in place, else why not.
    const std::string& error() const { return error_; }
    // The shell words that start the copy: `user` (e.g. a setpriv call), then the options.
    std::string through(const std::string& user) const { return user + "env " + environment_; }
    const std::string& program() const { return program_; }

private:
    std::string dir_, program_, environment_, error_;
};

TEST(KzsysmonLive, BadArgumentsExitTwoWithOneLine) {
    for (const char* bad : {"--no-such-flag", "--interval", "--interval abc", "--interval -1", "no-such-command",
                            "serve --disk-exclude '('", "serve --interface-exclude '[a-'"}) {
        ToolRun run = kzsysmon(bad);
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << bad << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << bad;
    }
}

TEST(KzsysmonLive, HelpExitsZero) {
    ToolRun run = kzsysmon("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("--json"), std::string::npos);
}

// serve and top live in programs of their own, so no other command maps the exporter's libraries,
// ncurses or libplist (opened only to parse a property list); the dynamic loader's own account
// of what a run loads, the program's needs and whatever it opens later, is the check.
TEST(KzsysmonLive, EachCommandLoadsOnlyWhatItNeeds) {
    const std::vector<std::string> heavy = {"libprometheus", "libmicrohttpd", "libgnutls", "libyaml-cpp",
                                            "libncurses", "libplist", "libcrypt"};
    for (const char* arguments : {"--help", "processes --json", "--version"}) {
        ToolRun run = kzsysmon(arguments, "LD_DEBUG=libs ");
        EXPECT_EQ(run.status, 0) << arguments;
        EXPECT_NE(run.err.find("calling init"), std::string::npos) << "no loader account: " << run.err;
        for (const std::string& library : heavy) EXPECT_EQ(run.err.find(library), std::string::npos) << arguments << ": " << library;
    }
    // The helpers sit beside the tool, and the exporter's does load its server.
    const std::string serve = std::string(KZSYSMON_PATH) + "-serve";
    ToolRun needs = kzsysmon("", "LD_TRACE_LOADED_OBJECTS=1 ", serve);
    EXPECT_NE(needs.out.find("libmicrohttpd"), std::string::npos) << needs.out << needs.err;
}

// Without its program beside the tool or in libexec, serve and top each say so in one line.
TEST(KzsysmonLive, ServeAndTopWithoutTheirProgramsSayWhyInOneLine) {
    CopiesForAnotherUser copy;  // kzsysmon alone in a directory of its own
    ASSERT_EQ(copy.error(), "");
    for (const auto& [arguments, program] : {std::pair{"serve --listen 256.0.0.1:1", "kzsysmon-serve"},
                                             std::pair{"top --batch --iterations 1", "kzsysmon-top"}}) {
        ToolRun run = kzsysmon(arguments, copy.through(""), copy.program());
        if (run.err.find("kzsysmon: cannot run") == std::string::npos)
            GTEST_SKIP() << program << " is installed in libexec: " << run.err;
        EXPECT_EQ(run.status, 127) << arguments;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(program), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // A command line naming both would make each program hand over to the other.
    ToolRun both = kzsysmon("serve --listen 127.0.0.1:0 top");
    EXPECT_EQ(both.status, 2) << both.err;
    EXPECT_EQ(both.err, "kzsysmon: serve and top cannot run in one command line\n");
}

TEST(KzsysmonLive, VersionAndWatchCountAndWatchHelp) {
    ToolRun version = kzsysmon("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kzsysmon " KZ_TEST_PROJECT_VERSION "\n");

    // --count stops the watch by itself, with one block per sample: its first line starts with
    // the time, then CPU and memory; no line is longer than a terminal's width allows.
    ToolRun watch = kzsysmon("watch --count 3 --interval 0.05");
    EXPECT_EQ(watch.status, 0) << watch.err;
    std::istringstream blocks(watch.out);
    int stamped = 0;
    for (std::string line; std::getline(blocks, line);) {
        if (line.size() > 8 && line[2] == ':' && line[5] == ':') {
            ++stamped;
            EXPECT_NE(line.find("cpu"), std::string::npos) << line;
        }
        EXPECT_LE(line.size(), 100u) << line;
    }
    EXPECT_EQ(stamped, 3) << watch.out;
    ToolRun json = kzsysmon("watch --json --count 1 --interval 0.05");
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{", 0), 0u) << json.out;

    // Its help lists what applies to a watch, not another command's options.
    ToolRun help = kzsysmon("watch --help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--count", "--json", "--interval", "--all"}) EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.out.find("--listen"), std::string::npos);
}

TEST(KzsysmonLive, JsonReportCarriesThisMachinesFacts) {
    ToolRun run = kzsysmon("--json --interval 0.05");
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_EQ(report["functions"]["getNumberOfLogicalProcessors"].get<long>(), sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(report["functions"]["getPhysicalMemoryPageSize"].get<long>(), sysconf(_SC_PAGESIZE));
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(report["KZSystemInfo"]["username"], pw->pw_name);
    EXPECT_EQ(report["KZSystemInfo"]["osManufacturer"], "Apple");
    // Absent facts are null, never made up: every hardware text is a string or null.
    for (const char* key : {"model", "osRevision", "kernelVersion", "processorTypeName", "processorManufacturerName"}) {
        const auto& v = report["KZHardwareInfo"][key];
        EXPECT_TRUE(v.is_string() || v.is_null()) << key;
    }
}

// The Sensors and Power sections are there exactly where the machine has something to show (this
// machine's CI has neither), in the text and --json alike.
TEST(KzsysmonLive, SensorsAndPowerSectionsOnlyWhereThereIsSomething) {
    ToolRun json = kzsysmon("--json --interval 0.05");
    ToolRun text = kzsysmon("--interval 0.05");
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(text.status, 0) << text.err;
    nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.out;
    const auto sensors = report.find("KZHardwareSensors");
    EXPECT_EQ(sensors != report.end(), text.out.find("\nSensors\n") != std::string::npos);
    if (sensors != report.end()) {
        const auto& data = (*sensors)["collectHardwareSensorsData"];
        EXPECT_FALSE(data["chips"].empty() && data["thermalZones"].empty());
    }
    const auto power = report.find("KZPowerSources");
    EXPECT_EQ(power != report.end(), text.out.find("\nPower\n") != std::string::npos);
}

TEST(KzsysmonLive, TextReportHasItsSections) {
    ToolRun run = kzsysmon("--interval 0.05");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* title : {"Hardware\n", "System\n", "Logical processors:"})
        EXPECT_NE(run.out.find(title), std::string::npos) << title;
}

}  // namespace

namespace {

TEST(KzsysmonLive, AppOptionsMayFollowTheCommand) {
    // 1, not 2: the option after the command is the app's own, and the process is not found.
    EXPECT_EQ(kzsysmon("is-running no-such-process-kz --interval 0.05").status, 1);
    ToolRun run = kzsysmon("processes --json");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(nlohmann::json::parse(run.out, nullptr, false).is_discarded());

    // A command named first is set up alone, yet a further command after it still runs.
    ToolRun both = kzsysmon("processes net");
    EXPECT_EQ(both.status, 0);
    EXPECT_NE(both.out.find("PID  STATE"), std::string::npos);
    EXPECT_NE(both.out.find("\nNetwork\n"), std::string::npos);
    EXPECT_EQ(kzsysmon("processes no-such-command").status, 2);
}

// A program started for the duration of a test, killed at its end.
struct Running {
    pid_t pid = -1;
    explicit Running(std::vector<const char*> argv) {
        argv.push_back(nullptr);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);  // end of file: the exec has happened
    }
    ~Running() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The list is written as text, not through a document: names with JSON's special characters or
// beyond ASCII come back as they are.
TEST(KzsysmonLive, ProcessesJsonCarriesAnyNameIntact) {
    const std::vector<std::string> names = {"kz\"q\\\x01/\t", "kz\xc3\xa9\x7f"};
    std::vector<pid_t> children;
    for (const std::string& name : names) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::prctl(PR_SET_NAME, name.c_str());
            ::close(ready[1]);  // renamed
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        children.push_back(pid);
    }
    ToolRun run = kzsysmon("processes --json");
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(run.status, 0);
    const auto document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(document.is_object());
    std::map<pid_t, nlohmann::json> listed;
    for (const auto& process : document["KZProcessLister"]["allProcesses"]) listed[process["pid"].get<pid_t>()] = process["name"];
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(listed.count(children[i])) << i;
        EXPECT_EQ(listed[children[i]], names[i]);
    }
}

// Whether some process's /proc/PID/exe refuses this process (EACCES, EPERM).
bool someExecutableLinkIsHidden() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        char target[4096];
        if (::readlink((entry.path() / "exe").c_str(), target, sizeof target) < 0 && (errno == EACCES || errno == EPERM))
            return true;
    }
    return false;
}

TEST(KzsysmonLive, IsRunningFindsNamesAsStartedAndExecutablePaths) {
    std::error_code error;
    if (!std::filesystem::is_symlink("/usr/bin/python3", error))
        GTEST_SKIP() << "/usr/bin/python3 is not a symbolic link to a versioned interpreter here";
    Running python({"/usr/bin/python3", "-c", "import time; time.sleep(1000)"});
    Running sleeper({"/bin/sleep", "1000"});
    ASSERT_GT(python.pid, 0);
    ASSERT_GT(sleeper.pid, 0);
    const std::string sleepFile = std::filesystem::canonical("/bin/sleep").string();
    EXPECT_EQ(kzsysmon("is-running python3").status, 0);
    EXPECT_EQ(kzsysmon("is-running " + sleepFile).status, 0);
    EXPECT_EQ(kzsysmon("is-running /bin/sleep").status, 0);  // through /bin's link, where it is one
    // Through a link of the test's own, in its own directory.
    const std::string link = ::testing::TempDir() + "kz-sleep-link." + std::to_string(getpid());
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(sleepFile, link, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(kzsysmon("is-running " + link).status, 0);
    std::filesystem::remove(link, error);
    // A miss is "cannot tell" (3) when some process's executable link is not ours to read
    // (another user's; even root's may be, without CAP_SYS_PTRACE over it).
    EXPECT_EQ(kzsysmon("is-running " + sleepFile + "-no-such").status, someExecutableLinkIsHidden() ? 3 : 1);
}

// As another user, root's processes have executable links that user may not read: a path none of
// the readable ones runs is "cannot tell" (status 3, a line saying so, null in the JSON), while
// root, who reads them all, sees the process run it.
TEST(KzsysmonLive, IsRunningAsAnotherUserCannotTellOfProcessesItMayNotSee) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a process another user may not look into";
    Running sleeper({"/bin/sleep", "1000"});
    ASSERT_GT(sleeper.pid, 0);
    const std::string sleepFile = std::filesystem::canonical("/bin/sleep").string();
    CopiesForAnotherUser copies;
    ASSERT_EQ(copies.error(), "");
    const std::string nobody = copies.through("setpriv --reuid=65534 --regid=65534 --clear-groups ");

    const ToolRun text = kzsysmon("is-running " + sleepFile, nobody, copies.program());
    EXPECT_EQ(text.status, 3) << text.err;
    EXPECT_NE(text.err.find("cannot tell"), std::string::npos) << text.err;
    EXPECT_TRUE(text.out.empty()) << text.out;
    const ToolRun json = kzsysmon("is-running --json " + sleepFile, nobody, copies.program());
    EXPECT_EQ(json.status, 3) << json.err;
    const auto document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.out;
    EXPECT_TRUE(document["KZProcessInfo"]["processIsRunning"].is_null()) << json.out;
    // Its own process it reads: a plain name is told as ever.
    EXPECT_EQ(kzsysmon("is-running kzsysmon", nobody, copies.program()).status, 0);

    EXPECT_EQ(kzsysmon("is-running " + sleepFile).status, 0);
}

// Out of descriptors, the registry's facts are unknown (null), never "not built in, link
// inactive": every run under a small limit that answers at all shows each interface's facts as
// the unlimited run does, or null. Sanitizers need descriptors of their own (and report falsely
// without them) below the limits where the registry gives out, so such a build may have no run
// that reaches it: then the test says so and skips.
TEST(KzsysmonLive, OutOfDescriptorsTheRegistryFactsAreUnknown) {
    auto interfaces = [](const ToolRun& run) {
        const auto document = nlohmann::json::parse(run.out, nullptr, false);
        return document.is_object() ? document["KZNetworkInfo"]["networkInterfaces"] : nlohmann::json();
    };
    const ToolRun unlimited = kzsysmon("net --json");
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    std::map<std::string, nlohmann::json> facts;
    for (const auto& i : interfaces(unlimited))
        if (i["name"].is_string()) facts[i["name"].get<std::string>()] = i;
    if (facts.empty()) GTEST_SKIP() << "no network interface here";

    int unknown = 0;
    for (int limit = 6; limit <= 24; ++limit) {
        const ToolRun run = kzsysmon("net --json", "prlimit --nofile=" + std::to_string(limit) + " ");
        const nlohmann::json list = interfaces(run);
        if (run.status != 0 || !list.is_array()) continue;  // gave out before it could answer
        for (const auto& i : list) {
            if (!i["name"].is_string() || !facts.count(i["name"].get<std::string>())) continue;
            const nlohmann::json& full = facts[i["name"].get<std::string>()];
            if (i["linkActive"].is_null()) {
                ++unknown;
                EXPECT_TRUE(i["builtin"].is_null()) << limit << ": " << i.dump();
                EXPECT_TRUE(i["hardwareModel"].is_null()) << limit << ": " << i.dump();
                continue;
            }
            EXPECT_EQ(i["builtin"], full["builtin"]) << "limit " << limit << ": " << i.dump();
            EXPECT_EQ(i["linkActive"], full["linkActive"]) << "limit " << limit << ": " << i.dump();
            EXPECT_EQ(i["hardwareModel"], full["hardwareModel"]) << "limit " << limit << ": " << i.dump();
        }
    }
    if (unknown == 0) GTEST_SKIP() << "no run under a descriptor limit reached a starved registry in this build";
}

TEST(KzsysmonLive, EmptyDiskListSaysWhyTheDisksCannotBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as nobody takes setpriv as root, and this test is not root";
    auto disksLine = [](const std::string& out) {
        const auto at = out.find("Disks:");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    CopiesForAnotherUser copies;
    ASSERT_EQ(copies.error(), "");
    ToolRun asNobody = kzsysmon("--interval 0.05", copies.through("setpriv --reuid=65534 --regid=65534 --clear-groups "),
                                copies.program());
    ASSERT_EQ(asNobody.status, 0) << asNobody.err;
    const bool smartctl = ::access("/usr/sbin/smartctl", X_OK) == 0 || ::access("/usr/bin/smartctl", X_OK) == 0;
    if (smartctl) {
        EXPECT_NE(disksLine(asNobody.out).find("needs root"), std::string::npos) << asNobody.out;
    }

    // smartctl hidden where smartmontools installs it, in a mount namespace of the run's own.
    ToolRun hidden = kzsysmon("--interval 0.05",
                              "unshare -m --propagation private sh -c 'for p in /usr/sbin/smartctl /usr/bin/smartctl "
                              "/sbin/smartctl /usr/local/sbin/smartctl; do if [ -x $p ]; then mount --bind /dev/null "
                              "$p || exit 99; fi; done; exec \"$0\" \"$@\"' ");
    if (hidden.status == 99 || hidden.status == 1) GTEST_SKIP() << "no mount namespace here: " << hidden.err;
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_NE(disksLine(hidden.out).find("smartctl is not installed"), std::string::npos) << hidden.out;
}

// libplist is opened only when a property list is made or read (the disks' Serial ATA report): a
// machine without it gets the report with an empty disk list, never a failure. The library is
// hidden behind /dev/null in a mount namespace of the run's own, so opening it fails.
TEST(KzsysmonLive, WithoutLibplistTheReportRunsWithNoDisks) {
    if (::geteuid() != 0) GTEST_SKIP() << "hiding a library takes a mount namespace, and this test is not root";
    ToolRun hidden = kzsysmon("--json --interval 0.05",
                              "LD_DEBUG=libs unshare -m --propagation private sh -c 'for p in $(ldconfig -p | sed -n "
                              "\"s/.*libplist-2\\.0\\.so\\.[0-9]* .*=> //p\"); do mount --bind /dev/null "
                              "\"$(readlink -f $p)\" || exit 99; done; exec \"$0\" \"$@\"' ");
    if (hidden.status == 99 || hidden.status == 1) GTEST_SKIP() << "no mount namespace here: " << hidden.err;
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    nlohmann::json report = nlohmann::json::parse(hidden.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << hidden.out;
    EXPECT_EQ(report["KZHardwareVolumeStatus"]["collectVolumesStatusData"], nlohmann::json::array());
    // Only where smartctl runs is a report made, and only then is libplist looked for.
    const bool smartctl = ::access("/usr/sbin/smartctl", X_OK) == 0 || ::access("/usr/bin/smartctl", X_OK) == 0;
    if (smartctl) {
        EXPECT_NE(hidden.err.find("libplist-2.0.so"), std::string::npos) << "libplist was not looked for";
    }
}

TEST(KzsysmonLive, WatchJsonLinesCarryTheirSampleTime) {
    const std::string out = ::testing::TempDir() + "kzsysmon-watch." + std::to_string(getpid());
    const auto before = std::chrono::system_clock::now();
    // Interrupted once two lines are out (at most 30 s): a sanitizer build on a loaded machine may
    // take seconds to start and print, and a fixed window would cut it short.
    const std::string command = "sh -c ': >\"$0\"; " + std::string(KZSYSMON_PATH) + " watch --json --interval 0.1 >\"$0\" & p=$!; "
                                "i=0; while [ $i -lt 300 ] && [ $(wc -l <\"$0\") -lt 2 ]; do sleep 0.1; i=$((i+1)); done; "
                                "kill -INT $p; wait $p' " + out;
    ASSERT_NE(std::system(command.c_str()), -1);
    const auto after = std::chrono::system_clock::now();
    std::istringstream lines(slurp(out));
    std::remove(out.c_str());
    auto seconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    int count = 0;
    double previous = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        nlohmann::json sample = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(sample.is_object()) << line;
        const double epoch = sample["sampleEpochSeconds"].get<double>();
        EXPECT_GE(epoch, seconds(before) - 0.001);
        EXPECT_LE(epoch, seconds(after));
        EXPECT_GT(epoch, previous);
        previous = epoch;
        // The same instant in ISO 8601, UTC, to the millisecond.
        const std::string iso = sample["sampleTime"].get<std::string>();
        std::tm tm{};
        const char* rest = strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
        ASSERT_NE(rest, nullptr) << iso;
        EXPECT_EQ(std::string(rest).size(), 5u) << iso;  // ".mmmZ"
        EXPECT_EQ(iso.back(), 'Z');
        const double parsed = static_cast<double>(timegm(&tm)) + std::atof(rest);
        EXPECT_NEAR(parsed, epoch, 0.0015) << iso;

        // The rates beside the loads: each sampler was primed before the first line, so every
        // line measures an interval.
        const auto& cpus = sample["KZHardwareProcessorUsage"]["collectProcessorUsageData"];
        ASSERT_TRUE(cpus.is_array() && !cpus.empty()) << line;
        EXPECT_TRUE(sample["KZDiskIOUsage"]["collectDiskIOUsageData"].is_array()) << line;
        const auto& interfaces = sample["KZNetworkIOUsage"]["collectNetworkIOUsageData"];
        ASSERT_TRUE(interfaces.is_array()) << line;
        bool loopback = false;
        for (const auto& n : interfaces) {
            if (n["name"] != "lo") continue;
            loopback = true;
            EXPECT_GT(n["interval"].get<double>(), 0.0) << line;
            EXPECT_GE(n["bytesReceivedPerSecond"].get<double>(), 0.0) << line;
            EXPECT_GE(n["dropsSentPerSecond"].get<double>(), 0.0) << line;
        }
        EXPECT_TRUE(loopback) << line;
    }
    EXPECT_GE(count, 2);
}

}  // namespace

namespace {

TEST(KzsysmonLive, NetShowsOnlyTheNetworkSectionAndAppliesTheFilters) {
    ToolRun text = kzsysmon("net");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("Network\n", 0), 0U) << text.out;
    EXPECT_EQ(text.out.find("Hardware\n"), std::string::npos) << "only the network section";

    const struct {
        const char* arguments;
        const char* query;
    } cases[] = {{"net --json", "networkInterfaces"},
                 {"net --active --json", "activeNetworkInterfaces"},
                 {"net --builtin --json", "activeBuiltinNetworkInterfaces"}};
    nlohmann::json all;
    for (const auto& c : cases) {
        ToolRun run = kzsysmon(c.arguments);
        ASSERT_EQ(run.status, 0) << c.arguments << ": " << run.err;
        const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << run.out;
        const nlohmann::json& list = document["KZNetworkInfo"][c.query];
        ASSERT_TRUE(list.is_array()) << c.arguments << ": " << run.out;
        if (all.is_null()) all = list;
        for (const auto& interface : list) {
            for (const char* key : {"name", "displayName", "type", "builtin", "linkActive", "linkSpeed",
                                    "hardwareAddress", "hardwareModel", "configuration"})
                EXPECT_TRUE(interface.contains(key)) << c.arguments << " lacks " << key;
            if (std::string(c.query) != "networkInterfaces") {
                EXPECT_EQ(interface["linkActive"], true) << c.arguments;
            }
            if (std::string(c.query) == "activeBuiltinNetworkInterfaces") {
                EXPECT_EQ(interface["builtin"], true);
            }
        }
        EXPECT_LE(list.size(), all.size()) << "a filter never adds interfaces";
    }

    ToolRun report = kzsysmon("--json --interval 0.05");
    ASSERT_EQ(report.status, 0) << report.err;
    const nlohmann::json whole = nlohmann::json::parse(report.out, nullptr, false);
    EXPECT_TRUE(whole["KZNetworkInfo"]["networkInterfaces"].is_array()) << "the full report has the section";
}

}  // namespace

namespace {

std::vector<std::string> nonLoopbackLinks() {
    std::vector<std::string> names;
    FILE* pipe = ::popen("ip -j link", "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pipe) ::pclose(pipe);
    const auto links = nlohmann::json::parse(out, nullptr, false);
    for (const auto& l : links)
        if (l["ifname"] != "lo") names.push_back(l["ifname"]);
    return names;
}

TEST(KzsysmonLive, StoreListsKeysAndPrintsValues) {
    ToolRun all = kzsysmon("store");
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("State:/Network/Interface\n"), std::string::npos);
    ToolRun some = kzsysmon("store 'Setup:/Network/Service/.*/Interface' --json");
    ASSERT_EQ(some.status, 0) << some.err;
    const auto keys = nlohmann::json::parse(some.out, nullptr, false)["SCDynamicStoreCopyKeyList"];
    EXPECT_EQ(keys.size(), nonLoopbackLinks().size());
    for (const auto& k : keys) EXPECT_EQ(k.get<std::string>().rfind("Setup:/Network/Service/", 0), 0u) << k;

    ToolRun value = kzsysmon("store --key State:/Network/Interface --json");
    ASSERT_EQ(value.status, 0) << value.err;
    const auto interfaces = nlohmann::json::parse(value.out, nullptr, false)["KZSCDynamicStore"]["dictionaryForKey"]["Interfaces"];
    EXPECT_TRUE(interfaces.is_array() && std::find(interfaces.begin(), interfaces.end(), "lo") != interfaces.end());
    ToolRun text = kzsysmon("store --key State:/Network/Interface");
    EXPECT_EQ(text.out.rfind("{\n    Interfaces = (\n", 0), 0u) << text.out;

    // No such key, a pattern that does not compile: exit 1 with a line on stderr.
    for (const char* bad : {"store --key State:/No/Such/Key", "store '('"}) {
        ToolRun run = kzsysmon(bad);
        EXPECT_EQ(run.status, 1) << bad;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << bad << ": " << run.err;
    }
}

TEST(KzsysmonLive, ServicesAndHardwareInterfacesListEveryLink) {
    ToolRun services = kzsysmon("services --json");
    ASSERT_EQ(services.status, 0) << services.err;
    std::vector<std::string> names;
    const auto document = nlohmann::json::parse(services.out, nullptr, false);
    for (const auto& s : document["KZSCNetworkServiceFactory"]["networkServices"]) names.push_back(s["interface"]["name"]);
    EXPECT_EQ(names, nonLoopbackLinks());

    ToolRun hardware = kzsysmon("hardware-interfaces --json");
    ASSERT_EQ(hardware.status, 0) << hardware.err;
    const auto records = nlohmann::json::parse(hardware.out, nullptr, false)["KZIONetworkInterfaceFactory"]["hardwareInterfaces"];
    EXPECT_EQ(records.size(), nonLoopbackLinks().size() + 1);  // lo has an entry, not a service
    for (const auto& r : records) EXPECT_TRUE(r["linkSpeed"].is_number() && r["builtin"].is_boolean()) << r;

    ToolRun text = kzsysmon("services");
    EXPECT_EQ(text.status, 0);
    for (const auto& name : nonLoopbackLinks()) EXPECT_NE(text.out.find("interface " + name + " "), std::string::npos) << name;
}

}  // namespace
