#pragma once

// A scriptable Kernel: every answer can be set, every call is counted, and the arrays that
// host_processor_info hands out are tracked so leaks and double releases show. Any call can also
// be replaced wholesale through its hook. Thread-safe, so stress tests can share one.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Kernel.h"

namespace kz::testing {

class FakeKernel : public platform::Kernel {
public:
    using Kernel = platform::Kernel;

    // How often a call was made, by its name: "sysctlbyname" (every name) and each name asked
    // ("hw.model"), the sysctl paths "KERN_BOOTTIME" and "KERN_PROC_ALL", "proc_pidpath",
    // "host_processor_info" and "host_statistics64".
    int calls(const std::string& call) const;

    // ---- sysctlbyname ----
    // A scripted answer: the value's bytes, or a failure with an errno.
    struct Answer {
        std::vector<std::uint8_t> bytes;
        int error = 0;  // non-zero: the call fails with -1 and this errno
    };
    void setText(const std::string& name, const std::string& text);  // delivered with its NUL
    void setBytes(const std::string& name, std::vector<std::uint8_t> bytes);
    void setInt32(const std::string& name, std::int32_t value);
    void setInt64(const std::string& name, std::uint64_t value);
    void setFailure(const std::string& name, int error);
    void forget(const std::string& name);  // unknown again: ENOENT

    // ---- sysctl paths ----
    std::optional<platform::TimeValue> bootTime;  // absent: -1 / ENOENT
    std::optional<std::string> osRelease;         // absent: -1 / ENOENT

    // Process table {CTL_KERN, KERN_PROC, KERN_PROC_ALL}: by default answers the records below
    // (length query: their size; fill: ENOMEM when they no longer fit). Each entry of
    // processTableErrors, when queued, makes one call fail with that errno instead.
    std::vector<platform::KinfoProc> processes;
    std::deque<int> processTableErrors;
    // Called after each successful length query, e.g. to grow the table before the fill.
    std::function<void(FakeKernel&)> afterProcessLengthQuery;
    static platform::KinfoProc makeProc(std::int32_t pid, char state, const std::string& comm);

    // ---- gettimeofday ----
    platform::TimeValue now{};
    int nowStatus = 0;

    // ---- proc_pidpath ----
    std::map<int, std::string> paths;  // a pid without an entry fails (0, ESRCH)

    // ---- host_processor_info / vm_deallocate ----
    struct CpuSample {
        platform::kern_return_t result = platform::KERN_SUCCESS;
        std::vector<platform::integer_t> ticks;  // 4 per CPU: user, system, idle, nice
        std::optional<platform::natural_t> cpuCount;  // default: ticks.size() / 4
        std::optional<platform::mach_msg_type_number_t> entryCount;  // default: ticks.size()
    };
    // Ticks of one CPU: user, system, idle, nice.
    struct CpuTicks {
        std::uint32_t user, system, idle, nice;
    };
    // A successful sample of these CPUs, in order.
    static CpuSample cpuSample(const std::vector<CpuTicks>& cpus) {
        CpuSample s;
        for (const CpuTicks& c : cpus)
            for (std::uint32_t v : {c.user, c.system, c.idle, c.nice}) s.ticks.push_back(static_cast<platform::integer_t>(v));
        return s;
    }
    // Samples handed out in order; once the queue is empty, the last one given repeats.
    std::deque<CpuSample> cpuSamples;
    std::size_t liveAllocations() const;  // arrays handed out and not yet given back
    int badDeallocations() const;          // releases of unknown arrays or with a wrong size
    int deallocations() const;

    // PROCESSOR_BASIC_INFO: one record per CPU of the latest load sample handed out (or
    // basicInfoCount), slot_num = its index, running unless listed in offlineCpus.
    std::set<std::uint32_t> offlineCpus;
    std::optional<platform::natural_t> basicInfoCount;
    platform::kern_return_t basicInfoResult = platform::KERN_SUCCESS;

    // ---- clock_gettime_nsec_np: handed out in order, the last one repeating (none: 0 / EINVAL) ----
    std::deque<std::uint64_t> clockTimes;

    // ---- block_device_counters: samples handed out in order, the last repeating; none: ENOSYS ----
    std::deque<std::vector<platform::BlockDeviceCounters>> blockDevices;
    int blockDevicesError = 0;  // non-zero: the call fails with this errno

    // ---- cpu_mode_ticks: absent: -1 / ENOSYS ----
    std::optional<std::vector<platform::CpuModeTicks>> cpuModes;
    std::uint64_t cpuModeTicksPerSecond = 100;

    // ---- interface_counters: samples handed out in order, the last repeating; none: ENOSYS ----
    std::deque<std::vector<platform::InterfaceCounters>> interfaces;
    int interfacesError = 0;  // non-zero: the call fails with this errno

    // ---- control_group_facts: absent: -1 / ENOENT ----
    std::optional<platform::ControlGroupFacts> controlGroup;

    // ---- host_statistics64 ----
    std::optional<platform::VmStatistics64> vmStatistics;  // absent: KERN_FAILURE

    // ---- memory_figures: absent: -1 / ENOSYS ----
    std::optional<platform::MemoryFigures> memoryFigures;

    // ---- cpu_frequencies, load_average, swap_facts, login_sessions: absent: -1 with the
    // error beside (ENOENT, EIO, EIO, EACCES by default) ----
    std::optional<std::vector<platform::CpuFrequency>> cpuFrequencies;
    int cpuFrequenciesError = ENOENT;
    std::optional<platform::LoadAverage> loadAverage;
    std::optional<platform::SwapFacts> swapFacts;
    std::optional<std::vector<platform::LoginSession>> loginSessions;
    int loginSessionsError = EACCES;
    // ---- hardware_sensors: absent: -1 / ENOSYS ----
    struct Sensors {
        std::vector<platform::SensorChipFacts> chips;
        std::vector<platform::ThermalZoneFacts> zones;
    };
    std::optional<Sensors> sensors;

