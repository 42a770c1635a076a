#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZProcessInfo.h>

#include <cerrno>
#include <cstring>

#include "platform/Platform.h"
#include "processes/KZProcessLister.h"
#include "processes/KZProcessRunning.h"
#include "support/FakeKernel.h"
#include "support/FakePlatform.h"

using kz::platform::KinfoProc;
using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;

namespace {

struct Listed {
    std::optional<std::string> name;
    std::int32_t pid;
    std::int8_t state;
    bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed() {
    std::vector<Listed> out;
    for (const auto& p : KZProcessLister::allProcesses()) out.push_back({p->name(), p->pid(), p->state()});
    return out;
}

void PrintTo(const Listed& l, std::ostream* os) {
    *os << "{" << (l.name ? *l.name : "<absent>") << ", " << l.pid << ", " << int(l.state) << "}";
}

TEST(ProcessLister, ListsTheTableInOrderWithoutPidZero) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.processes = {FakeKernel::makeProc(7, 3, "seven"), FakeKernel::makeProc(0, 2, "kernel_task"),
                   FakeKernel::makeProc(1, 3, "launchd"), FakeKernel::makeProc(0, 5, "again")};
    EXPECT_EQ(listed(), (std::vector<Listed>{{"seven", 7, 3}, {"launchd", 1, 3}}));
    EXPECT_EQ(k.calls("KERN_PROC_ALL"), 2);  // length query, fill
    EXPECT_EQ(k.calls("proc_pidpath"), 2);       // one path per listed record, none for pid 0
}

TEST(ProcessLister, EmptyTableAndFailuresGiveTheEmptyList) {
    struct Case {
        const char* what;
        std::vector<int> errors;   // queued before the call
        bool failFill;             // an EIO queued after the length query
    };
    const Case cases[] = {
        {"empty table", {}, false},
        {"length query refused", {EPERM}, false},
        {"fill fails other than ENOMEM", {}, true},
    };
    for (const auto& c : cases) {
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        if (c.what != std::string("empty table")) k.processes = {FakeKernel::makeProc(5, 2, "five")};
        k.processTableErrors.assign(c.errors.begin(), c.errors.end());
        if (c.failFill) k.afterProcessLengthQuery = [](FakeKernel& kk) { kk.processTableErrors.push_back(EIO); };
        EXPECT_TRUE(KZProcessLister::allProcesses().empty()) << c.what;
        EXPECT_LE(k.calls("KERN_PROC_ALL"), 2) << c.what << ": a failure other than ENOMEM is not retried";
        k.processTableErrors.assign(c.errors.begin(), c.errors.end());
        EXPECT_FALSE(KZProcessInfo::processIsRunning("five")) << c.what;
    }
}

TEST(ProcessLister, TableThatGrewIsReadAgainFromAFreshLengthQuery) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.processes = {FakeKernel::makeProc(1, 3, "one"), FakeKernel::makeProc(2, 3, "two")};
    int grown = 0;
    // Grows once between the first length query and its fill: the exact-size buffer no longer fits.
    k.afterProcessLengthQuery = [&](FakeKernel& kk) {
        if (grown++ == 0) kk.processes.push_back(FakeKernel::makeProc(3, 2, "three"));
    };
    EXPECT_EQ(listed(), (std::vector<Listed>{{"one", 1, 3}, {"two", 2, 3}, {"three", 3, 2}}));
    EXPECT_EQ(k.calls("KERN_PROC_ALL"), 4);  // query, fill (ENOMEM), query, fill

    // An ENOMEM answered to the fill by the kernel itself is retried the same way.
    FakeKernel k2;
    ScopedOverride<kz::platform::Kernel> use2(k2);
    k2.processes = {FakeKernel::makeProc(9, 3, "nine")};
    int rounds = 0;
    k2.afterProcessLengthQuery = [&](FakeKernel& kk) {
        if (rounds++ < 2) kk.processTableErrors.push_back(ENOMEM);
    };
    EXPECT_EQ(listed(), (std::vector<Listed>{{"nine", 9, 3}}));
    EXPECT_EQ(k2.calls("KERN_PROC_ALL"), 6);
}

