/*
 * Plays the kernel for tests: each query is answered from values the test scripted, and an
 * unscripted one generally fails with an error code. Answers come in two kinds. Fixed ones stay
 * until changed, while queued samples are used up one per call and the last one then repeats,
 * which lets a test stage figures that move between readings. Arrays handed out by the processor
 * query are recorded by address and size, and vm_deallocate checks them off, so leaks and wrong
 * frees can be counted. Calls are counted by name, and scripts, counters and allocations are
 * guarded by one mutex, which is also held while a hook runs.
 */
#include "support/FakeKernel.h"

#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kz::testing {

using namespace platform;

// The terminator is part of the value, as for a string sysctl: "abc" is reported as 4 bytes.
void FakeKernel::setText(const std::string& name, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    setBytes(name, std::move(bytes));
}
void FakeKernel::setBytes(const std::string& name, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    answers_[name] = Answer{std::move(bytes), 0};
}
// Stored in the host's byte order and at exactly 4 bytes, so a caller that checks the returned
// length can tell it from a setInt64 answer of 8.
void FakeKernel::setInt32(const std::string& name, std::int32_t value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    setBytes(name, std::move(bytes));
}
void FakeKernel::setInt64(const std::string& name, std::uint64_t value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    setBytes(name, std::move(bytes));
}
// The error must not be 0: sysctlbyname takes 0 as success and would deliver an empty value.
void FakeKernel::setFailure(const std::string& name, int error) {
    std::lock_guard lock(mutex_);
    answers_[name] = Answer{{}, error};
}
// Afterwards the name fails with ENOENT, like one never set. Its call count stays.
void FakeKernel::forget(const std::string& name) {
    std::lock_guard lock(mutex_);
    answers_.erase(name);
}
int FakeKernel::calls(const std::string& call) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}
std::size_t FakeKernel::liveAllocations() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}
int FakeKernel::badDeallocations() const {
    std::lock_guard lock(mutex_);
    return badDeallocations_;
}
int FakeKernel::deallocations() const {
    std::lock_guard lock(mutex_);
    return deallocations_;
}

// Zeroing the whole record first pads the name with NULs and leaves the fields not set here at 0.
// A name longer than MAXCOMLEN is cut to that length.
KinfoProc FakeKernel::makeProc(std::int32_t pid, char state, const std::string& comm) {
    KinfoProc record;
    std::memset(&record, 0, sizeof record);
    record.kp_proc.p_pid = pid;
    record.kp_proc.p_stat = state;
    std::memcpy(record.kp_proc.p_comm, comm.data(), std::min(comm.size(), MAXCOMLEN));
    return record;
}

// Follows the two-step sysctl protocol: a null buffer asks for the length, and a second call
// fetches the bytes.
int FakeKernel::deliver(const std::vector<std::uint8_t>& bytes, void* oldp, std::size_t* oldlenp) {
    if (oldlenp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (oldp == nullptr) {
        *oldlenp = bytes.size();
        return 0;
    }
    // Nothing is copied and the length is left alone when the buffer is short. For a 12-byte
    // value, a length of 8 gives ENOMEM, while 12 or more succeeds and is set to 12.
    if (*oldlenp < bytes.size()) {
        errno = ENOMEM;
        return -1;
    }
    if (!bytes.empty()) std::memcpy(oldp, bytes.data(), bytes.size());
    *oldlenp = bytes.size();
    return 0;
}

int FakeKernel::sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void*, std::size_t) {
    std::lock_guard lock(mutex_);
    ++calls_["sysctlbyname"];
    // One call adds to two counts, the function's and the queried name's, so a test can ask for
    // either. Both rise before the hook, so calls the hook answers are included.
    if (name != nullptr) ++calls_[name];
    // A hook that returns no status passes the call on to the stored answers, so it can step in
    // for chosen names or chosen calls only.
    if (sysctlbynameHook)
        if (auto status = sysctlbynameHook(name, oldp, oldlenp)) return *status;
    auto it = name ? answers_.find(name) : answers_.end();
    if (it == answers_.end()) {
        errno = ENOENT;
        return -1;
    }
    if (it->second.error != 0) {
        errno = it->second.error;
        return -1;
    }
    return deliver(it->second.bytes, oldp, oldlenp);
}

