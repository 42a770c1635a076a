// The per-process resource sampler over a scripted Kernel: CPU % only between two readings of the
// same process, the listing's name rule, the figures derived from the kernel's counts.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZProcessResourceUsage.h>

#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "support/FakeKernel.h"

using kz::platform::ProcessResourceFacts;
using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;
using Sample = std::vector<ProcessResourceFacts>;

namespace {

// Clock readings are in nanoseconds, so kSecond and 3 * kSecond lie two seconds apart.
constexpr std::uint64_t kSecond = 1'000'000'000;

// The pid and start together identify a process across samples. cpuTicks is a running total, so a
// rate comes from the difference between two samples.
ProcessResourceFacts facts(std::int32_t pid, std::uint64_t start, std::uint64_t cpuTicks) {
    return FakeKernel::makeFacts(pid, "proc" + std::to_string(pid), start, cpuTicks);
}

// Keeps an absent percentage apart from 0.0, and keys by pid so that the order of the list doesn't
// matter. A process missing from the list has no key at all, which also fails a comparison with
// the expected map.
std::map<std::int32_t, std::optional<double>> percents(const std::vector<std::shared_ptr<KZProcessResourceUsageData>>& list) {
    std::map<std::int32_t, std::optional<double>> out;
    for (const auto& p : list) out[p->pid()] = p->cpuPercent();
    return out;
}

// Each case: samples taken one after another (clock time, table or a failed read), and the CPU %
// each process shows in the last one. 100 ticks a second: 50 ticks over 1 s is 50 %.
TEST(ProcessResourceUsage, CpuPercentOnlyBetweenTwoReadingsOfTheSameProcess) {
    // An empty table and an absent one are different steps: the first is a successful read that
    // found no process and so drops the earlier readings, the second is a failed read that leaves
    // them in place.
    struct Step {
        std::uint64_t clock;
        std::optional<Sample> table;  // absent: the read fails
    };
    // Only the list from the last step is compared with these values; the steps before it just
    // build up what the sampler remembers.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::map<std::int32_t, std::optional<double>> last;
    } cases[] = {
        {"a first sample has no rate, not 0", {{kSecond, Sample{facts(10, 5, 0), facts(11, 5, 7)}}},
         {{10, std::nullopt}, {11, std::nullopt}}},
        {"the second measures over the time between",
         {{kSecond, Sample{facts(10, 5, 0), facts(11, 5, 7)}}, {3 * kSecond, Sample{facts(10, 5, 100), facts(11, 5, 7)}}},
         {{10, 50.0}, {11, 0.0}}},
        {"busy on two CPUs is 200", {{kSecond, Sample{facts(10, 5, 0)}}, {2 * kSecond, Sample{facts(10, 5, 200)}}},
         {{10, 200.0}}},
        {"a reused pid (another start) starts afresh",
         {{kSecond, Sample{facts(10, 5, 500)}}, {2 * kSecond, Sample{facts(10, 9, 10)}}}, {{10, std::nullopt}}},
        {"a process new in this sample has none",
         {{kSecond, Sample{facts(10, 5, 0)}}, {2 * kSecond, Sample{facts(10, 5, 10), facts(12, 8, 90)}}},
         {{10, 10.0}, {12, std::nullopt}}},
        {"one missing from the sample between is new again",
         {{kSecond, Sample{facts(10, 5, 0)}}, {2 * kSecond, Sample{}}, {3 * kSecond, Sample{facts(10, 5, 50)}}},
         {{10, std::nullopt}}},
        {"a failed read keeps the readings before it",
         {{kSecond, Sample{facts(10, 5, 0)}}, {2 * kSecond, std::nullopt}, {3 * kSecond, Sample{facts(10, 5, 100)}}},
         {{10, 50.0}}},
        {"a clock that stands still measures nothing",
         {{kSecond, Sample{facts(10, 5, 0)}}, {kSecond, Sample{facts(10, 5, 10)}}}, {{10, std::nullopt}}},
        {"a clock that fails measures nothing",
         {{kSecond, Sample{facts(10, 5, 0)}}, {0, Sample{facts(10, 5, 10)}}}, {{10, std::nullopt}}},
        {"a counter that went back measures nothing",
         {{kSecond, Sample{facts(10, 5, 50)}}, {2 * kSecond, Sample{facts(10, 5, 10)}}}, {{10, std::nullopt}}},
    };
    // Kernel and sampler are new for each case, since readings left over from another case would
    // turn an expected absent rate into a number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        KZProcessResourceUsage sampler;
        std::vector<std::shared_ptr<KZProcessResourceUsageData>> list;
        for (const Step& step : c.steps) {
            // One clock reading per sample; a step with clock 0 plays the failing clock.
            k.clockTimes = {step.clock};
            k.processFactsError = step.table ? 0 : EIO;
            if (step.table) k.processFacts = {*step.table};
            list = sampler.collectProcessResourceUsageData();
            if (!step.table) EXPECT_TRUE(list.empty());
        }
        // In the second case pid 10 gains 100 ticks, one CPU second, over two seconds of clock,
        // which gives 50. Pid 11 stays at 7 ticks and shows a measured 0.0, not an absent value.
        EXPECT_EQ(percents(list), c.last);
    }
}

