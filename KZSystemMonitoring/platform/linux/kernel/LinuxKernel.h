#pragma once

// The Linux backend of the Kernel contract. Each call is answered from the live system below the
// root directory given to the constructor (/proc, /sys, /etc); nothing is cached between calls
// but the CPU facts noted at the end (fixed at boot, or standing in for offline CPUs) and a
// descriptor of the proc directory.
// The members are defined per area: LinuxKernel.cpp (dispatch, time), LinuxKernelHardware.cpp
// (hardware names, boot time, kernel release), LinuxKernelUsage.cpp (CPU ticks, VM statistics),
// LinuxKernelProcesses.cpp (process table, executable paths), LinuxKernelProcessUsage.cpp
// (per-process resource figures).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Kernel.h"
#include "platform/linux/RootDir.h"

namespace kz::platform::linux_backend {

namespace net {
class LinkFactsSource;
}

class LinuxKernel final : public Kernel {
public:
    explicit LinuxKernel(std::string root = "/", RootRecorder* recorder = nullptr);
    // The interface counters from the network facts shared with the root's other backends
    // (net::openLinkFacts); without them, from facts of its own over the same root.
    LinuxKernel(std::string root, RootRecorder* recorder, std::shared_ptr<net::LinkFactsSource> facts);
    ~LinuxKernel() override;
    LinuxKernel(const LinuxKernel&) = delete;
    LinuxKernel& operator=(const LinuxKernel&) = delete;

    int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                     std::size_t newlen) override;
    int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
               std::size_t newlen) override;
    int gettimeofday(TimeValue* tv) override;
    int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize) override;
    bool commandNameMayBeCutFrom(std::string_view command, std::string_view file) override;
    bool commandNameMayBeCut(std::string_view command) override;
    host_t mach_host_self() override;
    vm_map_t mach_task_self() override;
    kern_return_t host_processor_info(host_t host, processor_flavor_t flavor, natural_t* out_processor_count,
                                      processor_info_array_t* out_processor_info,
                                      mach_msg_type_number_t* out_processor_infoCnt) override;
    kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size) override;
    kern_return_t host_statistics64(host_t host, host_flavor_t flavor, host_info64_t info,
                                    mach_msg_type_number_t* host_info64_outCnt) override;
    std::uint64_t clock_gettime_nsec_np(int clock_id) override;
    // /proc/diskstats; sys/class/block/<name>/partition marks partitions (LinuxKernelDisks.cpp).
    int block_device_counters(std::vector<BlockDeviceCounters>* out) override;
    int cpu_mode_ticks(std::vector<CpuModeTicks>* out, std::uint64_t* ticksPerSecond) override;
    // rtnetlink IFLA_STATS64 through the root's network facts, dumped afresh on every call (live:
    // the namespace the facts answer for); below another root the link dump recorded in
    // netlink/rtnetlink (LinuxKernelInterfaces.cpp).
    int interface_counters(std::vector<InterfaceCounters>* out) override;
    // proc/self/cgroup, proc/self/mountinfo and the group's files (LinuxKernelControlGroup.cpp).
    int control_group_facts(ControlGroupFacts* out) override;
    int memory_figures(MemoryFigures* out) override;
    // sys/devices/system/cpu/cpuN/cpufreq, else proc/cpuinfo; proc/loadavg; proc/swaps and
    // proc/vmstat; the utmp file (LinuxKernelSystemFacts.cpp).
    int cpu_frequencies(std::vector<CpuFrequency>* out) override;
    int load_average(LoadAverage* out) override;
    int swap_facts(SwapFacts* out) override;
    int login_sessions(std::vector<LoginSession>* out) override;
    // sys/class/hwmon and sys/class/thermal (LinuxKernelSensors.cpp).
    int hardware_sensors(std::vector<SensorChipFacts>* chips, std::vector<ThermalZoneFacts>* zones) override;
    // sys/class/power_supply (LinuxKernelPower.cpp).
    int power_supplies(std::vector<PowerSupplyFacts>* out) override;
    // /proc/PID/stat, statm, status, io, cmdline, exe, fd and limits, each read only for the
    // detail that needs it (LinuxKernelProcessUsage.cpp).
    int process_resource_facts(std::uint32_t details, std::vector<ProcessResourceFacts>* out,
                               std::uint64_t* ticksPerSecond) override;
    int process_resource_facts_for_pid(int pid, std::uint32_t details, ProcessResourceFacts* out,
                                       std::uint64_t* ticksPerSecond) override;
    // getpwuid_r on the live system; etc/passwd below a tree (and, first, while recording).
    int user_name_for_uid(std::uint32_t uid, std::string* out) override;

    // The processes and, as asked, each one's name and executable path: live and privileged from
    // a table kept current by the kernel's process connector (the membership too: no listing per
    // call), else from one /proc listing with every name read afresh (LinuxKernelProcessNames.cpp).
    int process_names(std::uint32_t details, std::vector<ProcessNameFacts>* out) override;
    // Whether process_names answers from its connector table (the live root, privileged, in the
    // initial pid and user namespaces); asking sets the table up.
    bool processNamesFollowed();
    // For tests of the table: sets its connector socket's receive buffer (false where not
    // followed), and how many times it was built from a listing of /proc.
    bool processNamesEventBuffer(int bytes);
    std::uint64_t processNamesBuilds();

    const RootDir& root() const { return root_; }

