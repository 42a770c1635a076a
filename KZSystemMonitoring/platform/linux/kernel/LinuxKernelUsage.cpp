// CPU tick counters and VM page counts, from /proc/stat, /proc/meminfo and /proc/vmstat.
//
// Each file is fetched with readOnce and parsed by hand: the only allocation on the hot path is
// the counter array handed to the caller.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/kernel/ReadOnce.h"
#include "platform/linux/parsers/Meminfo.h"
#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/ProcStat.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend {
namespace {

using namespace parsers;

thread_local ReadBuffer statBuffer;
thread_local ReadBuffer smallBuffer;

// Counter arrays carry a header in front, so that vm_deallocate can tell one of ours and check
// the size it is given against the size handed out.
struct alignas(16) ArrayHeader {
    std::uint64_t magic;
    std::uint64_t bytes;
};
constexpr std::uint64_t kArrayMagic = 0x4b5a435055544943ull;

integer_t* allocateCounters(std::size_t entries) {
    const std::size_t bytes = entries * sizeof(integer_t);
    auto* header = static_cast<ArrayHeader*>(std::malloc(sizeof(ArrayHeader) + bytes));
    if (header == nullptr) return nullptr;
    header->magic = kArrayMagic;
    header->bytes = bytes;
    auto* array = reinterpret_cast<integer_t*>(header + 1);
    if (bytes > 0) std::memset(array, 0, bytes);
    return array;
}

// Sums of kernel figures; absurd inputs saturate instead of wrapping to a small count.
std::uint64_t sum(std::initializer_list<std::uint64_t> values) {
    std::uint64_t total = 0;
    for (std::uint64_t v : values) total = v > UINT64_MAX - total ? UINT64_MAX : total + v;
    return total;
}

void freeCounters(integer_t* array) { std::free(reinterpret_cast<ArrayHeader*>(array) - 1); }

// The per-CPU lines of /proc/stat come first after the aggregate line; nothing after them is
// needed (the long "intr" line is never scanned).
template <class Visit>
bool forEachCpuLine(std::string_view stat, Visit visit) {
    bool inCpuLines = false;
    while (!stat.empty()) {
        std::string_view line = takeLine(stat);
        // Parsed first: a per-CPU line is told apart from the others only when it fails.
        if (auto cpu = parseCpuLine(line)) {
            inCpuLines = true;
            if (!visit(*cpu)) return false;
        } else if (isCpuLine(line)) {
            return false;  // malformed
        } else if (inCpuLines) {
            break;
        }
    }
    return true;
}

// user; system + irq + softirq + steal (time not spent on the task: the host's or interrupts');
// idle + iowait (the CPU was free to run work); nice. guest and guest_nice are already part of
// user and nice, so they are not added again. Counters wrap at 2^32 as the contract says: sums
// wrap like the counters themselves, only their low 32 bits are delivered.
std::array<std::uint32_t, CPU_STATE_MAX> cpuTicks(const CpuLine& cpu) {
    const std::uint64_t ticks[CPU_STATE_MAX] = {
        cpu.user, cpu.system + cpu.irq + cpu.softirq + cpu.steal, cpu.idle + cpu.iowait, cpu.nice};
    std::array<std::uint32_t, CPU_STATE_MAX> low{};
    for (int s = 0; s < CPU_STATE_MAX; ++s) low[s] = static_cast<std::uint32_t>(ticks[s]);
    return low;
}

// The memory all zram devices use for their compressed pages, in bytes: zram keeps them in RAM
// as a compressed block device (swap on zram is Fedora's default), outside every meminfo figure
// the VM statistics are built from. A device whose mm_stat can't be read or parsed adds nothing.
std::uint64_t zramBytesInUse(const RootDir& root, ReadBuffer& buffer) {
    std::uint64_t total = 0;
    // The zram driver, built in or loaded, always has its control class; without it there is no
    // zram device and /sys/block need not be listed. A tree (a recording of an older version
    // lacks the class) is always listed.
    if (root.isLive() && !root.exists("sys/class/zram-control")) return 0;
    const auto devices = root.listDirectory("sys/block");
    if (!devices) return 0;
    for (const std::string& device : *devices) {
        if (!device.starts_with("zram")) continue;
        const auto text = readOnce(root, "sys/block/" + device + "/mm_stat", buffer);
        if (!text) continue;
        if (auto used = parseZramMemUsed(*text)) total = *used > UINT64_MAX - total ? UINT64_MAX : total + *used;
    }
    return total;
}

}  // namespace