// The whole-table call and the one-process call share the sampler's stored readings, so either can
// supply the starting point for the other.
TEST(ProcessResourceUsage, OneProcessIsMeasuredAgainstWhatTheSamplerLastSawOfIt) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    KZProcessResourceUsage sampler;
    k.processFacts = {Sample{facts(10, 5, 0), facts(11, 5, 0)}};
    k.clockTimes = {kSecond};
    ASSERT_EQ(sampler.collectProcessResourceUsageData().size(), 2u);

    // Pid 10 gains 100 ticks between the table sample at 1 s and this call at 2 s: one full CPU,
    // 100 %.
    k.processFacts = {Sample{facts(10, 5, 100), facts(11, 5, 0)}};
    k.clockTimes = {2 * kSecond};
    auto one = sampler.usageForProcess(10);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->cpuPercent(), 100.0);
    // That reading is the one the next call measures from.
    k.clockTimes = {3 * kSecond};
    // The table is unchanged since the last call, so no ticks fall between 2 s and 3 s. Had that
    // call not stored its reading, this one would measure 100 ticks from 1 s on and show 50.
    one = sampler.usageForProcess(10);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->cpuPercent(), 0.0);
    // A pid the sampler never saw, one that is not there, and no pid at all.
    KZProcessResourceUsage fresh;
    // One clock reading for each of the two calls on the new sampler.
    k.clockTimes = {4 * kSecond, 5 * kSecond};
    auto first = fresh.usageForProcess(11);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->cpuPercent(), std::nullopt);
    EXPECT_EQ(fresh.usageForProcess(11)->cpuPercent(), 0.0);  // the first call was its reading
    EXPECT_EQ(sampler.usageForProcess(99), nullptr);
    EXPECT_EQ(sampler.usageForProcess(0), nullptr);
    EXPECT_EQ(sampler.usageForProcess(-1), nullptr);
    // With the read itself failing, even a pid the sampler has measured before gives null.
    k.processFactsError = ENOSYS;
    EXPECT_EQ(sampler.usageForProcess(10), nullptr);
}