int FakeKernel::sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void*,
                       std::size_t) {
    std::unique_lock lock(mutex_);
    // Runs before the arguments are checked and before anything is counted: a call answered by the
    // hook does not show in the counts below.
    if (sysctlHook)
        if (auto status = sysctlHook(name, namelen, oldp, oldlenp)) return *status;
    // The length test has to come before name[1] is read further down.
    if (name == nullptr || namelen < 2 || name[0] != CTL_KERN) {
        errno = ENOENT;
        return -1;
    }
    if (namelen == 2 && name[1] == KERN_BOOTTIME) {
        ++calls_["KERN_BOOTTIME"];
        if (!bootTime) {
            errno = ENOENT;
            return -1;
        }
        std::vector<std::uint8_t> bytes(sizeof(TimeValue));
        std::memcpy(bytes.data(), &*bootTime, sizeof(TimeValue));
        return deliver(bytes, oldp, oldlenp);
    }
    if (namelen == 2 && name[1] == KERN_OSRELEASE) {
        if (!osRelease) {
            errno = ENOENT;
            return -1;
        }
        std::vector<std::uint8_t> bytes(osRelease->begin(), osRelease->end());
        bytes.push_back(0);
        return deliver(bytes, oldp, oldlenp);
    }
    if (namelen == 3 && name[1] == KERN_PROC && name[2] == KERN_PROC_ALL) {
        ++calls_["KERN_PROC_ALL"];
        // One error is used up per call, and a length query counts as a call. With {ENOMEM}
        // queued, the length query fails and the next call works normally.
        if (!processTableErrors.empty()) {
            int error = processTableErrors.front();
            processTableErrors.pop_front();
            errno = error;
            return -1;
        }
        // The table is copied afresh on each call, so records changed between the length query and
        // the fetch show up in the fetch.
        std::vector<std::uint8_t> bytes(processes.size() * sizeof(KinfoProc));
        if (!bytes.empty()) std::memcpy(bytes.data(), processes.data(), bytes.size());
        int status = deliver(bytes, oldp, oldlenp);
        // Lets a test change the table between the two steps. If the query reported 2 records and
        // the hook adds a third, a fetch with room for 2 gets ENOMEM, which exercises the caller's
        // retry.
        if (status == 0 && oldp == nullptr && afterProcessLengthQuery) afterProcessLengthQuery(*this);
        return status;
    }
    errno = ENOENT;
    return -1;
}

int FakeKernel::gettimeofday(TimeValue* tv) {
    std::lock_guard lock(mutex_);
    // The time is written even when nowStatus reports a failure.
    if (tv != nullptr) *tv = now;
    return nowStatus;
}

int FakeKernel::proc_pidpath(int pid, void* buffer, std::uint32_t buffersize) {
    std::lock_guard lock(mutex_);
    ++calls_["proc_pidpath"];
    if (pidPathHook)
        if (auto result = pidPathHook(pid, buffer, buffersize)) return *result;
    auto it = paths.find(pid);
    // The buffer needs room for the terminator, but the result leaves it out: "/bin/sleep" takes
    // 11 bytes and returns 10. An unknown pid, a null buffer and a short one all give 0 with
    // ESRCH.
    if (it == paths.end() || buffer == nullptr || it->second.size() + 1 > buffersize) {
        errno = ESRCH;
        return 0;
    }
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return static_cast<int>(it->second.size());
}

