#pragma once

// The kernel calls the library makes: sysctl values and paths, Mach host statistics, process
// paths and the time of day. Each member mirrors the call it stands for, with the same inputs,
// outputs, widths, units and failure signals, so that a native backend can forward it unchanged.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::platform {

// Mach scalar types, with the widths the calls use.
using kern_return_t = int;
using natural_t = std::uint32_t;
using integer_t = std::int32_t;
using mach_port_t = std::uint32_t;
using host_t = mach_port_t;
using vm_map_t = mach_port_t;
using vm_address_t = std::uintptr_t;
using vm_size_t = std::uintptr_t;
using mach_msg_type_number_t = natural_t;
using processor_flavor_t = int;
using host_flavor_t = int;
using processor_info_array_t = integer_t*;
using host_info64_t = integer_t*;

inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_FAILURE = 5;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;

// sysctl paths.
inline constexpr int CTL_KERN = 1;
inline constexpr int KERN_OSRELEASE = 2;
inline constexpr int KERN_PROC = 14;
inline constexpr int KERN_BOOTTIME = 21;
inline constexpr int KERN_PROC_ALL = 0;

// host_processor_info: per CPU four integer_t tick counters in this order.
inline constexpr processor_flavor_t PROCESSOR_CPU_LOAD_INFO = 2;
inline constexpr int CPU_STATE_USER = 0;
inline constexpr int CPU_STATE_SYSTEM = 1;
inline constexpr int CPU_STATE_IDLE = 2;
inline constexpr int CPU_STATE_NICE = 3;
inline constexpr int CPU_STATE_MAX = 4;

// host_processor_info with PROCESSOR_BASIC_INFO: per CPU one processor_basic_info of five
// integer_t words, in the same CPU order (slots) as PROCESSOR_CPU_LOAD_INFO.
inline constexpr processor_flavor_t PROCESSOR_BASIC_INFO = 1;
struct ProcessorBasicInfo {
    integer_t cpu_type;
    integer_t cpu_subtype;
    integer_t running;   // boolean_t: the CPU is online
    integer_t slot_num;  // the CPU's own number (on Linux, N of cpuN)
    integer_t is_master;
};
static_assert(sizeof(ProcessorBasicInfo) == 5 * sizeof(integer_t));
inline constexpr mach_msg_type_number_t PROCESSOR_BASIC_INFO_COUNT = 5;

// clock_gettime_nsec_np clock: the platform's CLOCK_MONOTONIC_RAW (4), a clock that never jumps
// with the wall clock; named apart because <time.h> defines that name as a macro.
inline constexpr int kClockMonotonicRaw = 4;

// One block device's cumulative I/O counters since it appeared. Every counter only grows while
// the device exists; a counter of a 32-bit kernel wraps at 2^32.
struct BlockDeviceCounters {
    std::string name;        // the kernel's device name ("sda", "nvme0n1p1")
    std::uint32_t major = 0; // device numbers: a name that comes back with others is a new device
    std::uint32_t minor = 0;
    bool partition = false;  // a partition of a whole disk
    std::uint64_t reads = 0;          // completed read requests
    std::uint64_t writes = 0;         // completed write requests
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t busyMilliseconds = 0;  // time with at least one request in flight
    // Time spent on the completed requests, summed over requests (overlapping ones count each):
    // divided by the completed count it is the mean latency. 0 where the platform keeps none.
    std::uint64_t readMilliseconds = 0;
    std::uint64_t writeMilliseconds = 0;
};

// One CPU's cumulative time by the kernel's own modes since boot, in the kernel's clock ticks
// (ticksPerSecond of them a second). The load info's four states merge some of these; an
// exporter that names modes as the kernel does needs them apart.
struct CpuModeTicks {
    std::uint32_t cpu = 0;  // the CPU's own number (on Linux, N of cpuN)
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
};

