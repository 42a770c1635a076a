// The Linux backend's hardware and system answers, against small fixture trees of other machines:
// an x86 desktop (cpufreq, L3, DMI, full os-release), an ARM board (devicetree, no cpufreq, no L3,
// an os-release without code name below usr/lib), an old 32-bit ARM kernel's cpuinfo and a tree
// of garbage values.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZSystemInfo.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/companion/LinuxCompanion.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "support/ContractTexts.h"

using namespace kz::platform;
using namespace kz::platform::linux_backend;
using std::nullopt;

namespace {

std::string fixture(const char* name) { return std::string(KZ_FIXTURES_DIR "/linux/") + name; }

using kz::testing::kSystemVersionFile;

// A sysctl answer as the callers see it: the bytes, or absent with the errno of the failure.
struct Answer {
    int status;
    int error;
    std::string bytes;
};

Answer ask(Kernel& kernel, const char* name) {
    std::size_t length = 0;
    errno = 0;
    if (kernel.sysctlbyname(name, nullptr, &length, nullptr, 0) != 0) return {-1, errno, {}};
    std::string bytes(length, '\x55');
    std::size_t filled = length;
    if (kernel.sysctlbyname(name, bytes.data(), &filled, nullptr, 0) != 0) return {-1, errno, {}};
    bytes.resize(filled);
    return {0, 0, bytes};
}

// A text must arrive NUL-terminated, the NUL counted in its length.
std::optional<std::string> text(Kernel& kernel, const char* name) {
    Answer a = ask(kernel, name);
    if (a.status != 0) {
        EXPECT_EQ(a.error, ENOENT) << name;
        return nullopt;
    }
    EXPECT_TRUE(!a.bytes.empty() && a.bytes.back() == '\0') << name;
    return a.bytes.substr(0, a.bytes.size() - 1);
}

template <class T>
std::optional<T> integer(Kernel& kernel, const char* name) {
    Answer a = ask(kernel, name);
    if (a.status != 0) {
        EXPECT_EQ(a.error, ENOENT) << name;
        return nullopt;
    }
    EXPECT_EQ(a.bytes.size(), sizeof(T)) << name;
    T value{};
    std::memcpy(&value, a.bytes.data(), std::min(sizeof value, a.bytes.size()));
    return value;
}

std::optional<std::int64_t> bootSeconds(Kernel& kernel) {
    int path[2] = {CTL_KERN, KERN_BOOTTIME};
    TimeValue boot{-7, -7, -7};
    std::size_t length = sizeof boot;
    if (kernel.sysctl(path, 2, &boot, &length, nullptr, 0) != 0) return nullopt;
    EXPECT_EQ(length, sizeof boot);
    EXPECT_EQ(boot.tv_usec, 0);
    return boot.tv_sec;
}

std::optional<std::string> release(Kernel& kernel) {
    int path[2] = {CTL_KERN, KERN_OSRELEASE};
    std::size_t length = 0;
    if (kernel.sysctl(path, 2, nullptr, &length, nullptr, 0) != 0) return nullopt;
    std::string bytes(length, '\x55');
    if (kernel.sysctl(path, 2, bytes.data(), &length, nullptr, 0) != 0) return nullopt;
    EXPECT_EQ(bytes.back(), '\0');
    return bytes.substr(0, length - 1);
}

std::optional<std::string> stringAt(const kz::PropertyListValue& dictionary, const char* key) {
    const std::string* s = dictionary.valueForKey(key).asString();
    return s ? std::optional<std::string>(*s) : nullopt;
}

TEST(LinuxHardwareNames, X86Desktop) {
    LinuxKernel kernel(fixture("x86-desktop"));
    EXPECT_EQ(text(kernel, "machdep.cpu.brand_string"), "Intel(R) Core(TM) i5-8400T CPU @ 1.70GHz");
    EXPECT_EQ(text(kernel, "machdep.cpu.vendor"), "GenuineIntel");
    EXPECT_EQ(text(kernel, "hw.model"), "Intel Corporation NUC8i5BEH");  // DMI vendor and product
    EXPECT_EQ(text(kernel, "kern.osversion"), "2024.02 \"gold\"");       // os-release BUILD_ID
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.logicalcpu"), 4);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.physicalcpu"), 2);  // two threads per core
    // The highest of the CPUs' maxima; a garbage value on one CPU is passed over.
    EXPECT_EQ(integer<std::uint64_t>(kernel, "hw.cpufrequency_max"), 4200000000ull);
    EXPECT_EQ(integer<std::uint64_t>(kernel, "hw.memsize"), 16303504ull * 1024);
    EXPECT_EQ(integer<std::uint64_t>(kernel, "hw.l2cachesize"), 256u * 1024);
    EXPECT_EQ(integer<std::uint64_t>(kernel, "hw.l3cachesize"), 9216u * 1024);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.cpu64bit_capable"), 1);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.optional.x86_64"), 1);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.optional.64bitops"), nullopt);  // not an x86 name
    EXPECT_EQ(bootSeconds(kernel), 1600000000);
    EXPECT_EQ(release(kernel), "6.1.0-18-amd64");
}

