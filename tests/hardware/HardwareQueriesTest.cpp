/*
 * Checks the library's hardware queries against a scripted kernel, so no expected value depends on
 * the machine that runs the tests. Each test builds a FakeKernel, installs it through a
 * ScopedOverride and compares what the C functions or the KZHardwareInfo methods return. The fake
 * also counts calls, per queried name or in total under "sysctlbyname", which shows when a query
 * is sized, refused early or answered from a cache. Cached answers last as long as the process, so
 * the tests of caching run in a fresh one. The fake is declared before its override, so it is
 * still alive when the override is undone.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareInfo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hardware/HardwareQueries.h"
#include "platform/Platform.h"
#include "support/FakeKernel.h"
#include "support/FreshProcess.h"

using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;

namespace {

// Copies a buffer the caller owns and frees it, so a failed comparison cannot leak it. A null
// buffer turns into "<null>", which gives a readable mismatch, and free() accepts null.
std::string take(char* buffer) {
    std::string s = buffer ? buffer : "<null>";
    std::free(buffer);
    return s;
}

// A null name has to be caught before the kernel is reached: the return values alone would not
// show that, the total of 0 calls does.
TEST(HardwareQueries, AbsentNamesAskNothing) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    EXPECT_EQ(getHardwareInfoStringWithName(nullptr), nullptr);
    EXPECT_EQ(getHardwareInfoInteger32WithName(nullptr), 0);
    EXPECT_EQ(getHardwareInfoInteger64WithName(nullptr), 0u);
    EXPECT_EQ(k.calls("sysctlbyname"), 0);
}

TEST(HardwareQueries, TextQuerySizesTheBufferByTheKernelsLength) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.setText("hw.model", "Model 7,1 \n");  // trailing blanks and line end stay
    char* buffer = getHardwareInfoStringWithName("hw.model");
    ASSERT_NE(buffer, nullptr);
    // 11 characters: "Model", a blank, "7,1", a blank and the line end. The NUL is not among them.
    EXPECT_EQ(std::strlen(buffer), 11u);
    EXPECT_EQ(take(buffer), "Model 7,1 \n");
    EXPECT_EQ(k.calls("hw.model"), 2);  // length, then fill

    // Unknown name and a value of length 0: absent after one call, nothing allocated.
    EXPECT_EQ(getHardwareInfoStringWithName("hw.unknown"), nullptr);
    // The failed length query ends the lookup, so there is no second call to fill a buffer.
    EXPECT_EQ(k.calls("hw.unknown"), 1);
    k.setBytes("hw.empty", {});
    EXPECT_EQ(getHardwareInfoStringWithName("hw.empty"), nullptr);
    EXPECT_EQ(k.calls("hw.empty"), 1);
}

TEST(HardwareQueries, TextQueryRejectsAFailedOrUnterminatedFill) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    // Captured by reference, so the hook can tell the first call from the second.
    int call = 0;
    // The length query answers 6, the fill fails.
    k.sysctlbynameHook = [&](const char*, void* oldp, std::size_t* len) {
        if (++call == 1) {
            *len = 6;
            return 0;
        }
        (void)oldp;
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(getHardwareInfoStringWithName("hw.model"), nullptr);

    // A fill without a NUL inside the buffer would be read past its end by every caller.
    k.sysctlbynameHook = [](const char*, void* oldp, std::size_t* len) {
        // A null buffer marks the length query, so this hook needs no counter and serves both
        // lookups below.
        if (oldp == nullptr) {
            *len = 3;
            return 0;
        }
        // Fills all 3 bytes and reports success, so the missing NUL is the one thing wrong with
        // the answer.
        std::memcpy(oldp, "abc", 3);
        *len = 3;
        return 0;
    };
    EXPECT_EQ(getHardwareInfoStringWithName("hw.model"), nullptr);
    // The C++ method meets the same hook and has to report absence too, not a text of 3
    // characters.
    EXPECT_EQ(KZHardwareInfo::model(), std::nullopt);
}

TEST(HardwareQueries, TextOperationsDecodeUTF8) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    // C3 A9 is one two-byte UTF-8 character, while the byte FF in the next value never occurs in
    // UTF-8.
    k.setText("machdep.cpu.brand_string", "Caf\xC3\xA9 CPU  ");
    k.setText("machdep.cpu.vendor", "Bad\xFF");
    k.setText("kern.osversion", "12\n");
    EXPECT_EQ(KZHardwareInfo::processorTypeName(), "Caf\xC3\xA9 CPU  ");
    EXPECT_EQ(KZHardwareInfo::processorManufacturerName(), std::nullopt);  // not UTF-8
    EXPECT_EQ(KZHardwareInfo::osRevision(), "12\n");
    EXPECT_EQ(KZHardwareInfo::model(), std::nullopt);  // unknown name
    // The C function hands out the same bytes in a buffer the caller must free, which take() does.
    EXPECT_EQ(take(getProcessorTypeName()), "Caf\xC3\xA9 CPU  ");
}

TEST(HardwareQueries, IntegerQueriesIgnoreTheStatus) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.setInt32("hw.x", -5);
    // 2^40 does not fit in 32 bits, so a query that narrowed the value would return 0 here.
    k.setInt64("hw.y", 1ull << 40);
    EXPECT_EQ(getHardwareInfoInteger32WithName("hw.x"), -5);
    EXPECT_EQ(getHardwareInfoInteger64WithName("hw.y"), 1ull << 40);
    EXPECT_EQ(getHardwareInfoInteger32WithName("hw.none"), 0);
    // A 64-bit value asked with 4 bytes does not fit: the word stays 0.
    EXPECT_EQ(getHardwareInfoInteger32WithName("hw.y"), 0);
}

TEST(HardwareQueries, CachedFunctionsKeepTheFirstNonZeroAnswer) {
    // The caches cannot be emptied, so values stored by another test in this process would spoil
    // both the zeros and the call counts. Both L3 functions ask for the same name, which makes 2
    // calls.
    KZ_IN_FRESH_PROCESS({
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        // Unknown facts give 0 and are asked again on every call.
        KZ_CHECK(getPhysicalMemorySize() == 0);
        KZ_CHECK(getl3CacheSize() == 0);
        KZ_CHECK(KZHardwareInfo::l3CacheSize() == 0);
        KZ_CHECK(k.calls("hw.memsize") == 1);
        KZ_CHECK(k.calls("hw.l3cachesize") == 2);

        k.setInt64("hw.memsize", 8ull << 30);
        k.setInt32("hw.physicalcpu", 4);
        k.setInt32("hw.logicalcpu", 8);
        k.setInt64("hw.pagesize", 4096);
        k.setInt64("hw.l2cachesize", 262144);
        for (int i = 0; i < 3; ++i) {
            // Only the first pass reaches the kernel. For hw.memsize that makes 2 calls in all:
            // the earlier unanswered one and this one.
            KZ_CHECK(getPhysicalMemorySize() == 8ull << 30);
            KZ_CHECK(getNumberOfPhysicalProcessors() == 4);
            KZ_CHECK(getNumberOfLogicalProcessors() == 8);
            KZ_CHECK(getPhysicalMemoryPageSize() == 4096);
            KZ_CHECK(KZHardwareInfo::l2CacheSize() == 262144);
        }
        KZ_CHECK(k.calls("hw.memsize") == 2);
        KZ_CHECK(k.calls("hw.physicalcpu") == 1);
        KZ_CHECK(k.calls("hw.l2cachesize") == 1);
        // The kernel's later answers no longer matter.
        k.setInt64("hw.memsize", 1);
        KZ_CHECK(getPhysicalMemorySize() == 8ull << 30);
    });
}

TEST(HardwareQueries, FrequencyIsCachedInWholeMegahertz) {
    // Hertz are divided by 1000000 and the fraction is dropped: 999999 gives 0, and 2599999999
    // gives 2599 where rounding would give 2600. The third call is the first with a non-zero
    // result, so it is the last to ask.
    KZ_IN_FRESH_PROCESS({
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        k.setInt64("hw.cpufrequency_max", 999999);
        KZ_CHECK(getMaximumFrequencyOfProcessors() == 0);
        KZ_CHECK(getMaximumFrequencyOfProcessors() == 0);
        KZ_CHECK(k.calls("hw.cpufrequency_max") == 2);  // 0 MHz stays unknown
        k.setInt64("hw.cpufrequency_max", 2599999999ull);
        KZ_CHECK(getMaximumFrequencyOfProcessors() == 2599);
        k.setInt64("hw.cpufrequency_max", 2600000000ull);
        KZ_CHECK(getMaximumFrequencyOfProcessors() == 2599);  // cached
        KZ_CHECK(k.calls("hw.cpufrequency_max") == 3);
    });
}

TEST(HardwareQueries, SixtyFourBitTestAsksTheNamesInOrder) {
    struct Case {
        const char* what;
        std::optional<std::int32_t> capable, x86_64, ops;  // absent: the name fails
        int expected;
        int asked;  // how many names were asked
    } cases[] = {
        {"capable 1", 1, 0, 0, 1, 1},
        {"capable 0 decides, x86_64 not asked", 0, 1, 1, 0, 1},
        {"first fails, second 1", std::nullopt, 1, std::nullopt, 1, 2},
        {"only the third answers", std::nullopt, std::nullopt, 1, 1, 3},
        {"all fail", std::nullopt, std::nullopt, std::nullopt, 0, 3},
        {"value 2 is not 1", 2, std::nullopt, std::nullopt, 0, 1},
    };
    // A new fake for each row starts the count at 0 and forgets the previous row's names. The rows
    // differ in their results within one process, so this answer must not be cached.
    for (const auto& c : cases) {
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        // A name the row leaves absent is never set, so the fake fails it, which differs from
        // answering 0: a failure moves on to the next name, a 0 ends the search.
        if (c.capable) k.setInt32("hw.cpu64bit_capable", *c.capable);
        if (c.x86_64) k.setInt32("hw.optional.x86_64", *c.x86_64);
        if (c.ops) k.setInt32("hw.optional.64bitops", *c.ops);
        EXPECT_EQ(isProcessor64bit(), c.expected) << c.what;
        EXPECT_EQ(k.calls("sysctlbyname"), c.asked) << c.what;
    }
}

TEST(HardwareQueries, BootDateUsesWholeSeconds) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    EXPECT_EQ(KZHardwareInfo::bootDate(), std::nullopt);
    // The microseconds are one short of a full second, so rounding would give 1600000001.
    k.bootTime = kz::platform::TimeValue{1600000000, 999999, 0};
    ASSERT_TRUE(KZHardwareInfo::bootDate());
    EXPECT_EQ(KZHardwareInfo::bootDate()->timeIntervalSince1970(), 1600000000.0);
}

TEST(HardwareQueries, KernelVersionIsReturnedUntrimmed) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    EXPECT_EQ(KZHardwareInfo::kernelVersion(), std::nullopt);
    k.osRelease = "6.1.0-18-amd64 \n";
    EXPECT_EQ(KZHardwareInfo::kernelVersion(), "6.1.0-18-amd64 \n");
    // C3 opens a two-byte sequence that never ends, so the text is not UTF-8 and counts as absent.
    k.osRelease = "\xC3";
    EXPECT_EQ(KZHardwareInfo::kernelVersion(), std::nullopt);
}

}  // namespace