// One network interface's cumulative counters since it was created (the platform's 64-bit
// interface data). Every counter only grows while the interface exists.
struct InterfaceCounters {
    std::string name;         // the interface's name, raw bytes
    std::uint32_t index = 0;  // its index: a name that comes back with another is a new interface
    std::uint64_t bytesReceived = 0, bytesSent = 0;
    std::uint64_t packetsReceived = 0, packetsSent = 0;
    std::uint64_t errorsReceived = 0, errorsSent = 0;  // receive and transmit errors
    std::uint64_t dropsReceived = 0, dropsSent = 0;    // packets dropped on the way in and out
};

// A control-group limit as the group states it: a value, "no limit", or not stated at all (the
// controller is not there, or its file is missing or unreadable).
struct GroupLimit {
    bool stated = false;
    bool unlimited = false;
    std::uint64_t value = 0;  // meaningful when stated and not unlimited
};

// One pressure (PSI) file: the "some" line, and the "full" line where the kernel writes one.
struct PressureLine {
    double avg10 = 0, avg60 = 0, avg300 = 0;  // percent of wall time stalled
    std::uint64_t totalMicroseconds = 0;
};
struct Pressure {
    PressureLine some;
    std::optional<PressureLine> full;
};

// The calling process's own control group. Limits are the tightest of the group and its
// ancestors (within what the process can see), as the kernel enforces them.
struct ControlGroupFacts {
    int version = 0;       // 2: unified hierarchy only; 1: at least one v1 controller answered
    std::string path;      // the group of the memory controller (else the unified one), as listed
    GroupLimit cpuQuotaMicroseconds;           // CPU time allowed per period
    std::uint64_t cpuPeriodMicroseconds = 0;   // with a stated quota
    std::optional<std::uint32_t> cpusetCpus;   // CPUs the group may run on
    GroupLimit memoryLimitBytes;
    std::optional<std::uint64_t> memoryCurrentBytes;
    GroupLimit pidsLimit;
    std::optional<std::uint64_t> pidsCurrent;
    std::optional<std::uint64_t> cpuPeriods;            // enforcement periods elapsed
    std::optional<std::uint64_t> cpuThrottledPeriods;   // of them, periods the group was throttled
    std::optional<std::uint64_t> cpuThrottledMicroseconds;
    std::optional<Pressure> cpuPressure, memoryPressure, ioPressure;
};

// host_statistics64 flavour and the record it fills.
inline constexpr host_flavor_t HOST_VM_INFO64 = 4;

// Mirrors the kernel's vm_statistics64: 152 bytes, i.e. 38 natural_t words.
struct alignas(8) VmStatistics64 {
    natural_t free_count;
    natural_t active_count;
    natural_t inactive_count;
    natural_t wire_count;
    std::uint64_t zero_fill_count;
    std::uint64_t reactivations;
    std::uint64_t pageins;
    std::uint64_t pageouts;
    std::uint64_t faults;
    std::uint64_t cow_faults;
    std::uint64_t lookups;
    std::uint64_t hits;
    std::uint64_t purges;
    natural_t purgeable_count;
    natural_t speculative_count;
    std::uint64_t decompressions;
    std::uint64_t compressions;
    std::uint64_t swapins;
    std::uint64_t swapouts;
    natural_t compressor_page_count;
    natural_t throttled_count;
    natural_t external_page_count;
    natural_t internal_page_count;
    std::uint64_t total_uncompressed_pages_in_compressor;
};
static_assert(sizeof(VmStatistics64) == 152);
inline constexpr mach_msg_type_number_t HOST_VM_INFO64_COUNT = sizeof(VmStatistics64) / sizeof(integer_t);
static_assert(HOST_VM_INFO64_COUNT == 38);

// The memory figures vm_statistics64 has no field for, in bytes; each absent when the platform
// does not state it.
struct MemoryFigures {
    // The kernel's estimate of the memory new work can have without swapping (free, plus the
    // caches and reclaimable slabs it can take back).
    std::optional<std::uint64_t> availableBytes;
    std::optional<std::uint64_t> swapTotalBytes;  // swap space configured (0: none)
    std::optional<std::uint64_t> swapFreeBytes;   // of it, unused
};