TEST(ProcessResourceUsage, FiguresComeFromTheKernelsCounts) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    // Seconds and microseconds: the machine started at 1000.5.
    k.bootTime = kz::platform::TimeValue{1000, 500000, 0};
    // Chosen to give a round share: 8192 resident bytes of 409600 are 2 %.
    k.setInt64("hw.memsize", 409600);
    k.clockTimes = {kSecond};
    k.userNames = {{1000, "alice"}};
    ProcessResourceFacts f = facts(10, 250, 0);
    f.userTicks = 150;
    f.systemTicks = 25;
    f.residentBytes = 8192;
    f.effectiveUid = 1000;
    // The explicit length keeps the bytes after the first NUL, where a plain C string would end.
    // Each NUL closes one argument, so the second of the two at the end closes an empty one.
    f.commandLine = std::string("prog\0-x\0\0", 9);
    f.readBytes = 7;
    f.writtenBytes = 9;
    f.openDescriptors = 3;
    f.descriptorLimit = 1024;
    // Has the same user as the first record, so three records need only two name lookups; the one
    // for 4242, which finds no entry, counts as well.
    ProcessResourceFacts other = facts(11, 1, 0);
    other.effectiveUid = 1000;
    ProcessResourceFacts unnamed = facts(12, 1, 0);
    unnamed.effectiveUid = 4242;
    // Without any NUL the whole text is a single argument, and its space doesn't split it.
    unnamed.commandLine = std::string("rewritten title");
    k.processFacts = {Sample{f, other, unnamed}};

    KZProcessResourceUsage sampler(KZProcessResourceUsage::kDetailsAll);
    auto list = sampler.collectProcessResourceUsageData();
    EXPECT_EQ(k.lastProcessDetails, KZProcessResourceUsage::kDetailsAll);
    ASSERT_EQ(list.size(), 3u);
    const auto& p = *list[0];
    EXPECT_EQ(p.userCPUSeconds(), 1.5);
    EXPECT_EQ(p.systemCPUSeconds(), 0.25);
    EXPECT_EQ(p.startTime(), 1003.0);  // boot at 1000.5, 250 ticks after it
    EXPECT_EQ(p.memoryPercent(), 2.0);
    EXPECT_EQ(p.userID(), 1000u);
    EXPECT_EQ(p.userName(), "alice");
    EXPECT_EQ(p.commandLine(), (std::vector<std::string>{"prog", "-x", ""}));
    EXPECT_EQ(p.readBytes(), 7u);
    EXPECT_EQ(p.writtenBytes(), 9u);
    EXPECT_EQ(p.openDescriptorCount(), 3u);
    EXPECT_EQ(p.openDescriptorLimit(), 1024u);
    EXPECT_EQ(list[2]->userID(), 4242u);
    EXPECT_EQ(list[2]->userName(), std::nullopt);  // an id without an entry is still given
    EXPECT_EQ(list[2]->commandLine(), (std::vector<std::string>{"rewritten title"}));
    EXPECT_EQ(k.calls("user_name_for_uid"), 2);    // once per user in a sample

    // Without boot time or physical memory those two figures are absent, not 0.
    k.bootTime.reset();
    // The sampler is the same one as before, so this also shows that it doesn't go on using the
    // boot time and memory size of its earlier sample.
    k.forget("hw.memsize");
    list = sampler.collectProcessResourceUsageData();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->startTime(), std::nullopt);
    EXPECT_EQ(list[0]->memoryPercent(), std::nullopt);

    // What the sampler was not asked to read stays absent.
    KZProcessResourceUsage lean(0);
    list = lean.collectProcessResourceUsageData();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(k.lastProcessDetails, 0u);
    // The scripted table still holds these values for pid 10; they are absent because the details
    // mask is 0.
    EXPECT_EQ(list[0]->userID(), std::nullopt);
    EXPECT_EQ(list[0]->commandLine(), std::nullopt);
    EXPECT_EQ(list[0]->openDescriptorCount(), std::nullopt);
}

TEST(ProcessResourceUsage, NamesFollowTheListingsRuleAndThePathIsReadOnlyWhenItCanMatter) {
    struct Case {
        const char* what;
        std::string command;
        // Placed both in the sample's record and behind proc_pidpath, so the details mask decides
        // where the sampler gets it from.
        std::optional<std::string> path;  // what proc_pidpath answers
        // False states that the kernel's command names are not cut, which spares "short" the path
        // read. Left absent, the 16 characters of "averyverylongnam" count as a possible cut and
        // the path is read.
        std::optional<bool> mayBeCut;
        std::uint32_t details;
        std::optional<std::string> name;
        // Separate proc_pidpath calls only. The case that asks for the path expects 0 although its
        // name comes from the path, because the record already carries it.
        int pathReads;
    } cases[] = {
        {"a cut command name gives way to the file name", "averyverylongnam", "/usr/bin/averyverylongname", {}, 0,
         "averyverylongname", 1},
        {"an undecodable one too", "\xff\xfe", "/usr/bin/tool", false, 0, "tool", 1},
        {"undecodable without a path is absent", "\xff\xfe", std::nullopt, {}, 0, std::nullopt, 1},
        {"a name that can't be a cut: no path read", "short", "/usr/bin/shortened", false, 0, "short", 0},
        {"asked for the path, the sample brings it", "averyverylongnam", "/usr/bin/averyverylongname", {},
         KZProcessResourceUsage::kDetailExecutablePath, "averyverylongname", 0},
        {"a long kernel name is cut as the listing cuts it", "kworker/u16:3-events_unbound", std::nullopt, false, 0,
         "kworker/u16:3-ev", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        k.commandMayBeCut = c.mayBeCut;
        ProcessResourceFacts f = FakeKernel::makeFacts(20, c.command, 1, 0);
        f.executablePath = c.path;
        k.processFacts = {Sample{f}};
        if (c.path) k.paths[20] = *c.path;
        KZProcessResourceUsage sampler(c.details);
        auto list = sampler.collectProcessResourceUsageData();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->name(), c.name);
        EXPECT_EQ(k.calls("proc_pidpath"), c.pathReads);
        // A path read just to repair a name is not passed on: the first case takes its name from
        // the path and still shows no executable path. Testing for non-zero details is enough
        // while the path is the only detail these cases ask for; a case with another one needs a
        // narrower condition.
        EXPECT_EQ(list[0]->executablePath().has_value(), c.details != 0 && c.path.has_value());
    }
}

}  // namespace