TEST(ProcessLister, TableThatNeverStopsGrowingEndsAsAFailure) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.afterProcessLengthQuery = [](FakeKernel& kk) {
        kk.processes.push_back(FakeKernel::makeProc(static_cast<std::int32_t>(kk.processes.size() + 1), 2, "fork"));
    };
    EXPECT_TRUE(KZProcessLister::allProcesses().empty());
    EXPECT_EQ(k.calls("KERN_PROC_ALL"), 2 * KZProcessLister::kMaxTableAttempts);
}

TEST(ProcessLister, StateIsTheSignedKernelByte) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    const int states[] = {1, 2, 3, 4, 5, 0, 127, 128, 200, 255};
    std::int32_t pid = 1;
    for (int s : states) k.processes.push_back(FakeKernel::makeProc(pid++, static_cast<char>(s), "p"));
    auto list = KZProcessLister::allProcesses();
    ASSERT_EQ(list.size(), std::size(states));
    const std::int8_t expected[] = {1, 2, 3, 4, 5, 0, 127, -128, -56, -1};
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->state(), expected[i]) << i;
}

TEST(ProcessLister, NameChoice) {
    struct Case {
        const char* comm;
        std::optional<std::string> path;  // absent: proc_pidpath fails
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // The kernel cut the command name to 16 characters: the 20-character file name wins.
        {"abcdefghijklmnop", "/Applications/abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
        {"sleep", "/bin/sleep", "sleep"},                  // equal: the command name stays
        {"renamed", "/bin/zsh", "renamed"},                // equal length, other text: stays
        {"longcommand", "/usr/bin/ls", "longcommand"},     // longer: stays
        {"daemon", std::nullopt, "daemon"},                // no path: stays
        {"tool", "/opt/toolname/", "toolname"},            // trailing slash ignored
        {"a", "/", "a"},                                   // "/" is not longer than "a"
        // Lengths in UTF-16 code units, not bytes.
        {"\xC3\xA9", "/bin/ab", "ab"},                     // é is 2 bytes but 1 unit: "ab" is longer
        {"ab", "/x/\xC3\xA9", "ab"},                       // 1 unit < 2
        {"a", "/x/\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // an emoji counts 2 units
        {"ab", "/x/\xF0\x9F\x98\x80", "ab"},               // 2 == 2 though 4 bytes > 2
        // Invalid UTF-8: the command name is absent, a path still gives a name.
        {"\xFF\xFE", std::nullopt, std::nullopt},
        {"\xFF\xFE", "/bin/x", "x"},
        {"ok", std::string("/bin/\xFF\xFFzzzz"), "ok"},    // an undecodable path counts as none
    };
    for (const auto& c : cases) {
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        k.processes = {FakeKernel::makeProc(42, 3, c.comm)};
        if (c.path) k.paths[42] = *c.path;
        auto list = KZProcessLister::allProcesses();
        ASSERT_EQ(list.size(), 1u) << c.comm;
        EXPECT_EQ(list[0]->name(), c.expected) << c.comm << " / " << c.path.value_or("<none>");
    }
}

TEST(ProcessLister, CommandNameIsReadOnlyWithinItsSeventeenBytes) {
    KinfoProc record = FakeKernel::makeProc(5, 3, "");
    std::memset(record.kp_proc.p_comm, 'A', sizeof record.kp_proc.p_comm);  // no NUL anywhere in it
    std::memset(record.kp_proc.reserved2_, 'B', sizeof record.kp_proc.reserved2_);
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    EXPECT_EQ(KZProcessLister::processNameForProc(record.kp_proc), std::nullopt);
    k.paths[5] = "/bin/tool";
    EXPECT_EQ(KZProcessLister::processNameForProc(record.kp_proc), "tool");

    // A full 16 characters with the NUL in the 17th byte is a whole name.
    record.kp_proc.p_comm[16] = '\0';
    k.paths.clear();
    EXPECT_EQ(KZProcessLister::processNameForProc(record.kp_proc), std::string(16, 'A'));
}

TEST(ProcessLister, PathForPIDPassesTheWholeBufferAndNeedsASuccessfulCall) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.paths[3] = std::string(4095, 'p');  // the longest path the 4096-byte buffer holds
    EXPECT_EQ(KZProcessLister::pathForPID(3), std::string(4095, 'p'));
    EXPECT_EQ(KZProcessLister::pathForPID(4), std::nullopt);
}

TEST(ProcessInfo, ProcessIsRunningComparesLastComponentsExactly) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    KinfoProc nameless = FakeKernel::makeProc(9, 3, "\xFF");
    k.processes = {FakeKernel::makeProc(0, 2, "kernel_task"), FakeKernel::makeProc(1, 3, "Finder"),
                   FakeKernel::makeProc(2, 3, "kworker/0:1"), FakeKernel::makeProc(3, 3, "/tmp/abs"), nameless};
    struct Case {
        std::optional<std::string> name;
        bool running;
    };
    const Case cases[] = {
        {"Finder", true},       {"finder", false},     {"FINDER", false},      {"Find", false},
        {"Finder ", false},     {"0:1", true},          // names are compared by their last component
        {"kworker/0:1", false}, {"kernel_task", false}, // pid 0 is not listed
        {"abs", true},          {"/tmp/abs", false},    // an absolute path is no name
        {"/x/Finder", false},   {std::nullopt, false},  {"\xFF", false},
        // An absolute path is compared with the executable paths, exactly.
        {"/System/Finder.app/Contents/MacOS/Finder", true},
        {"/System/Finder.app/Contents/MacOS/Finder/", false},
        {"/System/finder.app/Contents/MacOS/Finder", false},
        {"/usr/libexec/helper", false},  // only the pid 0 record has that path
        {"~/Finder", false},
    };
    k.paths[1] = "/System/Finder.app/Contents/MacOS/Finder";
    k.paths[0] = "/usr/libexec/helper";
    for (const auto& c : cases)
        EXPECT_EQ(KZProcessInfo::processIsRunning(c.name), c.running) << c.name.value_or("<absent>");
}

