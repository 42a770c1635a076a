// Every exported operation, from many threads at once, on the live backend: the library promises
// that all of them may run concurrently (a CPU sampler per thread), including the first, racing
// calls of the cached hardware queries. Run under ThreadSanitizer too (the tsan preset).

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZSystemMonitoring.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FreshProcess.h"

namespace {

// Checks the library's answers while many threads ask for them at once. A forked copy of the
// process first takes a Baseline and sends it back through a pipe, so the calling process reaches
// its threads without having made those calls itself. Each thread then runs hammer with its own
// samplers, waits on a shared counter until all are ready, and compares the answers with the
// baseline, with the system's own figures or with a range they must lie in. Failures go to one
// shared counter, which must still be zero once the threads are joined.
constexpr int kThreads = 32;
constexpr int kIterations = 1000;
// Listing every process, asking whether one runs and running the disk profiler each cost
// milliseconds; they run on every tenth iteration so the whole test stays within a minute
// under ThreadSanitizer on a small machine.
constexpr int kHeavyEvery = 10;

struct Failures {
    std::atomic<int> count{0};
    void note(int thread, int iteration, const char* what) {
        // fetch_add returns the value before the addition, so failures 0 to 19 are printed and
        // later ones only counted. Relaxed order is enough: no other data is published through the
        // counter, and the test reads it after joining the threads.
        if (count.fetch_add(1, std::memory_order_relaxed) < 20)
            std::fprintf(stderr, "thread %d iteration %d: %s\n", thread, iteration, what);
    }
};

bool loadsAreSane(const KZHardwareCPUUsageData& d) {
    if (d.totalMachineTime() < 0 || d.idleTime() < 0 || d.idleTime() > d.totalMachineTime()) return false;
    if (d.totalMachineTime() == 0)  // no tick passed: every load is NaN
        return std::isnan(d.totalLoad()) && std::isnan(d.idleLoad());
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too. The 1e-9 lets a rounding error just above 100 pass.
    for (double load : {d.systemLoad(), d.userLoad(), d.totalLoad(), d.idleLoad()})
        if (!(load >= 0.0 && load <= 100.0 + 1e-9)) return false;
    // Total and idle load must complement each other: 37.5 with 62.5 passes, 37.5 with 62 does
    // not.
    return std::fabs(d.totalLoad() + d.idleLoad() - 100.0) < 1e-9;
}

// Every answer that cannot change while the test runs, one text (fields apart by \x1f), so that
// a thread's answers compare with the baseline's at once.
std::string facts() {
    std::string out;
    // The separator keeps neighbouring fields from running together: without it, 1 followed by 12
    // and 11 followed by 2 would both read 112.
    const auto add = [&](const std::string& field) { out += field + '\x1f'; };
    // The equals sign tells a present text from a missing one: a value that happens to be "absent"
    // becomes "=absent", and an empty value becomes "=".
    const auto maybe = [](const std::optional<std::string>& text) { return text ? "=" + *text : std::string("absent"); };
    add(std::to_string(getNumberOfLogicalProcessors()));
    add(std::to_string(getNumberOfPhysicalProcessors()));
    add(std::to_string(getPhysicalMemorySize()));
    add(std::to_string(getPhysicalMemoryPageSize()));
    add(std::to_string(getMaximumFrequencyOfProcessors()));
    add(std::to_string(isProcessor64bit()));
    // Both calls hand over a C string that is freed here after it has been copied into the text. A
    // null result is recorded as "null", and free accepts it.
    for (char* text : {getHardwareModel(), getProcessorTypeName()}) {
        add(text ? std::string("=") + text : "null");
        std::free(text);
    }
    add(maybe(KZHardwareInfo::kernelVersion()));
    add(maybe(KZHardwareInfo::processorManufacturerName()));
    add(maybe(KZHardwareInfo::model()));
    add(maybe(KZHardwareInfo::osRevision()));
    add(std::to_string(KZHardwareInfo::l2CacheSize()));
    add(std::to_string(KZHardwareInfo::l3CacheSize()));
    add(KZSystemInfo::username());
    add(maybe(KZSystemInfo::computerName()));
    add(KZSystemInfo::osVersionDescription());
    add(KZSystemInfo::osManufacturer());
    add(KZSystemInfo::osProductName().description());
    add(KZSystemInfo::secondsFromUTC().description());
    return out;
}

// What one thread alone answers before any other starts: the facts, the boot instant and the
// lengths of the lists, which may move a little with the machine but not far.
struct Baseline {
    std::string facts;
    double bootDate = 0;
    // A zero here also stands for "no answer" in the case of processes, which is set only when the
    // usage data exists.
    std::uint64_t processors = 0, diskCounters = 0, volumes = 0, disks = 0, processes = 0, interfaceCounters = 0,
                  interfaces = 0;
};

Baseline takeBaseline() {
    Baseline b;
    b.facts = facts();
    if (auto boot = KZHardwareInfo::bootDate()) b.bootDate = boot->timeIntervalSince1970();
    b.processors = KZHardwareProcessorUsage().collectProcessorUsageData().size();
    b.diskCounters = KZDiskIOCounters::collectDiskIOCounters().size();
    b.volumes = KZHardwareVolumeUsage::collectVolumesUsageData().size();
    b.disks = KZHardwareVolumeStatus::collectVolumesStatusData().size();
    if (auto processes = KZHardwareProcessUsage::collectProcessesUsageData()) b.processes = processes->numberOfProcesses();
    b.interfaceCounters = KZNetworkIOCounters::collectNetworkIOCounters().size();
    b.interfaces = KZNetworkInfo::networkInterfaces().size();
    return b;
}

// The baseline taken in a forked copy of this process, so that the threads still make the
// first, racing calls of the cached queries here.
std::optional<Baseline> baselineFromACopy() {
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    // The fork has to come before the test starts its threads: a child gets only the calling
    // thread, and a lock held by another one at that moment would stay locked in it.
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(ends[0]);
        const Baseline b = takeBaseline();
        // Eight numbers, each followed by one blank, then the facts. The facts come last because
        // they may hold blanks themselves and carry no length, so the reader takes everything that
        // is left.
        std::string text = std::to_string(b.bootDate) + ' ' + std::to_string(b.processors) + ' ' +
                           std::to_string(b.diskCounters) + ' ' + std::to_string(b.volumes) + ' ' + std::to_string(b.disks) +
                           ' ' + std::to_string(b.processes) + ' ' + std::to_string(b.interfaceCounters) + ' ' +
                           std::to_string(b.interfaces) + ' ' + b.facts;
        // One write may accept only part of the text, so each round goes on from the bytes already
        // sent.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(ends[1], text.data() + done, text.size() - done);
            if (n <= 0) std::_Exit(1);
            done += static_cast<std::size_t>(n);
        }
        // _Exit skips exit handlers and does not flush the stdio buffers copied by the fork, which
        // could otherwise print the parent's pending output twice.
        std::_Exit(0);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    // read returns 0 only after every write end is closed, which is why the parent closes its own
    // first. Reading also has to come before waitpid: a child with more text than the pipe holds
    // blocks in write until someone reads.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    // Status 0 is the child's word that the whole text was written. A child that was killed or
    // that failed midway gives no baseline, even if some text arrived.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    Baseline b;
    std::istringstream in(text);
    in >> b.bootDate >> b.processors >> b.diskCounters >> b.volumes >> b.disks >> b.processes >> b.interfaceCounters >>
        b.interfaces;
    // Extraction stops in front of the blank after the last number. It is consumed here so that it
    // does not become the first character of the facts.
    if (!in || in.get() != ' ') return std::nullopt;
    // The buffer iterator copies blanks and line ends as they are, where >> would stop at the
    // first blank.
    b.facts.assign(std::istreambuf_iterator<char>(in), {});
    return b;
}