// One online CPU's clock now, in hertz. The scaling driver's bounds are absent where the
// frequency comes from a source without them.
struct CpuFrequency {
    std::uint32_t cpu = 0;  // the CPU's own number (on Linux, N of cpuN)
    std::uint64_t currentHertz = 0;
    std::optional<std::uint64_t> minimumHertz, maximumHertz;  // the range the CPU may be set to now
};

// The run queue averaged over 1, 5 and 15 minutes (runnable and uninterruptible tasks, as the
// kernel counts them), and the task counts of this moment.
struct LoadAverage {
    double oneMinute = 0, fiveMinutes = 0, fifteenMinutes = 0;
    std::optional<std::uint64_t> runnableTasks;  // running or ready to run now
    std::optional<std::uint64_t> totalTasks;     // every task (thread) of the system
};

// One swap area in use.
struct SwapDevice {
    std::string path;  // the device or file, raw bytes
    std::string kind;  // "partition", "file", ...
    std::uint64_t sizeBytes = 0, usedBytes = 0;
    std::int32_t priority = 0;  // higher is used first
};

// The swap areas in use and the traffic since boot.
struct SwapFacts {
    std::vector<SwapDevice> devices;  // empty: no swap area in use
    std::optional<std::uint64_t> swappedInBytes, swappedOutBytes;  // read back from / written to swap
};

// One login session of the user accounting database (utmpx USER_PROCESS entries).
struct LoginSession {
    std::string user;      // raw bytes, as recorded
    std::string terminal;  // the line ("pts/0", "tty1"); may be empty
    std::string host;      // the remote host, empty for a local login
    std::int64_t loginSeconds = 0;      // since the Unix epoch
    std::int32_t loginMicroseconds = 0;
    std::int32_t pid = 0;  // the session's login process
};

// One reading of a hardware monitoring chip: its kind and number as the chip names them
// ("temp1" is Temperature 1), its label, and each figure the chip states, in base units:
// degrees Celsius, revolutions per minute, volts, amperes, watts. A figure that could not be
// read, or is not a number, is absent; no range is applied here.
enum class SensorKind : std::uint8_t { Temperature, Fan, Voltage, Current, Power };
struct SensorFacts {
    SensorKind kind = SensorKind::Temperature;
    std::uint32_t index = 0;
    std::optional<std::string> label;  // raw bytes, the line's end left off
    std::optional<double> input, minimum, maximum, critical;
    std::optional<bool> alarm;  // any alarm flag the chip keeps for it, raised or not
};

// A hardware monitoring chip and its readings, in the platform's order.
struct SensorChipFacts {
    std::string id;                     // the platform's name of the chip ("hwmon3"), not stable across boots
    std::optional<std::string> name;    // the driver's name of it ("coretemp"), raw bytes
    // The device it belongs to, as a path below the device tree ("devices/platform/coretemp.0");
    // absent for a chip of no device.
    std::optional<std::string> devicePath;
    std::vector<SensorFacts> sensors;
};

// A thermal zone of the platform's thermal framework, and its trip points.
struct ThermalTripFacts {
    std::uint32_t index = 0;
    std::optional<std::string> type;         // "critical", "hot", "passive", "active"
    std::optional<double> temperature;       // degrees Celsius
};
struct ThermalZoneFacts {
    std::string id;                          // "thermal_zone0"
    std::optional<std::string> type;         // "x86_pkg_temp", "acpitz", "cpu-thermal", raw bytes
    std::optional<double> temperature;       // degrees Celsius
    std::optional<bool> enabled;             // absent where the zone states no mode
    std::vector<ThermalTripFacts> trips;
};

