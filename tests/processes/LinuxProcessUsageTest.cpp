// The Linux reader of per-process figures over fixture trees: every file of a process, a kernel
// thread, a zombie, hostile names and arguments, a process of which only stat and exe were kept.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZProcessResourceUsage.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/Platform.h"
#include "platform/linux/ReadWhole.h"
#include "platform/linux/kernel/LinuxKernel.h"

using namespace kz::platform;
using namespace kz::platform::linux_backend;

namespace {

const std::string kFixture = std::string(KZ_FIXTURES_DIR) + "/linux/process-usage";
constexpr std::uint32_t kAll = PROCESS_FACTS_PATH | PROCESS_FACTS_ARGUMENTS | PROCESS_FACTS_USER |
                               PROCESS_FACTS_SHARED_MEMORY | PROCESS_FACTS_DESCRIPTORS | PROCESS_FACTS_IO |
                               PROCESS_FACTS_LIMITS;

// Runs the listing call and indexes its facts by pid. The tick rate has to be the host's own,
// since no fixture can change what sysconf answers. A repeated pid would overwrite its first
// entry, which is why the two sizes are compared. The expectations are not fatal, so the caller
// gets a map even after a failure.
std::map<std::int32_t, ProcessResourceFacts> readAll(LinuxKernel& k, std::uint32_t details) {
    std::vector<ProcessResourceFacts> facts;
    std::uint64_t hz = 0;
    EXPECT_EQ(k.process_resource_facts(details, &facts, &hz), 0);
    EXPECT_EQ(hz, static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
    std::map<std::int32_t, ProcessResourceFacts> byPid;
    for (auto& f : facts) byPid[f.pid] = f;
    EXPECT_EQ(byPid.size(), facts.size()) << "a pid listed twice";
    return byPid;
}

TEST(LinuxProcessUsage, ReadsEachFileOfAProcess) {
    LinuxKernel k(kFixture);
    auto all = readAll(k, kAll);
    // 33's stat line is cut: no process.
    std::vector<std::int32_t> pids;
    // The map yields its keys in ascending order, so the comparison does not depend on the order
    // the processes were listed in.
    for (const auto& [pid, f] : all) pids.push_back(pid);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{1, 2, 3, 30, 31, 32}));

    // Resident and shared sizes are recorded in pages, so the expected bytes follow the host's
    // page size: with 4096-byte pages, 3200 pages are 13107200 bytes. The virtual size is already
    // in bytes and is compared unscaled.
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const ProcessResourceFacts& init = all[1];
    EXPECT_EQ(init.command, "systemd");
    EXPECT_EQ(init.state, SSLEEP);
    EXPECT_EQ(init.stateCode, 'S');
    EXPECT_FALSE(init.kernelThread);
    EXPECT_EQ(init.userTicks, 250u);
    EXPECT_EQ(init.systemTicks, 180u);
    EXPECT_EQ(init.startTicks, 12u);
    EXPECT_EQ(init.residentBytes, 3200 * page);
    EXPECT_EQ(init.virtualBytes, 23105536u);
    EXPECT_EQ(init.sharedBytes, 2100 * page);
    EXPECT_EQ(init.effectiveUid, 0u);
    EXPECT_EQ(init.executablePath, "/usr/lib/systemd/systemd");
    // The length is explicit because a plain literal would end at the first NUL: 10 bytes, a NUL,
    // 6 bytes and a NUL make 18.
    EXPECT_EQ(init.commandLine, std::string("/sbin/init\0splash\0", 18));
    EXPECT_EQ(init.openDescriptors, 3u);
    EXPECT_EQ(init.readBytes, 123456789u);
    EXPECT_EQ(init.writtenBytes, 987654u);
    EXPECT_EQ(init.descriptorLimit, 1024u);

    // A kernel thread: no executable, no arguments (an empty list, not unreadable), no memory.
    const ProcessResourceFacts& kthread = all[2];
    EXPECT_TRUE(kthread.kernelThread);
    EXPECT_EQ(kthread.executablePath, std::nullopt);
    EXPECT_EQ(kthread.commandLine, "");
    EXPECT_EQ(kthread.residentBytes, 0u);
    EXPECT_EQ(kthread.openDescriptors, 0u);
    EXPECT_EQ(all[3].command, "kworker/u16:3-events_unbound");
    EXPECT_EQ(all[3].nice, -20);
    EXPECT_EQ(all[3].stateCode, 'I');

