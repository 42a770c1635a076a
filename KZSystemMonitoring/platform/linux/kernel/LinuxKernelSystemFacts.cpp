// The system-wide figures beside the usage counters: each CPU's clock (cpufreq, else
// /proc/cpuinfo), the load average (/proc/loadavg), the swap areas and swap traffic
// (/proc/swaps, /proc/vmstat) and the login sessions (the utmp file).
//
// Every file is read once per call, to its end (cpuinfo, swaps and vmstat are seq_file lists,
// handed out a page per read()), through the root, so that a recording carries it.

#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/kernel/ReadOnce.h"
#include "platform/linux/parsers/Meminfo.h"
#include "platform/linux/parsers/SystemFacts.h"
#include "platform/linux/parsers/Sysfs.h"
#include "platform/linux/parsers/Utmp.h"

namespace kz::platform::linux_backend {
namespace {

using namespace parsers;

thread_local ReadBuffer factsBuffer;
thread_local ReadBuffer cpuInfoBuffer;

// The C library's utmp file, below the root. glibc names /var/run/utmp (a link to /run/utmp on
// current systems, which the root resolves inside a tree too).
#ifdef _PATH_UTMPX
constexpr std::string_view kUtmpPath = _PATH_UTMPX;
#else
constexpr std::string_view kUtmpPath = "/var/run/utmp";
#endif

std::optional<std::uint64_t> kilobytesToBytes(std::uint64_t kilobytes) {
    if (kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return kilobytes * 1024;
}

}  // namespace

int LinuxKernel::cpu_frequencies(std::vector<CpuFrequency>* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto onlineText = readOnce(root_, "sys/devices/system/cpu/online", factsBuffer);
    auto online = onlineText ? parseCpuList(*onlineText) : std::nullopt;
    if (!online) {
        errno = ENOENT;
        return -1;
    }
    std::vector<CpuFrequency> cpus;
    cpus.reserve(online->size());
    // cpuinfo is read once, and only when some CPU has no cpufreq reading.
    std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> megahertz;
    std::string path;
    for (std::uint32_t cpu : *online) {
        const std::string directory = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
        auto read = [&](std::string_view file) -> std::optional<std::uint64_t> {
            path.assign(directory).append(file);
            auto text = readOnce(root_, path, factsBuffer);
            return text ? parseKilohertz(*text) : std::nullopt;
        };
        CpuFrequency f;
        f.cpu = cpu;
        if (auto current = read("scaling_cur_freq")) {
            f.currentHertz = *current;
            f.minimumHertz = read("scaling_min_freq");
            f.maximumHertz = read("scaling_max_freq");
        } else {
            // No scaling driver (VMs, some ARM boards): the clock the kernel last measured, if any.
            if (!megahertz) {
                auto text = readOnce(root_, "proc/cpuinfo", cpuInfoBuffer);
                megahertz = text ? parseCpuInfoMegahertz(*text) : decltype(megahertz)::value_type{};
            }
            const auto found = std::find_if(megahertz->begin(), megahertz->end(),
                                            [cpu](const auto& entry) { return entry.first == cpu; });
            if (found == megahertz->end()) continue;
            f.currentHertz = found->second;
        }
        cpus.push_back(f);
    }
    if (cpus.empty()) {
        errno = ENOENT;
        return -1;
    }
    *out = std::move(cpus);
    return 0;
}

int LinuxKernel::load_average(LoadAverage* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto text = readOnce(root_, "proc/loadavg", factsBuffer);
    if (!text) return -1;
    auto figures = parseLoadavg(*text);
    if (!figures) {
        errno = EIO;
        return -1;
    }
    *out = LoadAverage{figures->one, figures->five, figures->fifteen, figures->runnable, figures->total};
    return 0;
}

int LinuxKernel::swap_facts(SwapFacts* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto swapsText = readOnce(root_, "proc/swaps", factsBuffer);
    if (!swapsText) return -1;
    auto lines = parseSwaps(*swapsText);  // copies what it keeps: the buffer serves vmstat next
    if (!lines) {
        errno = EIO;
        return -1;
    }
    SwapFacts facts;
    for (SwapsLine& line : *lines) {
        auto size = kilobytesToBytes(line.sizeKilobytes);
        auto used = kilobytesToBytes(line.usedKilobytes);
        if (!size || !used) continue;
        facts.devices.push_back({std::move(line.path), std::move(line.kind), *size, *used, line.priority});
    }
    // The traffic in pages since boot; a kernel without the counters leaves it unstated.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (auto vmstat = readOnce(root_, "proc/vmstat", factsBuffer); vmstat && pageSize > 0) {
        const auto page = static_cast<std::uint64_t>(pageSize);
        auto bytes = [&](std::string_view key) -> std::optional<std::uint64_t> {
            auto pages = parseVmstatField(*vmstat, key);
            if (!pages || *pages > std::numeric_limits<std::uint64_t>::max() / page) return std::nullopt;
            return *pages * page;
        };
        facts.swappedInBytes = bytes("pswpin");
        facts.swappedOutBytes = bytes("pswpout");
    }
    *out = std::move(facts);
    return 0;
}

int LinuxKernel::login_sessions(std::vector<LoginSession>* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::string bytes;
    std::string_view path = kUtmpPath;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (!root_.readFile(path, bytes)) {
        // No accounting database (containers, systems that keep sessions elsewhere): nobody is
        // recorded as logged in.
        if (errno == ENOENT || errno == ENOTDIR) {
            out->clear();
            return 0;
        }
        return -1;
    }
    std::vector<LoginSession> sessions;
    for (UtmpSession& s : parseUtmp(bytes))
        sessions.push_back({std::move(s.user), std::move(s.terminal), std::move(s.host), s.seconds, s.microseconds, s.pid});
    *out = std::move(sessions);
    return 0;
}

}  // namespace kz::platform::linux_backend