kern_return_t FakeKernel::host_processor_info(host_t, processor_flavor_t flavor, natural_t* out_processor_count,
                                              processor_info_array_t* out_processor_info,
                                              mach_msg_type_number_t* out_processor_infoCnt) {
    std::lock_guard lock(mutex_);
    ++calls_["host_processor_info"];
    if (flavor == PROCESSOR_BASIC_INFO) {
        if (basicInfoResult != KERN_SUCCESS) return basicInfoResult;
        // Without a scripted count, the number of CPUs follows the last load sample handed out: 8
        // ticks make 2 CPUs, at four ticks each. Before any sample it is 0. This query uses up no
        // sample itself.
        const natural_t cpus = basicInfoCount.value_or(
            lastSample_ ? lastSample_->cpuCount.value_or(static_cast<natural_t>(lastSample_->ticks.size() / 4)) : 0);
        const std::size_t words = std::size_t{cpus} * PROCESSOR_BASIC_INFO_COUNT;
        // At least one word is allocated, so that even an empty answer has an address of its own
        // to be recorded and released. The zero fill covers the record fields not set below.
        auto* array = static_cast<integer_t*>(std::calloc(std::max<std::size_t>(1, words), sizeof(integer_t)));
        for (natural_t i = 0; i < cpus; ++i) {
            auto* record = reinterpret_cast<ProcessorBasicInfo*>(array + std::size_t{i} * PROCESSOR_BASIC_INFO_COUNT);
            record->slot_num = static_cast<integer_t>(i);
            record->running = offlineCpus.count(i) ? 0 : 1;
        }
        // The size is kept in bytes, while the count handed to the caller is in words, not
        // records. A caller has to multiply by sizeof(integer_t) for its release to match.
        live_[reinterpret_cast<vm_address_t>(array)] = static_cast<vm_size_t>(words * sizeof(integer_t));
        *out_processor_count = cpus;
        *out_processor_info = array;
        *out_processor_infoCnt = static_cast<mach_msg_type_number_t>(words);
        return KERN_SUCCESS;
    }
    if (flavor != PROCESSOR_CPU_LOAD_INFO) return KERN_INVALID_ARGUMENT;
    CpuSample sample;
    if (!cpuSamples.empty()) {
        sample = cpuSamples.front();
        cpuSamples.pop_front();
        // A failing sample is remembered as well, so when it is the last one queued the failure
        // repeats.
        lastSample_ = sample;
    } else if (lastSample_) {
        sample = *lastSample_;
    } else {
        return KERN_FAILURE;
    }
    if (sample.result != KERN_SUCCESS) return sample.result;
    auto* array = static_cast<integer_t*>(std::malloc(std::max<std::size_t>(1, sample.ticks.size()) * sizeof(integer_t)));
    if (!sample.ticks.empty()) std::memcpy(array, sample.ticks.data(), sample.ticks.size() * sizeof(integer_t));
    // The scripted entry and CPU counts change only what is reported, not the array. This lets a
    // test present counts that disagree with each other or with the data.
    const auto entries = sample.entryCount.value_or(static_cast<mach_msg_type_number_t>(sample.ticks.size()));
    // Recorded from the reported count, since that is what the caller computes its release size
    // from. With 8 ticks and an entry count of 4, a release of 4 words is the one that matches.
    live_[reinterpret_cast<vm_address_t>(array)] = static_cast<vm_size_t>(entries) * sizeof(integer_t);
    *out_processor_count = sample.cpuCount.value_or(static_cast<natural_t>(sample.ticks.size() / 4));
    *out_processor_info = array;
    *out_processor_infoCnt = entries;
    return KERN_SUCCESS;
}

std::uint64_t FakeKernel::clock_gettime_nsec_np(int clock_id) {
    std::lock_guard lock(mutex_);
    ++calls_["clock_gettime_nsec_np"];
    // Checked before the queue is touched, so a call with another clock uses up no scripted time.
    if (clock_id != kClockMonotonicRaw) {
        errno = EINVAL;
        return 0;
    }
    // Times {100, 200} are answered as 100, 200, 200 and so on.
    if (!clockTimes.empty()) {
        lastClock_ = clockTimes.front();
        clockTimes.pop_front();
    }
    if (!lastClock_) {
        errno = EINVAL;
        return 0;
    }
    return *lastClock_;
}

namespace {

// Scripted samples: handed out in order, the last one repeating; none at all fails with ENOSYS.
template <typename Sample>
int handOut(std::deque<Sample>& samples, std::optional<Sample>& last, int error, Sample* out) {
    // An error takes precedence and leaves the queue alone, so once it is cleared the samples go
    // on where they stopped. On failure out is not written.
    if (error != 0) {
        errno = error;
        return -1;
    }
    if (!samples.empty()) {
        last = samples.front();
        samples.pop_front();
    }
    if (!last) {
        errno = ENOSYS;
        return -1;
    }
    *out = *last;
    return 0;
}

}  // namespace

