/*
 * Answers one Prometheus scrape by reading the machine area by area. The constructor checks its
 * arguments and fixes the list of enabled areas. Collect() then runs that list in table order,
 * each area handing the same Families object to one or more collect functions that append gauges
 * and counters to it. An area's bool says whether its main reading answered, and Collect() exports
 * it with the time taken. A figure the system does not state is generally left out rather than
 * written as 0, so a 0 in the output can be read as a measurement.
 */
#include "serve/Collector.h"

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZSwapUsage.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZHardwareSensors.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZNetworkInterfaceIPv4Configuration.h>
#include <KZSystemMonitoring/KZNetworkInterfaceIPv6Configuration.h>
#include <KZSystemMonitoring/KZPowerSources.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZProcessResourceUsage.h>
#include <KZSystemMonitoring/KZSystemInfo.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "network/model/KZNetworkInterfaceFacts.h"
#include "common/PathString.h"
#include "processes/KZProcessRunning.h"
#include "processes/ProcessNames.h"
#include "usage/CpuModeTimes.h"
#include "usage/DiskTimes.h"
#include "usage/MemoryAvailability.h"
#include "usage/VolumeListing.h"

namespace kzsysmon::serve {

namespace {

// Puts the exporter's namespace in front of a suffix. collectOwnProcess spells its names out
// without it, because the process_ names are shared by Prometheus client libraries.
std::string name(std::string_view suffix) { return std::string(kNamespace) + std::string(suffix); }

// An absent string becomes an empty label value, so the calls can always pass the same label
// names. Prometheus treats an empty label value like a missing label.
std::string text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The hardware queries answer 0 for "not known": such a fact gets no series rather than a 0.
void known(Families& out, std::string_view suffix, std::string_view help, const Labels& labels, double value) {
    // The test is against exactly 0, so this suits only facts for which 0 is impossible. A figure
    // that can truly be 0, such as bytes of swap in use, has to be tested for presence instead.
    if (value != 0) out.gauge(name(suffix), help, labels, value);
}

// A null expression leaves nothing out; Collect() passes null when the option was empty.
bool excluded(const kz::RegularExpression* exclude, std::string_view name) {
    return exclude != nullptr && exclude->firstMatch(name).has_value();
}

// Reads the value by the type it is stored in, since an offset west of Greenwich is negative:
// -18000 (five hours) read as unsigned would come out as a huge positive figure. Whatever is
// neither unsigned nor floating point is read as a signed integer.
double number(const kz::Number& n) {
    switch (n.type()) {
        case kz::Number::Type::UInt64: return static_cast<double>(n.unsignedValue());
        case kz::Number::Type::Double: return n.doubleValue();
        default: return static_cast<double>(n.int64Value());
    }
}

}  // namespace

// The result rests on the processor count and the boot time alone. A missing model, cache size or
// frequency leaves an empty label or no series, but the area still counts as answered.
bool collectSystem(Families& out) {
    out.gauge(name("system_info"), "Hardware and operating system facts as labels; the value is always 1.",
              {{"model", text(KZHardwareInfo::model())},
               {"processor", text(KZHardwareInfo::processorTypeName())},
               {"processor_vendor", text(KZHardwareInfo::processorManufacturerName())},
               {"os", KZSystemInfo::osVersionDescription()},
               {"kernel_release", text(KZHardwareInfo::kernelVersion())}},
              1);
    const auto logical = getNumberOfLogicalProcessors();
    known(out, "logical_cpus", "Logical processors online.", {}, logical);
    known(out, "physical_cpus", "Physical processor cores.", {}, getNumberOfPhysicalProcessors());
    // The library gives MHz and the series is in hertz: 3600 becomes 3600000000. An unknown 0 is
    // still 0 after the multiplication, so known() drops it.
    known(out, "cpu_frequency_max_hertz", "Highest processor frequency (whole MHz).", {},
          static_cast<double>(getMaximumFrequencyOfProcessors()) * 1e6);
    known(out, "memory_total_bytes", "Physical memory.", {}, static_cast<double>(getPhysicalMemorySize()));
    known(out, "memory_page_size_bytes", "Memory page size.", {}, static_cast<double>(getPhysicalMemoryPageSize()));
    // Both cache levels belong to one family and differ only in the level label, so the name and
    // the help text must stay the same in the two calls.
    known(out, "cpu_cache_size_bytes", "Processor cache size by level.", {{"level", "2"}},
          static_cast<double>(KZHardwareInfo::l2CacheSize()));
    known(out, "cpu_cache_size_bytes", "Processor cache size by level.", {{"level", "3"}},
          static_cast<double>(KZHardwareInfo::l3CacheSize()));
    const auto boot = KZHardwareInfo::bootDate();
    if (boot)
        out.gauge(name("boot_time_seconds"), "When the system booted, in seconds since the Unix epoch.", {},
                  boot->timeIntervalSince1970());
    out.gauge(name("time_zone_offset_seconds"), "The system time zone's current offset from UTC.", {},
              number(KZSystemInfo::secondsFromUTC()));
    // Every machine has a processor and a boot time: without either, the backend's machine facts
    // did not answer (the processor count is kept once known, the boot time is asked each time).
    return logical != 0 && boot.has_value();
}

// Adds the time counters of each processor, or returns false before adding anything when the
// kernel's counters could not be read or name no processor.
bool collectCPU(Families& out) {
    // The kernel's cumulative counters since boot by its own modes, as node_exporter names them:
    // rate() does the load arithmetic. (guest and guest_nice are already inside user and nice.)
    const auto cpus = kz::collectCpuModeSeconds();
    if (!cpus || cpus->empty()) return false;
    for (const kz::CpuModeSeconds& c : *cpus) {
        const std::string index = std::to_string(c.cpu);
        // Eight series per processor, so a machine with 4 processors gets 32 in this family. As
        // the values are seconds, a rate is a share of time: idle growing by 0.25 a second means
        // the processor was idle a quarter of the time.
        const std::pair<const char*, double> modes[] = {{"user", c.user},     {"nice", c.nice},
                                                        {"system", c.system}, {"idle", c.idle},
                                                        {"iowait", c.iowait}, {"irq", c.irq},
                                                        {"softirq", c.softirq}, {"steal", c.steal}};
        for (const auto& [mode, seconds] : modes)
            out.counter(name("cpu_seconds_total"), "Processor time by processor and the kernel's mode.",
                        {{"cpu", index}, {"mode", mode}}, seconds);
    }
    return true;
}

// Both failure checks come before the first gauge, so a failed reading adds none of these series
// instead of a partial set.
bool collectMemory(Families& out) {
    const KZHardwareRAMUsage ram;
    // Without a page size every page figure is 0, which says nothing about the machine.
    if (ram.totalRAMPageSize() == 0) return false;
    const auto data = ram.collectRAMUsageData();
    if (!data) return false;
    // Sample values are doubles, which hold whole numbers exactly up to 2 to the power 53; byte
    // counts below 8 PiB therefore lose nothing in the conversion.
    auto bytes = [&](std::string_view suffix, std::string_view help, std::uint64_t value) {
        out.gauge(name(suffix), help, {}, static_cast<double>(value));
    };
    bytes("memory_application_bytes", "Memory of applications (anonymous pages).", data->appMemory());
    bytes("memory_wired_bytes", "Memory no reclaim can take back.", data->wiredMemory());
    bytes("memory_compressed_bytes", "Memory the compressor occupies.", data->compressedMemory());
    bytes("memory_cached_files_bytes", "File-backed pages.", data->chachedFiles());
    bytes("memory_free_bytes", "Memory nobody uses.", data->freeMemory());
    bytes("memory_used_bytes", "Application, wired and compressed memory together.", data->usedMemory());
    // swapUsed() is exported as the amount swapped out since boot, not as the swap space occupied
    // now, hence a counter among gauges. Its swapped-in partner is added by collectSwap.
    out.counter(name("memory_swapped_out_bytes_total"), "Memory swapped out since boot.", {},
                static_cast<double>(data->swapUsed()));
    return true;
}

// Returns nothing, so the absence of these extra figures does not mark the memory area as failed;
// memoryArea takes its result from collectMemory.
void collectMemoryAvailability(Families& out) {
    // Figures not every platform or kernel states: each unknown one is no series.
    const auto memory = kz::collectMemoryAvailability();
    if (!memory) return;
    // Unlike known(), this tests for presence and not for 0: a machine without swap states a total
    // of 0, and that 0 is a fact worth a series.
    auto bytes = [&](std::string_view suffix, std::string_view help, const std::optional<std::uint64_t>& value) {
        if (value) out.gauge(name(suffix), help, {}, static_cast<double>(*value));
    };
    bytes("memory_available_bytes",
          "The kernel's estimate of the memory new work can have without swapping (free memory and the caches it can reclaim).",
          memory->availableBytes);
    bytes("memory_swap_total_bytes", "Swap space configured (0 when there is none).", memory->swapTotalBytes);
    bytes("memory_swap_free_bytes", "Swap space not in use.", memory->swapFreeBytes);
}

// An addition to the time counters: when no clock figures are available it adds nothing, and the
// cpu area's result is unaffected.
void collectCPUFrequency(Families& out) {
    const auto data = KZCPUFrequency::collectCPUFrequencyData();
    if (!data) return;
    for (const auto& p : data->processors()) {
        // The same label name and decimal form as in collectCPU, so that a query can match a
        // processor's clock with its time counters.
        const Labels labels{{"cpu", std::to_string(p->processorId())}};
        out.gauge(name("cpu_frequency_hertz"), "The processor's clock when scraped.", labels,
                  static_cast<double>(p->currentFrequency()));
        // The two bounds are tested separately, because either may be missing without the other.
        if (const auto minimum = p->minimumFrequency())
            out.gauge(name("cpu_scaling_frequency_min_hertz"), "The lowest clock the frequency driver may set now.", labels,
                      static_cast<double>(*minimum));
        if (const auto maximum = p->maximumFrequency())
            out.gauge(name("cpu_scaling_frequency_max_hertz"), "The highest clock the frequency driver may set now.", labels,
                      static_cast<double>(*maximum));
    }
}

// Adds three gauges for each swap area and one counter for the whole system. With no swap area the
// loop adds nothing, yet the counter still goes out when its total is known.
void collectSwap(Families& out) {
    const auto swap = KZSwapUsage::collectSwapUsageData();
    if (!swap) return;
    for (const auto& d : swap->devices()) {
        // Path and kind together label all three gauges of an area, so used can be divided by size
        // in a query without further matching.
        const Labels labels{{"device", d->path()}, {"type", d->kind()}};
        out.gauge(name("swap_device_size_bytes"), "Size of a swap area in use.", labels, static_cast<double>(d->size()));
        out.gauge(name("swap_device_used_bytes"), "Of a swap area, the part in use.", labels, static_cast<double>(d->used()));
        // On Linux an area enabled without an explicit priority gets a negative one, so this gauge
        // can be below 0.
        out.gauge(name("swap_device_priority"), "A swap area's priority: higher is used first.", labels,
                  static_cast<double>(d->priority()));
    }
    // The swapped-out total is memory_swapped_out_bytes_total, from the memory record.
    if (const auto in = swap->swappedIn())
        out.counter(name("memory_swapped_in_bytes_total"), "Memory read back from swap since boot.", {},
                    static_cast<double>(*in));
}

// Fails only when the averages themselves are missing; the two task counts are optional additions.
// The averages go out as the library gives them: 6 on a machine with 4 processors is exported as
// 6, not as 1.5.
bool collectLoad(Families& out) {
    const auto load = KZLoadAverage::collectLoadAverageData();
    if (!load) return false;
    // node_exporter's names: the run queue's damped means, not divided by the processor count.
    out.gauge(name("load1"), "Load average over 1 minute (runnable and uninterruptible tasks).", {}, load->oneMinuteLoad());
    out.gauge(name("load5"), "Load average over 5 minutes (runnable and uninterruptible tasks).", {}, load->fiveMinuteLoad());
    out.gauge(name("load15"), "Load average over 15 minutes (runnable and uninterruptible tasks).", {},
              load->fifteenMinuteLoad());
    if (const auto runnable = load->runnableTasks())
        out.gauge(name("tasks_runnable"), "Tasks (threads) running or ready to run.", {}, static_cast<double>(*runnable));
    if (const auto total = load->totalTasks())
        out.gauge(name("tasks"), "Tasks (threads) of the whole system.", {}, static_cast<double>(*total));
    return true;
}

// An empty session list is a valid answer, exported as 0 with a true result; only a failed reading
// gives false and no series. Sessions are counted, not people, so one user logged in three times
// counts as 3.
bool collectUsers(Families& out) {
    const auto users = KZLoggedInUsers::collectLoggedInUsersData();
    if (!users) return false;
    // Sessions, as who lists and uptime counts them; a machine without the database has none.
    out.gauge(name("users"), "Login sessions the user accounting database records (as who lists them).", {},
              static_cast<double>(users->sessions().size()));
    return true;
}

bool collectVolumes(Families& out) {
    const auto volumes = kz::listVolumesWithInodes();
    // The inode figures are optional and travel beside each volume in the listing, so they need no
    // second look at the file system here.
    for (const auto& [url, volume, inodesTotal, inodesFree] : volumes) {
        // When no mount point can be derived from the URL, the URL itself becomes the label, which
        // keeps such volumes apart instead of giving them all an empty mountpoint.
        const Labels labels{{"mountpoint", mountPointOfVolumeURL(url).value_or(url)}, {"volume", volume->name()}};
        out.gauge(name("volume_size_bytes"), "Capacity of a fixed local volume.", labels,
                  static_cast<double>(volume->totalCapacity()));
        // Of a 100 GB volume with 20 GB free, 5 GB of it reserved for privileged users, this says
        // 15 and volume_used_bytes says 80. Together they make 95, so neither can be worked out
        // from the other and the size.
        out.gauge(name("volume_available_bytes"), "Space unprivileged users may still write.", labels,
                  static_cast<double>(volume->freeCapacity()));
        out.gauge(name("volume_used_bytes"),
                  "Size less free space: the blocks in use (free blocks reserved for privileged users are "
                  "free, so used plus available can fall short of size).",
                  labels, static_cast<double>(volume->usedCapacity()));
        // node_exporter's files and files_free: a file system without an inode table has no series.
        if (inodesTotal)
            out.gauge(name("volume_inodes"), "File nodes (inodes) the volume's file system has.", labels,
                      static_cast<double>(*inodesTotal));
        if (inodesFree)
            out.gauge(name("volume_inodes_free"), "File nodes (inodes) not in use.", labels,
                      static_cast<double>(*inodesFree));
    }
    // The listing signals no failure but an empty list, and every machine has its root volume.
    return !volumes.empty();
}

namespace {

// One group of processes: who is in it (indices into the listing) and their sums.
void exportGroup(Families& out, const std::string& group, const std::vector<std::size_t>& members,
                 const KZProcessRunning::Listing& listing, KZProcessResourceUsage& reader) {
    // A group without members still gets its series: the count and the sums stay 0 and, as
    // descriptorsKnown starts out true, the descriptor sum is exported as 0 too. An empty group is
    // a known state, unlike one that could not be judged.
    double count = 0, cpu = 0, resident = 0, descriptors = 0;
    bool descriptorsKnown = true;
    // The figures cost reads, so they are read for the members of a group only, each checked to
    // be the process the listing named (the same name): a member that ended since, or whose pid
    // a process of another name took, is no longer in the group and none of its figures count.
    for (std::size_t i : members) {
        const KZProcess& p = *listing.processes()[i];
        // Read afresh for each member, as the listing holds no usage figures. Null means there is
        // nothing to read for that pid any more or at all, and the member is skipped.
        const auto now = reader.usageForProcess(p.pid());
        if (!now || now->name() != p.name()) continue;
        // Counted only after the identity check rather than taken from members.size(), so the
        // count and the sums describe the same processes: of five listed members with one gone by
        // now, the count is 4.
        ++count;
        cpu += now->userCPUSeconds() + now->systemCPUSeconds();
        resident += static_cast<double>(now->residentBytes());
        // An unknown descriptor count only clears the flag. The loop goes on, because this
        // member's CPU time and memory still belong in their sums and the remaining members must
        // be added.
        if (now->openDescriptorCount()) descriptors += static_cast<double>(*now->openDescriptorCount());
        else descriptorsKnown = false;
    }
    // All series of a group carry this one label: the process name as given, or the pattern's
    // text.
    const Labels labels{{"name", group}};
    // (Not "_count": that suffix belongs to histograms and summaries.)
    out.gauge(name("process_group_processes"), "Processes in the group (a --process name or --process-pattern).",
              labels, count);
    out.counter(name("process_group_cpu_seconds_total"),
                "User and system CPU time of the group's processes now running, since each started (falls when "
                "a member ends).",
                labels, cpu);
    out.gauge(name("process_group_resident_memory_bytes"), "Resident memory of the group's processes, summed.", labels,
              resident);
    // One member's count unknown (another user's process, as non-root) leaves the sum unknown.
    if (descriptorsKnown)
        out.gauge(name("process_group_open_fds"), "Open file descriptors of the group's processes, summed.", labels,
                  descriptors);
}

}  // namespace

// Picks the cheapest reading that serves the request: a full sample when states are wanted, a
// listing of names when there are names or patterns, else a bare count. Each branch sets count and
// returns false on an empty answer; the first two also fill listing, from which the groups are
// then built. Returning early adds no series at all, since the first gauge comes after the
// emptiness check.
bool collectProcesses(Families& out, const std::vector<std::string>& names, const std::vector<ProcessPattern>& patterns,
                      bool states) {
    // One listing for every family of the area, whatever the number of names and patterns, and
    // only what the families asked for read from it: the count needs no per-process read, the
    // names and patterns a name per process (which the platform may keep between scrapes), the
    // states (--process-states) a sample of every process.
    std::optional<KZProcessRunning::Listing> listing;
    std::size_t count = 0;
    if (states) {
        // No detail flags: the name, pid and state are all this branch uses. Open descriptors are
        // read later, by another reader and only for members of a group.
        KZProcessResourceUsage sampler(0);
        const auto sample = sampler.collectProcessResourceUsageData();
        // The exporter itself runs: a table without a process is a listing that failed, and then
        // every figure of this area is unknown, so none gets a series (a 0 would be a false count).
        if (sample.empty()) return false;
        // The sample is turned into the listing's own process type so that names and patterns are
        // matched against the same processes that were counted. A second listing would cost
        // another pass and could disagree with the count.
        std::vector<std::shared_ptr<KZProcess>> processes;
        processes.reserve(sample.size());
        std::size_t inactive = 0;
        for (const auto& p : sample) {
            processes.push_back(std::make_shared<KZProcess>(p->name(), p->pid(), p->state()));
            // Stopped processes and zombies are counted together, because they share one gauge.
            if (KZHardwareProcessUsage::isInactiveProcessForProcessState(p->state())) ++inactive;
        }
        count = sample.size();
        out.gauge(name("processes"), "Processes in the process table.", {}, static_cast<double>(count));
        out.gauge(name("processes_stopped_or_zombie"), "Processes that are stopped or zombies.", {},
                  static_cast<double>(inactive));
        // From here on the listing owns the processes and the local vector must not be used again,
        // which is why the count was taken from the sample.
        listing.emplace(std::move(processes));
    } else if (!names.empty() || !patterns.empty()) {
        // Every executable path only when a name is a path; else those the name rule needs.
        const bool paths = std::any_of(names.begin(), names.end(), [](const std::string& n) { return kz::path::isAbsolutePath(n); });
        // One name that is an absolute path is enough to ask for paths: with "worker" and
        // "/usr/bin/tool" the flag is true for the whole listing. Patterns have no say in it, as
        // they are matched against process names only.
        listing = kz::listProcessNames(paths);
        if (!listing || listing->processes().empty()) return false;
        count = listing->processes().size();
    } else {
        // Reached with no states, names or patterns, so the number alone will do. A count of 0 is
        // treated as a failure here as in the other branches, since this very process must be in
        // the table.
        const auto counted = kz::countProcesses();
        if (!counted || *counted == 0) return false;
        count = *counted;
    }
    // The states branch has already added this series. Adding it again would put two samples with
    // the same name and labels into one scrape, which Prometheus does not accept.
    if (!states) out.gauge(name("processes"), "Processes in the process table.", {}, static_cast<double>(count));
    // Without a listing there were neither names nor patterns, so the count was all there was to
    // export.
    if (!listing) return true;
    // One reader serves all groups, and it asks for open descriptors, which the sampler above left
    // out.
    KZProcessResourceUsage reader(KZProcessResourceUsage::kDetailOpenDescriptors);
    for (const std::string& process : names) {
        // "Cannot tell" (a path whose process may be another user's) is no 0: no series for it,
        // nor for its group.
        const auto answer = KZProcessRunning::verdictForName(process, &*listing).answer;
        // Skips the rest of the loop body, so that neither a running state nor a group of 0
        // processes is claimed for a name that could not be judged.
        if (answer == KZProcessRunning::Answer::cannotTell) continue;
        // This answer comes from the listing, while exportGroup reads each member again. A process
        // that ends between the two gives process_running 1 beside a group count of 0.
        out.gauge(name("process_running"), "1 when a process of that name runs, else 0.", {{"name", process}},
                  answer == KZProcessRunning::Answer::running ? 1 : 0);
        // The indices matching() returns are positions in this same listing, so the two must be
        // passed on together.
        exportGroup(out, process, KZProcessRunning::matching(process, *listing), *listing, reader);
    }
    // Patterns get the group series but no process_running; a pattern without a match shows as a
    // group of 0 processes. Each pattern goes through the whole listing on its own, so one process
    // can belong to several groups.
    for (const ProcessPattern& pattern : patterns) {
        std::vector<std::size_t> members;
        const auto& processes = listing->processes();
        // A process whose name is unknown joins no group, not even for a pattern that would accept
        // an empty string.
        for (std::size_t i = 0; i < processes.size(); ++i)
            if (const auto& n = processes[i]->name(); n && pattern.expression.firstMatch(*n)) members.push_back(i);
        exportGroup(out, pattern.text, members, *listing, reader);
    }
    return true;
}

// Runs outside the table of areas, so it has no on/off flag, timing or success series. When the
// process cannot be read, these series are simply missing from the scrape.
void collectOwnProcess(Families& out) {
    // Both details must be asked for: the descriptor count feeds process_open_fds and the limits
    // feed process_max_fds, and a query comparing the two needs both.
    KZProcessResourceUsage self(KZProcessResourceUsage::kDetailOpenDescriptors | KZProcessResourceUsage::kDetailLimits);
    const auto me = self.usageForProcess(static_cast<std::int32_t>(::getpid()));
    if (!me) return;
    out.counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {},
                me->userCPUSeconds() + me->systemCPUSeconds());
    out.gauge("process_resident_memory_bytes", "Resident memory size in bytes.", {}, static_cast<double>(me->residentBytes()));
    out.gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", {}, static_cast<double>(me->virtualBytes()));
    if (const auto fds = me->openDescriptorCount())
        out.gauge("process_open_fds", "Number of open file descriptors.", {}, static_cast<double>(*fds));
    if (const auto limit = me->openDescriptorLimit())
        out.gauge("process_max_fds", "Maximum number of open file descriptors.", {}, static_cast<double>(*limit));
    if (const auto start = me->startTime())
        out.gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", {}, *start);
}

