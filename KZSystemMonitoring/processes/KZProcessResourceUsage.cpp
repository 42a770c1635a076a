/*
 * Turns the kernel's raw counters for processes into usage records with names, times, memory
 * shares and a CPU percentage. The full listing and the query for one pid both build a record with
 * makeRecord, then call cpuPercent, which compares its CPU time with the reading held from an
 * earlier call. Those readings sit in previous_, sorted by pid for binary search: a listing
 * replaces them all, a single query updates one. The first sample of a process therefore has no
 * percentage. Boot time and memory size are kept too, so that single queries need not ask again.
 */
#include <KZSystemMonitoring/KZProcessResourceUsage.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/Text.h"
#include "hardware/HardwareQueries.h"
#include "platform/Platform.h"
#include "processes/KZProcessLister.h"

namespace {

using namespace kz::platform;

// details_ goes to the kernel calls unchanged, so a public bit that differed from the platform's
// would fetch the wrong facts without any error.
static_assert(KZProcessResourceUsage::kDetailExecutablePath == PROCESS_FACTS_PATH &&
              KZProcessResourceUsage::kDetailCommandLine == PROCESS_FACTS_ARGUMENTS &&
              KZProcessResourceUsage::kDetailUser == PROCESS_FACTS_USER &&
              KZProcessResourceUsage::kDetailSharedMemory == PROCESS_FACTS_SHARED_MEMORY &&
              KZProcessResourceUsage::kDetailOpenDescriptors == PROCESS_FACTS_DESCRIPTORS &&
              KZProcessResourceUsage::kDetailIO == PROCESS_FACTS_IO &&
              KZProcessResourceUsage::kDetailLimits == PROCESS_FACTS_LIMITS,
              "the public detail bits are the contract's");

// The arguments as the kernel keeps them: each ends with a NUL. A process that rewrote its
// arguments may leave the last without one; it still counts.
std::vector<std::string> splitArguments(const std::string& bytes) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    // Two NULs in a row give an empty argument, which is kept so that later ones hold their
    // position. For a, NUL, NUL, b the loop yields "a", "" and "b"; the last finds no NUL, ends at
    // size 4, and at becomes 5, which stops the loop.
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) end = bytes.size();
        arguments.emplace_back(bytes, at, end - at);
        at = end + 1;
    }
    return arguments;
}

// What one sample needs beside the processes' own figures, asked once per sample.
struct SampleFacts {
    std::optional<double> bootTime;   // seconds since the epoch
    std::uint64_t memoryBytes = 0;    // 0: not known
    std::uint64_t now = 0;            // monotonic nanoseconds; 0: the clock failed
    // Lookups made so far in this sample, failed ones included, so that a uid shared by many
    // processes is asked once.
    std::vector<std::pair<std::uint32_t, std::optional<std::string>>> userNames;

    static SampleFacts ask() {
        SampleFacts facts;
        if (auto boot = kz::hardware::bootTime())
            facts.bootTime = static_cast<double>(boot->tv_sec) + static_cast<double>(boot->tv_usec) / 1e6;
        facts.memoryBytes = getHardwareInfoInteger64WithName("hw.memsize");
        facts.now = kernel().clock_gettime_nsec_np(kClockMonotonicRaw);
        return facts;
    }

    // The boot time and memory a sample asked, kept; only the clock asked afresh.
    static SampleFacts reuse(const std::optional<double>& bootTime, std::uint64_t memoryBytes) {
        SampleFacts facts;
        facts.bootTime = bootTime;
        facts.memoryBytes = memoryBytes;
        facts.now = kernel().clock_gettime_nsec_np(kClockMonotonicRaw);
        return facts;
    }

    // The reference points into userNames, and a later lookup of a new uid may move the vector's
    // storage, so the name has to be copied before the next call.
    const std::optional<std::string>& userName(std::uint32_t uid) {
        for (const auto& [known, name] : userNames)
            if (known == uid) return name;
        std::string name;
        std::optional<std::string> found;
        if (kernel().user_name_for_uid(uid, &name) == 0) found = std::move(name);
        userNames.emplace_back(uid, std::move(found));
        return userNames.back().second;
    }
};

}  // namespace

KZProcessResourceUsageData::~KZProcessResourceUsageData() = default;