int FakeKernel::block_device_counters(std::vector<BlockDeviceCounters>* out) {
    std::lock_guard lock(mutex_);
    ++calls_["block_device_counters"];
    return handOut(blockDevices, lastDevices_, blockDevicesError, out);
}

int FakeKernel::cpu_mode_ticks(std::vector<CpuModeTicks>* out, std::uint64_t* ticksPerSecond) {
    std::lock_guard lock(mutex_);
    ++calls_["cpu_mode_ticks"];
    // Fixed, not queued: repeated calls give the same ticks until the test replaces them.
    if (!cpuModes) {
        errno = ENOSYS;
        return -1;
    }
    *out = *cpuModes;
    *ticksPerSecond = cpuModeTicksPerSecond;
    return 0;
}

int FakeKernel::interface_counters(std::vector<InterfaceCounters>* out) {
    std::lock_guard lock(mutex_);
    ++calls_["interface_counters"];
    return handOut(interfaces, lastInterfaces_, interfacesError, out);
}

int FakeKernel::control_group_facts(ControlGroupFacts* out) {
    std::lock_guard lock(mutex_);
    ++calls_["control_group_facts"];
    if (!controlGroup) {
        errno = ENOENT;
        return -1;
    }
    *out = *controlGroup;
    return 0;
}

namespace {

// The figures of the detail bits not asked for, blanked.
void keepDetails(ProcessResourceFacts& f, std::uint32_t details) {
    if ((details & PROCESS_FACTS_PATH) == 0) f.executablePath.reset();
    if ((details & PROCESS_FACTS_ARGUMENTS) == 0) f.commandLine.reset();
    if ((details & PROCESS_FACTS_USER) == 0) f.effectiveUid.reset();
    if ((details & PROCESS_FACTS_SHARED_MEMORY) == 0) f.sharedBytes.reset();
    if ((details & PROCESS_FACTS_DESCRIPTORS) == 0) f.openDescriptors.reset();
    // Bytes read and written share one detail bit, so they appear or vanish together.
    if ((details & PROCESS_FACTS_IO) == 0) {
        f.readBytes.reset();
        f.writtenBytes.reset();
    }
    if ((details & PROCESS_FACTS_LIMITS) == 0) f.descriptorLimit.reset();
}

}  // namespace

// Gives a plausible sleeping process for tests to adjust. All the CPU time goes in as user ticks,
// so a total of user and system time equals cpuTicks as long as no system ticks are added.
ProcessResourceFacts FakeKernel::makeFacts(std::int32_t pid, const std::string& command, std::uint64_t startTicks,
                                           std::uint64_t cpuTicks) {
    ProcessResourceFacts f;
    f.pid = pid;
    f.parentPid = 1;
    f.state = SSLEEP;
    f.stateCode = 'S';
    f.command = command;
    f.startTicks = startTicks;
    f.threads = 1;
    f.userTicks = cpuTicks;
    f.residentBytes = 4096;
    f.virtualBytes = 8192;
    return f;
}

int FakeKernel::process_resource_facts(std::uint32_t details, std::vector<ProcessResourceFacts>* out,
                                       std::uint64_t* ticksPerSecond) {
    std::lock_guard lock(mutex_);
    ++calls_["process_resource_facts"];
    // Noted before anything can fail, so a test can check what was asked for even when the call
    // returns an error.
    lastProcessDetails = details;
    if (handOut(processFacts, lastProcessFacts_, processFactsError, out) != 0) return -1;
    // Only the caller's copy is blanked. The kept sample stays whole, so a later call that asks
    // for more details still finds them.
    for (ProcessResourceFacts& f : *out) keepDetails(f, details);
    *ticksPerSecond = processTicksPerSecond;
    return 0;
}

