#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <unistd.h>

#include "platform/Platform.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "processes/KZProcessLister.h"

using namespace kz::platform;
using namespace kz::platform::linux_backend;

namespace {

const std::string kFixture = std::string(KZ_FIXTURES_DIR) + "/linux/processes";

struct Row {
    std::int32_t pid;
    char state;
    std::string comm;
};

std::vector<Row> readTable(LinuxKernel& k) {
    const int path[3] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    std::size_t length = 0;
    EXPECT_EQ(k.sysctl(path, 3, nullptr, &length, nullptr, 0), 0);
    std::vector<KinfoProc> records(length / sizeof(KinfoProc));
    EXPECT_EQ(k.sysctl(path, 3, records.data(), &length, nullptr, 0), 0);
    EXPECT_EQ(length % sizeof(KinfoProc), 0u);
    records.resize(length / sizeof(KinfoProc));
    std::vector<Row> rows;
    for (const auto& r : records) {
        EXPECT_EQ(r.kp_proc.p_comm[MAXCOMLEN], '\0');
        rows.push_back({r.kp_proc.p_pid, r.kp_proc.p_stat, std::string(r.kp_proc.p_comm)});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.pid < b.pid; });
    return rows;
}

TEST(LinuxProcessTable, ListsOnlyWholeEntriesOfNumericDirectories) {
    LinuxKernel k(kFixture);
    auto rows = readTable(k);
    const std::vector<std::tuple<std::int32_t, int, std::string>> expected = {
        {1, 3, "init"},
        {42, 4, "a) R 1 2"},
        {43, 3, "my prog name"},
        {44, 5, "two\nlines"},
        {45, 3, "\xff\xfe\xc3"},
        {50, 3, "kworker/u8:1-eve"},     // a kernel thread's long name, cut to 16 bytes
        {51, 3, "updated-tool"},
        {52, 3, "averyverylongna"},
        {55, 2, "abcdefghijklmno"},      // cut before a split character, not inside it
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].pid, std::get<0>(expected[i]));
        EXPECT_EQ(rows[i].state, std::get<1>(expected[i])) << rows[i].pid;
        EXPECT_EQ(rows[i].comm, std::get<2>(expected[i])) << rows[i].pid;
    }
}

TEST(LinuxProcessTable, FillThatFindsMoreThanFitsAnswersENOMEM) {
    LinuxKernel k(kFixture);
    const int path[3] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    std::vector<KinfoProc> records(9);
    std::size_t length = 8 * sizeof(KinfoProc);  // one short of the nine listable entries
    errno = 0;
    EXPECT_EQ(k.sysctl(path, 3, records.data(), &length, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    length = 9 * sizeof(KinfoProc) + 100;  // a remainder is no room for a record
    EXPECT_EQ(k.sysctl(path, 3, records.data(), &length, nullptr, 0), 0);
    EXPECT_EQ(length, 9 * sizeof(KinfoProc));

    // The length query leaves room for a table that grows a little meanwhile.
    EXPECT_EQ(k.sysctl(path, 3, nullptr, &length, nullptr, 0), 0);
    EXPECT_GE(length, 14 * sizeof(KinfoProc));
    EXPECT_EQ(length % sizeof(KinfoProc), 0u);

    EXPECT_EQ(k.sysctl(path, 3, records.data(), nullptr, nullptr, 0), -1);
    LinuxKernel missing(kFixture + "/no-such-root");
    EXPECT_EQ(missing.sysctl(path, 3, nullptr, &length, nullptr, 0), -1);
}

// Below a root with /proc/loadavg the length query answers the kernel's task count plus headroom
// without scanning; a count too small for the table still ends in ENOMEM on the fill, never in a
// table cut short. Without a usable count the entries are counted.
TEST(LinuxProcessTable, LengthQueryAnswersFromTheTaskCount) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kz-loadavg-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (int pid = 1; pid <= 10; ++pid) {
        fs::create_directories(root / "proc" / std::to_string(pid));
        std::ofstream(root / "proc" / std::to_string(pid) / "stat") << pid << " (p" << pid << ") S 0 1\n";
    }
    const int path[3] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"0.10 0.20 0.30 2/160 99\n", 160 + 10 + 8},  // the count plus a sixteenth and 8
        {"0.10 0.20 0.30 2/0 99\n", 8},               // too small: the fill must refuse
        {"garbled\n", 10 + 0 + 8},                    // counted: the ten entries
        {"", 10 + 0 + 8},
    };
    for (const auto& [loadavg, records] : cases) {
        std::ofstream(root / "proc" / "loadavg") << loadavg;
        LinuxKernel k(root.string());
        std::size_t length = 0;
        ASSERT_EQ(k.sysctl(path, 3, nullptr, &length, nullptr, 0), 0) << loadavg;
        EXPECT_EQ(length, records * sizeof(KinfoProc)) << loadavg;
        std::vector<KinfoProc> table(length / sizeof(KinfoProc));
        errno = 0;
        const int status = k.sysctl(path, 3, table.data(), &length, nullptr, 0);
        if (records < 10) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(errno, ENOMEM);
            ScopedOverride<Kernel> use(k);
            EXPECT_TRUE(KZProcessLister::allProcesses().empty());  // bounded retries, then a failed read
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(length, 10 * sizeof(KinfoProc));
        }
    }
    fs::remove_all(root);
}