std::string KZProcessResourceUsageData::description() const {
    std::string text = KZObject::description();
    text += " pid " + std::to_string(pid_) + " " + name_.value_or("(null)");
    char figures[96];
    if (cpuPercent_) std::snprintf(figures, sizeof figures, " cpu %.1f%%", *cpuPercent_);
    else std::snprintf(figures, sizeof figures, " cpu (null)");
    text += figures;
    text += " rss " + std::to_string(residentBytes_);
    return text;
}

KZProcessResourceUsage::~KZProcessResourceUsage() = default;

namespace {

// The CPU total travels beside the data because cpuPercent and the held reading need the sum,
// while the data gets user and system time apart.
struct Record {
    std::shared_ptr<KZProcessResourceUsageData> data;
    double cpuSeconds;
};

// ticksPerSecond must not be zero; both callers return before this point if it is. The executable
// path is moved out of facts, so it can't be read there afterwards, and sample may gain a user
// name.
Record makeRecord(ProcessResourceFacts& facts, std::uint64_t ticksPerSecond, std::uint32_t details, SampleFacts& sample) {
    auto data = std::make_shared<KZProcessResourceUsageData>();
    const double tick = 1.0 / static_cast<double>(ticksPerSecond);
    data->setPid(facts.pid);
    data->setParentPid(facts.parentPid);
    // The name follows the listing's rule, which may need the executable path even where the
    // caller did not ask for it.
    std::optional<std::string> path = std::move(facts.executablePath);
    // A path that was asked for and did not come is not looked up a second time. One that isn't
    // valid UTF-8 is dropped, which leaves the name to the command alone.
    if (!path && (details & KZProcessResourceUsage::kDetailExecutablePath) == 0 && !facts.kernelThread &&
        KZProcessLister::nameNeedsPath(facts.command))
        path = KZProcessLister::pathForPID(facts.pid);
    else if (path && !kz::text::isValidUTF8(*path))
        path.reset();
    // The name has to be made before the next line, which moves the path away. A path fetched only
    // for the name is not published.
    data->setName(KZProcessLister::nameForCommand(facts.command, path));
    if ((details & KZProcessResourceUsage::kDetailExecutablePath) != 0) data->setExecutablePath(std::move(path));
    if (facts.commandLine) data->setCommandLine(splitArguments(*facts.commandLine));
    if (facts.effectiveUid) {
        data->setUserID(*facts.effectiveUid);
        data->setUserName(sample.userName(*facts.effectiveUid));
    }
    data->setState(static_cast<std::int8_t>(facts.state));
    data->setStateCode(facts.stateCode);
    // Start ticks count from boot: with 100 ticks per second, 250 ticks and a boot time of 1000
    // give 1002.5.
    if (sample.bootTime) data->setStartTime(*sample.bootTime + static_cast<double>(facts.startTicks) * tick);
    data->setNice(facts.nice);
    data->setThreadCount(facts.threads);
    data->setOpenDescriptorCount(facts.openDescriptors);
    data->setOpenDescriptorLimit(facts.descriptorLimit);
    data->setResidentBytes(facts.residentBytes);
    data->setVirtualBytes(facts.virtualBytes);
    data->setSharedBytes(facts.sharedBytes);
    // An unknown memory size leaves the share unset instead of dividing by zero. 512 MiB resident
    // out of 8 GiB gives 6.25.
    if (sample.memoryBytes != 0)
        data->setMemoryPercent(100.0 * static_cast<double>(facts.residentBytes) / static_cast<double>(sample.memoryBytes));
    const double user = static_cast<double>(facts.userTicks) * tick;
    const double system = static_cast<double>(facts.systemTicks) * tick;
    data->setUserCPUSeconds(user);
    data->setSystemCPUSeconds(system);
    data->setReadBytes(facts.readBytes);
    data->setWrittenBytes(facts.writtenBytes);
    // Summed from the ticks, so that the rate's two ends are the kernel's own counts.
    return {std::move(data), static_cast<double>(facts.userTicks + facts.systemTicks) * tick};
}

}  // namespace