// A list's length beside the baseline's: devices, mounts and processes come and go on a busy
// machine, but a race that loses or doubles entries goes further than this.
bool nearBaseline(std::uint64_t count, std::uint64_t baseline) {
    // A quarter of the baseline, but at least 4: a baseline of 8 accepts 4 to 12, a baseline of
    // 100 accepts 75 to 125.
    const std::uint64_t slack = std::max<std::uint64_t>(4, baseline / 4);
    // The slack is added on either side, never subtracted, because 2 - 4 would wrap around in
    // unsigned arithmetic. The first condition matters for short lists: with a baseline of 3 the
    // slack alone would accept an empty one.
    return (baseline == 0 || count > 0) && count + slack >= baseline && count <= baseline + slack;
}

// A rate is a measured non-negative number, or NaN for a fresh start.
bool rateIsSane(double rate) { return std::isnan(rate) || (rate >= 0.0 && std::isfinite(rate)); }

bool processorIsSane(const KZHardwareProcessorUsageData& d) {
    // An offline processor must report NaN loads, and so must an online one whose total time is
    // zero. The range tests below would reject NaN, so both cases are settled first.
    if (!d.online()) return std::isnan(d.totalLoad()) && std::isnan(d.idleLoad());
    if (d.totalTime() == 0) return std::isnan(d.totalLoad());
    for (double load : {d.systemLoad(), d.userLoad(), d.totalLoad(), d.idleLoad()})
        if (!(load >= 0.0 && load <= 100.0 + 1e-9)) return false;
    return d.idleTime() >= 0 && d.idleTime() <= d.totalTime();
}