TEST(LinuxProcessPath, ReadsTheExecutableLinkWithinTheBuffer) {
    LinuxKernel k(kFixture);
    char buffer[PROC_PIDPATHINFO_MAXSIZE];
    const std::string full = "/usr/bin/my prog name";
    EXPECT_EQ(k.proc_pidpath(43, buffer, sizeof buffer), static_cast<int>(full.size()));
    EXPECT_EQ(std::string(buffer), full);

    // An executable replaced since it started: the suffix is dropped.
    EXPECT_EQ(k.proc_pidpath(51, buffer, sizeof buffer), 21);
    EXPECT_STREQ(buffer, "/usr/bin/updated-tool");

    // Exactly room for the path and its NUL; one byte less fails without writing past the end.
    char exact[64];
    std::memset(exact, 'Z', sizeof exact);
    EXPECT_EQ(k.proc_pidpath(43, exact, static_cast<std::uint32_t>(full.size() + 1)), static_cast<int>(full.size()));
    EXPECT_EQ(exact[full.size()], '\0');
    std::memset(exact, 'Z', sizeof exact);
    errno = 0;
    EXPECT_EQ(k.proc_pidpath(43, exact, static_cast<std::uint32_t>(full.size())), 0);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(exact[full.size()], 'Z');

    for (int pid : {42, 54, 999, 0, -1}) EXPECT_EQ(k.proc_pidpath(pid, buffer, sizeof buffer), 0) << pid;
    EXPECT_EQ(k.proc_pidpath(43, nullptr, 4096), 0);
    EXPECT_EQ(k.proc_pidpath(43, buffer, 0), 0);
}

TEST(LinuxProcessTable, ListerOverTheFixtureChoosesNames) {
    LinuxKernel k(kFixture);
    ScopedOverride<Kernel> use(k);
    std::map<std::int32_t, std::optional<std::string>> names;
    for (const auto& p : KZProcessLister::allProcesses()) names[p->pid()] = p->name();
    const std::map<std::int32_t, std::optional<std::string>> expected = {
        {1, "init"},
        {42, "a) R 1 2"},
        {43, "my prog name"},
        {44, "two\nlines"},
        {45, std::nullopt},                // not UTF-8, and no executable link
        {50, "kworker/u8:1-eve"},
        {51, "updated-tool"},              // not "updated-tool (deleted)"
        {52, "averyverylongname-tool"},    // the cut command name gives way to the file name
        {55, "abcdefghijklmno"},
    };
    EXPECT_EQ(names, expected);

    LinuxKernel missing(kFixture + "/no-such-root");
    ScopedOverride<Kernel> useMissing(missing);
    EXPECT_TRUE(KZProcessLister::allProcesses().empty());
}

// Linux keeps 15 bytes of the name a program was started under (a script's, a symbolic link's) or
// renamed itself to: the file name replaces only a command name that is its 15-byte cut.
TEST(LinuxProcessTable, ExecutableNameReplacesOnlyACutCommandName) {
    LinuxKernel k(std::string(KZ_FIXTURES_DIR) + "/linux/process-names");
    ScopedOverride<Kernel> use(k);
    std::map<std::int32_t, std::optional<std::string>> names;
    for (const auto& p : KZProcessLister::allProcesses()) names[p->pid()] = p->name();
    const std::map<std::int32_t, std::optional<std::string>> expected = {
        {60, "python3"},                 // started through the link to python3.11
        {61, "backup.py"},               // a script: the interpreter is the executable
        {62, "worker"},                  // renamed itself
        {63, "averyverylongname-tool"},  // the kernel's cut
        {64, "averyverylongnX"},         // 15 bytes, but no cut of that file name
        {65, "caf-tool"},                // not UTF-8: the file name, as on every platform
        {66, "sleep"},
    };
    EXPECT_EQ(names, expected);
}

