#include "hardware/HardwareQueries.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

using kz::platform::kernel;

namespace {

// A cache is one word, read and written with relaxed atomics: two first calls at once may both
// ask the kernel and store the same answer, which is harmless. 0 means "not yet known".
template <class T, class Query>
T cached(std::atomic<T>& cache, Query query) {
    T value = cache.load(std::memory_order_relaxed);
    if (value != 0) return value;
    value = query();
    cache.store(value, std::memory_order_relaxed);
    return value;
}

}  // namespace

std::optional<kz::platform::TimeValue> kz::hardware::bootTime() {
    using namespace kz::platform;
    int path[2] = {CTL_KERN, KERN_BOOTTIME};
    TimeValue boot{};
    std::size_t length = sizeof boot;
    if (kernel().sysctl(path, 2, &boot, &length, nullptr, 0) == -1 || length < sizeof boot) return std::nullopt;
    return boot;
}

extern "C" {

char* getHardwareInfoStringWithName(const char* name) {
    if (name == nullptr) return nullptr;
    std::size_t length = 0;
    (void)kernel().sysctlbyname(name, nullptr, &length, nullptr, 0);
    if (length == 0) return nullptr;
    auto* buffer = static_cast<char*>(std::malloc(length));
    if (buffer == nullptr) return nullptr;
    std::size_t filled = length;
    // A text that does not end within its buffer would be read past its end by every caller:
    // such an answer counts as a failed fill.
    if (kernel().sysctlbyname(name, buffer, &filled, nullptr, 0) != 0 || filled > length ||
        std::memchr(buffer, '\0', filled) == nullptr) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

std::int32_t getHardwareInfoInteger32WithName(const char* name) {
    std::int32_t word = 0;
    if (name == nullptr) return 0;
    std::size_t length = sizeof word;
    (void)kernel().sysctlbyname(name, &word, &length, nullptr, 0);
    return word;
}

std::uint64_t getHardwareInfoInteger64WithName(const char* name) {
    std::uint64_t word = 0;
    if (name == nullptr) return 0;
    std::size_t length = sizeof word;
    (void)kernel().sysctlbyname(name, &word, &length, nullptr, 0);
    return word;
}

char* getHardwareModel(void) { return getHardwareInfoStringWithName("hw.model"); }
char* getOSRevision(void) { return getHardwareInfoStringWithName("kern.osversion"); }
char* getProcessorTypeName(void) { return getHardwareInfoStringWithName("machdep.cpu.brand_string"); }
char* getProcessorManufacturerName(void) { return getHardwareInfoStringWithName("machdep.cpu.vendor"); }

std::int32_t getNumberOfPhysicalProcessors(void) {
    static constinit std::atomic<std::int32_t> physicalCPUs{0};
    return cached(physicalCPUs, [] { return getHardwareInfoInteger32WithName("hw.physicalcpu"); });
}

std::int32_t getNumberOfLogicalProcessors(void) {
    static constinit std::atomic<std::int32_t> logicalCPUs{0};
    return cached(logicalCPUs, [] { return getHardwareInfoInteger32WithName("hw.logicalcpu"); });
}

std::uint32_t getMaximumFrequencyOfProcessors(void) {
    // The cache holds megahertz: below 1 MHz the fact stays unknown and is asked again.
    static constinit std::atomic<std::uint32_t> maxCPUfrequency{0};
    return cached(maxCPUfrequency, [] {
        return static_cast<std::uint32_t>(getHardwareInfoInteger64WithName("hw.cpufrequency_max") / 1000000u);
    });
}

std::uint64_t getPhysicalMemorySize(void) {
    static constinit std::atomic<std::uint64_t> physicalMemorySize{0};
    return cached(physicalMemorySize, [] { return getHardwareInfoInteger64WithName("hw.memsize"); });
}

std::uint64_t getPhysicalMemoryPageSize(void) {
    static constinit std::atomic<std::uint64_t> pageSize{0};
    return cached(pageSize, [] { return getHardwareInfoInteger64WithName("hw.pagesize"); });
}

std::uint64_t getl2CacheSize(void) {
    static constinit std::atomic<std::uint64_t> l2CacheSize{0};
    return cached(l2CacheSize, [] { return getHardwareInfoInteger64WithName("hw.l2cachesize"); });
}

std::uint64_t getl3CacheSize(void) {
    static constinit std::atomic<std::uint64_t> l3CacheSize{0};
    return cached(l3CacheSize, [] { return getHardwareInfoInteger64WithName("hw.l3cachesize"); });
}

int isProcessor64bit(void) {
    // One word and one length serve all three names; neither is reset between the calls, and
    // the first name that answers decides.
    std::int32_t word = 0;
    std::size_t length = sizeof word;
    auto& k = kernel();
    if (k.sysctlbyname("hw.cpu64bit_capable", &word, &length, nullptr, 0) != 0 &&
        k.sysctlbyname("hw.optional.x86_64", &word, &length, nullptr, 0) != 0 &&
        k.sysctlbyname("hw.optional.64bitops", &word, &length, nullptr, 0) != 0)
        return 0;
    return word == 1 ? 1 : 0;
}

}  // extern "C"
