#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/Export.h>
#include <KZSystemMonitoring/KZObject.h>

// What one process uses, as one sample saw it. A figure the platform does not give for the
// process, that the caller may not read (another user's descriptors or I/O, as non-root), or
// that the sampler was not asked to read (KZProcessResourceUsage::Detail) is absent, never 0.
// A new record holds 0 and absent until set; it has no lock.
class KZ_EXPORT KZProcessResourceUsageData : public KZObject {
public:
    KZProcessResourceUsageData() = default;
    ~KZProcessResourceUsageData() override;

    std::int32_t pid() const { return pid_; }
    // 0 for a process the kernel started itself (pid 1, the kernel thread daemon).
    std::int32_t parentPid() const { return parentPid_; }

    // The name the process listing gives (KZProcessInfo, `kzsysmon processes`): the command name,
    // or the executable's file name where the command name is the kernel's cut of it; absent
    // when neither is valid UTF-8.
    const std::optional<std::string>& name() const { return name_; }
    // The executable's path, links resolved; absent for a kernel thread or a zombie, where the
    // caller may not read it, where it is not valid UTF-8, and when not asked for.
    const std::optional<std::string>& executablePath() const { return executablePath_; }
    // The arguments the process was started with (or has rewritten them to), as raw bytes: they
    // may hold control characters or invalid UTF-8. Empty for a process without any (a kernel
    // thread, a zombie); absent when unreadable or not asked for.
    const std::optional<std::vector<std::string>>& commandLine() const { return commandLine_; }

    // The effective user: its id, and its name from the user database (absent when the id has
    // no entry). Both absent when not asked for.
    const std::optional<std::uint32_t>& userID() const { return userID_; }
    const std::optional<std::string>& userName() const { return userName_; }

    // The run state as the listing gives it (KZProcess: 1 idle ... 5 zombie, 0 not known) and the
    // platform's one-letter code for it as ps shows it ('R', 'S', 'D', 'I', 'T', 'Z', ...).
    std::int8_t state() const { return state_; }
    char stateCode() const { return stateCode_; }

    // When the process started, in seconds since the Unix epoch (to the kernel's clock tick);
    // absent when the boot time is not known.
    const std::optional<double>& startTime() const { return startTime_; }
    // The scheduling niceness, -20 (favoured) to 19.
    int nice() const { return nice_; }
    std::uint32_t threadCount() const { return threadCount_; }
    // Descriptors the process holds open; absent when unreadable or not asked for.
    const std::optional<std::uint64_t>& openDescriptorCount() const { return openDescriptorCount_; }
    // Its limit on open descriptors (the soft limit); absent unless asked for (kDetailLimits).
    const std::optional<std::uint64_t>& openDescriptorLimit() const { return openDescriptorLimit_; }

    // Memory: resident in RAM, the address space's size, and of the resident part what is
    // backed by files or shared memory (absent when not asked for). 0 for a kernel thread.
    std::uint64_t residentBytes() const { return residentBytes_; }
    std::uint64_t virtualBytes() const { return virtualBytes_; }
    const std::optional<std::uint64_t>& sharedBytes() const { return sharedBytes_; }
    // The resident bytes as a share of physical memory, 0 to 100; absent when that is not known.
    const std::optional<double>& memoryPercent() const { return memoryPercent_; }

    // CPU time since the process started, in user mode and in the kernel on its behalf.
    double userCPUSeconds() const { return userCPUSeconds_; }
    double systemCPUSeconds() const { return systemCPUSeconds_; }
    // CPU time over wall time since the same sampler last saw this very process, in percent of
    // one CPU (a process busy on two CPUs shows 200). Absent for a process the sampler had not
    // seen before (its first sample, a new process, a pid reused by another), never 0 for it.
    const std::optional<double>& cpuPercent() const { return cpuPercent_; }

    // Bytes the process had read from and written to storage (page cache writes counted when
    // they are made); absent when unreadable or not asked for.
    const std::optional<std::uint64_t>& readBytes() const { return readBytes_; }
    const std::optional<std::uint64_t>& writtenBytes() const { return writtenBytes_; }

    void setPid(std::int32_t value) { pid_ = value; }
    void setParentPid(std::int32_t value) { parentPid_ = value; }
    void setName(std::optional<std::string> value) { name_ = std::move(value); }
    void setExecutablePath(std::optional<std::string> value) { executablePath_ = std::move(value); }
    void setCommandLine(std::optional<std::vector<std::string>> value) { commandLine_ = std::move(value); }
    void setUserID(std::optional<std::uint32_t> value) { userID_ = value; }
    void setUserName(std::optional<std::string> value) { userName_ = std::move(value); }
    void setState(std::int8_t value) { state_ = value; }
    void setStateCode(char value) { stateCode_ = value; }
    void setStartTime(std::optional<double> value) { startTime_ = value; }
    void setNice(int value) { nice_ = value; }
    void setThreadCount(std::uint32_t value) { threadCount_ = value; }
    void setOpenDescriptorCount(std::optional<std::uint64_t> value) { openDescriptorCount_ = value; }
    void setOpenDescriptorLimit(std::optional<std::uint64_t> value) { openDescriptorLimit_ = value; }
    void setResidentBytes(std::uint64_t value) { residentBytes_ = value; }
    void setVirtualBytes(std::uint64_t value) { virtualBytes_ = value; }
    void setSharedBytes(std::optional<std::uint64_t> value) { sharedBytes_ = value; }
    void setMemoryPercent(std::optional<double> value) { memoryPercent_ = value; }
    void setUserCPUSeconds(double value) { userCPUSeconds_ = value; }
    void setSystemCPUSeconds(double value) { systemCPUSeconds_ = value; }
    void setCpuPercent(std::optional<double> value) { cpuPercent_ = value; }
    void setReadBytes(std::optional<std::uint64_t> value) { readBytes_ = value; }
    void setWrittenBytes(std::optional<std::uint64_t> value) { writtenBytes_ = value; }