// Exports the counters of each disk the pattern does not exclude. The result looks at the
// unfiltered list, so a pattern that excludes every disk still gives true.
bool collectDiskIO(Families& out, const kz::RegularExpression* exclude) {
    // Whole disks, as the library lists them by default; the kernel's cumulative counters, so
    // rate() gives the throughput and the busy share.
    const auto disks = KZDiskIOCounters::collectDiskIOCounters();
    for (const auto& d : disks) {
        if (excluded(exclude, d->name())) continue;
        const Labels labels{{"device", d->name()}};
        out.counter(name("disk_reads_completed_total"), "Read requests completed.", labels,
                    static_cast<double>(d->reads()));
        out.counter(name("disk_writes_completed_total"), "Write requests completed.", labels,
                    static_cast<double>(d->writes()));
        out.counter(name("disk_read_bytes_total"), "Bytes read.", labels, static_cast<double>(d->bytesRead()));
        out.counter(name("disk_written_bytes_total"), "Bytes written.", labels, static_cast<double>(d->bytesWritten()));
        // The busy time is in milliseconds: 1500 becomes 1.5 seconds. Dividing by a floating point
        // number keeps the fraction, and the rate of this counter is then directly the busy share,
        // 0.5 for a disk busy half the time.
        out.counter(name("disk_io_time_seconds_total"), "Time with at least one request in flight.", labels,
                    static_cast<double>(d->busyTime()) / 1000.0);
    }
    // A failed read is an empty list (so is a machine without disks, which is rare enough); the
    // devices left out were still read, so the area answered.
    return !disks.empty();
}

