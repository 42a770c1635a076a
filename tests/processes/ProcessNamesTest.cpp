// The exporter's listing of names (kz::listProcessNames over Kernel::process_names) gives the
// very verdicts and matches the process table gives, and the count reads no name.

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/Platform.h"
#include "processes/KZProcessLister.h"
#include "processes/KZProcessRunning.h"
#include "processes/ProcessNames.h"
#include "support/FakeKernel.h"
#include "support/FakePlatform.h"

using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;

namespace {

// One machine in both forms: the process table and the resource sample the fake's names come
// from, with the same executable links (pid 5 another user's cut name, pid 6 a kernel thread).
void script(FakeKernel& k, int errorOfFive) {
    k.processes = {FakeKernel::makeProc(1, 3, "init"), FakeKernel::makeProc(4, 3, "sleep"),
                   FakeKernel::makeProc(5, 3, "averyverylongna"), FakeKernel::makeProc(6, 3, "kthreadd"),
                   FakeKernel::makeProc(7, 3, "averyverylongxy"), FakeKernel::makeProc(8, 3, "tool")};
    k.processFacts = {{FakeKernel::makeFacts(1, "init", 1, 0), FakeKernel::makeFacts(4, "sleep", 1, 0),
                       FakeKernel::makeFacts(5, "averyverylongna", 1, 0), FakeKernel::makeFacts(6, "kthreadd", 1, 0),
                       FakeKernel::makeFacts(7, "averyverylongxy", 1, 0), FakeKernel::makeFacts(8, "tool", 1, 0)}};
    k.paths = {{1, "/sbin/init"}, {4, "/usr/bin/sleep"}, {7, "/opt/averyverylongxylophone"}, {8, "/opt/gone/tool"}};
    k.pidPathHook = [errorOfFive](int pid, void*, std::uint32_t) -> std::optional<int> {
        if (pid != 5 && pid != 6) return std::nullopt;
        errno = pid == 5 ? errorOfFive : ENOENT;
        return 0;
    };
}

TEST(ProcessNames, VerdictsAndMatchesAreThoseOfTheProcessTable) {
    using Answer = KZProcessRunning::Answer;
    const char* names[] = {"/usr/bin/sleep", "/usr/bin/other", "/bin/sleep", "/opt/gone/tool", "averyverylongname",
                           "averyverylongna", "averyverylongxylophone", "averyverylongxy", "sleep", "init",
                           "nosuchname", "~/sleep"};
    for (int error : {EACCES, EPERM, ENOENT, ESRCH}) {
        for (const char* name : names) {
            FakeKernel k;
            kz::testing::FakeFoundation f;
            ScopedOverride<kz::platform::Kernel> useKernel(k);
            ScopedOverride<kz::platform::Foundation> useFoundation(f);
            f.resolvedPaths = {{"/bin/sleep", "/usr/bin/sleep"}};
            script(k, error);
            const std::string what = std::string(name) + " errno " + std::to_string(error);
            const auto table = KZProcessRunning::verdictForName(std::string(name));
            auto listed = kz::listProcessNames(name[0] == '/' || name[0] == '~');
            ASSERT_TRUE(listed) << what;
            const int pathReads = k.calls("proc_pidpath");
            const auto verdict = KZProcessRunning::verdictForName(std::string(name), &*listed);
            EXPECT_EQ(verdict.answer, table.answer) << what;
            EXPECT_EQ(verdict.unreadablePaths, table.unreadablePaths) << what;
            // The paths came with the listing: the verdict reads none of its own.
            EXPECT_EQ(k.calls("proc_pidpath"), pathReads) << what;
            auto fromTable = KZProcessLister::readAllProcesses();
            ASSERT_TRUE(fromTable);
            KZProcessRunning::Listing tableListing(std::move(*fromTable));
            std::vector<std::int32_t> a, b;
            for (std::size_t i : KZProcessRunning::matching(name, *listed)) a.push_back(listed->processes()[i]->pid());
            for (std::size_t i : KZProcessRunning::matching(name, tableListing))
                b.push_back(tableListing.processes()[i]->pid());
            EXPECT_EQ(a, b) << what;
            if (std::string(name) == "averyverylongxylophone") EXPECT_EQ(verdict.answer, Answer::running);
        }
    }
}

TEST(ProcessNames, TheCountReadsNoNameAndFailuresAreAbsent) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    script(k, EACCES);
    EXPECT_EQ(kz::countProcesses(), 6u);
    EXPECT_EQ(k.lastNameDetails, 0u);
    EXPECT_EQ(k.calls("proc_pidpath"), 0);
    EXPECT_EQ(k.calls("KERN_PROC_ALL"), 0);
    // A platform without names of its own (ENOSYS): the process table answers both.
    FakeKernel bare;
    ScopedOverride<kz::platform::Kernel> useBare(bare);
    bare.processes = {FakeKernel::makeProc(1, 3, "init"), FakeKernel::makeProc(2, 3, "sshd")};
    EXPECT_EQ(kz::countProcesses(), 2u);
    auto listing = kz::listProcessNames(false);
    ASSERT_TRUE(listing);
    EXPECT_EQ(KZProcessRunning::verdictForName(std::string("sshd"), &*listing).answer, KZProcessRunning::Answer::running);
    // Any other failure: the table can't be read, so the verdict cannot tell.
    bare.processNamesError = EIO;
    EXPECT_EQ(kz::countProcesses(), std::nullopt);
    EXPECT_FALSE(kz::listProcessNames(true));
    EXPECT_EQ(KZProcessRunning::verdictForName(std::string("sshd"), nullptr).answer, KZProcessRunning::Answer::cannotTell);
}

}  // namespace