    // "<KZProcessResourceUsageData: pid 42 name cpu% rss>" for logs and tests.
    std::string description() const override;

private:
    std::int32_t pid_ = 0;
    std::int32_t parentPid_ = 0;
    std::optional<std::string> name_;
    std::optional<std::string> executablePath_;
    std::optional<std::vector<std::string>> commandLine_;
    std::optional<std::uint32_t> userID_;
    std::optional<std::string> userName_;
    std::int8_t state_ = 0;
    char stateCode_ = 0;
    std::optional<double> startTime_;
    int nice_ = 0;
    std::uint32_t threadCount_ = 0;
    std::optional<std::uint64_t> openDescriptorCount_;
    std::optional<std::uint64_t> openDescriptorLimit_;
    std::uint64_t residentBytes_ = 0;
    std::uint64_t virtualBytes_ = 0;
    std::optional<std::uint64_t> sharedBytes_;
    std::optional<double> memoryPercent_;
    double userCPUSeconds_ = 0;
    double systemCPUSeconds_ = 0;
    std::optional<double> cpuPercent_;
    std::optional<std::uint64_t> readBytes_;
    std::optional<std::uint64_t> writtenBytes_;
};

// A per-process resource sampler: each sample lists every process with what it uses, and keeps
// the CPU time of each process it saw, so the next sample of the same sampler gives CPU % over
// the time between. A process is known by its pid and start time together: a pid reused by a
// new process starts afresh (no CPU %), never a rate across two processes.
//
// A sample is one scan of the process table; a process that ends while it is being read is left
// out whole, never listed with half its figures. The figures that cost a read of their own per
// process are read only when asked for (Detail); the rest come with the process's status.
// One sampler must not be used from two threads at once; samplers share nothing.
class KZ_EXPORT KZProcessResourceUsage : public KZObject {
public:
    // The figures that each cost one more read per process, as bits.
    enum Detail : std::uint32_t {
        kDetailExecutablePath = 1u << 0,
        kDetailCommandLine = 1u << 1,
        kDetailUser = 1u << 2,             // userID and userName
        kDetailSharedMemory = 1u << 3,     // sharedBytes
        kDetailOpenDescriptors = 1u << 4,  // openDescriptorCount (one directory listing each)
        kDetailIO = 1u << 5,               // readBytes, writtenBytes
        kDetailLimits = 1u << 6,           // openDescriptorLimit
        // What a process viewer shows: everything but the limits.
        kDetailsDefault = kDetailExecutablePath | kDetailCommandLine | kDetailUser | kDetailSharedMemory |
                          kDetailOpenDescriptors | kDetailIO,
        kDetailsAll = kDetailsDefault | kDetailLimits,
    };

    explicit KZProcessResourceUsage(std::uint32_t details = kDetailsDefault) : details_(details) {}
    ~KZProcessResourceUsage() override;

    std::uint32_t details() const { return details_; }

    // Every process now, in the order the platform lists them (pid 0 left out); the empty list
    // when the process table can't be read (the held CPU times then stay for the next sample).
    std::vector<std::shared_ptr<KZProcessResourceUsageData>> collectProcessResourceUsageData();

    // One process, or null when there is none of that pid (or it can't be read). Its CPU % is
    // measured against what this sampler last saw of it, from a sample or an earlier call, and
    // this reading is kept for the next. Its start time and memory % use the boot time and
    // physical memory this sampler last asked (its latest sample, or its first such call).
    std::shared_ptr<KZProcessResourceUsageData> usageForProcess(std::int32_t pid);

private:
    // What the sampler last saw of one process, in pid order.
    struct Held {
        std::int32_t pid = 0;
        std::uint64_t startTicks = 0;  // identifies the process along with its pid
        double cpuSeconds = 0;         // user + system
        std::uint64_t seenNanoseconds = 0;  // on the monotonic clock
    };
    std::optional<double> cpuPercent(std::int32_t pid, std::uint64_t startTicks, double cpuSeconds,
                                     std::uint64_t now) const;

    std::uint32_t details_;
    std::vector<Held> previous_;
    // The boot time and physical memory as the latest sample asked them, for the one-process
    // calls after it (which would otherwise ask both for every process).
    std::optional<double> bootTime_;
    std::uint64_t memoryBytes_ = 0;
};