// Adds to what collectDiskIO has exported and returns nothing, so the disk area's result does not
// depend on these figures.
void collectDiskTimes(Families& out, const kz::RegularExpression* exclude) {
    // The latency counters: rate() of one over rate() of its completed count is the mean time
    // of a request. The public disk record does not carry them, so they come from the internal
    // listing (the same counters, read again); without it no series, not a 0.
    const auto disks = kz::collectDiskTimes();
    if (!disks) return;
    for (const kz::DiskTimes& d : *disks) {
        if (excluded(exclude, d.name)) continue;
        // The same device label as in collectDiskIO, which lets a query divide the time here by
        // the completed requests there: 2 seconds of read time over 400 reads is 5 ms a read.
        const Labels labels{{"device", d.name}};
        out.counter(name("disk_read_time_seconds_total"),
                    "Time spent on completed reads, summed over the reads (overlapping reads each count).",
                    labels, d.readSeconds);
        out.counter(name("disk_write_time_seconds_total"),
                    "Time spent on completed writes, summed over the writes (overlapping writes each count).",
                    labels, d.writeSeconds);
    }
}

// Exports eight counters per interface. Excluded interfaces are skipped in the loop but still
// count for the result, so an exclusion cannot make the area look failed.
bool collectNetworkIO(Families& out, const kz::RegularExpression* exclude) {
    const auto links = KZNetworkIOCounters::collectNetworkIOCounters();
    for (const auto& n : links) {
        if (excluded(exclude, n->name())) continue;
        const Labels labels{{"interface", n->name()}};
        auto counter = [&](std::string_view suffix, std::string_view help, std::uint64_t value) {
            out.counter(name(suffix), help, labels, static_cast<double>(value));
        };
        counter("network_receive_bytes_total", "Bytes received by the interface.", n->bytesReceived());
        counter("network_transmit_bytes_total", "Bytes sent by the interface.", n->bytesSent());
        counter("network_receive_packets_total", "Packets received.", n->packetsReceived());
        counter("network_transmit_packets_total", "Packets sent.", n->packetsSent());
        counter("network_receive_errors_total", "Receive errors.", n->errorsReceived());
        counter("network_transmit_errors_total", "Transmit errors.", n->errorsSent());
        counter("network_receive_drops_total", "Received packets dropped.", n->dropsReceived());
        counter("network_transmit_drops_total", "Packets dropped on the way out.", n->dropsSent());
    }
    // The loopback link is always there: an empty list is a failed read.
    return !links.empty();
}

