#include "platform/linux/kernel/LinuxKernel.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/kernel/SysctlOut.h"
#include "platform/linux/network/NetlinkFacts.h"

namespace kz::platform::linux_backend {

LinuxKernel::LinuxKernel(std::string root, RootRecorder* recorder) : LinuxKernel(std::move(root), recorder, nullptr) {}

LinuxKernel::LinuxKernel(std::string root, RootRecorder* recorder, std::shared_ptr<net::LinkFactsSource> facts)
    : root_(std::move(root), recorder),
      facts_(facts ? std::move(facts) : net::openLinkFacts(root_.path(), recorder)) {}

LinuxKernel::~LinuxKernel() {
    if (const int fd = procDirectory_.load(std::memory_order_relaxed); fd >= 0) ::close(fd);
}

int LinuxKernel::sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                              std::size_t newlen) {
    // The backend only reads: setting a value is refused as the kernel refuses it to a user.
    if (newp != nullptr || newlen != 0) {
        errno = EPERM;
        return -1;
    }
    if (name == nullptr) return sysctlUnknown();
    return hardwareByName(name, oldp, oldlenp);
}

int LinuxKernel::sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
                        std::size_t newlen) {
    if (newp != nullptr || newlen != 0) {
        errno = EPERM;
        return -1;
    }
    if (name == nullptr || namelen < 2 || name[0] != CTL_KERN) return sysctlUnknown();
    if (namelen == 2 && name[1] == KERN_BOOTTIME) return bootTime(oldp, oldlenp);
    if (namelen == 2 && name[1] == KERN_OSRELEASE) return osRelease(oldp, oldlenp);
    if (namelen == 3 && name[1] == KERN_PROC && name[2] == KERN_PROC_ALL) return processTable(oldp, oldlenp);
    return sysctlUnknown();
}

int LinuxKernel::gettimeofday(TimeValue* tv) {
    if (tv == nullptr) {
        errno = EFAULT;
        return -1;
    }
    timeval now{};
    if (::gettimeofday(&now, nullptr) != 0) return -1;
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = static_cast<std::int32_t>(now.tv_usec);
    tv->padding_ = 0;
    return 0;
}

std::uint64_t LinuxKernel::clock_gettime_nsec_np(int clock_id) {
    if (clock_id != kClockMonotonicRaw) {
        errno = EINVAL;
        return 0;
    }
    // CLOCK_MONOTONIC counts the time the kernel's I/O counters are measured in; the raw clock
    // is not slewed, but it is the slewed one that matches their milliseconds.
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Mach port names carry no meaning here; any non-zero value stands for "this host/task".
host_t LinuxKernel::mach_host_self() { return 1; }
vm_map_t LinuxKernel::mach_task_self() { return 1; }

}  // namespace kz::platform::linux_backend