// The possible set is fixed at boot, so a gap-free list ("0-N", where a CPU's slot is its
// number) is read once. A list with gaps is read on every call and handed back in possible.
// Absent without the sysfs list.
std::optional<std::uint32_t> LinuxKernel::cpuSlots(std::optional<std::vector<std::uint32_t>>& possible) {
    std::uint32_t slots = possibleCpus_.load(std::memory_order_relaxed);
    if (slots != 0) return slots;
    if (auto text = readOnce(root_, "sys/devices/system/cpu/possible", smallBuffer)) possible = parseCpuList(*text);
    if (possible && possible->empty()) possible.reset();
    if (!possible) return std::nullopt;
    slots = static_cast<std::uint32_t>(possible->size());
    if (possible->front() == 0 && possible->back() == slots - 1) {
        possibleCpus_.store(slots, std::memory_order_relaxed);
        possible.reset();  // a gap-free list: every CPU's slot is its number
    }
    return slots;
}

// One ProcessorBasicInfo per slot; running from the online list. Without the possible list
// (where the load info counts slots from /proc/stat) the slots are the online CPUs up to the
// highest, as /proc/stat shows exactly the online ones. The list is walked as written, twice,
// instead of being expanded into a vector: this runs on every per-processor sample.
kern_return_t LinuxKernel::processorBasicInfo(natural_t* count, processor_info_array_t* info,
                                              mach_msg_type_number_t* entries) {
    // Asked first: reading the possible list reuses the buffer the online list is read into.
    std::optional<std::vector<std::uint32_t>> possible;
    auto knownSlots = cpuSlots(possible);
    auto onlineText = readOnce(root_, "sys/devices/system/cpu/online", smallBuffer);
    if (!onlineText) return KERN_FAILURE;
    std::uint32_t lowest = UINT32_MAX, highest = 0;
    const bool listed = forEachCpuRange(*onlineText, [&](std::uint32_t first, std::uint32_t last) {
        lowest = std::min(lowest, first);
        highest = std::max(highest, last);
        return true;
    });
    if (!listed || lowest == UINT32_MAX) return KERN_FAILURE;  // malformed, or no CPU online
    const std::uint32_t slots = knownSlots.value_or(highest + 1);
    const std::size_t words = std::size_t{slots} * PROCESSOR_BASIC_INFO_COUNT;
    integer_t* array = allocateCounters(words);  // zeroed: no slot running until the list says so
    if (array == nullptr) return KERN_FAILURE;
    auto* records = reinterpret_cast<ProcessorBasicInfo*>(array);
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        const std::uint32_t cpu = possible ? (*possible)[slot] : slot;
        records[slot].slot_num = static_cast<integer_t>(cpu);
        records[slot].is_master = cpu == lowest ? 1 : 0;
    }
    forEachCpuRange(*onlineText, [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t cpu = first; cpu <= last; ++cpu) {
            std::uint32_t slot = cpu;
            if (possible) {
                // With gaps in the possible list, a CPU's slot is its rank in it.
                auto it = std::lower_bound(possible->begin(), possible->end(), cpu);
                if (it == possible->end() || *it != cpu) continue;
                slot = static_cast<std::uint32_t>(it - possible->begin());
            }
            if (slot >= slots) break;  // online beyond the possible list: no slot for it
            records[slot].running = 1;
        }
        return true;
    });
    *count = slots;
    *info = array;
    *entries = static_cast<mach_msg_type_number_t>(words);
    return KERN_SUCCESS;
}

// The per-CPU lines as written: /proc/stat counts in USER_HZ, which sysconf reports.
int LinuxKernel::cpu_mode_ticks(std::vector<CpuModeTicks>* out, std::uint64_t* ticksPerSecond) {
    if (out == nullptr || ticksPerSecond == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) {
        errno = ENOSYS;
        return -1;
    }
    auto stat = readOnce(root_, "proc/stat", statBuffer);
    if (!stat) return -1;
    std::vector<CpuModeTicks> cpus;
    const bool ok = forEachCpuLine(*stat, [&](const CpuLine& cpu) {
        cpus.push_back({cpu.cpu, cpu.user, cpu.nice, cpu.system, cpu.idle, cpu.iowait, cpu.irq, cpu.softirq, cpu.steal});
        return true;
    });
    // A malformed line, or none at all (every Linux shows at least cpu0): nothing to trust.
    if (!ok || cpus.empty()) {
        errno = EIO;
        return -1;
    }
    std::sort(cpus.begin(), cpus.end(), [](const CpuModeTicks& a, const CpuModeTicks& b) { return a.cpu < b.cpu; });
    *out = std::move(cpus);
    *ticksPerSecond = static_cast<std::uint64_t>(hz);
    return 0;
}