TEST(LinuxHardwareNames, ArmBoard) {
    LinuxKernel kernel(fixture("arm-board"));
    EXPECT_EQ(text(kernel, "machdep.cpu.brand_string"), nullopt);  // arm64 names no model
    EXPECT_EQ(text(kernel, "machdep.cpu.vendor"), "ARM");
    EXPECT_EQ(text(kernel, "hw.model"), "Raspberry Pi 4 Model B Rev 1.4");  // devicetree, NUL dropped
    EXPECT_EQ(text(kernel, "kern.osversion"), "#1 SMP PREEMPT Debian 1:6.6.20-1+rpt1 (2024-03-07)");
    // cpu3 is offline: counted neither as a logical CPU nor as a core.
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.logicalcpu"), 3);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.physicalcpu"), 3);  // (package, core) ids only
    EXPECT_EQ(integer<std::uint64_t>(kernel, "hw.cpufrequency_max"), nullopt);
    EXPECT_EQ(integer<std::uint64_t>(kernel, "hw.l2cachesize"), 1024u * 1024);
    EXPECT_EQ(integer<std::uint64_t>(kernel, "hw.l3cachesize"), nullopt);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.cpu64bit_capable"), 1);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.optional.x86_64"), nullopt);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.optional.64bitops"), 1);
    EXPECT_EQ(bootSeconds(kernel), 1700000123);
    EXPECT_EQ(release(kernel), "6.6.20+rpt-rpi-v8");
}

TEST(LinuxHardwareNames, OldArmKernelPrintsTheImplementerAfterAllBlocks) {
    LinuxKernel kernel(fixture("arm32-legacy"));
    EXPECT_EQ(text(kernel, "machdep.cpu.brand_string"), "ARMv7 Processor rev 10 (v7l)");
    EXPECT_EQ(text(kernel, "machdep.cpu.vendor"), "ARM");
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.cpu64bit_capable"), 0);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.optional.64bitops"), 0);
    EXPECT_EQ(integer<std::int32_t>(kernel, "hw.optional.x86_64"), nullopt);
}

TEST(LinuxHardwareNames, GarbageAndMissingTreesAnswerUnknown) {
    const char* names[] = {"hw.model", "kern.osversion", "machdep.cpu.brand_string", "machdep.cpu.vendor",
                           "hw.physicalcpu", "hw.logicalcpu", "hw.cpufrequency_max", "hw.memsize",
                           "hw.l2cachesize", "hw.l3cachesize", "hw.cpu64bit_capable", "hw.optional.x86_64",
                           "hw.optional.64bitops", "hw.no.such.name", ""};
    for (const char* root : {"garbage", "no-such-tree"}) {
        LinuxKernel kernel(fixture(root));
        for (const char* name : names) {
            Answer a = ask(kernel, name);
            EXPECT_EQ(a.status, -1) << root << " " << name << " gave " << a.bytes.size() << " bytes";
            EXPECT_EQ(a.error, ENOENT) << root << " " << name;
        }
        EXPECT_EQ(bootSeconds(kernel), nullopt) << root;
        EXPECT_EQ(release(kernel), nullopt) << root;
    }
}