std::vector<std::shared_ptr<KZProcessResourceUsageData>> KZProcessResourceUsage::collectProcessResourceUsageData() {
    std::vector<ProcessResourceFacts> facts;
    facts.reserve(previous_.size() + previous_.size() / 8 + 16);  // about as many as last time
    std::uint64_t ticksPerSecond = 0;
    // A failed read returns before previous_ is touched, so the next good listing measures from
    // the last good one. A zero tick rate counts as failure because makeRecord divides by it.
    if (kernel().process_resource_facts(details_, &facts, &ticksPerSecond) != 0 || ticksPerSecond == 0) return {};
    SampleFacts sample = SampleFacts::ask();
    bootTime_ = sample.bootTime;
    memoryBytes_ = sample.memoryBytes;

    std::vector<std::shared_ptr<KZProcessResourceUsageData>> list;
    list.reserve(facts.size());
    // New readings are gathered apart because cpuPercent still searches previous_ during the loop.
    // Processes that are gone drop out when the vectors are exchanged.
    std::vector<Held> held;
    held.reserve(facts.size());
    for (ProcessResourceFacts& f : facts) {
        if (f.pid <= 0) continue;
        Record record = makeRecord(f, ticksPerSecond, details_, sample);
        record.data->setCpuPercent(cpuPercent(f.pid, f.startTicks, record.cpuSeconds, sample.now));
        // With a failed clock nothing is held, so previous_ ends up empty and the next listing has
        // no percentages either.
        if (sample.now != 0) held.push_back({f.pid, f.startTicks, record.cpuSeconds, sample.now});
        list.push_back(std::move(record.data));
    }
    // The binary searches in cpuPercent and usageForProcess rely on this order, and unique only
    // finds equal pids that lie side by side.
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.pid < b.pid; });
    // A pid listed twice (a table read while it changed) keeps its first reading only.
    held.erase(std::unique(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.pid == b.pid; }),
               held.end());
    previous_ = std::move(held);
    return list;
}

std::shared_ptr<KZProcessResourceUsageData> KZProcessResourceUsage::usageForProcess(std::int32_t pid) {
    if (pid <= 0) return nullptr;
    ProcessResourceFacts facts;
    std::uint64_t ticksPerSecond = 0;
    if (kernel().process_resource_facts_for_pid(pid, details_, &facts, &ticksPerSecond) != 0 || ticksPerSecond == 0 ||
        facts.pid != pid)
        return nullptr;
    // Kept values are reused only when both are known; otherwise both are asked again and stored,
    // so a failed query gets another try.
    SampleFacts sample = bootTime_ && memoryBytes_ != 0 ? SampleFacts::reuse(bootTime_, memoryBytes_) : SampleFacts::ask();
    if (!bootTime_ || memoryBytes_ == 0) {
        bootTime_ = sample.bootTime;
        memoryBytes_ = sample.memoryBytes;
    }
    Record record = makeRecord(facts, ticksPerSecond, details_, sample);
    // This must come before the new reading is stored below, or the process would be compared with
    // itself.
    record.data->setCpuPercent(cpuPercent(pid, facts.startTicks, record.cpuSeconds, sample.now));
    // The search gives either the pid's entry or the place where it belongs, so the insert keeps
    // the order without a sort. An entry left by an earlier process with the same pid is
    // overwritten.
    auto at = std::lower_bound(previous_.begin(), previous_.end(), pid, [](const Held& h, std::int32_t p) { return h.pid < p; });
    if (sample.now != 0) {
        const Held now{pid, facts.startTicks, record.cpuSeconds, sample.now};
        if (at != previous_.end() && at->pid == pid) *at = now;
        else previous_.insert(at, now);
    }
    return std::move(record.data);
}

std::optional<double> KZProcessResourceUsage::cpuPercent(std::int32_t pid, std::uint64_t startTicks, double cpuSeconds,
                                                         std::uint64_t now) const {
    if (now == 0) return std::nullopt;
    auto at = std::lower_bound(previous_.begin(), previous_.end(), pid, [](const Held& h, std::int32_t p) { return h.pid < p; });
    // Pids are reused, so the start ticks must match too; otherwise a new process would be
    // measured against the counters of an old one.
    if (at == previous_.end() || at->pid != pid || at->startTicks != startTicks) return std::nullopt;
    // A clock that stood still or went back, or a counter that went back, measures nothing.
    if (now <= at->seenNanoseconds || cpuSeconds < at->cpuSeconds) return std::nullopt;
    // The check above keeps this unsigned difference from wrapping and the divisor above zero.
    // Going from 2.0 to 3.5 CPU seconds in one second of wall time gives 150: the figure is
    // relative to one core and may pass 100.
    const double wall = static_cast<double>(now - at->seenNanoseconds) / 1e9;
    return 100.0 * (cpuSeconds - at->cpuSeconds) / wall;
}
