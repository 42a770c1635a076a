// A tree below the backend's root is read as what it is and nothing else: no link in it leads out,
// no FIFO or device node is opened to be read, no file is read past its bound. Each hostile tree
// is made here in a directory of the test's own, beside a sentinel file outside the tree whose
// bytes must never come back; a run that hangs is killed, and shows as a failure.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ServeProcess.h"
#include "platform/Platform.h"
#include "platform/linux/RootDir.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using kz::platform::linux_backend::RootDir;
using kz::platform::linux_backend::RootRecorder;

constexpr const char* kSentinel = "SENTINEL-outside-the-tree-3f9c1";

void spill(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void link(const std::string& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

void fifo(const fs::path& at) {
    fs::create_directories(at.parent_path());
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
}

// Every byte the recorder is told of, to show that nothing from outside was read.
class Everything final : public RootRecorder {
public:
    void pathUsed(std::string_view) override {}
    void fileRead(std::string_view, std::string_view contents) override { seen += contents; }
    void linkRead(std::string_view, std::string_view target) override { seen += target; }
    void directoryListed(std::string_view) override {}
    void capacityMeasured(std::uint64_t, const struct statvfs&) override {}
    std::string seen;
};

class HostileTree : public ::testing::Test {
protected:
    void SetUp() override {
        top_ = fs::path(::testing::TempDir()) / ("root-safety." + std::to_string(::getpid()));
        fs::remove_all(top_);
        tree_ = top_ / "tree";
        outside_ = top_ / "outside";
        spill(outside_ / "secret", std::string(kSentinel) + "\n");
        fs::create_directories(tree_ / "recording");
        spill(tree_ / "recording/capacities", "");
    }
    void TearDown() override { fs::remove_all(top_); }

    fs::path top_, tree_, outside_;
};

// The ways out of a tree and the files that must not be read as files, each at its own path.
TEST_F(HostileTree, NoReadLeavesTheTreeOrOpensWhatIsNotAFile) {
    const std::string secret = (outside_ / "secret").string();
    std::string up;
    for (auto depth = std::distance(tree_.begin(), tree_.end()) + 2; depth > 0; --depth) up += "../";
    link(secret, tree_ / "etc/absolute");
    link(up + secret.substr(1), tree_ / "etc/dotdot");
    link(outside_.string(), tree_ / "etc/directory");
    link("/proc/self/root" + secret, tree_ / "etc/proc-self-root");
    link("/proc/self/cwd", tree_ / "etc/proc-self-cwd");
    link("/dev/zero", tree_ / "etc/zero");
    fifo(tree_ / "etc/fifo");
    bool madeDevice = ::geteuid() == 0;  // a device node of the tree's own (mknod needs root)
    if (madeDevice) {
        fs::create_directories(tree_ / "dev");
        madeDevice = ::mknod((tree_ / "dev/zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    }

    Everything recorder;
    const RootDir root(tree_.string(), &recorder);
    ASSERT_FALSE(root.isLive());
    const struct {
        const char* path;
        bool exists;  // there is something at the path inside the tree (the link or node itself)
    } cases[] = {{"etc/absolute", false},
                 {"etc/dotdot", false},
                 {"etc/directory/secret", false},
                 {"etc/proc-self-root", false},
                 {"etc/proc-self-cwd/secret", false},
                 {"etc/zero", madeDevice},
                 {"etc/fifo", true},
                 {"dev/zero", madeDevice}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(root.readFile(c.path));
        const int fd = root.open(c.path, O_RDONLY);
        EXPECT_LT(fd, 0);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(root.stat(c.path).has_value(), c.exists);
        EXPECT_FALSE(root.listDirectory(c.path));
        const int beneath = root.openBeneath(c.path, O_RDONLY | O_NOCTTY);  // blocks on a FIFO if opened
        EXPECT_LT(beneath, 0);
        if (beneath >= 0) ::close(beneath);
    }
    EXPECT_FALSE(root.listDirectory("etc/directory"));
    EXPECT_FALSE(root.stat("etc/directory/secret", false));
    EXPECT_FALSE(root.readLink("etc/directory/secret"));
    // The links themselves are the tree's and read as written.
    EXPECT_EQ(root.readLink("etc/absolute"), secret);
    EXPECT_TRUE(root.stat("etc/absolute", false));
    // An absolute link resolves inside the tree, as a recording's own links must.
    spill(tree_ / outside_.relative_path() / "secret", "inside\n");
    EXPECT_EQ(root.readFile("etc/absolute"), "inside\n");
    EXPECT_EQ(root.readFile("etc/dotdot"), "inside\n");
    EXPECT_EQ(recorder.seen.find(kSentinel), std::string::npos) << recorder.seen;
}

// The live root keeps its links, but refuses what is not a regular file and what is too long.
TEST_F(HostileTree, TheLiveRootReadsOnlyRegularFilesWithinTheirBound) {
    const RootDir live("/");
    ASSERT_TRUE(live.isLive());
    fifo(top_ / "fifo");
    link("/dev/zero", top_ / "zero");
    spill(top_ / "big", std::string(5000, 'x'));
    const std::string below = top_.relative_path().string() + "/";
    EXPECT_FALSE(live.readFile(below + "fifo"));
    EXPECT_FALSE(live.readFile(below + "zero"));
    EXPECT_FALSE(live.readFile("dev/null"));
    EXPECT_LT(live.open("dev/zero", O_RDONLY), 0);
    EXPECT_FALSE(live.readFile(below + "big", 4999));
    EXPECT_EQ(live.readFile(below + "big", 5000).value_or("").size(), 5000u);
    // procfs and sysfs files are regular files of size 0, read to their end.
    EXPECT_TRUE(live.readFile("proc/self/stat"));
    EXPECT_TRUE(live.readFile("sys/devices/system/cpu/online"));
}

struct Outcome {
    int status = -1;  // -1: still running after the bound, and killed
    std::string out;  // standard output and error together
};

// kzsysmon with these arguments, its output into a file (a full pipe never holds it up), killed
// when it runs past the bound.
Outcome kzsysmon(const fs::path& scratch, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KZSYSMON_PATH);
    const fs::path output = scratch / "output";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Outcome run;
    const auto deadline = kz::test::Clock::now() + 20s;
    int raw = 0;
    pid_t done = 0;
    while (pid > 0 && (done = ::waitpid(pid, &raw, WNOHANG)) == 0 && kz::test::Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (pid > 0 && done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
    } else if (done == pid) {
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    std::ifstream in(output);
    run.out.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// One crafted recording holding every hostile thing at once, each at a path the commands read.
TEST_F(HostileTree, ACraftedRecordingAnswersPromptlyWithThoseValuesAbsent) {
    const std::string secret = (outside_ / "secret").string();
    link(secret, tree_ / "proc/sys/kernel/hostname");
    link(outside_.string(), tree_ / "etc");
    link("/proc/self/mountinfo", tree_ / "proc/self/mountinfo");
    link("/proc/stat", tree_ / "proc/stat");
    link("/dev/zero", tree_ / "proc/meminfo");
    link("/dev/urandom", tree_ / "proc/cpuinfo");
    link("../../../../../../../../../../../../proc/self/environ", tree_ / "proc/vmstat");
    fifo(tree_ / "proc/loadavg");
    fifo(tree_ / "sys/devices/system/cpu/online");
    fifo(tree_ / "netlink/rtnetlink");
    fifo(tree_ / "run/systemd/resolve/netif/1");
    fifo(tree_ / "usr/lib/os-release");
    fs::create_directories(tree_ / "proc/1");
    fifo(tree_ / "proc/1/stat");
    link("/proc/self/exe", tree_ / "proc/1/exe");
    link("/proc/self", tree_ / "proc/2");
    // etc links out: a FIFO at the resolv.conf the outside holds must not be reached either.
    fifo(outside_ / "resolv.conf");
    spill(outside_ / "os-release", std::string("NAME=") + kSentinel + "\n");

    const struct {
        std::vector<std::string> arguments;
        const char* shows;  // a line every answer has, so that an early exit shows
    } commands[] = {{{"--interval", "0.01"}, "Hardware"},
                    {{"--json", "--interval", "0.01"}, "{"},
                    {{"net", "--json"}, ""},
                    {{"store"}, ""},
                    {{"processes"}, ""},
                    {{"is-running", "init"}, ""},
                    {{"limits"}, ""}};
    for (const auto& command : commands) {
        std::vector<std::string> arguments{"--root", tree_.string()};
        arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
        SCOPED_TRACE(command.arguments.front());
        const Outcome run = kzsysmon(top_, arguments);
        EXPECT_NE(run.status, -1) << "still running after 20 s";
        EXPECT_LT(run.status, 128) << run.out;  // no signal, no abort on bad_alloc
        EXPECT_EQ(run.out.find(kSentinel), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(command.shows), std::string::npos) << run.out;
    }

    // One scrape of the exporter over it, answered, and SIGTERM still ends it.
    kz::test::Child serve({KZSYSMON_PATH, "--root", tree_.string(), "serve", "--listen", "127.0.0.1:0"});
    const int port = kz::test::servedPort(serve);
    ASSERT_NE(port, 0) << serve.errors();
    const kz::test::HttpAnswer answer = kz::test::get(port, "/metrics");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.find(kSentinel), std::string::npos);
    ::kill(serve.pid(), SIGTERM);
    EXPECT_EQ(serve.wait(20s), 0);
}

TEST_F(HostileTree, RootOnADirectoryThatIsNotARecordingIsRefused) {
    fs::remove_all(tree_ / "recording");
    spill(tree_ / "proc/stat", "cpu 1 2 3 4\n");
    EXPECT_EQ(kz::platform::installNativeBackends(tree_.string()), nullptr);
    EXPECT_EQ(errno, ENODATA);
    // A link named like the recording directory does not make one.
    link(outside_.string(), tree_ / "recording");
    const Outcome run = kzsysmon(top_, {"--root", tree_.string()});
    EXPECT_GT(run.status, 0);
    EXPECT_NE(run.out.find("not a recording"), std::string::npos) << run.out;
}

}  // namespace