private:
    // The hardware names of sysctlbyname (LinuxKernelHardware.cpp).
    int hardwareByName(const char* name, void* oldp, std::size_t* oldlenp);
    // {CTL_KERN, KERN_BOOTTIME} and {CTL_KERN, KERN_OSRELEASE} (LinuxKernelHardware.cpp).
    int bootTime(void* oldp, std::size_t* oldlenp);
    int osRelease(void* oldp, std::size_t* oldlenp);
    // {CTL_KERN, KERN_PROC, KERN_PROC_ALL} (LinuxKernelProcesses.cpp).
    int processTable(void* oldp, std::size_t* oldlenp);
    // PROCESSOR_BASIC_INFO: the slots of the load info, online from sys/devices/system/cpu/online
    // (LinuxKernelUsage.cpp).
    kern_return_t processorBasicInfo(natural_t* count, processor_info_array_t* info, mach_msg_type_number_t* entries);
    // The possible CPU list's slot count, and the list itself when it has gaps.
    std::optional<std::uint32_t> cpuSlots(std::optional<std::vector<std::uint32_t>>& possible);
    // A shown CPU's counters, continued from those last delivered if it was offline
    // (LinuxKernelUsage.cpp).
    using SlotTicks = std::array<std::uint32_t, CPU_STATE_MAX>;
    struct CpuMemory;
    static SlotTicks continuedTicks(CpuMemory& memory, std::uint32_t slot, SlotTicks ticks);

    // The proc directory below the root, opened by the first executable-path read and kept, so
    // that each read walks only "PID/exe" (LinuxKernelProcesses.cpp); -1 until then.
    int procDirectory();

    RootDir root_;
    std::shared_ptr<net::LinkFactsSource> facts_;
    // process_names' table, made by its first call (LinuxKernelProcessNames.cpp).
    class ProcessNameTable;
    std::once_flag namesOnce_;
    std::shared_ptr<ProcessNameTable> names_;
    ProcessNameTable& processNameTable();
    std::atomic<int> procDirectory_{-1};
    // Tells this backend's memo of executable paths from another's at the same address
    // (LinuxKernelProcesses.cpp).
    static std::uint64_t nextSerial();
    const std::uint64_t serial_ = nextSerial();

    // Per CPU slot (LinuxKernelUsage.cpp). /proc/stat leaves offline CPUs out: their slots repeat
    // the counters last delivered, so a CPU going offline shows no ticks instead of a drop. A CPU
    // that comes back continues from them: its offsets are set to what the kernel's counters
    // have gained meanwhile (its whole history, if never seen online) and are taken off them.
    // Every slot is remembered: the block is allocated when the slot count is first known (the
    // possible list, fixed at boot) and published once through an atomic pointer, so a sample
    // reads it without a lock. Only without the possible list, where the slots follow the highest
    // CPU shown, can a later sample need more: a larger copy replaces it, and the blocks replaced
    // are kept until the kernel object goes (readers may still hold them).
    struct CpuMemory {
        std::size_t slots = 0;
        std::unique_ptr<std::atomic<std::uint32_t>[]> lastTicks;  // CPU_STATE_MAX per slot
        std::unique_ptr<std::atomic<std::uint32_t>[]> tickOffsets;
        std::unique_ptr<std::atomic<bool>[]> wasOffline;  // since its offsets were set
        std::unique_ptr<CpuMemory> replaced;
    };
    struct CpuMemoryHolder {
        std::atomic<CpuMemory*> current{nullptr};
        CpuMemoryHolder() = default;
        CpuMemoryHolder(const CpuMemoryHolder&) = delete;
        CpuMemoryHolder& operator=(const CpuMemoryHolder&) = delete;
        ~CpuMemoryHolder() { delete current.load(std::memory_order_acquire); }
    };
    // The block holding at least the given slots; a smaller one (or none) when that much memory
    // cannot be had, whose slots beyond it are then not remembered.
    CpuMemory* cpuMemory(std::size_t slots);
    CpuMemoryHolder cpuMemory_;
    // The possible CPUs are fixed at boot: a list "0-N" is read once and kept as N + 1 (0: not
    // read yet, or a list with gaps, which is read on every call).
    std::atomic<std::uint32_t> possibleCpus_{0};
};

}  // namespace kz::platform::linux_backend