// A power supply: a battery, a UPS, a mains or USB adapter. Each figure absent when the platform
// does not state it; energies in watt-hours, charges in ampere-hours, as the platform gives
// either family (or both). Power and current keep the platform's sign.
struct PowerSupplyFacts {
    std::string name;                            // "BAT0", "AC", "hidpp_battery_0", raw bytes
    std::optional<std::string> type;             // "Battery", "UPS", "Mains", "USB", ...
    std::optional<std::string> scope;            // "System", "Device" (a peripheral's own battery)
    std::optional<std::string> status;           // "Charging", "Discharging", "Full", "Not charging", "Unknown"
    std::optional<bool> present, online;
    std::optional<double> capacityPercent;
    std::optional<double> energyNowWattHours, energyFullWattHours, energyFullDesignWattHours;
    std::optional<double> chargeNowAmpereHours, chargeFullAmpereHours, chargeFullDesignAmpereHours;
    std::optional<double> powerNowWatts, currentNowAmperes, voltageNowVolts;
    std::optional<double> timeToEmptySeconds, timeToFullSeconds;  // the platform's own estimates
    std::optional<std::uint64_t> cycleCount;
    std::optional<std::string> technology, manufacturer, model;
};

// The time value of KERN_BOOTTIME and gettimeofday: 16 bytes, seconds then microseconds.
struct TimeValue {
    std::int64_t tv_sec;
    std::int32_t tv_usec;
    std::int32_t padding_;
};
static_assert(sizeof(TimeValue) == 16);

// Process run states as the kernel reports them in p_stat.
inline constexpr char SIDL = 1;
inline constexpr char SRUN = 2;
inline constexpr char SSLEEP = 3;
inline constexpr char SSTOP = 4;
inline constexpr char SZOMB = 5;

inline constexpr std::size_t MAXCOMLEN = 16;

// The kernel's extern_proc, of which the library reads p_pid, p_stat and p_comm; the other
// fields are kept as opaque bytes at their offsets.
struct ExternProc {
    std::uint8_t p_un[16];
    std::uint64_t p_vmspace;
    std::uint64_t p_sigacts;
    std::int32_t p_flag;
    char p_stat;
    std::uint8_t reserved0_[3];
    std::int32_t p_pid;
    std::uint8_t reserved1_[199];
    char p_comm[MAXCOMLEN + 1];
    std::uint8_t reserved2_[36];
};
static_assert(sizeof(ExternProc) == 296);
static_assert(offsetof(ExternProc, p_stat) == 36);
static_assert(offsetof(ExternProc, p_pid) == 40);
static_assert(offsetof(ExternProc, p_comm) == 243);

// One record of the KERN_PROC_ALL table: 648 bytes.
struct KinfoProc {
    ExternProc kp_proc;
    std::uint8_t kp_eproc[352];
};
static_assert(sizeof(KinfoProc) == 648);

// One process's figures as the kernel keeps them (process_resource_facts): times in the kernel's
// clock ticks, memory in bytes. The figures of the detail bits not asked for stay absent; so do
// those the caller may not read (EACCES, EPERM: another user's process).
struct ProcessResourceFacts {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    char state = 0;        // as p_stat: SIDL ... SZOMB, 0 for a state of no known kind
    char stateCode = 0;    // the platform's own letter ('R', 'S', 'D', 'I', 'T', 'Z', ...)
    std::string command;   // the command name (p_comm), raw bytes
    bool kernelThread = false;     // one of the kernel's own: no executable, arguments or memory
    std::uint64_t startTicks = 0;  // since boot
    std::int32_t nice = 0;
    std::uint32_t threads = 0;
    std::uint64_t userTicks = 0, systemTicks = 0;
    std::uint64_t residentBytes = 0, virtualBytes = 0;
    std::optional<std::uint64_t> sharedBytes;          // PROCESS_FACTS_SHARED_MEMORY
    std::optional<std::uint32_t> effectiveUid;         // PROCESS_FACTS_USER
    std::optional<std::string> executablePath;         // PROCESS_FACTS_PATH, as proc_pidpath gives it
    std::optional<std::string> commandLine;            // PROCESS_FACTS_ARGUMENTS: each argument NUL-ended
    std::optional<std::uint64_t> openDescriptors;      // PROCESS_FACTS_DESCRIPTORS
    std::optional<std::uint64_t> readBytes, writtenBytes;  // PROCESS_FACTS_IO: storage I/O
    std::optional<std::uint64_t> descriptorLimit;      // PROCESS_FACTS_LIMITS: soft limit; absent: none
};