// "Not running" only when every process that could be the one asked for was readable: an
// executable link the caller may not read (EACCES, EPERM) makes a miss "cannot tell", one that
// is missing (ESRCH, ENOENT: a kernel thread, a zombie) does not. processIsRunning stays false.
TEST(ProcessInfo, AnUnreadableExecutableLinkMakesAMissCannotTell) {
    using Answer = KZProcessRunning::Answer;
    const struct {
        std::optional<std::string> name;
        int error;  // proc_pidpath's errno for pid 5 (another user's "averyverylongna")
        Answer answer;
        std::size_t unreadable;
    } cases[] = {
        {"/usr/bin/sleep", EACCES, Answer::running, 0},  // a readable match wins
        {"/usr/bin/other", EACCES, Answer::cannotTell, 1},
        {"/usr/bin/other", EPERM, Answer::cannotTell, 1},
        {"/usr/bin/other", ENOENT, Answer::notRunning, 0},
        {"/usr/bin/other", ESRCH, Answer::notRunning, 0},
        {"averyverylongname", EACCES, Answer::cannotTell, 1},  // its command name may be this cut
        {"averyverylongname", ENOENT, Answer::notRunning, 0},
        {"averyverylongna", EACCES, Answer::running, 0},  // the command name itself is known
        {"averyverylongn", EACCES, Answer::notRunning, 0},  // shorter than the command name
        {"sleep", EACCES, Answer::running, 0},
        {"nosuchname", EACCES, Answer::notRunning, 0},  // no process's command name is its cut
        {std::nullopt, EACCES, Answer::notRunning, 0},
    };
    for (const auto& c : cases) {
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        k.processes = {FakeKernel::makeProc(1, 3, "init"), FakeKernel::makeProc(4, 3, "sleep"),
                       FakeKernel::makeProc(5, 3, "averyverylongna"), FakeKernel::makeProc(6, 3, "kthreadd")};
        k.paths[1] = "/sbin/init";
        k.paths[4] = "/usr/bin/sleep";
        k.pidPathHook = [&c](int pid, void*, std::uint32_t) -> std::optional<int> {
            if (pid == 5) {
                errno = c.error;
                return 0;
            }
            if (pid == 6) {
                errno = ENOENT;  // a kernel thread: no executable at all
                return 0;
            }
            return std::nullopt;
        };
        const auto verdict = KZProcessRunning::verdictForName(c.name);
        const std::string what = c.name.value_or("<absent>") + " errno " + std::to_string(c.error);
        EXPECT_EQ(verdict.answer, c.answer) << what;
        EXPECT_EQ(verdict.unreadablePaths, c.unreadable) << what;
        EXPECT_FALSE(verdict.tableUnreadable) << what;
        EXPECT_EQ(KZProcessInfo::processIsRunning(c.name), c.answer == Answer::running) << what;
    }
}

