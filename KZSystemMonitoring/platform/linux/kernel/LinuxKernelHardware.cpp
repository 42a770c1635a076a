// The hardware names of sysctlbyname, the boot time and the kernel release, answered from procfs,
// sysfs and os-release below the backend's root. Each answer is read afresh; the library caches.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/ReadWhole.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/OsReleaseFile.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/kernel/SysctlOut.h"
#include "platform/linux/parsers/CpuInfo.h"
#include "platform/linux/parsers/Meminfo.h"
#include "platform/linux/parsers/ProcStat.h"
#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend {
namespace {

using parsers::CpuArchitecture;
using parsers::trim;

constexpr std::string_view kCpuDir = "sys/devices/system/cpu/";

// A text answer: unknown when empty, or when it holds a NUL (the caller would see it cut short).
int answerText(std::string_view text, void* oldp, std::size_t* oldlenp) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return sysctlUnknown();
    return sysctlOutText(text, oldp, oldlenp);
}

std::string readTrimmed(const RootDir& root, std::string_view path) {
    std::string text;
    if (!root.readFile(path, text)) return {};
    return std::string(trim(text));
}

// /proc/cpuinfo up to the end of the first processor's block. The kernel formats every block as
// it is read, sampling each CPU's clock for it: on a machine of many CPUs the whole file costs
// hundreds of microseconds, the first block a fraction of that.
std::string firstCpuBlock(const RootDir& root) {
    std::string text;
    const UniqueFd fd(root.open("proc/cpuinfo", O_RDONLY));
    if (fd.get() < 0) return text;
    char chunk[1024];
    while (text.size() < (1u << 20) && text.find("\n\n") == std::string::npos) {
        const ssize_t n = readSome(fd.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// The first block holds every fact asked, except on old 32-bit ARM kernels, which print the
// implementer and architecture once after all blocks: then the whole file is read.
parsers::CpuInfo cpuInfo(const RootDir& root) {
    parsers::CpuInfo info = parsers::parseCpuInfo(firstCpuBlock(root));
    if (info.architecture != CpuArchitecture::Unknown && info.vendor && info.is64bitCapable) return info;
    std::string text;
    if (!root.readFile("proc/cpuinfo", text)) return info;
    return parsers::parseCpuInfo(text);
}

std::string cpuPath(std::uint32_t cpu, std::string_view rest) {
    std::string path(kCpuDir);
    path += "cpu";
    path += std::to_string(cpu);
    path += '/';
    path += rest;
    return path;
}

// A directory name such as "cpu12" or "index3": digits, and only digits, after the prefix.
bool isNumbered(std::string_view name, std::size_t prefix) {
    return name.size() > prefix && name.find_first_not_of("0123456789", prefix) == std::string_view::npos;
}

std::optional<std::vector<std::uint32_t>> onlineCpus(const RootDir& root) {
    std::string text;
    if (!root.readFile(std::string(kCpuDir) + "online", text)) return std::nullopt;
    return parsers::parseCpuList(text);
}

// The CPU numbers that have a cpuN directory, present or not, sorted.
std::vector<std::uint32_t> cpuDirectories(const RootDir& root) {
    std::vector<std::uint32_t> cpus;
    auto names = root.listDirectory(kCpuDir);
    if (!names) return cpus;
    for (const std::string& name : *names) {
        if (!name.starts_with("cpu")) continue;
        if (!isNumbered(name, 3)) continue;
        auto number = parsers::parseUnsigned(std::string_view(name).substr(3));
        if (number && *number <= parsers::kMaxCpuNumber) cpus.push_back(static_cast<std::uint32_t>(*number));
    }
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

int logicalCpus(const RootDir& root, void* oldp, std::size_t* oldlenp) {
    auto online = onlineCpus(root);
    if (!online || online->empty()) return sysctlUnknown();
    return sysctlOutInt32(static_cast<std::int32_t>(online->size()), oldp, oldlenp);
}

// A core is the set of CPUs that share it: the lowest CPU of that set names it. The sibling list
// is preferred to (package, core) ids, whose values are platform-defined and can repeat between
// dies or clusters; the pair is the fallback where a kernel publishes no sibling list.
std::optional<std::string> coreOf(const RootDir& root, std::uint32_t cpu) {
    for (std::string_view list : {"topology/core_cpus_list", "topology/thread_siblings_list"}) {
        std::string text;
        if (!root.readFile(cpuPath(cpu, list), text)) continue;
        auto siblings = parsers::parseCpuList(text);
        if (siblings && !siblings->empty()) return "cpu" + std::to_string(siblings->front());
    }
    std::string text;
    if (!root.readFile(cpuPath(cpu, "topology/physical_package_id"), text)) return std::nullopt;
    auto package = parsers::parseSigned(text);
    if (!package || !root.readFile(cpuPath(cpu, "topology/core_id"), text)) return std::nullopt;
    auto core = parsers::parseSigned(text);
    if (!core) return std::nullopt;
    return std::to_string(*package) + ":" + std::to_string(*core);
}

int physicalCpus(const RootDir& root, void* oldp, std::size_t* oldlenp) {
    // Offline CPUs publish no topology: the count is of the cores that are online, as the logical
    // count is of online CPUs.
    auto cpus = onlineCpus(root);
    if (!cpus) cpus = cpuDirectories(root);
    std::set<std::string> cores;
    for (std::uint32_t cpu : *cpus)
        if (auto core = coreOf(root, cpu)) cores.insert(std::move(*core));
    if (cores.empty()) return sysctlUnknown();
    return sysctlOutInt32(static_cast<std::int32_t>(cores.size()), oldp, oldlenp);
}

int maxFrequency(const RootDir& root, void* oldp, std::size_t* oldlenp) {
    std::uint64_t highestKHz = 0;
    for (std::uint32_t cpu : cpuDirectories(root)) {
        std::string text;
        if (!root.readFile(cpuPath(cpu, "cpufreq/cpuinfo_max_freq"), text)) continue;
        if (auto kHz = parsers::parseUnsigned(text)) highestKHz = std::max(highestKHz, *kHz);
    }
    if (highestKHz == 0 || highestKHz > UINT64_MAX / 1000) return sysctlUnknown();
    return sysctlOutInt64(highestKHz * 1000, oldp, oldlenp);
}

// The size of cpu0's cache of that level, data or unified (an instruction cache of the same level
// is a different cache); the lowest index wins where several qualify.
int cacheSize(const RootDir& root, std::uint64_t level, void* oldp, std::size_t* oldlenp) {
    const std::string dir = cpuPath(0, "cache");
    auto names = root.listDirectory(dir);
    if (!names) return sysctlUnknown();
    std::vector<std::pair<std::uint64_t, std::string>> indexes;
    for (const std::string& name : *names) {
        if (!name.starts_with("index") || !isNumbered(name, 5)) continue;
        if (auto n = parsers::parseUnsigned(std::string_view(name).substr(5))) indexes.emplace_back(*n, name);
    }
    std::sort(indexes.begin(), indexes.end());
    for (const auto& [n, name] : indexes) {
        const std::string base = dir + "/" + name + "/";
        std::string text;
        if (!root.readFile(base + "level", text) || parsers::parseUnsigned(text) != level) continue;
        if (readTrimmed(root, base + "type") == "Instruction") continue;
        if (!root.readFile(base + "size", text)) continue;
        auto bytes = parsers::parseCacheSize(text);
        if (!bytes || *bytes == 0) continue;
        return sysctlOutInt64(*bytes, oldp, oldlenp);
    }
    return sysctlUnknown();
}

int hardwareModel(const RootDir& root, void* oldp, std::size_t* oldlenp) {
    // A devicetree string property ends in NUL; the model is the text before it.
    for (std::string_view path : {"sys/firmware/devicetree/base/model", "proc/device-tree/model"}) {
        std::string text;
        if (!root.readFile(path, text)) continue;
        std::string_view model = trim(std::string_view(text).substr(0, text.find('\0')));
        if (!model.empty()) return sysctlOutText(model, oldp, oldlenp);
    }
    const std::string product = readTrimmed(root, "sys/class/dmi/id/product_name");
    if (product.empty()) return sysctlUnknown();
    const std::string vendor = readTrimmed(root, "sys/class/dmi/id/sys_vendor");
    if (vendor.empty() || product.starts_with(vendor)) return answerText(product, oldp, oldlenp);
    return answerText(vendor + " " + product, oldp, oldlenp);
}

int osBuild(const RootDir& root, void* oldp, std::size_t* oldlenp) {
    if (auto build = osReleaseText(readOsRelease(root), "BUILD_ID")) return answerText(*build, oldp, oldlenp);
    return answerText(readTrimmed(root, "proc/sys/kernel/version"), oldp, oldlenp);
}

// The architecture is read from cpuinfo, not from the build, so that a fixture tree of another
// machine answers as that machine would.
int is64bitCapable(const RootDir& root, void* oldp, std::size_t* oldlenp) {
    auto info = cpuInfo(root);
    if (!info.is64bitCapable) return sysctlUnknown();
    return sysctlOutInt32(*info.is64bitCapable ? 1 : 0, oldp, oldlenp);
}

// "hw.optional.x86_64" exists on x86 only; "hw.optional.64bitops" on the other architectures.
int optional64bit(const RootDir& root, bool x86Name, void* oldp, std::size_t* oldlenp) {
    auto info = cpuInfo(root);
    const bool isX86 = info.architecture == CpuArchitecture::X86;
    if (!info.is64bitCapable || isX86 != x86Name) return sysctlUnknown();
    return sysctlOutInt32(*info.is64bitCapable ? 1 : 0, oldp, oldlenp);
}

}  // namespace

int LinuxKernel::hardwareByName(const char* name, void* oldp, std::size_t* oldlenp) {
    const std::string_view n(name);
    if (n == "hw.memsize") {
        std::string text;
        (void)root_.readFile("proc/meminfo", text);
        auto bytes = parsers::parseMemTotalBytes(text);
        if (!bytes || *bytes == 0) return sysctlUnknown();
        return sysctlOutInt64(*bytes, oldp, oldlenp);
    }
    if (n == "hw.pagesize") {
        const long size = ::sysconf(_SC_PAGESIZE);
        if (size <= 0) return sysctlUnknown();
        return sysctlOutInt64(static_cast<std::uint64_t>(size), oldp, oldlenp);
    }
    if (n == "hw.logicalcpu") return logicalCpus(root_, oldp, oldlenp);
    if (n == "hw.physicalcpu") return physicalCpus(root_, oldp, oldlenp);
    if (n == "hw.cpufrequency_max") return maxFrequency(root_, oldp, oldlenp);
    if (n == "hw.l2cachesize") return cacheSize(root_, 2, oldp, oldlenp);
    if (n == "hw.l3cachesize") return cacheSize(root_, 3, oldp, oldlenp);
    if (n == "hw.model") return hardwareModel(root_, oldp, oldlenp);
    if (n == "kern.osversion") return osBuild(root_, oldp, oldlenp);
    if (n == "machdep.cpu.brand_string") {
        auto info = cpuInfo(root_);
        return info.brand ? answerText(*info.brand, oldp, oldlenp) : sysctlUnknown();
    }
    if (n == "machdep.cpu.vendor") {
        auto info = cpuInfo(root_);
        return info.vendor ? answerText(*info.vendor, oldp, oldlenp) : sysctlUnknown();
    }
    if (n == "hw.cpu64bit_capable") return is64bitCapable(root_, oldp, oldlenp);
    if (n == "hw.optional.x86_64") return optional64bit(root_, true, oldp, oldlenp);
    if (n == "hw.optional.64bitops") return optional64bit(root_, false, oldp, oldlenp);
    return sysctlUnknown();
}

int LinuxKernel::bootTime(void* oldp, std::size_t* oldlenp) {
    std::string text;
    if (!root_.readFile("proc/stat", text)) return sysctlUnknown();
    auto seconds = parsers::parseBootTime(text);
    if (!seconds) return sysctlUnknown();
    // btime is whole seconds: the microseconds are 0.
    const TimeValue boot{*seconds, 0, 0};
    return sysctlOutBytes(&boot, sizeof boot, oldp, oldlenp);
}

int LinuxKernel::osRelease(void* oldp, std::size_t* oldlenp) {
    return answerText(readTrimmed(root_, "proc/sys/kernel/osrelease"), oldp, oldlenp);
}

}  // namespace kz::platform::linux_backend