kern_return_t LinuxKernel::host_processor_info(host_t, processor_flavor_t flavor, natural_t* out_processor_count,
                                               processor_info_array_t* out_processor_info,
                                               mach_msg_type_number_t* out_processor_infoCnt) {
    if ((flavor != PROCESSOR_CPU_LOAD_INFO && flavor != PROCESSOR_BASIC_INFO) || out_processor_count == nullptr ||
        out_processor_info == nullptr || out_processor_infoCnt == nullptr)
        return KERN_INVALID_ARGUMENT;
    if (flavor == PROCESSOR_BASIC_INFO) return processorBasicInfo(out_processor_count, out_processor_info, out_processor_infoCnt);

    auto stat = readOnce(root_, "proc/stat", statBuffer);
    if (!stat) return KERN_FAILURE;

    // One slot per possible CPU, so the count stays the same when CPUs go offline or come back.
    std::optional<std::vector<std::uint32_t>> possible;
    std::optional<std::uint32_t> knownSlots = cpuSlots(possible);
    std::uint32_t slots = knownSlots.value_or(0);
    if (!knownSlots) {
        // Without the sysfs list the slots run up to the highest CPU shown.
        bool ok = forEachCpuLine(*stat, [&](const CpuLine& cpu) {
            if (cpu.cpu >= UINT32_MAX / 4) return false;
            if (cpu.cpu + 1 > slots) slots = cpu.cpu + 1;
            return true;
        });
        if (!ok) return KERN_FAILURE;
    }

    const std::size_t entries = static_cast<std::size_t>(slots) * CPU_STATE_MAX;
    integer_t* array = allocateCounters(entries);
    if (array == nullptr) return KERN_FAILURE;

    // Offline CPUs have no line: their slots repeat what was last delivered for them.
    CpuMemory* memory = cpuMemory(slots);
    const std::size_t rememberedSlots = memory ? std::min<std::size_t>(slots, memory->slots) : 0;
    const std::size_t remembered = rememberedSlots * CPU_STATE_MAX;
    for (std::size_t e = 0; e < remembered; ++e)
        array[e] = static_cast<integer_t>(memory->lastTicks[e].load(std::memory_order_relaxed));
    // The slots this read shows, one bit each; the words are kept per thread, so a sample
    // allocates nothing once they have grown to the slot count.
    thread_local std::vector<std::uint64_t> shown;
    shown.assign((rememberedSlots + 63) / 64, 0);

    std::int64_t previousCpu = -1;
    const bool ok = forEachCpuLine(*stat, [&](const CpuLine& cpu) {
        // The kernel lists CPUs in increasing order, each once.
        if (static_cast<std::int64_t>(cpu.cpu) <= previousCpu) return false;
        previousCpu = cpu.cpu;
        std::uint32_t slot = cpu.cpu;
        if (possible) {
            // With gaps in the list, a CPU's slot is its rank in it.
            auto it = std::lower_bound(possible->begin(), possible->end(), cpu.cpu);
            if (it == possible->end() || *it != cpu.cpu) return false;
            slot = static_cast<std::uint32_t>(it - possible->begin());
        }
        if (slot >= slots) return false;
        SlotTicks ticks = cpuTicks(cpu);
        if (slot < rememberedSlots) {
            shown[slot / 64] |= std::uint64_t{1} << (slot % 64);
            ticks = continuedTicks(*memory, slot, ticks);
        }
        for (int s = 0; s < CPU_STATE_MAX; ++s)
            array[std::size_t{slot} * CPU_STATE_MAX + s] = static_cast<integer_t>(ticks[s]);
        return true;
    });
    // A file without a single CPU line (empty, or cut short) is no answer, not a sample of idle CPUs.
    if (!ok || previousCpu < 0) {
        freeCounters(array);
        return KERN_FAILURE;
    }
    for (std::size_t slot = 0; slot < rememberedSlots; ++slot)
        if ((shown[slot / 64] >> (slot % 64) & 1) == 0) memory->wasOffline[slot].store(true, std::memory_order_relaxed);

    // Remember what was delivered; a counter only moves forward (modulo 2^32), so a slower
    // concurrent caller cannot put an older figure back.
    for (std::size_t e = 0; e < remembered; ++e) {
        const auto now = static_cast<std::uint32_t>(array[e]);
        auto& last = memory->lastTicks[e];
        std::uint32_t old = last.load(std::memory_order_relaxed);
        while ((old == 0 || static_cast<std::int32_t>(now - old) > 0) &&
               !last.compare_exchange_weak(old, now, std::memory_order_relaxed)) {
        }
    }

    *out_processor_count = slots;
    *out_processor_info = array;
    *out_processor_infoCnt = static_cast<mach_msg_type_number_t>(entries);
    return KERN_SUCCESS;
}

