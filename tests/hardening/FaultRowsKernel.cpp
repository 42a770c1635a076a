// Faults of the Kernel contract: each row breaks one call in one way and names the
// operations whose result must change, and to what.

#include <cerrno>
#include <cstring>
#include <utility>

#include "hardening/FaultInjection.h"

namespace kz::faults {
namespace {

// Lists how the results must change when kernel calls fail, answer short or answer nonsense, from
// sysctl names and the process table to counters, sensors and user names. A mutator either edits
// the data a fake holds or installs a hook that answers in its place; pathAnswer and onTableFill
// narrow a hook to one sysctl path or to the table's fill. Mutators run after this function has
// returned, so they capture by value. Expectations shared by several rows are declared before
// them, and an empty one means that no result is to change.
std::vector<Fault> kernelFaults() {
    const auto& errors = sysctlErrors();
    std::vector<Fault> rows;
    // Text names: every failure of the two-call read gives absent, and so does an unterminated fill.
    struct TextName {
        const char* name;
        Observed absent;   // what every failure shows
        Observed shorter;  // what a shorter, terminated fill ("ab") shows
    };
    const std::vector<TextName> textNames = {
        {"hw.model",
         {{"getHardwareModel", "absent"}, {"HardwareInfo.model", "absent"}},
         {{"getHardwareModel", "\"ab\""}, {"HardwareInfo.model", "\"ab\""}}},
        {"machdep.cpu.brand_string",
         {{"getProcessorTypeName", "absent"}, {"HardwareInfo.processorTypeName", "absent"}},
         {{"getProcessorTypeName", "\"ab\""}, {"HardwareInfo.processorTypeName", "\"ab\""}}},
        {"machdep.cpu.vendor",
         {{"HardwareInfo.processorManufacturerName", "absent"}},
         {{"HardwareInfo.processorManufacturerName", "\"ab\""}}},
        // The revision is appended without a test: absent shows as the null marker.
        {"kern.osversion",
         {{"HardwareInfo.osRevision", "absent"}, {"SystemInfo.osVersionDescription", "\"macOS Sonoma Version 14.1 ((null))\""}},
         {{"HardwareInfo.osRevision", "\"ab\""}, {"SystemInfo.osVersionDescription", "\"macOS Sonoma Version 14.1 (ab)\""}}},
    };
    // The name becomes a std::string here so that each lambda's [=] copies the text itself and not
    // a reference into this local table.
    for (const auto& t : textNames) {
        const std::string name = t.name;
        // The error is copied through an init-capture, since a structured binding can't be
        // captured directly in C++17 and the loop variable is gone by the time the row runs.
        for (const auto& [label, error] : errors)
            rows.push_back({name + " -1/" + label, [=, e = error](Fakes& f) { f.kernel.setFailure(name, e); }, t.absent});
        // Zero bytes is a successful answer with nothing in it, not even a terminator, so it has
        // to read as absent and not as "".
        rows.push_back({name + " length 0", [=](Fakes& f) { f.kernel.setBytes(name, {}); }, t.absent});
        // The length query succeeds here and only the second call fails, so a reader that checks
        // just the first status would go on with a buffer nobody filled.
        rows.push_back({name + " fill fails after the length query",
                        [=](Fakes& f) { f.kernel.sysctlbynameHook = textFillFails(name, EPERM); }, t.absent});
        // Five bytes are announced and five letters arrive, which leaves no place for a
        // terminator.
        rows.push_back({name + " fill without NUL",
                        [=](Fakes& f) { f.kernel.sysctlbynameHook = textAnswer(name, 5, "abcde"); }, t.absent});
        // Ten bytes are announced but three arrive. Spare room after "abc" doesn't count as a
        // terminator: the text is still refused.
        rows.push_back({name + " shorter fill without NUL",
                        [=](Fakes& f) { f.kernel.sysctlbynameHook = textAnswer(name, 10, "abc"); }, t.absent});
        // The explicit length 3 keeps the NUL inside the string. Built from the literal alone it
        // would stop at "ab", and the row would turn into another unterminated fill.
        rows.push_back({name + " shorter fill with NUL",
                        [=](Fakes& f) { f.kernel.sysctlbynameHook = textAnswer(name, 10, std::string("ab\0", 3)); },
                        t.shorter});
    }

    // The resource sampler's rendering with its figures that depend on other calls.
    auto resources = [](std::string start1, std::string start40, std::string memory, std::string cpu) {
        // Both processes share the memory figure, but `cpu` goes to pid 1 alone: pid 40 shows
        // absent in all these renderings. The user names are fixed, so a row that changes them
        // can't use this helper.
        return "[(1 \"launchd\" state=3 user=\"root\" cpu=" + cpu + " start=" + start1 + " mem%=" + memory +
               ")(40 \"averyverylongname\" state=4 user=\"alice\" cpu=absent start=" + start40 + " mem%=" + memory + ")]";
    };
    // The figure equals 4096 bytes as a percentage of 17179869184: 4096 / 17179869184 * 100 =
    // 0.0000238419. With a total of 0 there is nothing to divide by, which is why the hw.memsize
    // row expects absent.
    const std::string healthyMemory = "23.8419e-6";

    // Integer names: a failure leaves the preset word, so the fact reads 0 (and stays unknown).
    const std::string ramAtPageSize0 = "used=0 unused=17179869184 app=0 wired=0 compressed=0 files=0 swap=0 free=0";
    // Used is the sum of app, wired and compressed: 4096000 + 2048000 + 1024000 = 7168000. Total
    // minus used would be negative here, so unused stops at 0 and doesn't wrap. With page size 0
    // it is the other way round: used is 0 and unused is the whole memory.
    const std::string ramAtTotal0 =
        "used=7168000 unused=0 app=4096000 wired=2048000 compressed=1024000 files=1228800 swap=28672 free=819200";
    // A name may feed several operations, and its list has to name each one that changes.
    // hw.memsize, for instance, also takes the memory share out of the process rows but leaves
    // their cpu and start figures alone.
    const std::vector<std::pair<const char*, Observed>> integerNames = {
        {"hw.physicalcpu", {{"getNumberOfPhysicalProcessors", "0"}}},
        {"hw.logicalcpu", {{"getNumberOfLogicalProcessors", "0"}}},
        {"hw.cpufrequency_max", {{"getMaximumFrequencyOfProcessors", "0"}}},
        {"hw.memsize",
         {{"getPhysicalMemorySize", "0"},
          {"RAM.totalRAMSize", "0"},
          {"RAM.data", ramAtTotal0},
          {"ProcessResourceUsage", resources("1000.05", "1003", "absent", "50")}}},
        {"hw.pagesize",
         {{"getPhysicalMemoryPageSize", "0"}, {"RAM.totalRAMPageSize", "0"}, {"RAM.data", ramAtPageSize0}}},
        {"hw.l2cachesize", {{"HardwareInfo.l2CacheSize", "0"}}},
        {"hw.l3cachesize", {{"HardwareInfo.l3CacheSize", "0"}}},
        // The next name answers instead.
        {"hw.cpu64bit_capable", {}},
    };
    // The pointer is turned into a std::string for the label and again in the capture, so a row
    // owns its copy of the name.
    for (const auto& [name, expected] : integerNames)
        for (const auto& [label, error] : errors)
            rows.push_back({std::string(name) + " -1/" + label,
                            [n = std::string(name), e = error](Fakes& f) { f.kernel.setFailure(n, e); }, expected});
    // The result is in whole megahertz and is cut, not rounded: 999,999 / 1,000,000 gives 0.
    rows.push_back({"hw.cpufrequency_max below 1 MHz", [](Fakes& f) { f.kernel.setInt64("hw.cpufrequency_max", 999'999); },
                    {{"getMaximumFrequencyOfProcessors", "0"}}});
    // One failing name is covered by the next, as the empty expectation for hw.cpu64bit_capable
    // shows, so 0 can only be reached by failing all three in the same row.
    for (const auto& [label, error] : errors)
        rows.push_back({std::string("all three 64-bit names -1/") + label,
                        [e = error](Fakes& f) {
                            for (const char* n : {"hw.cpu64bit_capable", "hw.optional.x86_64", "hw.optional.64bitops"})
                                f.kernel.setFailure(n, e);
                        },
                        {{"isProcessor64bit", "0"}}});

    // KERN_BOOTTIME: a failed or short answer is no boot time.
    const Observed noBootTime = {{"HardwareInfo.bootDate", "absent"},
                                 {"SystemInfo.uptime", "int32:0"},
                                 {"ProcessResourceUsage", resources("absent", "absent", healthyMemory, "50")}};
    // Start times are derived from the boot time and go absent with it, while the cpu and memory
    // shares of the same rows stay at their healthy values.
    for (const auto& [label, error] : errors)
        rows.push_back({std::string("KERN_BOOTTIME -1/") + label,
                        [e = error](Fakes& f) {
                            // The hook is bound to this one path, so the other sysctl reads that
                            // the process rows depend on keep their answers.
                            f.kernel.sysctlHook = pathAnswer({p::CTL_KERN, p::KERN_BOOTTIME},
                                                                 [e](void*, std::size_t*) { return fail(e); });
                        },
                        noBootTime});
    // These calls report success, so the byte count is the only sign that the value is incomplete.
    // Uptime must then be 0 and not a figure made from half a time.
    for (std::size_t written : {0u, 4u, 8u, 15u})
        rows.push_back({"KERN_BOOTTIME answers " + std::to_string(written) + " bytes",
                        [written](Fakes& f) {
                            // The boot time is copied when the fault is applied, so the hook keeps
                            // no pointer into the fakes. The fake must hold a boot time at that
                            // moment.
                            const p::TimeValue boot = *f.kernel.bootTime;
                            f.kernel.sysctlHook = pathAnswer(
                                {p::CTL_KERN, p::KERN_BOOTTIME}, [boot, written](void* buffer, std::size_t* size) {
                                    // The smaller of the two sizes keeps the copy within the
                                    // caller's buffer, even if that is shorter than `written`.
                                    std::memcpy(buffer, &boot, std::min(written, *size));
                                    *size = written;
                                    return 0;
                                });
                        },
                        noBootTime});

    // KERN_OSRELEASE, read the two-call way.
    const Observed noRelease = {{"HardwareInfo.kernelVersion", "absent"}};
    // The [=] lambdas below each copy this vector, so it may go out of scope with the function.
    const std::vector<int> osRelease = {p::CTL_KERN, p::KERN_OSRELEASE};
    // The hook doesn't look at the buffer, so the length query already fails and the fill is never
    // the first call to do so.
    for (const auto& [label, error] : errors)
        rows.push_back({std::string("KERN_OSRELEASE -1/") + label,
                        [=, e = error](Fakes& f) {
                            f.kernel.sysctlHook = pathAnswer(osRelease, [e](void*, std::size_t*) { return fail(e); });
                        },
                        noRelease});
    rows.push_back({"KERN_OSRELEASE length 0",
                    [=](Fakes& f) {
                        // Success with size 0 is answered to both calls alike, so the reader has
                        // to stop on the length and not on a status.
                        f.kernel.sysctlHook = pathAnswer(osRelease, [](void*, std::size_t* size) {
                            *size = 0;
                            return 0;
                        });
                    },
                    noRelease});
    rows.push_back({"KERN_OSRELEASE fill fails after the length query",
                    [=](Fakes& f) {
                        f.kernel.sysctlHook = pathAnswer(osRelease, [](void* buffer, std::size_t* size) {
                            // A null buffer marks the length query. That one announces 8 bytes and
                            // succeeds; the call that brings a buffer gets the error.
                            if (buffer != nullptr) return fail(EPERM);
                            *size = 8;
                            return 0;
                        });
                    },
                    noRelease});
    rows.push_back({"KERN_OSRELEASE fill without NUL",
                    [=](Fakes& f) {
                        f.kernel.sysctlHook = pathAnswer(osRelease, [](void* buffer, std::size_t* size) {
                            // "23.1.0" is exactly six characters, so the copy leaves the literal's
                            // NUL behind. The length query brings no buffer and must skip the
                            // copy; a fill needs a buffer of at least the six bytes announced.
                            if (buffer != nullptr) std::memcpy(buffer, "23.1.0", 6);
                            *size = 6;
                            return 0;
                        });
                    },
                    noRelease});

    // The process table: every failure lists nothing, so nothing runs and nothing is inactive.
    const Observed noProcesses = {{"ProcessUsage", "count=0 inactive=[]"}, {"processIsRunning", "0"},
                                  {"processIsRunningByLink", "0"}};
    // The whole path fails, so the reader gets its error on the first call and never learns a
    // length.
    for (const auto& [label, error] : errors)
        rows.push_back({std::string("process table length query -1/") + label,
                        [e = error](Fakes& f) {
                            f.kernel.sysctlHook = pathAnswer({p::CTL_KERN, p::KERN_PROC, p::KERN_PROC_ALL},
                                                                 [e](void*, std::size_t*) { return fail(e); });
                        },
                        noProcesses});
    for (const auto& [label, error] : errors) {
        if (error == ENOMEM) continue;  // on the fill it means "the table grew": see below
        // onTableFill leaves the length query working, so these rows reach the second call with a
        // buffer already sized.
        rows.push_back({std::string("process table fill -1/") + label,
                        [e = error](Fakes& f) { f.kernel.sysctlHook = onTableFill([e](int) { return fail(e); }); },
                        noProcesses});
    }
    rows.push_back({"process table fill ENOMEM once (the table grew)",
                    [](Fakes& f) {
                        // The return type is spelled out because the two returns differ in type.
                        // Rounds count from 0: the first fill gets ENOMEM, and nullopt leaves the
                        // later ones to the fake, so a second round must give the healthy answer.
                        f.kernel.sysctlHook = onTableFill([](int fill) -> std::optional<int> {
                            if (fill == 0) return fail(ENOMEM);
                            return std::nullopt;
                        });
                    },
                    {}});
    // The reader has to limit its rounds: with ENOMEM each time, an unbounded retry would never
    // return.
    rows.push_back({"process table fill ENOMEM on every round",
                    [](Fakes& f) { f.kernel.sysctlHook = onTableFill([](int) { return fail(ENOMEM); }); },
                    noProcesses});
    // An empty table is read without error, yet it must show the same as a failed read.
    rows.push_back({"process table of 0 records", [](Fakes& f) { f.kernel.processes.clear(); }, noProcesses});
    // Records as the fake holds them, then `tail` stray bytes; the fill may claim `claimed` bytes.
    auto tableAnswer = [](std::size_t records, std::size_t tail, std::optional<std::size_t> claimed) {
        return [=](Fakes& f) {
            // The snapshot is taken when the fault is applied, so later changes to the fake's
            // processes don't reach the hook.
            std::vector<std::uint8_t> bytes(f.kernel.processes.size() * sizeof(p::KinfoProc));
            std::memcpy(bytes.data(), f.kernel.processes.data(), bytes.size());
            // Resizing cuts or extends the copied records. The 0xA5 pattern goes only into bytes
            // that are added: with 4 records and a tail of 100 the stray bytes are 0xA5, but with
            // 0 records they are the first 100 bytes of the first record.
            bytes.resize(records * sizeof(p::KinfoProc) + tail, 0xA5);
            f.kernel.sysctlHook = pathAnswer({p::CTL_KERN, p::KERN_PROC, p::KERN_PROC_ALL},
                                                 [=](void* buffer, std::size_t* size) {
                                                     // The copy stays within both the caller's buffer and
                                                     // the snapshot, whatever `claimed` says. The claim
                                                     // changes only the size reported after a fill; the
                                                     // length query gives the real one.
                                                     if (buffer != nullptr) std::memcpy(buffer, bytes.data(), std::min(*size, bytes.size()));
                                                     *size = buffer != nullptr && claimed ? *claimed : bytes.size();
                                                     return 0;
                                                 });
        };
    };
    // Four records of 648 bytes and 100 more make 2692 bytes. Dividing by 648 gives 4 whole
    // records, and the rest must be ignored.
    rows.push_back({"process table length not a multiple of 648", tableAnswer(4, 100, std::nullopt), {}});
    // 100 / 648 is 0 whole records, so a table that isn't empty in bytes is still empty in
    // processes.
    rows.push_back({"process table of a stray 100 bytes", tableAnswer(0, 100, std::nullopt), noProcesses});
    rows.push_back({"process table fill shorter than the length (the table shrank)",
                    [tableAnswer](Fakes& f) {
                        // The helper is called only to install its hook, which is then copied into
                        // `full` and wrapped. The copy is needed because the next assignment
                        // replaces the hook that the wrapper calls.
                        tableAnswer(4, 0, std::nullopt)(f);
                        auto full = f.kernel.sysctlHook;
                        f.kernel.sysctlHook = [full](const int* n, unsigned l, void* b, std::size_t* s) {
                            auto status = full(n, l, b, s);
                            // All four records have been copied to the buffer, but the size says 2
                            // * 648 = 1296 bytes. The reader must go by the size reported after
                            // the fill: using the first length would bring back the two processes
                            // that are gone. Pid 0 isn't counted, hence count=1.
                            if (status && b != nullptr) *s = 2 * sizeof(p::KinfoProc);  // pid 0 and launchd
                            return status;
                        };
                    },
                    {{"ProcessUsage", "count=1 inactive=[]"}, {"processIsRunning", "0"}}});
    // The fill claims 8 * 648 = 5184 bytes where the table has 2592. A reader that took the claim
    // at its word would run past its buffer, so the whole answer is dropped and not cut to fit.
    rows.push_back({"process table fill claims more bytes than its buffer",
                    tableAnswer(4, 0, 8 * sizeof(p::KinfoProc)), noProcesses});

    // proc_pidpath: without a path the command name stays, however cut.
    const Observed commandNames = {{"ProcessUsage", "count=3 inactive=[averyverylongnam;zombie;]"}, {"processIsRunning", "0"},
                                   {"processIsRunningByLink", "0"}};
    // The command name is cut at 16 characters, "averyverylongnam" for a name of 17. The count
    // stays at 3, but both running checks turn to 0.
    rows.push_back({"proc_pidpath 0", [](Fakes& f) { f.kernel.paths.clear(); }, commandNames});
    rows.push_back({"proc_pidpath -1",
                    [](Fakes& f) { f.kernel.pidPathHook = [](int, void*, std::uint32_t) { return std::optional<int>(-1); }; },
                    commandNames});
    // The returned length equals the buffer size, so the path has no terminator and may itself be
    // cut. It must be treated as no path at all, giving the same names as the two rows above.
    rows.push_back({"proc_pidpath fills its buffer without NUL",
                    [](Fakes& f) {
                        f.kernel.pidPathHook = [](int, void* buffer, std::uint32_t size) {
                            std::memset(buffer, 'a', size);
                            return std::optional<int>(static_cast<int>(size));
                        };
                    },
                    commandNames});

    // host_processor_info: a failure or a malformed answer gives absent and holds no array.
    const Observed noCPU = {{"CPU.data", "absent"}, {"CPU.arraysHeld", "0"}, {"ProcessorUsage", "[] arrays=0"}};
    // Breaking just the first sample is enough: the result is absent, and arraysHeld=0 shows that
    // no array is kept from the failed call.
    for (p::kern_return_t result : {p::KERN_FAILURE, p::KERN_INVALID_ARGUMENT})
        rows.push_back({"host_processor_info returns " + std::to_string(result),
                        [result](Fakes& f) { f.kernel.cpuSamples.front().result = result; }, noCPU});
    // This is a valid answer about nothing, so the data is present and not absent. With no ticks
    // in total the shares come out as 0 / 0, which is nan, while the two times are plain sums and
    // read 0.
    rows.push_back({"host_processor_info with 0 CPUs",
                    [](Fakes& f) { f.kernel.cpuSamples = {{p::KERN_SUCCESS, {}, 0u, 0u}}; },
                    {{"CPU.data", "system=nan user=nan total=nan idle=nan idleTime=0 machineTime=0"},
                     {"ProcessorUsage", "[] arrays=0"}}});
    // Each processor has four state counters, so two of them need 8 entries. With 7 the last one
    // would be read from beyond the array.
    rows.push_back({"host_processor_info with 7 entries for 2 CPUs",
                    [](Fakes& f) { f.kernel.cpuSamples.front().entryCount = 7u; }, noCPU});
    rows.push_back({"host_processor_info with 0 entries for 2 CPUs",
                    [](Fakes& f) { f.kernel.cpuSamples.front().entryCount = 0u; }, noCPU});
    // Three processors need 12 entries. Here the count and the array disagree, and the processors
    // that could still be read are dropped too.
    rows.push_back({"host_processor_info with 3 CPUs and entries for 2",
                    [](Fakes& f) { f.kernel.cpuSamples.front().cpuCount = 3u; }, noCPU});

    // The per-processor sampler pairs the loads with the basic flavour's online state.
    rows.push_back({"PROCESSOR_BASIC_INFO fails", [](Fakes& f) { f.kernel.basicInfoResult = p::KERN_FAILURE; },
                    {{"ProcessorUsage", "[] arrays=0"}}});
    // Three states can't be matched to two loads, so no pairing by position is tried.
    rows.push_back({"PROCESSOR_BASIC_INFO describes another processor count", [](Fakes& f) { f.kernel.basicInfoCount = 3u; },
                    {{"ProcessorUsage", "[] arrays=0"}}});
    // An offline processor keeps its place in the list with nan shares, so the numbering doesn't
    // shift. Processor 0 is unaffected: total 50 and idle 50 make 100.
    rows.push_back({"PROCESSOR_BASIC_INFO says processor 1 is offline", [](Fakes& f) { f.kernel.offlineCpus = {1}; },
                    {{"ProcessorUsage", "[(0 online system=10 user=30 total=50 idle=50)(1 offline system=nan user=nan total=nan "
                      "idle=nan)] arrays=0"}}});

    // Device and interface counters: a failed read is an empty list; a clock that fails gives no
    // rates; a clock that stands still, counters that go back or an entry re-created between the
    // samples is a fresh start (no interval, NaN rates), never a negative or absurd rate.
    const Observed noDisks = {{"DiskIOUsage", "[]"}, {"DiskIOCounters", "[]"}};
    const Observed noInterfaces = {{"NetworkIOUsage", "[]"}, {"NetworkIOCounters", "[]"}};
    // The usage list names only sda, while the counter list below also has the partition sda1.
    const std::string freshDisk = "[(sda interval=0 reads=nan writes=nan bytesRead=nan bytesWritten=nan busy=nan)]";
    const std::string freshInterface = "[(en0 interval=0 in=nan out=nan errorsIn=nan dropsIn=nan)]";
    // These are the totals of the first sample. They appear in the counter list when the clock
    // fails or when the two samples are swapped.
    const std::string firstDisks = "[(sda reads=10 writes=20 busy=100)(sda1 partition reads=5 writes=5 busy=50)]";
    const std::string firstInterface = "[(en0 index=2 in=1000 out=500)]";
    rows.push_back({"block_device_counters fails", [](Fakes& f) { f.kernel.blockDevicesError = EIO; }, noDisks});
    // The mode counters are the exporter's alone: their failure is theirs, the four-state sample stands.
    rows.push_back({"cpu_mode_ticks fails", [](Fakes& f) { f.kernel.cpuModes.reset(); }, {{"CPU.modeSeconds", "absent"}}});
    // Ticks can't be turned into seconds with a rate of 0, so the result is absent and nothing is
    // divided by it.
    rows.push_back({"cpu_mode_ticks without a tick rate", [](Fakes& f) { f.kernel.cpuModeTicksPerSecond = 0; },
                    {{"CPU.modeSeconds", "absent"}}});
    rows.push_back({"interface_counters fails", [](Fakes& f) { f.kernel.interfacesError = EIO; }, noInterfaces});
    // (The samplers then read no counters, so the counters list gets the first samples.)
    rows.push_back({"clock_gettime_nsec_np fails", [](Fakes& f) { f.kernel.clockTimes.clear(); },
                    {{"DiskIOUsage", "[]"},
                     {"NetworkIOUsage", "[]"},
                     {"DiskIOCounters", firstDisks},
                     {"NetworkIOCounters", firstInterface},
                     {"ProcessResourceUsage", resources("1000.05", "1003", healthyMemory, "absent")}}});
    // A single time serves all readings, so the interval is 0. The counter lists aren't named
    // because they need no interval and keep their values.
    rows.push_back({"clock_gettime_nsec_np stands still", [](Fakes& f) { f.kernel.clockTimes = {5'000'000'000}; },
                    {{"DiskIOUsage", freshDisk},
                     {"NetworkIOUsage", freshInterface},
                     {"ProcessResourceUsage", resources("1000.05", "1003", healthyMemory, "absent")}}});
    // Exchanging the samples makes the later totals the smaller ones. An unsigned difference would
    // wrap to a huge rate, so the disk starts afresh. The counter list reads the later sample and
    // therefore shows the first totals.
    rows.push_back({"disk counters go back", [](Fakes& f) { std::swap(f.kernel.blockDevices[0], f.kernel.blockDevices[1]); },
                    {{"DiskIOUsage", freshDisk}, {"DiskIOCounters", firstDisks}}});
    // The name is still sda, but the device numbers are part of its identity, so totals of two
    // different disks aren't subtracted. The counter list doesn't show these numbers and stays the
    // same.
    rows.push_back({"disk re-created with other device numbers", [](Fakes& f) { f.kernel.blockDevices[1][0].minor = 16; },
                    {{"DiskIOUsage", freshDisk}}});
    rows.push_back({"interface counters go back", [](Fakes& f) { std::swap(f.kernel.interfaces[0], f.kernel.interfaces[1]); },
                    {{"NetworkIOUsage", freshInterface}, {"NetworkIOCounters", firstInterface}}});
    // As with disks, the same name with a new index is another interface. The counter list prints
    // the index, so it changes too, with the second sample's totals.
    rows.push_back({"interface re-created with another index", [](Fakes& f) { f.kernel.interfaces[1][0].index = 9; },
                    {{"NetworkIOUsage", freshInterface}, {"NetworkIOCounters", "[(en0 index=9 in=3000 out=1500)]"}}});

    // Control group: none to read is absent; "no limit" is said as such.
    rows.push_back({"control_group_facts fails", [](Fakes& f) { f.kernel.controlGroup.reset(); },
                    {{"ContainerLimits", "absent"}}});
    rows.push_back({"control group states no limits",
                    [](Fakes& f) {
                        // The reference needs a control group to be present in the fake, as the
                        // row above would have removed it.
                        auto& g = *f.kernel.controlGroup;
                        // A limit stated as unlimited has no number, so the 0 must not show up as
                        // a quota of nothing: the text reads absent and adds "quota unlimited".
                        g.cpuQuotaMicroseconds = {true, true, 0};
                        g.cpusetCpus.reset();
                        g.memoryLimitBytes = {true, true, 0};
                    },
                    {{"ContainerLimits", "v2 /kz.slice quota=absent quota unlimited cpus=8 memory=absent memory unlimited "
                                         "used=1048576 pids=absent pids unlimited count=3"}}});
    // Compare the row above: here no "unlimited" appears, because a limit that was never stated
    // isn't the same as one stated to be none. The path is empty, which leaves two spaces after
    // v0.
    rows.push_back({"control group states nothing",
                    [](Fakes& f) { f.kernel.controlGroup = p::ControlGroupFacts{}; },
                    {{"ContainerLimits", "v0  quota=absent cpus=8 memory=absent used=absent pids=absent count=absent"}}});

    // The system facts: a failed call is an absent record; no login database is an empty list.
    rows.push_back({"cpu_frequencies fails", [](Fakes& f) { f.kernel.cpuFrequencies.reset(); }, {{"CPUFrequency", "absent"}}});
    // The list has one processor, but its record is empty. The result is absent as a whole and not
    // a list with a blank entry.
    rows.push_back({"cpu_frequencies gives no reading", [](Fakes& f) { f.kernel.cpuFrequencies->assign(1, p::CpuFrequency{}); },
                    {{"CPUFrequency", "absent"}}});
    rows.push_back({"load_average fails", [](Fakes& f) { f.kernel.loadAverage.reset(); }, {{"LoadAverage", "absent"}}});
    // One impossible value discards all three averages, though the other two are still good.
    rows.push_back({"load_average is negative", [](Fakes& f) { f.kernel.loadAverage->fiveMinutes = -1; },
                    {{"LoadAverage", "absent"}}});
    // Task counts are optional, so losing one leaves the averages in place and shows the tasks as
    // absent.
    rows.push_back({"load_average states no task counts",
                    [](Fakes& f) { f.kernel.loadAverage->runnableTasks.reset(); }, {{"LoadAverage", "0.5 1 1.5 tasks=absent"}}});
    rows.push_back({"swap_facts fails", [](Fakes& f) { f.kernel.swapFacts.reset(); }, {{"SwapUsage", "absent"}}});
    rows.push_back({"swap_facts without traffic and with an area used past its size",
                    [](Fakes& f) {
                        // Traffic and areas are judged separately: the missing totals read absent,
                        // while the area using 9000 bytes, more than it has, is left out of the
                        // list.
                        f.kernel.swapFacts->swappedInBytes.reset();
                        f.kernel.swapFacts->swappedOutBytes.reset();
                        f.kernel.swapFacts->devices[0].usedBytes = 9000;
                    },
                    {{"SwapUsage", "[] in=absent out=absent"}}});
    rows.push_back({"login_sessions fails", [](Fakes& f) { f.kernel.loginSessions.reset(); }, {{"LoggedInUsers", "absent"}}});
    // An empty list means that nobody is logged in; the row above can't say who is.
    rows.push_back({"login_sessions: no database", [](Fakes& f) { f.kernel.loginSessions->clear(); },
                    {{"LoggedInUsers", "[]"}}});
    // Sensors and power sources: a failed call is absent, a reading that failed leaves its sensor
    // (and a chip left with none) out, a battery without a rate has no time.
    rows.push_back({"hardware_sensors fails", [](Fakes& f) { f.kernel.sensors.reset(); }, {{"Sensors", "absent"}}});
    // Only thermal_zone0 remains in the text: the first chip has no reading left, so its heading
    // goes as well.
    rows.push_back({"a sensor's reading fails", [](Fakes& f) { f.kernel.sensors->chips[0].sensors[0].input.reset(); },
                    {{"Sensors", "thermal_zone0 type=acpitz 50 enabled critical@128\n"}}});
    // The assignment goes through the dereference so that the optional stays engaged with empty
    // contents. Assigning {} to the optional itself would disengage it and repeat the failed call,
    // which gives absent and not "".
    rows.push_back({"hardware_sensors lists nothing", [](Fakes& f) { *f.kernel.sensors = {}; }, {{"Sensors", ""}}});
    rows.push_back({"power_supplies fails", [](Fakes& f) { f.kernel.powerSupplies.reset(); }, {{"Power", "absent"}}});
    // The charge doesn't depend on the rate: energy 30 of 60 still gives 50 percent. Only the
    // remaining time can't be worked out.
    rows.push_back({"a battery's rate fails", [](Fakes& f) { (*f.kernel.powerSupplies)[0].powerNowWatts.reset(); },
                    {{"Power", "battery BAT0 discharging percent=50 energy=30 full=60\nadapter AC offline\nexternal=0\n"}}});
    // With no supplies listed nothing is known about external power, so it shows "-" and not the 0
    // of an adapter that is offline.
    rows.push_back({"power_supplies lists nothing", [](Fakes& f) { f.kernel.powerSupplies->clear(); },
                    {{"Power", "external=-\n"}}});
    // The per-process sampler: a failed read or a read without its clock rate is an empty
    // list; a user database that can't answer leaves the names absent, the ids stand.
    const std::string noResources = "[]";
    rows.push_back({"process_resource_facts fails", [](Fakes& f) { f.kernel.processFactsError = EIO; },
                    {{"ProcessResourceUsage", noResources}}});
    // The facts are read, but their times are in ticks. Without a rate the whole list is dropped,
    // including the names and states that need no conversion.
    rows.push_back({"process_resource_facts without a tick rate", [](Fakes& f) { f.kernel.processTicksPerSecond = 0; },
                    {{"ProcessResourceUsage", noResources}}});
    // The exporter's listing of names: a failure is an unreadable table; a platform without it
    // (ENOSYS) has the process table answer.
    rows.push_back({"process_names -1/EIO", [](Fakes& f) { f.kernel.processNamesError = EIO; },
                    {{"ProcessNames", "count=absent absent"}}});
    rows.push_back({"process_names -1/ENOSYS",
                    [](Fakes& f) {
                        // The names are cleared as well, so the three expected ones can only come
                        // from the process table.
                        f.kernel.processNames.reset();
                        f.kernel.processNamesError = ENOSYS;
                    },
                    {{"ProcessNames", "count=3 [\"launchd\";\"averyverylongname\";\"zombie\";]"}}});
    // Written out in full because resources() has the user names fixed. Apart from user=absent the
    // figures are the healthy ones.
    rows.push_back({"user_name_for_uid fails", [](Fakes& f) { f.kernel.userNamesError = EIO; },
                    {{"ProcessResourceUsage", "[(1 \"launchd\" state=3 user=absent cpu=50 start=1000.05 mem%=23.8419e-6)"
                                              "(40 \"averyverylongname\" state=4 user=absent cpu=absent start=1003 "
                                              "mem%=23.8419e-6)]"}}});

    // Without the page statistics the whole memory record is absent, unlike the size failures
    // above, which leave a record with zeros in it.
    rows.push_back({"host_statistics64 fails", [](Fakes& f) { f.kernel.vmStatistics.reset(); }, {{"RAM.data", "absent"}}});
    return rows;
}

// A namespace-scope constant registers the rows as a side effect of its construction, so no other
// code has to name this table. Adding a row above is enough for it to be included.
const RegisterFaultRows kRegistered("Kernel", kernelFaults);

}  // namespace
}  // namespace kz::faults