namespace {

// KZNetworkInterfaceType values as label text, in the lower case label values usually take.
std::string typeLabel(std::uint64_t type) {
    // The position in this table is the numeric type, so 4 gives "ethernet" and the order must not
    // change. A new type goes at the end, at the index equal to its value.
    static constexpr const char* kNames[] = {"unknown", "6to4",  "bluetooth", "bond",  "ethernet", "firewire",
                                             "ieee80211", "ipsec", "irda",   "l2tp",  "modem",    "ppp",
                                             "serial",  "vlan",  "wwan",      "ipv4",  "bridge"};
    // The table has 17 entries, 0 to 16. A type of 17 or more would read past the end, so it gets
    // the same label as type 0.
    return type < std::size(kNames) ? kNames[type] : "unknown";
}

}  // namespace

// Adds facts about interfaces, as opposed to traffic. It takes the same exclusion as
// collectNetworkIO, so an interface left out there is left out here as well.
void collectNetwork(Families& out, const std::vector<std::shared_ptr<KZNetworkInterface>>& interfaces,
                    const kz::RegularExpression* exclude) {
    for (const auto& i : interfaces) {
        if (excluded(exclude, text(i->name()))) continue;
        // Only the interface name labels the changing figures. Type, address and model sit in
        // network_info alone, so a changed address does not start new series for link state and
        // speed.
        const Labels labels{{"interface", text(i->name())}};
        out.gauge(name("network_info"), "Facts of a network interface as labels; the value is always 1.",
                  {{"interface", text(i->name())},
                   {"type", typeLabel(i->type())},
                   {"address", text(i->hardwareAddress())},
                   {"model", text(i->hardwareModel())}},
                  1);
        // A registry that could not be read leaves defaults, not facts: no series for them.
        if (KZNetworkInterfaceFacts::hardwareKnown(*i)) {
            out.gauge(name("network_up"), "1 when the interface's link is active, else 0.", labels,
                      i->linkActive() ? 1 : 0);
            out.gauge(name("network_builtin"), "1 when the interface is built into the machine, else 0.", labels,
                      i->builtin() ? 1 : 0);
        }
        // 0 is "not known" (a virtual link, a link that is down): no series.
        if (i->linkSpeed() > 0)
            out.gauge(name("network_speed_bits_per_second"), "Link speed.", labels,
                      static_cast<double>(i->linkSpeed()));
        const auto& configuration = i->configuration();
        // An interface may have no configuration, or one without this family; both end as a null
        // pointer. The conditional yields a temporary, which the const reference keeps alive to
        // the end of the loop body.
        const auto& v4 = configuration ? configuration->ipv4Config() : nullptr;
        const auto& v6 = configuration ? configuration->ipv6Config() : nullptr;
        const std::string interfaceName = text(i->name());
        // A missing configuration is exported as 0 here, since having no address is a real count
        // and not an unknown one. Both families therefore appear for every interface that is not
        // excluded.
        out.gauge(name("network_addresses"), "IP addresses of the interface by family.",
                  {{"interface", interfaceName}, {"family", "ipv4"}},
                  v4 ? static_cast<double>(v4->adresses().count()) : 0);
        out.gauge(name("network_addresses"), "IP addresses of the interface by family.",
                  {{"interface", interfaceName}, {"family", "ipv6"}},
                  v6 ? static_cast<double>(v6->adresses().count()) : 0);
    }
}