    const ProcessResourceFacts& hostile = all[30];
    // The raw bytes are expected here, with the tab, the escape sequence and the invalid byte
    // neither replaced nor escaped.
    EXPECT_EQ(hostile.command, "bad\tname\x1b[31m\xff");
    // Three arguments in 27 bytes: 8, 6 and 10, each followed by a NUL. The second starts with two
    // bytes that never occur in UTF-8, and the third holds a line feed, which must not end the
    // reading.
    EXPECT_EQ(hostile.commandLine, std::string("evil\x1b[2J\0\xff\xfe arg\0line\nbreak\0", 27));
    EXPECT_EQ(hostile.executablePath, "/opt/evil\x1b[2J/bin");
    EXPECT_EQ(hostile.effectiveUid, 1000u);
    EXPECT_EQ(hostile.nice, -5);
    EXPECT_EQ(hostile.threads, 4u);
    EXPECT_EQ(hostile.openDescriptors, 0u);

    const ProcessResourceFacts& zombie = all[31];
    EXPECT_EQ(zombie.state, SZOMB);
    EXPECT_EQ(zombie.executablePath, std::nullopt);
    EXPECT_EQ(zombie.commandLine, "");
    // Absent, not 0: a figure that could not be read must stay distinct from a process that read
    // nothing.
    EXPECT_EQ(zombie.readBytes, std::nullopt);

    // Of a recorded process only stat and exe were kept: the rest is absent, the process listed.
    const ProcessResourceFacts& recorded = all[32];
    EXPECT_EQ(recorded.executablePath, "/usr/bin/averyverylongname");
    EXPECT_EQ(recorded.sharedBytes, std::nullopt);
    EXPECT_EQ(recorded.effectiveUid, std::nullopt);
    EXPECT_EQ(recorded.commandLine, std::nullopt);
    EXPECT_EQ(recorded.openDescriptors, std::nullopt);
}

// A kernel that hands out a few bytes per read gives the same figures: every file is read on to
// its end.
TEST(LinuxProcessUsage, ShortReadsGiveTheSameFigures) {
    LinuxKernel k(kFixture);
    const auto whole = readAll(k, kAll);
    // With 7 bytes per read even "(systemd)" cannot arrive in one piece, so fields are split
    // between reads. The limit is a global, so it is put back to 0 before anything else can read
    // under it.
    kz::platform::linux_backend::testing::maxBytesPerRead = 7;
    const auto parts = readAll(k, kAll);
    kz::platform::linux_backend::testing::maxBytesPerRead = 0;
    ASSERT_EQ(parts.size(), whole.size());
    for (const auto& [pid, f] : whole) {
        const ProcessResourceFacts& p = parts.at(pid);
        EXPECT_EQ(p.command, f.command) << pid;
        EXPECT_EQ(p.userTicks, f.userTicks) << pid;
        EXPECT_EQ(p.residentBytes, f.residentBytes) << pid;
        EXPECT_EQ(p.sharedBytes, f.sharedBytes) << pid;
        EXPECT_EQ(p.effectiveUid, f.effectiveUid) << pid;
        EXPECT_EQ(p.readBytes, f.readBytes) << pid;
        EXPECT_EQ(p.commandLine, f.commandLine) << pid;
        EXPECT_EQ(p.descriptorLimit, f.descriptorLimit) << pid;
    }
}

TEST(LinuxProcessUsage, ReadsOnlyWhatIsAskedFor) {
    LinuxKernel k(kFixture);
    auto lean = readAll(k, 0);
    ASSERT_EQ(lean.size(), 6u);
    const ProcessResourceFacts& init = lean[1];
    EXPECT_EQ(init.userTicks, 250u);
    // An optional tests true when it holds a value, even a zero one, so the user id 0 of this
    // process would still be caught if it had been read.
    EXPECT_FALSE(init.executablePath || init.commandLine || init.effectiveUid || init.sharedBytes ||
                 init.openDescriptors || init.readBytes || init.descriptorLimit);

    ProcessResourceFacts one;
    std::uint64_t hz = 0;
    EXPECT_EQ(k.process_resource_facts_for_pid(30, PROCESS_FACTS_USER, &one, &hz), 0);
    EXPECT_EQ(one.pid, 30);
    EXPECT_EQ(one.effectiveUid, 1000u);
    EXPECT_EQ(one.commandLine, std::nullopt);
    for (int pid : {0, -1, 33, 99, 1 << 30}) {
        // Cleared for each pid, since an ESRCH left by the previous round would otherwise satisfy
        // the check below.
        errno = 0;
        EXPECT_EQ(k.process_resource_facts_for_pid(pid, kAll, &one, &hz), -1) << pid;
        EXPECT_EQ(errno, ESRCH) << pid;
    }
}