int FakeKernel::process_resource_facts_for_pid(int pid, std::uint32_t details, ProcessResourceFacts* out,
                                               std::uint64_t* ticksPerSecond) {
    std::lock_guard lock(mutex_);
    ++calls_["process_resource_facts_for_pid"];
    lastProcessDetails = details;
    if (processFactsError != 0) {
        errno = processFactsError;
        return -1;
    }
    // Peeks without using the sample up: the next queued one if there is one, otherwise the last
    // handed out. With A and B queued, a full listing takes A, and a lookup after it reads B.
    const std::vector<ProcessResourceFacts>* sample =
        !processFacts.empty() ? &processFacts.front() : (lastProcessFacts_ ? &*lastProcessFacts_ : nullptr);
    if (sample == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    for (const ProcessResourceFacts& f : *sample) {
        if (f.pid != pid) continue;
        *out = f;
        keepDetails(*out, details);
        *ticksPerSecond = processTicksPerSecond;
        return 0;
    }
    errno = ESRCH;
    return -1;
}

// Works in two passes. The names are copied under the mutex, which is then let go, because
// commandNameMayBeCut and proc_pidpath in the second pass lock it themselves.
int FakeKernel::process_names(std::uint32_t details, std::vector<ProcessNameFacts>* out) {
    std::vector<ProcessNameFacts> names;
    {
        std::lock_guard lock(mutex_);
        ++calls_["process_names"];
        lastNameDetails = details;
        // A names error comes first. The error set for process facts applies only when no names
        // are scripted, since the names are then derived from those facts.
        const int error = processNamesError != 0 ? processNamesError : (processNames ? 0 : processFactsError);
        if (error != 0) {
            errno = error;
            return -1;
        }
        if (processNames) {
            names = *processNames;
        } else {
            const std::vector<ProcessResourceFacts>* sample =
                !processFacts.empty() ? &processFacts.front() : (lastProcessFacts_ ? &*lastProcessFacts_ : nullptr);
            if (sample == nullptr) {
                errno = ENOSYS;
                return -1;
            }
            for (const ProcessResourceFacts& f : *sample) names.push_back({f.pid, f.command, std::nullopt, 0, false});
        }
    }
    for (ProcessNameFacts& n : names) {
        if ((details & PROCESS_NAMES_COMMAND) == 0) n.command.clear();
        // A path is wanted either for all processes or just where the command name cannot be
        // relied on: it may be cut, or it is not valid UTF-8.
        const bool wanted = (details & PROCESS_NAMES_PATH) != 0 ||
                            ((details & PROCESS_NAMES_PATH_WHERE_CUT) != 0 &&
                             (commandNameMayBeCut(n.command) || !kz::text::isValidUTF8(n.command)));
        // Scripted path results are cleared too, so code that forgot to ask for paths does not get
        // them by accident.
        if (!wanted) {
            n.path.reset();
            n.pathError = 0;
            n.pathAsked = false;
        } else if (!processNames) {
            char buffer[PROC_PIDPATHINFO_MAXSIZE];
            // Reset so that an old errno is not stored as this process's path error when a hook
            // returns 0 without setting one.
            errno = 0;
            // Going through proc_pidpath makes the scripted paths, the hook and its call count
            // apply here too. A pid without a path ends with pathError ESRCH and pathAsked true.
            if (proc_pidpath(n.pid, buffer, sizeof buffer) > 0) n.path.emplace(buffer);
            else n.pathError = errno;
            n.pathAsked = true;
        } else {
            // Scripted names keep the path and error the test gave them. Only the asked mark is
            // set.
            n.pathAsked = true;
        }
    }
    *out = std::move(names);
    return 0;
}

// Unlike the calls around it, this one returns the error number itself and leaves errno alone.
int FakeKernel::user_name_for_uid(std::uint32_t uid, std::string* out) {
    std::lock_guard lock(mutex_);
    ++calls_["user_name_for_uid"];
    if (userNamesError != 0) return userNamesError;
    auto found = userNames.find(uid);
    if (found == userNames.end()) return ENOENT;
    *out = found->second;
    return 0;
}

bool FakeKernel::commandNameMayBeCut(std::string_view command) {
    std::lock_guard lock(mutex_);
    // A scripted value holds for every name, whatever its length. Otherwise the base class's rule
    // decides.
    return commandMayBeCut.value_or(Kernel::commandNameMayBeCut(command));
}

int FakeKernel::memory_figures(MemoryFigures* out) {
    std::lock_guard lock(mutex_);
    ++calls_["memory_figures"];
    if (!memoryFigures) {
        errno = ENOSYS;
        return -1;
    }
    *out = *memoryFigures;
    return 0;
}

namespace {

// The scripted answer of a record call: absent fails with the given error.
template <class T>
int scripted(const std::optional<T>& value, T* out, int error) {
    if (!value) {
        errno = error;
        return -1;
    }
    *out = *value;
    return 0;
}

}  // namespace

int FakeKernel::cpu_frequencies(std::vector<CpuFrequency>* out) {
    std::lock_guard lock(mutex_);
    ++calls_["cpu_frequencies"];
    // Here the test chooses the error for an absent answer, as for login sessions. Load average
    // and swap fail with EIO.
    return scripted(cpuFrequencies, out, cpuFrequenciesError);
}

int FakeKernel::load_average(LoadAverage* out) {
    std::lock_guard lock(mutex_);
    ++calls_["load_average"];
    return scripted(loadAverage, out, EIO);
}

int FakeKernel::swap_facts(SwapFacts* out) {
    std::lock_guard lock(mutex_);
    ++calls_["swap_facts"];
    return scripted(swapFacts, out, EIO);
}

int FakeKernel::login_sessions(std::vector<LoginSession>* out) {
    std::lock_guard lock(mutex_);
    ++calls_["login_sessions"];
    return scripted(loginSessions, out, loginSessionsError);
}

// Chips and zones are scripted as one value, so both are delivered or neither is.
int FakeKernel::hardware_sensors(std::vector<SensorChipFacts>* chips, std::vector<ThermalZoneFacts>* zones) {
    std::lock_guard lock(mutex_);
    ++calls_["hardware_sensors"];
    if (!sensors) {
        errno = ENOSYS;
        return -1;
    }
    *chips = sensors->chips;
    *zones = sensors->zones;
    return 0;
}

int FakeKernel::power_supplies(std::vector<PowerSupplyFacts>* out) {
    std::lock_guard lock(mutex_);
    ++calls_["power_supplies"];
    if (!powerSupplies) {
        errno = ENOSYS;
        return -1;
    }
    *out = *powerSupplies;
    return 0;
}

kern_return_t FakeKernel::vm_deallocate(vm_map_t, vm_address_t address, vm_size_t size) {
    std::lock_guard lock(mutex_);
    // Counts attempts, the refused ones included.
    ++deallocations_;
    auto it = live_.find(address);
    // The size must be exact. On a mismatch the array stays live, so it shows up both as a bad
    // release and as an outstanding allocation. A second release of the same array no longer finds
    // it and frees nothing.
    if (it == live_.end() || it->second != size) {
        ++badDeallocations_;
        return KERN_INVALID_ARGUMENT;
    }
    live_.erase(it);
    std::free(reinterpret_cast<void*>(address));
    return KERN_SUCCESS;
}

kern_return_t FakeKernel::host_statistics64(host_t, host_flavor_t flavor, host_info64_t info,
                                            mach_msg_type_number_t* count) {
    std::lock_guard lock(mutex_);
    ++calls_["host_statistics64"];
    // The count is in and out: it must offer at least HOST_VM_INFO64_COUNT words, because the
    // whole structure is copied, and it is set to exactly that on success.
    if (flavor != HOST_VM_INFO64 || count == nullptr || *count < HOST_VM_INFO64_COUNT) return KERN_INVALID_ARGUMENT;
    if (!vmStatistics) return KERN_FAILURE;
    std::memcpy(info, &*vmStatistics, sizeof(VmStatistics64));
    *count = HOST_VM_INFO64_COUNT;
    return KERN_SUCCESS;
}

FakeKernel::~FakeKernel() {
    // Arrays still live here were leaked by the code under test; the leak counts are what tests
    // check, and the memory itself is freed so that the sanitizer reports only real leaks.
    for (auto& [address, size] : live_) std::free(reinterpret_cast<void*>(address));
}

}  // namespace kz::testing