// process_resource_facts detail bits: each costs one more read per process.
inline constexpr std::uint32_t PROCESS_FACTS_PATH = 1u << 0;
inline constexpr std::uint32_t PROCESS_FACTS_ARGUMENTS = 1u << 1;
inline constexpr std::uint32_t PROCESS_FACTS_USER = 1u << 2;
inline constexpr std::uint32_t PROCESS_FACTS_SHARED_MEMORY = 1u << 3;
inline constexpr std::uint32_t PROCESS_FACTS_DESCRIPTORS = 1u << 4;
inline constexpr std::uint32_t PROCESS_FACTS_IO = 1u << 5;
inline constexpr std::uint32_t PROCESS_FACTS_LIMITS = 1u << 6;

inline constexpr std::uint32_t PROC_PIDPATHINFO_MAXSIZE = 4096;

// One process as process_names gives it: its pid and, with the detail bits asked for, its command
// name (p_comm, raw bytes) and its executable path (proc_pidpath's answer, or absent with its
// errno beside). pathError is 0 when the path was read or not asked.
struct ProcessNameFacts {
    std::int32_t pid = 0;
    std::string command;                  // PROCESS_NAMES_COMMAND
    std::optional<std::string> path;      // PROCESS_NAMES_PATH, or _PATH_WHERE_CUT where it applies
    int pathError = 0;
    bool pathAsked = false;  // whether path and pathError hold an answer for this process
};

// process_names detail bits. None: the pids alone (the process count).
inline constexpr std::uint32_t PROCESS_NAMES_COMMAND = 1u << 0;
// The path of each process whose command name the listing's name rule may replace by it: where
// commandNameMayBeCut(command) holds or the command name is not valid UTF-8.
inline constexpr std::uint32_t PROCESS_NAMES_PATH_WHERE_CUT = 1u << 1;
// The path of every process.
inline constexpr std::uint32_t PROCESS_NAMES_PATH = 1u << 2;

class Kernel {
public:
    virtual ~Kernel() = default;