// Works only on the snapshot it is given, so a scrape does not wait for a SMART query of the
// disks.
bool collectSmart(Families& out, const SmartCache::Snapshot& snapshot) {
    struct Status {
        std::uint64_t code;
        const char* label;
    };
    // Each disk gets one series per row, and a verified disk reads 1, 0, 0. Exporting the zeros as
    // well means a change of verdict shows as two series swapping values, rather than one ending
    // and another starting.
    static constexpr Status kStatuses[] = {{KZHardwareVolumeStatusData::kSmartStatusVerified, "verified"},
                                           {KZHardwareVolumeStatusData::kSmartStatusNotSupported, "not_supported"},
                                           {KZHardwareVolumeStatusData::kSmartStatusOther, "other"}};
    for (const auto& disk : snapshot.disks)
        for (const Status& status : kStatuses)
            out.gauge(name("disk_smart_status"),
                      "SMART verdict of a Serial ATA disk, one series per status, 1 for the disk's "
                      "(other: any verdict but verified or not supported, e.g. failing).",
                      {{"disk", disk->name()}, {"serial", disk->serialNumber()}, {"status", status.label}},
                      disk->smartStatus() == status.code ? 1 : 0);
    // Absent until a refresh has succeeded; a 0 would claim a refresh in 1970.
    if (snapshot.lastSuccess)
        out.gauge(name("smart_last_refresh_timestamp_seconds"),
                  "When the SMART status last refreshed successfully, in seconds since the Unix epoch.", {},
                  *snapshot.lastSuccess);
    out.gauge(name("smart_refresh_failed"), "1 when the latest SMART refresh failed and older values are shown.", {},
              snapshot.lastFailed ? 1 : 0);
    // After a failed refresh the older verdicts are still exported, but the area reports failure,
    // so the success series warns that they may be out of date.
    return !snapshot.lastFailed;
}