// A CPU shown after a read found it offline continues from the counters last delivered for it:
// what its kernel counters gained while it was not shown (its whole history since boot, if no
// read showed it before; a drop, on kernels that restart idle time on hotplug) belongs to no
// interval, and would otherwise land in one. The ticks it spent online before this read go with
// it: /proc/stat cannot tell them apart. Concurrent readers that both see the return set offsets
// a few ticks apart at most; release/acquire makes a reader that sees the flag cleared also see
// the offsets stored before it.
LinuxKernel::SlotTicks LinuxKernel::continuedTicks(CpuMemory& memory, std::uint32_t slot, SlotTicks ticks) {
    const std::size_t base = std::size_t{slot} * CPU_STATE_MAX;
    auto& wasOffline = memory.wasOffline[slot];
    if (wasOffline.load(std::memory_order_acquire)) {
        for (int s = 0; s < CPU_STATE_MAX; ++s)
            memory.tickOffsets[base + s].store(ticks[s] - memory.lastTicks[base + s].load(std::memory_order_relaxed),
                                               std::memory_order_relaxed);
        wasOffline.store(false, std::memory_order_release);
    }
    for (int s = 0; s < CPU_STATE_MAX; ++s) ticks[s] -= memory.tickOffsets[base + s].load(std::memory_order_relaxed);
    return ticks;
}