// The samplers are locals, one set per thread, and live through all iterations. Failures and the
// ready counter are shared and atomic; the name and the baseline are only read.
void hammer(int thread, Failures& failures, std::atomic<int>& ready, const std::string& ownName, const Baseline& baseline) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long page = ::sysconf(_SC_PAGESIZE);
    KZHardwareCPUUsage sampler;
    KZHardwareRAMUsage ram;
    KZHardwareProcessorUsage processors;
    KZDiskIOUsage disks;
    KZNetworkIOUsage interfaces;

    // Start together, so the first calls of the cached queries race.
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();

    for (int i = 0; i < kIterations; ++i) {
        // A failed check is noted and the loop goes on, so one bad answer does not take this
        // thread's load off the others.
        auto check = [&](bool ok, const char* what) {
            if (!ok) failures.note(thread, i, what);
        };
        // Equality with the baseline shows that the answers are stable, not that they are right:
        // an error made in both places would compare equal. Some of the same facts are therefore
        // tested again below against sysconf or a fixed expectation.
        check(facts() == baseline.facts, "facts differ from the baseline");
        auto boot = KZHardwareInfo::bootDate();
        // The boot date is not part of facts() because it is compared with a tolerance of one
        // second, not as text.
        check(boot && std::fabs(boot->timeIntervalSince1970() - baseline.bootDate) <= 1.0, "boot date");
        check(getNumberOfLogicalProcessors() == cpus, "logical processors");
        check(getNumberOfPhysicalProcessors() > 0, "physical processors");
        check(getPhysicalMemorySize() > 0, "memory size");
        check(getPhysicalMemoryPageSize() == static_cast<std::uint64_t>(page), "page size");
        check(isProcessor64bit() == 1, "64-bit");
        char* brand = getProcessorTypeName();
        check(brand != nullptr, "processor name");
        std::free(brand);

        check(KZHardwareInfo::bootDate().has_value(), "boot date");
        check(KZHardwareInfo::kernelVersion().has_value(), "kernel version");
        check(KZHardwareInfo::processorManufacturerName().has_value(), "processor vendor");

        check(!KZSystemInfo::username().empty(), "user name");
        const std::string os = KZSystemInfo::osVersionDescription();
        // back() is undefined on an empty string, so emptiness is tested first.
        check(!os.empty() && os.back() == ')', "version description");
        check(KZSystemInfo::osManufacturer() == "Apple", "manufacturer");
        check(KZSystemInfo::uptime().int64Value() > 0, "uptime");

        // Successive samples may fall within one clock tick, a case loadsAreSane accepts if the
        // loads are NaN.
        auto load = sampler.collectCPUUsageData();
        check(load && loadsAreSane(*load), "cpu loads");
        auto memory = ram.collectRAMUsageData();
        check(memory && memory->usedMemory() <= ram.totalRAMSize() && memory->freeMemory() <= ram.totalRAMSize(),
              "memory figures");

        const auto perProcessor = processors.collectProcessorUsageData();
        // The number of processors must match exactly, unlike the lists of disks, volumes and
        // interfaces, which get some slack.
        check(perProcessor.size() == baseline.processors, "per-processor sample");
        for (const auto& p : perProcessor) check(p && processorIsSane(*p), "per-processor loads");
        const auto diskCounters = KZDiskIOCounters::collectDiskIOCounters();
        // An empty list passes only if the call with true comes back empty as well.
        check(!diskCounters.empty() || KZDiskIOCounters::collectDiskIOCounters(true).empty(), "disk counters");
        check(nearBaseline(diskCounters.size(), baseline.diskCounters), "disk counter count");
        for (const auto& d : disks.collectDiskIOUsageData())
            check(d && rateIsSane(d->readsPerSecond()) && rateIsSane(d->bytesWrittenPerSecond()) &&
                      (std::isnan(d->busyPercent()) || (d->busyPercent() >= 0 && d->busyPercent() <= 100)),
                  "disk rates");

        const auto volumes = KZHardwareVolumeUsage::collectVolumesUsageData();
        check(nearBaseline(volumes.size(), baseline.volumes), "volume count");
        for (const auto& volume : volumes)
            check(volume && KZHardwareVolumeUsage::isValidVolumeUsageData(volume), "volume record");

        // True for 0, 10 and so on up to 990, so 100 times per thread. Iteration 0 is included, so
        // the first calls of these operations come from many threads as well.
        if (i % kHeavyEvery == 0) {
            const auto statuses = KZHardwareVolumeStatus::collectVolumesStatusData();
            check(nearBaseline(statuses.size(), baseline.disks), "disk count");
            for (const auto& disk : statuses)
                check(disk && !disk->name().empty() && disk->smartStatus() <= 2, "disk record");
            // The count may range from about half to twice the baseline plus a margin. With a
            // baseline of 100, 42 is the least that passes, since 41 * 2 + 16 is 98, and 200 + 16
            // + 4 * 32 = 344 is the most.
            auto processes = KZHardwareProcessUsage::collectProcessesUsageData();
            check(processes && processes->numberOfProcesses() > 0 && processes->inactiveProcesses(),
                  "process usage");
            // Every thread's own builds and tools run now; other builders' come and go.
            check(processes && processes->numberOfProcesses() * 2 + 16 >= baseline.processes &&
                      processes->numberOfProcesses() <= baseline.processes * 2 + 16 + 4 * kThreads,
                  "process count");
            check(KZProcessInfo::processIsRunning(ownName), "own process running");

            check(!KZNetworkIOCounters::collectNetworkIOCounters().empty(), "interface counters");
            check(nearBaseline(KZNetworkIOCounters::collectNetworkIOCounters().size(), baseline.interfaceCounters),
                  "interface counter count");
            for (const auto& n : interfaces.collectNetworkIOUsageData())
                check(n && rateIsSane(n->bytesReceivedPerSecond()) && rateIsSane(n->packetsSentPerSecond()),
                      "interface rates");
            // Missing limits are accepted. A present CPU count may be a fraction but not more than
            // the machine has: with 8 processors 0.5 passes and 8.5 fails.
            const auto limits = KZContainerLimits::collectContainerLimitsData();
            check(!limits || (limits->effectiveCPUCount() > 0 && limits->effectiveCPUCount() <= static_cast<double>(getNumberOfLogicalProcessors())),
                  "container limits");
            // The system facts read through per-thread buffers: each answer whole and sound.
            const auto load = KZLoadAverage::collectLoadAverageData();
            check(load && load->oneMinuteLoad() >= 0 && load->totalTasks() && *load->totalTasks() > 0, "load average");
            if (const auto clocks = KZCPUFrequency::collectCPUFrequencyData())
                check(!clocks->processors().empty() && clocks->meanFrequency() > 0, "cpu clocks");
            const auto swap = KZSwapUsage::collectSwapUsageData();
            // all_of is true for an empty range, so a machine without swap passes as long as the
            // data object exists.
            check(swap && std::all_of(swap->devices().begin(), swap->devices().end(),
                                      [](const auto& d) { return d && !d->path().empty() && d->used() <= d->size(); }),
                  "swap areas");
            check(KZLoggedInUsers::collectLoggedInUsersData() != nullptr, "login sessions");

            const auto all = KZNetworkInfo::networkInterfaces();
            check(nearBaseline(all.size(), baseline.interfaces), "network interface count");
            for (const auto& interface : all)
                check(interface && interface->name() && interface->configuration(), "network interface");
            for (const auto& interface : KZNetworkInfo::activeNetworkInterfaces())
                check(interface && interface->linkActive(), "active network interface");
            for (const auto& interface : KZNetworkInfo::activeBuiltinNetworkInterfaces())
                check(interface && interface->linkActive() && interface->builtin(), "built-in network interface");
        }
    }
}

TEST(StressLive, EveryOperationFromManyThreadsAtOnce) {
    // The baseline has to be taken before the first thread starts. Exactly kThreads threads must
    // then be created, since each waits until the ready counter reaches that number. They receive
    // references to locals of this block, which stay valid because every thread is joined before
    // the block ends. If the link to the executable has no slash, rfind gives npos, npos + 1 is 0,
    // and the whole text is kept as the name.
    KZ_IN_FRESH_PROCESS({
        char path[4096];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        std::string ownName = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
        ownName = ownName.substr(ownName.rfind('/') + 1);

        const auto baseline = baselineFromACopy();
        KZ_CHECK(baseline.has_value());
        if (!baseline) return;
        Failures failures;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(hammer, t, std::ref(failures), std::ref(ready), std::cref(ownName), std::cref(*baseline));
        for (auto& thread : threads) thread.join();
        KZ_CHECK(failures.count.load() == 0);
    });
}

}  // namespace