TEST(LinuxProcessUsage, TheLibraryOverAFixtureTree) {
    LinuxKernel k(kFixture);
    // Declared after the kernel it refers to, so it is destroyed first. The sampler is not handed
    // the kernel; it reaches the fixture tree through this override.
    ScopedOverride<Kernel> use(k);
    KZProcessResourceUsage sampler;
    auto list = sampler.collectProcessResourceUsageData();
    std::map<std::int32_t, std::shared_ptr<KZProcessResourceUsageData>> byPid;
    for (auto& p : list) byPid[p->pid()] = p;
    ASSERT_EQ(byPid.size(), 6u);
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    EXPECT_EQ(byPid[1]->userName(), "root");
    // The 12 start ticks are turned into seconds and added to the fixture's base time: at 100
    // ticks per second the result is 1700000000.12.
    EXPECT_EQ(byPid[1]->startTime(), 1700000000.0 + 12 / hz);
    // The NUL after the last argument ends it and does not add an empty third one.
    EXPECT_EQ(byPid[1]->commandLine(), (std::vector<std::string>{"/sbin/init", "splash"}));
    EXPECT_EQ(byPid[30]->userName(), "alice");
    EXPECT_EQ(byPid[30]->name(), "bin");  // an undecodable command name gives way to the file name
    EXPECT_EQ(byPid[30]->commandLine(), (std::vector<std::string>{"evil\x1b[2J", "\xff\xfe arg", "line\nbreak"}));
    // The kernel layer returns all 28 characters of this name; the library keeps the first 16.
    EXPECT_EQ(byPid[3]->name(), "kworker/u16:3-ev");  // as the listing cuts it
    EXPECT_EQ(byPid[32]->name(), "averyverylongname");
    EXPECT_EQ(byPid[2]->commandLine(), std::vector<std::string>{});
    const double memory = 16000000.0 * 1024;
    // With 4096-byte pages, 25600 pages are 104857600 bytes, which is 0.64 percent of the
    // 16384000000 in total.
    EXPECT_DOUBLE_EQ(*byPid[30]->memoryPercent(), 100.0 * 25600 * static_cast<double>(::sysconf(_SC_PAGESIZE)) / memory);
    // This is the sampler's first collection, so there is no earlier one to measure processor time
    // against.
    for (auto& [pid, p] : byPid) EXPECT_EQ(p->cpuPercent(), std::nullopt) << pid;
}

// 100 KiB of arguments come back whole, each argument apart.
TEST(LinuxProcessUsage, LongArgumentListsAreReadWhole) {
    namespace fs = std::filesystem;
    const fs::path tree = fs::temp_directory_path() / ("kz-process-usage-" + std::to_string(::getpid()));
    fs::remove_all(tree);
    fs::create_directories(tree / "proc/77");
    // The line stops after the resident size, which is enough for the process to be accepted. The
    // temporary stream is closed at the end of the statement, so the text is on disk before the
    // kernel reads it.
    std::ofstream(tree / "proc/77/stat") << "77 (long) S 1 77 77 0 -1 4194560 0 0 0 0 1 1 0 0 20 0 1 0 5 4096 1\n";
    std::string arguments;
    // Each argument is 99 equal letters and a NUL, so 1024 of them make 102400 bytes. The letter
    // changes from one to the next, so a lost or shifted piece shows in the comparison.
    for (int i = 0; i < 1024; ++i) arguments += std::string(99, static_cast<char>('a' + i % 26)) + '\0';
    std::ofstream(tree / "proc/77/cmdline", std::ios::binary) << arguments;
    {
        LinuxKernel k(tree.string());
        ProcessResourceFacts one;
        std::uint64_t hz = 0;
        ASSERT_EQ(k.process_resource_facts_for_pid(77, PROCESS_FACTS_ARGUMENTS, &one, &hz), 0);
        EXPECT_EQ(one.commandLine, arguments);
        ScopedOverride<Kernel> use(k);
        auto p = KZProcessResourceUsage(KZProcessResourceUsage::kDetailCommandLine).usageForProcess(77);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->commandLine());
        EXPECT_EQ(p->commandLine()->size(), 1024u);
        // 1023 % 26 is 9, so the last argument is all 'j'; a list cut short would end on another
        // argument or a shorter one.
        EXPECT_EQ(p->commandLine()->back(), std::string(99, static_cast<char>('a' + 1023 % 26)));
    }
    fs::remove_all(tree);
}

}  // namespace