    // ---- power_supplies: absent: -1 / ENOSYS ----
    std::optional<std::vector<platform::PowerSupplyFacts>> powerSupplies;
    // ---- process_resource_facts: samples handed out in order, the last repeating; none: ENOSYS.
    // The figures of detail bits not asked for are blanked, as the contract says. The one-pid
    // call answers from the next sample queued (without taking it), else from the one last
    // handed out: ESRCH for a pid not in it. ----
    std::deque<std::vector<platform::ProcessResourceFacts>> processFacts;
    int processFactsError = 0;  // non-zero: both calls fail with this errno
    std::uint64_t processTicksPerSecond = 100;
    std::uint32_t lastProcessDetails = 0;  // the detail bits of the latest call
    static platform::ProcessResourceFacts makeFacts(std::int32_t pid, const std::string& command,
                                                    std::uint64_t startTicks, std::uint64_t cpuTicks);

    // ---- process_names: processNames as set (paths blanked where not asked); unset, the pids
    // and commands of the sample process_resource_facts hands out next (or last), with paths
    // from proc_pidpath where asked, failing as it fails; neither: ENOSYS. processNamesError
    // non-zero fails the call with it. ----
    std::optional<std::vector<platform::ProcessNameFacts>> processNames;
    int processNamesError = 0;
    std::uint32_t lastNameDetails = 0;

    // ---- user_name_for_uid: by uid; any other uid: ENOENT; userNamesError non-zero answers it ----
    std::map<std::uint32_t, std::string> userNames;
    int userNamesError = 0;

    // ---- commandNameMayBeCut: the default (true) unless set ----
    std::optional<bool> commandMayBeCut;

    // ---- hooks: when set, a status they return answers instead of the scripted values; absent
    // falls through to them (so a hook can fake one faulty answer among healthy ones) ----
    std::function<std::optional<int>(const char*, void*, std::size_t*)> sysctlbynameHook;
    std::function<std::optional<int>(const int*, unsigned, void*, std::size_t*)> sysctlHook;
    std::function<std::optional<int>(int, void*, std::uint32_t)> pidPathHook;

    // Kernel
    int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                     std::size_t newlen) override;
    int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
               std::size_t newlen) override;
    int gettimeofday(platform::TimeValue* tv) override;
    int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize) override;
    platform::host_t mach_host_self() override { return 7; }
    platform::vm_map_t mach_task_self() override { return 9; }
    platform::kern_return_t host_processor_info(platform::host_t host, platform::processor_flavor_t flavor,
                                                platform::natural_t* out_processor_count,
                                                platform::processor_info_array_t* out_processor_info,
                                                platform::mach_msg_type_number_t* out_processor_infoCnt) override;
    platform::kern_return_t vm_deallocate(platform::vm_map_t target_task, platform::vm_address_t address,
                                          platform::vm_size_t size) override;
    platform::kern_return_t host_statistics64(platform::host_t host, platform::host_flavor_t flavor,
                                              platform::host_info64_t info,
                                              platform::mach_msg_type_number_t* host_info64_outCnt) override;

    std::uint64_t clock_gettime_nsec_np(int clock_id) override;
    int block_device_counters(std::vector<platform::BlockDeviceCounters>* out) override;
    int interface_counters(std::vector<platform::InterfaceCounters>* out) override;
    int cpu_mode_ticks(std::vector<platform::CpuModeTicks>* out, std::uint64_t* ticksPerSecond) override;
    int control_group_facts(platform::ControlGroupFacts* out) override;
    int memory_figures(platform::MemoryFigures* out) override;
    int cpu_frequencies(std::vector<platform::CpuFrequency>* out) override;
    int load_average(platform::LoadAverage* out) override;
    int swap_facts(platform::SwapFacts* out) override;
    int login_sessions(std::vector<platform::LoginSession>* out) override;
    int hardware_sensors(std::vector<platform::SensorChipFacts>* chips,
                         std::vector<platform::ThermalZoneFacts>* zones) override;
    int power_supplies(std::vector<platform::PowerSupplyFacts>* out) override;
    int process_resource_facts(std::uint32_t details, std::vector<platform::ProcessResourceFacts>* out,
                               std::uint64_t* ticksPerSecond) override;
    int process_resource_facts_for_pid(int pid, std::uint32_t details, platform::ProcessResourceFacts* out,
                                       std::uint64_t* ticksPerSecond) override;
    int user_name_for_uid(std::uint32_t uid, std::string* out) override;
    int process_names(std::uint32_t details, std::vector<platform::ProcessNameFacts>* out) override;
    bool commandNameMayBeCut(std::string_view command) override;

    ~FakeKernel() override;

private:
    int deliver(const std::vector<std::uint8_t>& bytes, void* oldp, std::size_t* oldlenp);

    mutable std::recursive_mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int, std::less<>> calls_;
    std::optional<CpuSample> lastSample_;
    std::optional<std::uint64_t> lastClock_;
    std::optional<std::vector<platform::BlockDeviceCounters>> lastDevices_;
    std::optional<std::vector<platform::InterfaceCounters>> lastInterfaces_;
    std::optional<std::vector<platform::ProcessResourceFacts>> lastProcessFacts_;
    std::map<platform::vm_address_t, platform::vm_size_t> live_;
    int badDeallocations_ = 0;
    int deallocations_ = 0;
};

}  // namespace kz::testing