// The kernel's executable paths have their links resolved, so a given path is resolved too
// before it is compared; one that names nothing is compared as given.
TEST(ProcessInfo, AGivenPathIsResolvedThroughItsLinksAndAMissingOneComparedAsGiven) {
    FakeKernel k;
    kz::testing::FakeFoundation f;
    ScopedOverride<kz::platform::Kernel> useKernel(k);
    ScopedOverride<kz::platform::Foundation> useFoundation(f);
    k.processes = {FakeKernel::makeProc(4, 3, "sleep"), FakeKernel::makeProc(5, 3, "tool")};
    k.paths[4] = "/usr/bin/sleep";
    k.paths[5] = "/opt/gone/tool";  // its file since deleted or out of reach: no resolution
    f.resolvedPaths = {{"/bin/sleep", "/usr/bin/sleep"},
                       {"/usr/bin/sleep", "/usr/bin/sleep"},
                       {"/bin/true", "/usr/bin/true"},
                       {"/usr/local/bin/sleep", "/usr/local/bin/sleep"}};
    const struct {
        const char* name;
        bool running;
    } cases[] = {
        {"/bin/sleep", true},             // through the link
        {"/usr/bin/sleep", true},         // the real path itself
        {"/bin/true", false},             // a link to something else that is not running
        {"/usr/local/bin/sleep", false},  // another file of the same last component
        {"/opt/gone/tool", true},         // names nothing: compared as given
        {"/opt/gone/other", false},
    };
    for (const auto& c : cases) EXPECT_EQ(KZProcessInfo::processIsRunning(std::string(c.name)), c.running) << c.name;
    // Asked only when the path as given matched nothing (4 of the 6), once per call, not per process.
    const int resolutions = f.callsFor("resolvedPath");
    EXPECT_EQ(resolutions, 4);
    EXPECT_TRUE(KZProcessInfo::processIsRunning(std::string("sleep")));
    EXPECT_EQ(f.callsFor("resolvedPath"), resolutions);  // a plain name is never a path
}

TEST(ProcessInfo, AnUnreadableTableCannotTell) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.processes = {FakeKernel::makeProc(5, 2, "five")};
    k.processTableErrors = {EPERM};
    const auto verdict = KZProcessRunning::verdictForName("five");
    EXPECT_EQ(verdict.answer, KZProcessRunning::Answer::cannotTell);
    EXPECT_TRUE(verdict.tableUnreadable);
    k.processTableErrors = {EPERM};
    EXPECT_FALSE(KZProcessInfo::processIsRunning("five"));
    // An empty table that was read is a plain "no".
    k.processes.clear();
    EXPECT_EQ(KZProcessRunning::verdictForName("five").answer, KZProcessRunning::Answer::notRunning);
}

}  // namespace