namespace {

// A limit of the group: its value, +Inf when the group states there is none, no series when
// not known.
void limit(Families& out, std::string_view suffix, std::string_view help, const std::optional<double>& value,
           bool unlimited) {
    // The unlimited flag wins over any value. With +Inf a comparison such as usage above limit
    // needs no special case for groups without a limit, while a missing series still means not
    // known.
    if (unlimited) out.gauge(name(suffix), help, {}, std::numeric_limits<double>::infinity());
    else if (value) out.gauge(name(suffix), help, {}, *value);
}

// Lets an optional count of any numeric type go through limit() and the counter helper, which take
// optional doubles. An absent value stays absent instead of turning into 0.
template <class T>
std::optional<double> real(const std::optional<T>& value) {
    return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

}  // namespace

// Returns false, with nothing added, when there is no control group to describe. Once a group is
// found the result is true, however few of its figures are known.
bool collectLimits(Families& out) {
    const auto group = KZContainerLimits::collectContainerLimitsData();
    if (!group) return false;
    out.gauge(name("control_group_info"), "The exporter's own control group as labels; the value is always 1.",
              {{"version", std::to_string(group->controlGroupVersion())}, {"path", group->controlGroupPath()}}, 1);
    limit(out, "control_group_cpu_quota_cpus", "CPUs' worth of time the group's quota allows (+Inf: no quota).",
          group->cpuQuota(), group->cpuQuotaUnlimited());
    // A cpuset has no unlimited state, hence the fixed false; the usage and process count below
    // pass false for the same reason.
    limit(out, "control_group_cpuset_cpus", "CPUs the group may run on.", real(group->cpusetCPUCount()), false);
    // Uses known() and not limit(), because the result is a plain number whose 0 stands for not
    // known.
    known(out, "control_group_effective_cpus", "The least of the quota, the cpuset and the logical processors.", {},
          group->effectiveCPUCount());
    limit(out, "control_group_memory_limit_bytes", "The group's memory limit (+Inf: none).", real(group->memoryLimit()),
          group->memoryUnlimited());
    limit(out, "control_group_memory_usage_bytes", "Memory the group uses.", real(group->memoryUsage()), false);
    limit(out, "control_group_processes_limit", "The group's process limit (+Inf: none).", real(group->processLimit()),
          group->processUnlimited());
    limit(out, "control_group_processes", "Processes in the group.", real(group->processCount()), false);
    auto counter = [&](std::string_view suffix, std::string_view help, const std::optional<double>& value) {
        if (value) out.counter(name(suffix), help, {}, *value);
    };
    counter("control_group_cpu_periods_total", "CPU enforcement periods elapsed.", real(group->cpuPeriods()));
    counter("control_group_cpu_throttled_periods_total", "Periods in which the group was throttled.",
            real(group->cpuThrottledPeriods()));
    const auto throttled = group->cpuThrottledTime();
    // The time is in microseconds and the series in seconds: 2500000 becomes 2.5. The pressure
    // totals below are converted the same way.
    counter("control_group_cpu_throttled_seconds_total", "Time the group was throttled.",
            throttled ? std::optional<double>(static_cast<double>(*throttled) / 1e6) : std::nullopt);
    const std::pair<const char*, std::shared_ptr<KZResourcePressureData>> pressures[] = {
        {"cpu", group->cpuPressure()}, {"memory", group->memoryPressure()}, {"io", group->ioPressure()}};
    // Up to two series per resource. Time in which all tasks stalled is also time in which some
    // did, so "full" is a part of "some" and the two must not be added up.
    for (const auto& [resource, pressure] : pressures) {
        if (!pressure) continue;
        constexpr std::string_view kHelp =
            "Time some (or all) of the group's runnable tasks stalled on the resource (pressure).";
        out.counter(name("control_group_pressure_stalled_seconds_total"), kHelp, {{"resource", resource}, {"kind", "some"}},
                    static_cast<double>(pressure->someTotal()) / 1e6);
        // Unlike "some", the "full" total is optional and gets no series when it is not stated.
        if (const auto full = pressure->fullTotal())
            out.counter(name("control_group_pressure_stalled_seconds_total"), kHelp,
                        {{"resource", resource}, {"kind", "full"}}, static_cast<double>(*full) / 1e6);
    }
    return true;
}

// Returns false only when the sensor data could not be collected. A machine with no chips and no
// thermal zones answers with true and no series.
bool collectSensors(Families& out) {
    const auto data = KZHardwareSensors::collectHardwareSensorsData();
    if (!data) return false;
    for (const auto& chip : data->chips()) {
        // The chip's identifier, not its driver name, labels the readings, as two chips can run
        // under the same driver. The name goes into hwmon_chip_info, to be joined on this label.
        const std::string& chipName = chip->identifier();
        if (chip->name())
            out.gauge(name("hwmon_chip_info"), "A sensor chip's driver name; the value is always 1.",
                      {{"chip", chipName}, {"chip_name", *chip->name()}}, 1);
        for (const auto& s : chip->sensors()) {
            const Labels labels{{"chip", chipName}, {"sensor", s->identifier()}};
            // The label gets a series of its own, so the readings have the same label set whether
            // or not the chip names its sensors.
            if (s->label())
                out.gauge(name("hwmon_sensor_label"), "A sensor's label as its chip gives it; the value is always 1.",
                          {{"chip", chipName}, {"sensor", s->identifier()}, {"label", *s->label()}}, 1);
            // Each kind's reading and thresholds, named by node_exporter's hwmon families.
            struct Names {
                const char *value, *minimum, *maximum, *critical, *help;
            };
            // Starts with every pointer null; the case for the sensor's kind then fills in the
            // names. A null name afterwards means that the kind has no such family.
            Names n{};
            switch (s->kind()) {
                case KZHardwareSensorData::Kind::Temperature:
                    n = {"hwmon_temp_celsius", "hwmon_temp_min_celsius", "hwmon_temp_max_celsius",
                         "hwmon_temp_crit_celsius", "Temperature of a chip's sensor"};
                    break;
                case KZHardwareSensorData::Kind::Fan:
                    // Fans have no critical family, so that name stays null and the critical line
                    // below is skipped for them.
                    n = {"hwmon_fan_rpm", "hwmon_fan_min_rpm", "hwmon_fan_max_rpm", nullptr, "Speed of a fan"};
                    break;
                case KZHardwareSensorData::Kind::Voltage:
                    n = {"hwmon_in_volts", "hwmon_in_min_volts", "hwmon_in_max_volts", "hwmon_in_crit_volts",
                         "Voltage a chip measures"};
                    break;
                case KZHardwareSensorData::Kind::Current:
                    n = {"hwmon_curr_amperes", "hwmon_curr_min_amperes", "hwmon_curr_max_amperes",
                         "hwmon_curr_crit_amperes", "Current a chip measures"};
                    break;
                case KZHardwareSensorData::Kind::Power:
                    n = {"hwmon_power_watts", "hwmon_power_min_watts", "hwmon_power_max_watts",
                         "hwmon_power_crit_watts", "Power a chip measures"};
                    break;
            }
            // Every kind needs a case above: a std::string cannot be built from the null pointer
            // that n starts with, so a new kind must be added to the switch as well.
            const std::string help = n.help;
            out.gauge(name(n.value), help + ".", labels, s->value());
            // A threshold needs both a value from the chip and a family name for the kind. Its
            // help text is built from the kind's: "Speed of a fan" becomes "Speed of a fan: its
            // lower limit."
            if (s->minimum() && n.minimum) out.gauge(name(n.minimum), help + ": its lower limit.", labels, *s->minimum());
            if (s->maximum() && n.maximum) out.gauge(name(n.maximum), help + ": its upper limit.", labels, *s->maximum());
            if (s->critical() && n.critical) out.gauge(name(n.critical), help + ": its critical limit.", labels, *s->critical());
            // No series when the chip keeps no alarm for the sensor; a 0 means that there is an
            // alarm and it is not raised.
            if (s->alarm())
                out.gauge(name("hwmon_alarm"), "1 when any alarm a chip keeps for the sensor is raised, else 0.", labels,
                          *s->alarm() ? 1 : 0);
        }
    }
    for (const auto& zone : data->thermalZones()) {
        const std::string type = zone->type().value_or("");
        if (zone->temperature())
            out.gauge(name("thermal_zone_temp_celsius"), "Temperature of a thermal zone.",
                      {{"zone", zone->identifier()}, {"type", type}}, *zone->temperature());
        // Numbers the trip points of a zone from 0 in listing order. Two trip points of the same
        // type and zone would otherwise have identical labels; with the number they are trip 0 and
        // trip 1.
        std::size_t index = 0;
        for (const auto& trip : zone->tripPoints())
            out.gauge(name("thermal_zone_trip_point_celsius"), "Temperature at which the platform acts on a thermal zone.",
                      {{"zone", zone->identifier()}, {"trip", std::to_string(index++)}, {"trip_type", trip->type().value_or("")}},
                      trip->temperature());
    }
    return true;
}

namespace {

const char* statusLabel(KZPowerSourceData::Status status) {
    // There is no default case, so compilers that check enum switches can point out a status added
    // later.
    switch (status) {
        case KZPowerSourceData::Status::Charging: return "charging";
        case KZPowerSourceData::Status::Discharging: return "discharging";
        case KZPowerSourceData::Status::Full: return "full";
        case KZPowerSourceData::Status::NotCharging: return "not charging";
        case KZPowerSourceData::Status::Unknown: return "unknown";
    }
    // Reached only by a value outside the listed statuses, and needed so that the function returns
    // a string on every path.
    return "unknown";
}

// Shared by batteries, UPSes and peripheral batteries, which differ only in the kind label. That
// label is on the info series alone; the readings carry just the supply's name.
void powerSource(Families& out, const KZPowerSourceData& b, const char* kind) {
    const Labels labels{{"power_supply", b.name()}};
    out.gauge(name("power_supply_info"), "A power supply's kind and facts as labels; the value is always 1.",
              {{"power_supply", b.name()},
               {"kind", kind},
               {"status", statusLabel(b.status())},
               {"technology", text(b.technology())},
               {"manufacturer", text(b.manufacturer())},
               {"model", text(b.model())}},
              1);
    // Drops figures the supply does not state, so one that reports energy but no charge simply
    // lacks the charge families. The scale converts units and is 1 for values already in the
    // family's unit.
    auto gauge = [&](std::string_view suffix, std::string_view help, std::optional<double> value, double scale = 1) {
        if (value) out.gauge(name(suffix), help, labels, *value * scale);
    };
    // The library gives percent and the family is a ratio: 85 becomes 0.85.
    gauge("power_supply_capacity_ratio", "Charge left, as a share of full (0 to 1).", b.percentage(), 0.01);
    gauge("power_supply_energy_watthours", "Energy left.", b.energyNow());
    gauge("power_supply_energy_full_watthours", "Energy when full.", b.energyFull());
    gauge("power_supply_energy_full_design_watthours", "Energy when full, as designed.", b.energyFullDesign());
    gauge("power_supply_charge_amperehours", "Charge left.", b.chargeNow());
    gauge("power_supply_charge_full_amperehours", "Charge when full.", b.chargeFull());
    gauge("power_supply_charge_full_design_amperehours", "Charge when full, as designed.", b.chargeFullDesign());
    gauge("power_supply_power_watts", "Rate of charge or discharge (the status says which).", b.powerNow());
    gauge("power_supply_current_amperes", "Current of charge or discharge (the status says which).", b.currentNow());
    gauge("power_supply_voltage_volts", "Voltage now.", b.voltageNow());
    gauge("power_supply_time_to_empty_seconds", "Time until empty at the present rate, while discharging.", b.timeToEmpty());
    gauge("power_supply_time_to_full_seconds", "Time until full at the present rate, while charging.", b.timeToFull());
    if (b.cycleCount())
        out.gauge(name("power_supply_cycles"), "Charge cycles the battery has been through.", labels,
                  static_cast<double>(*b.cycleCount()));
}

}  // namespace

// A desktop without any of these supplies is a valid answer: true and no series. Only a failed
// collection gives false.
bool collectPowerSupplies(Families& out) {
    const auto data = KZPowerSources::collectPowerSourcesData();
    if (!data) return false;
    for (const auto& b : data->batteries()) powerSource(out, *b, "battery");
    for (const auto& b : data->upses()) powerSource(out, *b, "ups");
    for (const auto& b : data->peripheralBatteries()) powerSource(out, *b, "peripheral");
    // Adapters have neither charge nor info series, just whether they supply power, and nothing at
    // all when that is not known.
    for (const auto& a : data->adapters())
        if (a->online())
            out.gauge(name("power_supply_online"), "1 when the adapter supplies power, else 0.",
                      {{"power_supply", a->name()}}, *a->online() ? 1 : 0);
    return true;
}

namespace {

// From here on, one wrapper per area gives the collect functions the common signature the table
// needs and picks from the context what each of them uses.
bool hardwareArea(Families& out, const CollectContext&) { return collectSystem(out); }
// The result is that of the time counters alone. The clock figures are collected even after a
// failure, because they come from a separate reading.
bool cpuArea(Families& out, const CollectContext&) {
    const bool collected = collectCPU(out);
    collectCPUFrequency(out);
    return collected;
}
bool memoryArea(Families& out, const CollectContext&) {
    const bool collected = collectMemory(out);
    collectMemoryAvailability(out);
    collectSwap(out);
    return collected;
}
bool loadArea(Families& out, const CollectContext&) { return collectLoad(out); }
bool usersArea(Families& out, const CollectContext&) { return collectUsers(out); }
bool volumesArea(Families& out, const CollectContext&) { return collectVolumes(out); }
// Follows the cache pointer without a test: the constructor does not enable this area when the
// pointer is null.
bool smartArea(Families& out, const CollectContext& context) { return collectSmart(out, context.smart->snapshot()); }
bool processesArea(Families& out, const CollectContext& context) {
    // Stands in for a null pattern pointer. Being a named vector of the same type, it lets the
    // conditional pick a reference, so the patterns are not copied at each scrape.
    static const std::vector<ProcessPattern> none;
    return collectProcesses(out, context.processNames, context.processPatterns ? *context.processPatterns : none,
                            context.processStates);
}
// Both functions get the same exclusion, so the latency counters cover no disk that the request
// counters leave out by pattern.
bool diskArea(Families& out, const CollectContext& context) {
    const bool counted = collectDiskIO(out, context.diskExclude);
    collectDiskTimes(out, context.diskExclude);
    return counted;
}
bool networkArea(Families& out, const CollectContext& context) {
    const bool counted = collectNetworkIO(out, context.interfaceExclude);
    collectNetwork(out, KZNetworkInfo::networkInterfaces(), context.interfaceExclude);
    return counted;  // a machine may have no interface of an enabled service, never no link
}
bool limitsArea(Families& out, const CollectContext&) { return collectLimits(out); }
bool sensorsArea(Families& out, const CollectContext&) { return collectSensors(out); }
bool powerArea(Families& out, const CollectContext&) { return collectPowerSupplies(out); }

// The scrape order of the families, one collector after another; each name is its --no-collector flag.
constexpr CollectorDefinition kCollectors[] = {
    {"hardware", "hardware and system facts (system_info, processors, caches, boot time)", hardwareArea},
    {"cpu", "processor time by processor and mode", cpuArea},
    {"memory", "memory use by kind and swapping", memoryArea},
    {"volumes", "capacity of fixed local volumes", volumesArea},
    {"disk", "disk I/O counters of whole disks", diskArea},
    {"network", "interface I/O counters and interface facts", networkArea},
    {"processes", "the process count, --process names, the --process and --process-pattern groups and, with --process-states, the stopped or zombie count", processesArea},
    {"smart", "SMART status of Serial ATA disks, refreshed in the background", smartArea},
    {"limits", "the exporter's control group: its limits, use and pressure", limitsArea},
    {"loadavg", "load average and task counts", loadArea},
    {"users", "login sessions", usersArea},
    {"sensors", "hardware monitoring chips (temperatures, fans, voltages, currents, power) and thermal zones", sensorsArea},
    {"power", "batteries, UPSes and power adapters", powerArea},
};
// kCollectorCount sizes the outcomes array in Collect() and the span below. A row added or removed
// without changing the constant stops the build instead of leaving a mismatch.
static_assert(std::size(kCollectors) == kCollectorCount);

}  // namespace

// The table has static storage, so the span stays valid for the whole run and callers need not
// copy it.
std::span<const CollectorDefinition, kCollectorCount> collectorDefinitions() {
    return std::span<const CollectorDefinition, kCollectorCount>(kCollectors);
}

namespace {

// Absent for an empty pattern (nothing left out); throws, naming the option, when it does not compile.
std::optional<kz::RegularExpression> exclusion(const std::string& pattern, std::string_view option) {
    if (pattern.empty()) return std::nullopt;
    auto compiled = kz::RegularExpression::compile(pattern);
    if (!compiled)
        throw std::invalid_argument(std::string(option) + " is no regular expression: \"" + pattern + "\"");
    return compiled;
}

}  // namespace

// Checks everything that can be wrong in the options, so that a bad expression or collector name
// throws std::invalid_argument here and not during a scrape. The SmartCache is kept as a plain
// pointer and read at each scrape, so it must outlive this object; null is allowed and leaves the
// smart area out.
Collector::Collector(std::vector<std::string> processNames, const SmartCache* smart,
                     const std::vector<std::string>& disabled, const Exclusions& exclusions,
                     const std::vector<std::string>& processPatterns, bool processStates)
    : processNames_(std::move(processNames)),
      smart_(smart),
      diskExclude_(exclusion(exclusions.disks, "--disk-exclude")),
      interfaceExclude_(exclusion(exclusions.interfaces, "--interface-exclude")),
      processStates_(processStates) {
    for (const std::string& pattern : processPatterns) {
        auto compiled = kz::RegularExpression::compile(pattern);
        if (!compiled)
            throw std::invalid_argument("--process-pattern is no regular expression: \"" + pattern + "\"");
        // The text is kept beside the compiled expression because it becomes the name label of the
        // group.
        processPatterns_.push_back({pattern, std::move(*compiled)});
    }
    // An unknown name is an error rather than being ignored, since a misspelled one would silently
    // leave the area running.
    for (const std::string& off : disabled)
        if (std::none_of(std::begin(kCollectors), std::end(kCollectors),
                         [&](const CollectorDefinition& c) { return c.name == off; }))
            throw std::invalid_argument("no collector is named " + off);
    // Goes by the table and not by the caller's list, so the scrape order is fixed and a name
    // given twice does no harm.
    for (const CollectorDefinition& c : kCollectors) {
        if (std::find(disabled.begin(), disabled.end(), c.name) != disabled.end()) continue;
        // Recognises the area by its function, so renaming the flag does not break the test. An
        // area left out here gets no scrape series at all, as if it had been disabled.
        if (c.collect == smartArea && smart_ == nullptr) continue;
        // Points into the static table, so the pointers stay valid and nothing is copied.
        enabled_.push_back(&c);
    }
}

// Reads the machine anew at each call. The areas run one after another on the calling thread, so
// their times add up to most of the scrape's duration; a failed area does not keep the next ones
// from running.
std::vector<prometheus::MetricFamily> Collector::Collect() const {
    // Two clock reads per area and the outcomes on the stack: the timing costs nothing a scrape
    // would notice.
    using Clock = std::chrono::steady_clock;
    struct Outcome {
        bool success;
        double seconds;
    };
    // Sized for the full table but filled only up to enabled_.size(), and indexed by position
    // among the enabled areas, not by table row. With cpu disabled, entry 1 belongs to memory.
    std::array<Outcome, kCollectorCount> outcomes{};
    // Turns each absent exclusion into a null pointer, which excluded() takes as nothing to leave
    // out. The context refers to members of this object and is used only during this call.
    const CollectContext context{processNames_, smart_, diskExclude_ ? &*diskExclude_ : nullptr,
                                 interfaceExclude_ ? &*interfaceExclude_ : nullptr, &processPatterns_, processStates_};
    Families out;
    for (std::size_t i = 0; i < enabled_.size(); ++i) {
        const auto start = Clock::now();
        const bool success = enabled_[i]->collect(out, context);
        // A steady clock is used for the difference, so setting the system time during a scrape
        // cannot give a negative or inflated duration.
        outcomes[i] = {success, std::chrono::duration<double>(Clock::now() - start).count()};
    }
    // The exporter's own figures, as every Prometheus client library exports them.
    collectOwnProcess(out);
    // Has to follow the last collect function, as it takes the finished families out. The two
    // scrape families are then appended to this vector directly.
    auto families = out.take();
    // The names are plain ASCII: these families are built directly, past Families' label checks.
    auto scrapeFamily = [&](std::string_view suffix, std::string help, auto value) {
        prometheus::MetricFamily family;
        family.name = name(suffix);
        family.help = std::move(help);
        family.type = prometheus::MetricType::Gauge;
        // Creates all the samples at once so that the loop can fill them by the index that
        // enabled_ and outcomes share.
        family.metric.resize(enabled_.size());
        for (std::size_t i = 0; i < enabled_.size(); ++i) {
            family.metric[i].label.push_back({"collector", std::string(enabled_[i]->name)});
            family.metric[i].gauge.value = value(outcomes[i]);
        }
        families.push_back(std::move(family));
    };
    scrapeFamily("scrape_collector_duration_seconds", "How long each collector took in this scrape.",
                 [](const Outcome& o) { return o.seconds; });
    scrapeFamily("scrape_collector_success", "1 when the collector's library calls answered, else 0.",
                 [](const Outcome& o) { return o.success ? 1.0 : 0.0; });
    return families;
}

}  // namespace kzsysmon::serve