// A given path is resolved below the backend's root, as the kernel names a process's executable
// there: links inside the tree are followed, "/" and ".." stop at its top, and what names nothing
// (a dangling link, a missing file) is absent.
TEST(LinuxPathResolution, LinksResolveInsideTheTreeAndMissingPathsAreAbsent) {
    namespace fs = std::filesystem;
    const fs::path tree = fs::path(::testing::TempDir()) / ("kz-resolve." + std::to_string(::getpid()));
    fs::remove_all(tree);
    fs::create_directories(tree / "usr/bin");
    std::ofstream(tree / "usr/bin/sleep") << "#!/bin/true\n";
    fs::create_directory_symlink("usr/bin", tree / "bin");
    fs::create_symlink("/usr/bin/sleep", tree / "usr/bin/nap");       // absolute: stays inside the tree
    fs::create_symlink("../../../../../usr/bin/sleep", tree / "up");  // ".." stops at the top
    fs::create_symlink("/usr/bin/missing", tree / "dangling");
    {
        LinuxFoundation foundation(tree.string());
        const std::pair<const char*, std::optional<std::string>> cases[] = {
            {"/bin/sleep", "/usr/bin/sleep"}, {"/usr/bin/sleep", "/usr/bin/sleep"}, {"/usr/bin/nap", "/usr/bin/sleep"},
            {"/up", "/usr/bin/sleep"},        {"/bin/./sleep", "/usr/bin/sleep"},   {"/", "/"},
            {"/bin", "/usr/bin"},             {"/dangling", std::nullopt},          {"/no/such", std::nullopt},
            {"bin/sleep", std::nullopt},  // not absolute
            {"", std::nullopt},
        };
        for (const auto& [path, resolved] : cases) EXPECT_EQ(foundation.resolvedPath(path), resolved) << path;
    }
    fs::remove_all(tree);
}

}  // namespace

namespace {

// The listing reads a process's executable path only where its command name may be a cut of it
// (15 bytes, or undecodable): a recording of one listing holds exactly those exe links.
TEST(LinuxProcessListing, ReadsExecutablePathsOnlyWhereTheNameMayBeCut) {
    const std::filesystem::path recorded = std::filesystem::path(KZ_TEST_BINARY_DIR) / "listing-exe-reads";
    std::filesystem::remove_all(recorded);
    std::filesystem::create_directories(recorded);
    std::vector<std::string> names;
    {
        auto installed = installNativeBackends(kFixture, recorded.string());
        ASSERT_TRUE(installed);
        for (const auto& p : KZProcessLister::allProcesses()) names.push_back(p->name().value_or("(none)"));
        std::string why;
        ASSERT_TRUE(installed->finishRecording(&why)) << why;
    }
    // 1, 43 and 51 have exe links too, but names shorter than 15 bytes.
    std::vector<std::string> exeLinks;
    for (const auto& entry : std::filesystem::directory_iterator(recorded / "proc"))
        if (std::filesystem::is_symlink(entry.path() / "exe")) exeLinks.push_back(entry.path().filename().string());
    std::sort(exeLinks.begin(), exeLinks.end());
    EXPECT_EQ(exeLinks, std::vector<std::string>{"52"});
    EXPECT_NE(std::find(names.begin(), names.end(), "averyverylongname-tool"), names.end());
    std::filesystem::remove_all(recorded);
}

}  // namespace

// The fill reads the exe links of 15-byte names while it reads their stat files, and proc_pidpath
// hands those answers out: once each, in table order, to the backend that filled. Whatever the
// memo holds, every answer here is the link as it stands when asked, or as the fill found it.
TEST(LinuxProcessListing, PathsReadByTheFillGoOnlyToTheirOwnBackendAndOnlyOnce) {
    const std::filesystem::path base = std::filesystem::path(KZ_TEST_BINARY_DIR) / "path-memo";
    std::filesystem::remove_all(base);
    auto makeTree = [&](const std::string& name, const std::string& tool) {
        for (int pid : {7, 8}) {
            const auto dir = base / name / "proc" / std::to_string(pid);
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "stat") << pid << " (abcdefghijklmno) S 1 1 1 0 -1 4194560 100 0 0\n";
            std::filesystem::create_symlink("/opt/" + tool + "/abcdefghijklmnop-" + std::to_string(pid), dir / "exe");
        }
        return (base / name).string();
    };
    LinuxKernel first(makeTree("first", "one"));
    LinuxKernel second(makeTree("second", "two"));
    auto path = [](LinuxKernel& k, int pid) {
        char buffer[PROC_PIDPATHINFO_MAXSIZE];
        return k.proc_pidpath(pid, buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string("(none)");
    };
    auto relink = [&](int pid, const std::string& target) {
        const auto link = base / "first" / "proc" / std::to_string(pid) / "exe";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
    };

    // The table's order is the directory's.
    std::vector<int> order;
    for (const auto& entry : std::filesystem::directory_iterator(base / "first" / "proc"))
        order.push_back(std::stoi(entry.path().filename().string()));
    ASSERT_EQ(order.size(), 2u);
    const int head = order[0];
    const std::string suffix = "abcdefghijklmnop-" + std::to_string(head);

    ASSERT_EQ(readTable(first).size(), 2u);
    EXPECT_EQ(path(second, head), "/opt/two/" + suffix);  // not the first backend's fill
    EXPECT_EQ(path(first, head), "/opt/one/" + suffix);
    relink(head, "/opt/new/" + suffix);
    EXPECT_EQ(path(first, head), "/opt/new/" + suffix);  // handed out once: now read afresh

    // Asked with another buffer size than the lister's: read afresh.
    ASSERT_EQ(readTable(first).size(), 2u);
    relink(head, "/opt/later/x");
    char small[64];
    EXPECT_EQ(first.proc_pidpath(head, small, sizeof small), 12);
    EXPECT_STREQ(small, "/opt/later/x");
    std::filesystem::remove_all(base);
}