// The first caller that knows the slot count allocates the block and publishes it; a racing one
// frees its own and takes the published block. The acquire load pairs with the publishing
// exchange, so a block is seen whole. A block that has to grow (no possible list, and a CPU above
// all shown so far) is copied into one at least twice its size, which keeps the old block
// reachable from the new: a concurrent reader may still be using it. What a concurrent reader
// stores into the old block while the copy is made is lost, as a few ticks of one interval.
LinuxKernel::CpuMemory* LinuxKernel::cpuMemory(std::size_t slots) {
    CpuMemory* current = cpuMemory_.current.load(std::memory_order_acquire);
    if (slots == 0 || (current != nullptr && current->slots >= slots)) return current;
    const std::size_t size = current ? std::max(slots, 2 * current->slots) : slots;
    if (size > SIZE_MAX / (sizeof(std::atomic<std::uint32_t>) * CPU_STATE_MAX)) return current;
    std::unique_ptr<CpuMemory> grown(new (std::nothrow) CpuMemory);
    if (!grown) return current;
    grown->slots = size;
    grown->lastTicks.reset(new (std::nothrow) std::atomic<std::uint32_t>[size * CPU_STATE_MAX]());
    grown->tickOffsets.reset(new (std::nothrow) std::atomic<std::uint32_t>[size * CPU_STATE_MAX]());
    grown->wasOffline.reset(new (std::nothrow) std::atomic<bool>[size]());
    if (!grown->lastTicks || !grown->tickOffsets || !grown->wasOffline) return current;
    if (current != nullptr) {
        for (std::size_t e = 0; e < current->slots * CPU_STATE_MAX; ++e) {
            grown->lastTicks[e].store(current->lastTicks[e].load(std::memory_order_relaxed), std::memory_order_relaxed);
            grown->tickOffsets[e].store(current->tickOffsets[e].load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
        }
        for (std::size_t slot = 0; slot < current->slots; ++slot)
            grown->wasOffline[slot].store(current->wasOffline[slot].load(std::memory_order_relaxed),
                                          std::memory_order_relaxed);
    }
    CpuMemory* expected = current;
    // Owned by the new block only once it is published; a lost race frees nothing it holds.
    grown->replaced.reset(current);
    if (cpuMemory_.current.compare_exchange_strong(expected, grown.get(), std::memory_order_acq_rel,
                                                    std::memory_order_acquire))
        return grown.release();
    (void)grown->replaced.release();
    return expected;
}

kern_return_t LinuxKernel::vm_deallocate(vm_map_t, vm_address_t address, vm_size_t size) {
    if (address == 0 || address % alignof(ArrayHeader) != 0) return KERN_INVALID_ARGUMENT;
    auto* header = reinterpret_cast<ArrayHeader*>(address) - 1;
    if (header->magic != kArrayMagic || header->bytes != size) return KERN_INVALID_ARGUMENT;
    header->magic = 0;
    freeCounters(reinterpret_cast<integer_t*>(address));
    return KERN_SUCCESS;
}

kern_return_t LinuxKernel::host_statistics64(host_t, host_flavor_t flavor, host_info64_t info,
                                             mach_msg_type_number_t* host_info64_outCnt) {
    if (flavor != HOST_VM_INFO64 || info == nullptr || host_info64_outCnt == nullptr ||
        *host_info64_outCnt < HOST_VM_INFO64_COUNT)
        return KERN_INVALID_ARGUMENT;

    auto meminfoText = readOnce(root_, "proc/meminfo", smallBuffer);
    if (!meminfoText) return KERN_FAILURE;
    auto figures = parseMeminfo(*meminfoText);
    if (!figures) return KERN_FAILURE;
    auto vmstatText = readOnce(root_, "proc/vmstat", smallBuffer);
    if (!vmstatText) return KERN_FAILURE;
    auto swapouts = parseVmstatField(*vmstatText, "pswpout");
    if (!swapouts) return KERN_FAILURE;

    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return KERN_FAILURE;
    // kB to whole pages; a count beyond 32 bits (more than 16 TiB of 4 KiB pages) saturates.
    auto pages = [pageSize](std::uint64_t kilobytes) -> natural_t {
        const std::uint64_t count = kilobytes / static_cast<std::uint64_t>(pageSize) * 1024 +
                                    kilobytes % static_cast<std::uint64_t>(pageSize) * 1024 / static_cast<std::uint64_t>(pageSize);
        return count > UINT32_MAX ? UINT32_MAX : static_cast<natural_t>(count);
    };
    const MeminfoFigures& m = *figures;

    VmStatistics64 vm{};
    vm.free_count = pages(m.memFree);
    // Memory no reclaim can take back: locked pages and the kernel's own slabs, stacks and tables.
    vm.wire_count = pages(sum({m.unevictable, m.sUnreclaim, m.kernelStack, m.pageTables}));
    vm.internal_page_count = pages(sum({m.activeAnon, m.inactiveAnon}));
    vm.external_page_count = pages(sum({m.activeFile, m.inactiveFile}));
    vm.swapouts = *swapouts;
    // The compressor: the zswap pool and what the zram devices hold, as whole pages.
    std::uint64_t compressed = zramBytesInUse(root_, smallBuffer);
    const std::uint64_t zswapBytes = m.zswap > UINT64_MAX / 1024 ? UINT64_MAX : m.zswap * 1024;
    compressed = zswapBytes > UINT64_MAX - compressed ? UINT64_MAX : compressed + zswapBytes;
    const std::uint64_t compressedPages = compressed / static_cast<std::uint64_t>(pageSize);
    vm.compressor_page_count = compressedPages > UINT32_MAX ? UINT32_MAX : static_cast<natural_t>(compressedPages);
    std::memcpy(info, &vm, sizeof vm);
    *host_info64_outCnt = HOST_VM_INFO64_COUNT;
    return KERN_SUCCESS;
}

int LinuxKernel::memory_figures(MemoryFigures* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto meminfoText = readOnce(root_, "proc/meminfo", smallBuffer);
    if (!meminfoText) return -1;
    auto figures = parseMeminfo(*meminfoText);
    if (!figures) {
        errno = EIO;
        return -1;
    }
    // kB to bytes; a figure too large for 64 bits once in bytes is not stated.
    auto bytes = [](const std::optional<std::uint64_t>& kilobytes) -> std::optional<std::uint64_t> {
        if (!kilobytes || *kilobytes > UINT64_MAX / 1024) return std::nullopt;
        return *kilobytes * 1024;
    };
    *out = MemoryFigures{bytes(figures->memAvailable), bytes(figures->swapTotal), bytes(figures->swapFree)};
    return 0;
}

}  // namespace kz::platform::linux_backend