TEST(LinuxHardwareNames, BufferConventions) {
    LinuxKernel kernel(fixture("x86-desktop"));
    // A buffer too small for the value: ENOMEM and nothing written.
    char small[4] = {'x', 'x', 'x', 'x'};
    std::size_t length = sizeof small;
    EXPECT_EQ(kernel.sysctlbyname("machdep.cpu.vendor", small, &length, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(std::string(small, 4), "xxxx");
    std::int32_t word = 0;
    length = 2;
    EXPECT_EQ(kernel.sysctlbyname("hw.logicalcpu", &word, &length, nullptr, 0), -1);
    EXPECT_EQ(word, 0);
    // A 32-bit name into an 8-byte word fills 4 bytes and says so.
    std::uint64_t wide = 0;
    length = sizeof wide;
    EXPECT_EQ(kernel.sysctlbyname("hw.logicalcpu", &wide, &length, nullptr, 0), 0);
    EXPECT_EQ(length, 4u);
    // The boot time needs its 16 bytes.
    int path[2] = {CTL_KERN, KERN_BOOTTIME};
    TimeValue boot{};
    length = 8;
    EXPECT_EQ(kernel.sysctl(path, 2, &boot, &length, nullptr, 0), -1);
    EXPECT_EQ(boot.tv_sec, 0);
}

TEST(LinuxSystemFacts, X86Desktop) {
    const std::string root = fixture("x86-desktop");
    LinuxFoundation foundation(root);
    LinuxCompanion companion(root);
    LinuxSystemConfiguration sc(root);
    EXPECT_EQ(foundation.currentHostLocalizedName(), "Living room \"NUC\"");
    EXPECT_EQ(sc.SCDynamicStoreCopyComputerName(nullptr, nullptr), "nuc");
    EXPECT_EQ(companion.OSVersionCodeName(), "quokka");
    EXPECT_EQ(companion.OSVersionLongString(), "Version 4.2");

    kz::PropertyListValue version = foundation.dictionaryWithContentsOfFile(kSystemVersionFile);
    ASSERT_TRUE(version.isDictionary());
    EXPECT_EQ(version.count(), 3u);
    EXPECT_EQ(stringAt(version, "ProductName"), "Example OS");
    EXPECT_EQ(stringAt(version, "ProductVersion"), "4.2");
    EXPECT_EQ(stringAt(version, "ProductBuildVersion"), "2024.02 \"gold\"");

    // Any other path is a property-list file below the root; only a dictionary counts.
    kz::PropertyListValue settings = foundation.dictionaryWithContentsOfFile("/etc/settings.plist");
    ASSERT_TRUE(settings.isDictionary());
    EXPECT_EQ(stringAt(settings, "Name"), "desk");
    EXPECT_TRUE(foundation.dictionaryWithContentsOfFile("/etc/list.plist").isAbsent());
    EXPECT_TRUE(foundation.dictionaryWithContentsOfFile("/etc/os-release").isAbsent());
    EXPECT_TRUE(foundation.dictionaryWithContentsOfFile("/etc/missing.plist").isAbsent());
}

TEST(LinuxSystemFacts, ArmBoardWithoutCodeName) {
    const std::string root = fixture("arm-board");
    LinuxFoundation foundation(root);
    LinuxCompanion companion(root);
    LinuxSystemConfiguration sc(root);
    EXPECT_EQ(foundation.currentHostLocalizedName(), nullopt);  // no machine-info
    EXPECT_EQ(sc.SCDynamicStoreCopyComputerName(nullptr, nullptr), nullopt);  // "(none)": never set
    EXPECT_EQ(companion.OSVersionCodeName(), nullopt);
    EXPECT_EQ(companion.OSVersionLongString(), "Version 2024.03");  // from usr/lib/os-release

    kz::PropertyListValue version = foundation.dictionaryWithContentsOfFile(kSystemVersionFile);
    ASSERT_TRUE(version.isDictionary());
    EXPECT_EQ(stringAt(version, "ProductName"), "Tinix");
    EXPECT_EQ(stringAt(version, "ProductVersion"), "2024.03");
    EXPECT_TRUE(version.valueForKey("ProductBuildVersion").isAbsent());  // no BUILD_ID: no key
}

TEST(LinuxSystemFacts, GarbageAndMissingTrees) {
    {
        const std::string root = fixture("garbage");
        LinuxFoundation foundation(root);
        LinuxCompanion companion(root);
        EXPECT_EQ(foundation.currentHostLocalizedName(), nullopt);  // not UTF-8
        EXPECT_EQ(LinuxSystemConfiguration(root).SCDynamicStoreCopyComputerName(nullptr, nullptr), nullopt);
        EXPECT_EQ(companion.OSVersionCodeName(), nullopt);  // empty
        EXPECT_EQ(companion.OSVersionLongString(), nullopt);  // "VERSION_ID = 1" is no assignment
        kz::PropertyListValue version = foundation.dictionaryWithContentsOfFile(kSystemVersionFile);
        ASSERT_TRUE(version.isDictionary());  // the file exists, none of its keys is usable
        EXPECT_EQ(version.count(), 0u);
    }
    const std::string root = fixture("no-such-tree");
    LinuxFoundation foundation(root);
    LinuxCompanion companion(root);
    EXPECT_EQ(foundation.currentHostLocalizedName(), nullopt);
    EXPECT_EQ(LinuxSystemConfiguration(root).SCDynamicStoreCopyComputerName(nullptr, nullptr), nullopt);
    EXPECT_EQ(companion.OSVersionCodeName(), nullopt);
    EXPECT_EQ(companion.OSVersionLongString(), nullopt);
    EXPECT_TRUE(foundation.dictionaryWithContentsOfFile(kSystemVersionFile).isAbsent());
}


// Distributions without VERSION_ID: the long version falls back to VERSION, then BUILD_ID, then
// what PRETTY_NAME adds after NAME, and is absent only when os-release has none of them.
TEST(LinuxSystemFacts, VersionTextWithoutVersionId) {
    struct Case {
        const char* tree;
        std::optional<std::string> longString;
        std::optional<std::string> description;  // absent: not checked (the revision is uname's)
    } cases[] = {
        {"os-arch", "Version rolling", "Arch Linux Version rolling (rolling)"},
        {"os-version-only", "Version 2025 (spring)", "Example Rolling Version 2025 (spring) (20250301)"},
        {"os-debian-testing", "Version trixie/sid", nullopt},
        {"x86-desktop", "Version 4.2", nullopt},  // VERSION_ID still comes first
    };
    for (const auto& c : cases) {
        const std::string root = fixture(c.tree);
        LinuxKernel kernel(root);
        LinuxFoundation foundation(root);
        LinuxCompanion companion(root);
        EXPECT_EQ(companion.OSVersionLongString(), c.longString) << c.tree;
        if (!c.description) continue;
        ScopedOverride<Kernel> k(kernel);
        ScopedOverride<Foundation> f(foundation);
        ScopedOverride<Companion> co(companion);
        EXPECT_EQ(KZSystemInfo::osVersionDescription(), *c.description) << c.tree;
    }
}

}  // namespace