    // sysctlbyname(3): with oldp null, *oldlenp is set to the value's size. With a buffer, up to
    // *oldlenp bytes are written and *oldlenp is set to the size written. Returns 0 on success;
    // -1 with errno set on failure (ENOENT: unknown name; ENOMEM: buffer too small). Text values
    // are NUL-terminated and their size counts the NUL. newp must be null (nothing is written).
    virtual int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                             std::size_t newlen) = 0;

    // sysctl(3) by integer path, with the same buffer and failure conventions as sysctlbyname.
    // Paths answered: {CTL_KERN, KERN_BOOTTIME} (a TimeValue), {CTL_KERN, KERN_OSRELEASE} (text),
    // {CTL_KERN, KERN_PROC, KERN_PROC_ALL} (an array of KinfoProc records; ENOMEM when the table
    // no longer fits the buffer).
    virtual int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp,
                       const void* newp, std::size_t newlen) = 0;

    // gettimeofday(2), without a time zone. Returns 0 on success, -1 with errno on failure.
    virtual int gettimeofday(TimeValue* tv) = 0;

    // proc_pidpath: writes the executable's NUL-terminated path into buffer (at most buffersize
    // bytes). Returns the path's length (1 or more) on success, 0 or less on failure with errno.
    virtual int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize) = 0;

    // Whether a record's command name (p_comm's bytes up to the NUL) can be the kernel's cut of
    // the executable file name `file`, so that a longer file name may stand in its place. Where
    // p_comm is the exec'd file name cut to MAXCOMLEN, every longer file name qualifies: the
    // default. A kernel whose command name may be another name (a script's, a symbolic link's,
    // one a program set itself) narrows it.
    virtual bool commandNameMayBeCutFrom(std::string_view command, std::string_view file) {
        (void)command;
        (void)file;
        return true;
    }
    // Whether the command name can be a cut of any file name at all: false spares the listing
    // the executable's path of that process. The default: every name may be.
    virtual bool commandNameMayBeCut(std::string_view command) {
        (void)command;
        return true;
    }

    virtual host_t mach_host_self() = 0;
    virtual vm_map_t mach_task_self() = 0;

    // host_processor_info with PROCESSOR_CPU_LOAD_INFO: sets the CPU count, a new array of
    // CPU_STATE_MAX integer_t counters per CPU and the array's entry count. The caller owns the
    // array and gives it back with vm_deallocate(mach_task_self(), array, count * 4). Returns
    // KERN_SUCCESS or a non-zero kern_return_t (outputs then untouched).
    virtual kern_return_t host_processor_info(host_t host, processor_flavor_t flavor,
                                              natural_t* out_processor_count,
                                              processor_info_array_t* out_processor_info,
                                              mach_msg_type_number_t* out_processor_infoCnt) = 0;

    // With PROCESSOR_BASIC_INFO: the same count and slots, PROCESSOR_BASIC_INFO_COUNT entries per
    // CPU (a ProcessorBasicInfo each), given back the same way.

    // Gives back memory that host_processor_info handed out.
    virtual kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size) = 0;

    // host_statistics64 with HOST_VM_INFO64: fills *info (a VmStatistics64 viewed as integer_t
    // words) when *host_info64_outCnt is at least HOST_VM_INFO64_COUNT, and sets the count.
    // Returns KERN_SUCCESS or a non-zero kern_return_t.
    virtual kern_return_t host_statistics64(host_t host, host_flavor_t flavor, host_info64_t info,
                                            mach_msg_type_number_t* host_info64_outCnt) = 0;

    // clock_gettime_nsec_np: nanoseconds of the clock; 0 with errno set on failure (EINVAL for
    // an unknown clock).
    virtual std::uint64_t clock_gettime_nsec_np(int clock_id) = 0;

    // The I/O counters of every block device, whole disks and partitions, in the kernel's order.
    // Returns 0 and fills *out (replacing its contents); -1 with errno on failure (ENOSYS where
    // the platform keeps no such counters).
    virtual int block_device_counters(std::vector<BlockDeviceCounters>* out) = 0;

    // The time of every online CPU by mode, in CPU number order, and the ticks per second they
    // count in. Returns 0 and fills both (replacing *out); -1 with errno on failure (ENOSYS where
    // the platform keeps no such counters).
    virtual int cpu_mode_ticks(std::vector<CpuModeTicks>* out, std::uint64_t* ticksPerSecond) = 0;

    // The counters of every network interface, in index order. Returns 0 and fills *out
    // (replacing its contents); -1 with errno on failure (ENOSYS where the platform keeps no
    // such counters).
    virtual int interface_counters(std::vector<InterfaceCounters>* out) = 0;

    // The calling process's control group. Returns 0 and fills *out; -1 with errno on failure
    // (ENOENT: the process is in no control group the backend can read, or the platform has none).
    virtual int control_group_facts(ControlGroupFacts* out) = 0;

    // The memory figures beside host_statistics64's. Returns 0 and fills *out (a figure the
    // platform does not state stays absent); -1 with errno on failure (ENOSYS, the default: the
    // platform has none).
    virtual int memory_figures(MemoryFigures* out) {
        (void)out;
        errno = ENOSYS;
        return -1;
    }

    // The clock of every online CPU now, in CPU number order. Returns 0 and fills *out
    // (replacing it); -1 with errno on failure (ENOENT: the platform tells no CPU's frequency;
    // ENOSYS, the default: it has no such call).
    virtual int cpu_frequencies(std::vector<CpuFrequency>* out) {
        (void)out;
        errno = ENOSYS;
        return -1;
    }

    // The hardware monitoring chips with their readings, and the thermal zones. Returns 0 and
    // fills both (replacing their contents; a machine without any gives empty lists); -1 with
    // errno on failure (ENOSYS, the default: the platform has no such facts).
    virtual int hardware_sensors(std::vector<SensorChipFacts>* chips, std::vector<ThermalZoneFacts>* zones) {
        (void)chips;
        (void)zones;
        errno = ENOSYS;
        return -1;
    }

    // getloadavg(3) with the task counts beside it. Returns 0 and fills *out (a count the
    // platform does not state stays absent); -1 with errno on failure (ENOSYS, the default).
    virtual int load_average(LoadAverage* out) {
        (void)out;
        errno = ENOSYS;
        return -1;
    }

    // The swap areas in use and the swap traffic since boot. Returns 0 and fills *out (no area:
    // an empty list; traffic not stated: absent); -1 with errno on failure (ENOSYS, the default).
    virtual int swap_facts(SwapFacts* out) {
        (void)out;
        errno = ENOSYS;
        return -1;
    }

    // The USER_PROCESS entries of the user accounting database (getutxent(3)), in its order.
    // Returns 0 and fills *out (replacing it); no database is 0 with an empty list; -1 with
    // errno when it exists but cannot be read (ENOSYS, the default: no such database).
    virtual int login_sessions(std::vector<LoginSession>* out) {
        (void)out;
        errno = ENOSYS;
        return -1;
    }

    // The power supplies, in the platform's order. Returns 0 and fills *out (replacing its
    // contents; none: an empty list); -1 with errno on failure (ENOSYS, the default).
    virtual int power_supplies(std::vector<PowerSupplyFacts>* out) {
        (void)out;
        errno = ENOSYS;
        return -1;
    }

    // The figures of every process (pid 0 left out), from one scan of the process table, in the
    // platform's order, with the detail bits asked for; and the ticks per second the times count
    // in. A process that ends while it is read is left out whole. Returns 0 and fills both
    // (replacing *out); -1 with errno on failure (ENOSYS, the default: the platform keeps none).
    virtual int process_resource_facts(std::uint32_t details, std::vector<ProcessResourceFacts>* out,
                                       std::uint64_t* ticksPerSecond) {
        (void)details;
        (void)out;
        (void)ticksPerSecond;
        errno = ENOSYS;
        return -1;
    }

    // The same for one process. Returns 0 and fills both; -1 with errno on failure (ESRCH: no
    // such process, or it ended while it was read; ENOSYS, the default).
    virtual int process_resource_facts_for_pid(int pid, std::uint32_t details, ProcessResourceFacts* out,
                                               std::uint64_t* ticksPerSecond) {
        (void)pid;
        (void)details;
        (void)out;
        (void)ticksPerSecond;
        errno = ENOSYS;
        return -1;
    }

    // getpwuid_r(3)'s user name for an id, into *out. Returns 0 when found; ENOENT when the id has
    // no entry; another error number when the user database can't be read (ENOSYS, the default).
    virtual int user_name_for_uid(std::uint32_t uid, std::string* out) {
        (void)uid;
        (void)out;
        return ENOSYS;
    }

    // The processes of the table (pid 0 left out), in the platform's order, from one listing of
    // it, each with what the detail bits ask for (none: the pids alone, read without a per-process
    // read where the platform can). A process that ends while it is read is left out. The
    // platform may answer names from what it kept of earlier calls, as long as each is what a
    // fresh read would give. Returns 0 and fills *out (replacing it); -1 with errno on failure
    // (ENOSYS, the default: the platform lists no names apart from its process table).
    virtual int process_names(std::uint32_t details, std::vector<ProcessNameFacts>* out) {
        (void)details;
        (void)out;
        errno = ENOSYS;
        return -1;
    }
};

}  // namespace kz::platform
