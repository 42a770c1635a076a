// Relations that must hold on the machine the tests run on, checked against independent sources.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareInfo.h>
#include <KZSystemMonitoring/KZSystemInfo.h>

#include <pwd.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/linux/foundation/LinuxFoundation.h"

namespace {

// Compares the library's hardware and system facts with what the same machine says by other
// routes: system calls, files under /proc, lscpu, and os-release read by a shell. Small helpers
// turn files and command output into text, and a source that cannot be read yields an empty
// string. Some comparisons are therefore made only where the machine offers the source. The time
// zone test changes TZ for the whole process and restores it at the end.
std::string slurp(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The exit status is not looked at, so a command that is missing or fails shows up as empty or
// shorter output.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// A field of os-release as the shell reads it: the format is defined as shell assignments.
std::string osReleaseByShell(const char* key) {
    // For NAME the script ends in printf %s "$NAME", which adds no line end that would spoil a
    // later search. The key is pasted in as it is, so it must be a plain variable name.
    std::string command = "sh -c '. /etc/os-release 2>/dev/null || . /usr/lib/os-release; printf %s \"$";
    command += key;
    command += "\"'";
    return commandOutput(command);
}

TEST(HardwareLive, CountsAndSizesMatchTheSystem) {
    EXPECT_EQ(getNumberOfLogicalProcessors(), ::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GE(getNumberOfPhysicalProcessors(), 1);
    EXPECT_LE(getNumberOfPhysicalProcessors(), getNumberOfLogicalProcessors());

    unsigned long long kib = 0;
    std::istringstream meminfo(slurp("/proc/meminfo"));
    // sscanf returns 1 only for the MemTotal line. The figure is in units of 1024 bytes: 16303504
    // kB gives 16694788096 bytes.
    for (std::string line; std::getline(meminfo, line);)
        if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kib) == 1) break;
    ASSERT_GT(kib, 0u);
    EXPECT_EQ(getPhysicalMemorySize(), kib * 1024);
    EXPECT_EQ(getPhysicalMemoryPageSize(), static_cast<std::uint64_t>(::getpagesize()));

#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_EQ(isProcessor64bit(), 1);
#endif
}

// The size of one cache of each level, as lscpu (util-linux, reading sysfs on its own) lists them:
// no order between the levels holds on every CPU, but each size must be the one the machine names.
TEST(HardwareLive, CacheSizesAreTheOnesLscpuLists) {
    std::map<std::string, std::uint64_t> sizes;
    std::istringstream lines(commandOutput("lscpu -C=NAME,ONE-SIZE -B 2>/dev/null"));
    std::string name;
    std::uint64_t bytes = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        // The heading line drops out here, because its second word is not a number and the
        // extraction fails.
        if (fields >> name >> bytes) sizes[name] = bytes;
    }
    if (sizes.empty()) GTEST_SKIP() << "lscpu lists no caches on this machine";
    for (const auto& [level, size] : {std::pair{"L2", KZHardwareInfo::l2CacheSize()}, std::pair{"L3", KZHardwareInfo::l3CacheSize()}}) {
        // count is asked first because sizes[level] would insert a zero entry for a missing level.
        if (sizes.count(level)) {
            EXPECT_EQ(size, sizes[level]) << level;
        } else {
            EXPECT_EQ(size, 0u) << level << ": lscpu lists none";
        }
    }
}

TEST(HardwareLive, KernelTextsMatchUname) {
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(KZHardwareInfo::kernelVersion(), names.release);
    // With a BUILD_ID in os-release the revision is not compared with the kernel's version text.
    if (osReleaseByShell("BUILD_ID").empty()) {
        EXPECT_EQ(KZHardwareInfo::osRevision(), names.version);
    }
    auto brand = KZHardwareInfo::processorTypeName();
    // A missing name is accepted, since not every kernel lists one; a present one must occur in
    // cpuinfo letter for letter.
    if (brand) {
        EXPECT_NE(slurp("/proc/cpuinfo").find(*brand), std::string::npos);
    }
}

TEST(HardwareLive, BootDatePlusUptimeIsNow) {
    auto boot = KZHardwareInfo::bootDate();
    ASSERT_TRUE(boot.has_value());
    // The file holds two numbers and strtod stops after the first. An unreadable file gives 0,
    // which the next assertion rejects.
    const double uptime = std::strtod(slurp("/proc/uptime").c_str(), nullptr);
    ASSERT_GT(uptime, 0);
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const double wallClock = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
    // A boot at 1600000000 with 500.25 seconds of uptime must give a clock of about 1600000500.25.
    // The slack covers the time between the separate readings.
    EXPECT_NEAR(boot->timeIntervalSince1970() + uptime, wallClock, 2.0);
    EXPECT_NEAR(static_cast<double>(KZSystemInfo::uptime().int64Value()), uptime, 2.0);
}

TEST(SystemLive, UserHostAndVersionMatchTheSystem) {
    passwd* entry = ::getpwuid(::geteuid());
    EXPECT_EQ(KZSystemInfo::username(), entry ? entry->pw_name : "");

    char host[256] = {};
    // gethostname need not terminate a name it cuts short, so the last byte of the zeroed buffer
    // is kept out of its reach.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::ifstream machineInfo("/etc/machine-info");
    // machine-info can give the computer a name other than the host name, so the two are compared
    // only without that file.
    if (!machineInfo) {
        EXPECT_EQ(KZSystemInfo::computerName(), host);
    }

    const std::string description = KZSystemInfo::osVersionDescription();
    for (const char* key : {"NAME", "VERSION_CODENAME", "VERSION_ID"}) {
        // Fields the distribution leaves out come back empty and are skipped.
        const std::string value = osReleaseByShell(key);
        if (!value.empty()) {
            EXPECT_NE(description.find(value), std::string::npos) << key << "=" << value;
        }
    }
    EXPECT_EQ(description.back(), ')');
}

TEST(SystemLive, ZoneOffsetFollowsTheZone) {
    const char* saved = std::getenv("TZ");
    // The old value is copied because setenv may invalidate the pointer from getenv; afterwards
    // the pointer serves only to tell whether TZ was set.
    const std::string previous = saved ? saved : "";
    kz::platform::linux_backend::LinuxFoundation foundation;
    // POSIX zone strings count west as positive: "UTC-1" is one hour east.
    ::setenv("TZ", "UTC-1", 1);
    EXPECT_EQ(foundation.systemTimeZoneSecondsFromGMT(), 3600);
    ::setenv("TZ", "UTC+1", 1);
    EXPECT_EQ(foundation.systemTimeZoneSecondsFromGMT(), -3600);
    // An unset TZ is removed again rather than set to an empty text, which would mean UTC instead
    // of the system's zone.
    if (saved) ::setenv("TZ", previous.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
