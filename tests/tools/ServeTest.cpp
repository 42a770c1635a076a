// The exporter's pieces against fakes: label values, volume URLs, families, the CPU counters and
// the SMART cache.

#include <gtest/gtest.h>

#include <prometheus/text_serializer.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "network/model/KZNetworkInterfaceConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceIPv4ConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceIPv6ConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceImpl.h"
#include "platform/Platform.h"
#include "serve/Collector.h"
#include "serve/Families.h"
#include "serve/Server.h"
#include "serve/SmartCache.h"
#include "support/FakeIORegistry.h"
#include "support/FakeKernel.h"
#include "support/FakePlatform.h"

using namespace std::chrono_literals;
using kz::platform::ScopedOverride;
using kzsysmon::serve::Families;
using kzsysmon::serve::SmartCache;

namespace {

// Each row gives raw input bytes and the label value expected for them. A broken sequence is
// escaped byte by byte, so a cut-short E2 82 before x gives two escapes and keeps the x. The
// backslash passes as it is, which means the raw byte FF and the four typed characters \xFF end as
// the same label. The literal "\xff" "b" is in two pieces because a hex escape would otherwise
// take the b as a further digit.
TEST(ServeLabels, InvalidUTF8BytesAreEscapedAndEverythingElsePasses) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a b\nc\t\"q\"\\", "a b\nc\t\"q\"\\"},              // the text format escapes these itself
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},
        {"a\xff" "b", "a\\xFFb"},
        {"\xc3", "\\xC3"},                                   // cut short at the end
        {"\xe2\x82" "x", "\\xE2\\x82x"},                     // cut short before a letter
        {"\xc0\x80", "\\xC0\\x80"},                          // overlong NUL
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                 // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},        // above U+10FFFF
        {"\x80\xbf", "\\x80\\xBF"},                          // lone continuation bytes
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kzsysmon::serve::labelValue(c.in), c.out) << c.in;
}

// Covers how a file URL becomes a path: the scheme goes, percent escapes are decoded to bytes, and
// a closing slash is dropped unless the path is the root itself. A URL that can't be turned into a
// path gives nullopt rather than a partial one.
TEST(ServeLabels, VolumeURLsGiveTheirMountPoint) {
    using kzsysmon::serve::mountPointOfVolumeURL;
    EXPECT_EQ(mountPointOfVolumeURL("file:///"), "/");
    // %20, %0A and %FF become a space, a newline and the raw byte FF. The result is bytes, not yet
    // a label: the escaping of invalid UTF-8 comes later, when the path is written as a label
    // value.
    EXPECT_EQ(mountPointOfVolumeURL("file:///mnt/a%20b%0Ac%FF/"), "/mnt/a b\nc\xff");
    EXPECT_EQ(mountPointOfVolumeURL("file:///mnt/x"), "/mnt/x");
    EXPECT_EQ(mountPointOfVolumeURL("file:///mnt/a%41"), "/mnt/aA");  // an escape that ends the URL
    EXPECT_EQ(mountPointOfVolumeURL("file:///home/~a/%7Eb"), "/home/~a/~b");
    // The refused forms are a missing scheme, a missing path, a host before the path, another
    // scheme, an escape that is cut short or not hexadecimal, and an encoded NUL, which can't be
    // part of a path.
    for (const char* bad : {"", "file://", "file://host/x", "nfs://server/x", "file:///a%2", "file:///a%zz/", "file:///a%",
                            "file:///a%00", "file:///a%00b/"})
        EXPECT_EQ(mountPointOfVolumeURL(bad), std::nullopt) << bad;
}

// Calls for family a come before and after the call for family b, so the test shows that a later
// series joins the family already opened under its name and that families keep the order of their
// first series.
TEST(ServeFamilies, OneHelpAndTypePerFamilyAndEachSeriesOnce) {
    Families out;
    out.gauge("kzsysmon_a_bytes", "A.", {{"x", "1"}}, 1);
    out.counter("kzsysmon_b_total", "B.", {}, 2);
    out.gauge("kzsysmon_a_bytes", "A.", {{"x", "2"}}, 3);
    // Two raw values that escape alike are one series: the first stays.
    out.gauge("kzsysmon_a_bytes", "A.", {{"x", "\xff"}}, 4);
    // This literal is the four characters backslash, x, F, F, which labelValue passes unchanged.
    // The raw byte FF of the call before escapes to the same text, so the value 4 is kept and 5 is
    // dropped.
    out.gauge("kzsysmon_a_bytes", "A.", {{"x", "\\xFF"}}, 5);
    const auto families = out.take();
    ASSERT_EQ(families.size(), 2u);
    EXPECT_EQ(families[0].type, prometheus::MetricType::Gauge);
    EXPECT_EQ(families[1].type, prometheus::MetricType::Counter);
    // The serializer escapes backslashes once more. The stored label \xFF is therefore written
    // with two backslashes, and the C++ literal needs four to say so.
    EXPECT_EQ(prometheus::TextSerializer().Serialize(families),
              "# HELP kzsysmon_a_bytes A.\n# TYPE kzsysmon_a_bytes gauge\n"
              "kzsysmon_a_bytes{x=\"1\"} 1\nkzsysmon_a_bytes{x=\"2\"} 3\nkzsysmon_a_bytes{x=\"\\\\xFF\"} 4\n"
              "# HELP kzsysmon_b_total B.\n# TYPE kzsysmon_b_total counter\nkzsysmon_b_total 2\n");
}

// An accepted option comes back unchanged, as host and port in one string. Port 0 and port 65535
// are the two ends of the accepted range.
TEST(ServeListen, HostAndPortAreChecked) {
    using kzsysmon::serve::listenOption;
    for (const char* good : {"127.0.0.1:19233", "0.0.0.0:0", "localhost:65535", "[::1]:9", "[::]:80"})
        EXPECT_EQ(listenOption(good), std::string(good)) << good;
    // An IPv6 address needs its brackets, since in ::1:80 nothing tells the port from the address.
    // 000080 is refused although it reads as 80, and a comma in the host is refused as well.
    for (const char* bad : {"", "19233", ":19233", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "::1:80",
                            "[::1:80", "a,b:80", "127.0.0.1:80x", "127.0.0.1:000080"})
        EXPECT_EQ(listenOption(bad), std::nullopt) << bad;
}

// Flattens one family to a map from its labels to its value, so a test can compare a whole family
// at once. The key joins the labels in the order given, as in "cpu=0,mode=user,", and is empty for
// a series without labels. A family that is missing gives an empty map, which is how the tests
// check that no series was made. Two series with equal labels would show as one here, the later
// value winning.
std::map<std::string, double> series(const std::vector<prometheus::MetricFamily>& families, const std::string& name) {
    std::map<std::string, double> out;
    for (const auto& f : families) {
        if (f.name != name) continue;
        for (const auto& m : f.metric) {
            std::string key;
            for (const auto& l : m.label) key += l.name + "=" + l.value + ",";
            // A metric has separate counter and gauge members and only the one of the family's
            // type is filled, so the type decides which to read. A type other than counter is read
            // as a gauge.
            out[key] = f.type == prometheus::MetricType::Counter ? m.counter.value : m.gauge.value;
        }
    }
    return out;
}

TEST(ServeSystemFacts, ClocksLoadSwapAndUsersWithNoSeriesForWhatIsNotKnown) {
    // The collectors take no kernel argument and find the fake through the override. The override
    // is declared after the fake so that it is destroyed first and does not outlive what it points
    // to.
    kz::testing::FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> k{kernel};
    namespace serve = kzsysmon::serve;
    // Runs one collector into a fresh Families and returns what it produced, so no series is
    // carried from one check to the next. Its callers pass +[] lambdas: the plus turns each into a
    // function pointer, which gives the two in the loop below one common type.
    auto families = [](auto collect) {
        serve::Families out;
        collect(out);
        return out.take();
    };
    // Nothing answers: no series, and the two areas of their own report the failure.
    for (auto collect : {+[](serve::Families& out) { serve::collectCPUFrequency(out); },
                         +[](serve::Families& out) { serve::collectSwap(out); }})
        EXPECT_TRUE(families(collect).empty());
    {
        serve::Families out;
        EXPECT_FALSE(serve::collectLoad(out));
        EXPECT_FALSE(serve::collectUsers(out));
        EXPECT_TRUE(out.take().empty());
    }

    // The processors are numbered 0 and 3 so that a label taken from the position in the list
    // would read cpu=1 and be noticed. The second one states no scaling limits.
    kernel.cpuFrequencies = std::vector<kz::platform::CpuFrequency>{{0, 2'000'000'000, 800'000'000, 3'000'000'000},
                                                                    {3, 1'500'000'000, std::nullopt, std::nullopt}};
    const auto clocks = families(+[](serve::Families& out) { serve::collectCPUFrequency(out); });
    EXPECT_EQ(series(clocks, "kzsysmon_cpu_frequency_hertz"),
              (std::map<std::string, double>{{"cpu=0,", 2e9}, {"cpu=3,", 1.5e9}}));
    // Only CPU 0 stated a minimum. CPU 3 gets no series here, rather than one at 0 that would read
    // as a real frequency.
    EXPECT_EQ(series(clocks, "kzsysmon_cpu_scaling_frequency_min_hertz"), (std::map<std::string, double>{{"cpu=0,", 8e8}}));
    EXPECT_EQ(series(clocks, "kzsysmon_cpu_scaling_frequency_max_hertz"), (std::map<std::string, double>{{"cpu=0,", 3e9}}));

    // The area has a size of 8192, 1024 in use and priority -2, the negative value showing that
    // the priority is kept signed. The 4096 after the list of areas comes out below as the bytes
    // swapped in.
    kernel.swapFacts = kz::platform::SwapFacts{{{"/swap file", "file", 8192, 1024, -2}}, 4096, 8192};
    const auto swap = families(+[](serve::Families& out) { serve::collectSwap(out); });
    EXPECT_EQ(series(swap, "kzsysmon_swap_device_size_bytes"), (std::map<std::string, double>{{"device=/swap file,type=file,", 8192}}));
    EXPECT_EQ(series(swap, "kzsysmon_swap_device_used_bytes"), (std::map<std::string, double>{{"device=/swap file,type=file,", 1024}}));
    EXPECT_EQ(series(swap, "kzsysmon_swap_device_priority"), (std::map<std::string, double>{{"device=/swap file,type=file,", -2}}));
    EXPECT_EQ(series(swap, "kzsysmon_memory_swapped_in_bytes_total"), (std::map<std::string, double>{{"", 4096}}));
    kernel.swapFacts = kz::platform::SwapFacts{};  // no area, traffic not stated
    EXPECT_TRUE(families(+[](serve::Families& out) { serve::collectSwap(out); }).empty());

    kernel.loadAverage = kz::platform::LoadAverage{0.5, 1.25, 2, 3, 400};
    // Both sessions belong to one user, so counting distinct names would give 1 where the expected
    // figure is 2.
    kernel.loginSessions = std::vector<kz::platform::LoginSession>{{"alice", "pts/0", "", 1, 0, 10}, {"alice", "pts/1", "", 2, 0, 11}};
    serve::Families out;
    EXPECT_TRUE(serve::collectLoad(out));
    EXPECT_TRUE(serve::collectUsers(out));
    const auto both = out.take();
    EXPECT_EQ(series(both, "kzsysmon_load1").at(""), 0.5);
    EXPECT_EQ(series(both, "kzsysmon_load5").at(""), 1.25);
    EXPECT_EQ(series(both, "kzsysmon_load15").at(""), 2);
    EXPECT_EQ(series(both, "kzsysmon_tasks_runnable").at(""), 3);
    EXPECT_EQ(series(both, "kzsysmon_tasks").at(""), 400);
    EXPECT_EQ(series(both, "kzsysmon_users").at(""), 2);  // sessions, as who lists them

    // Counts not stated: no task series; no accounting database: 0 users, not none.
    kernel.loadAverage = kz::platform::LoadAverage{0.5, 1.25, 2, std::nullopt, std::nullopt};
    // An empty list is an answer, unlike the unset value at the start of the test: collectUsers
    // succeeds and writes 0, where before it failed and wrote nothing.
    kernel.loginSessions = std::vector<kz::platform::LoginSession>{};
    serve::Families again;
    EXPECT_TRUE(serve::collectLoad(again));
    EXPECT_TRUE(serve::collectUsers(again));
    const auto partial = again.take();
    EXPECT_TRUE(series(partial, "kzsysmon_tasks").empty());
    EXPECT_EQ(series(partial, "kzsysmon_users").at(""), 0);
}

TEST(ServeVolumes, InodesFromTheListingWhereTheFileSystemHasThem) {
    kz::testing::FakeFoundation foundation;
    kz::testing::FakeCompanion companion;
    ScopedOverride<kz::platform::Foundation> f{foundation};
    ScopedOverride<kz::platform::Companion> c{companion};
    namespace keys = kz::platform;
    using kz::PropertyListValue;
    // Builds the property dictionary of one volume. An inode figure that is not given leaves its
    // key out altogether, so the collector sees a missing property and not a zero.
    auto volume = [](const char* name, std::optional<std::uint64_t> total, std::optional<std::uint64_t> free) {
        PropertyListValue::Entries entries = {
            {std::string(keys::NSURLVolumeNameKey), PropertyListValue::string(name)},
            {std::string(keys::NSURLVolumeIsInternalKey), PropertyListValue::boolean(true)},
            {std::string(keys::NSURLVolumeTotalCapacityKey), PropertyListValue::number(kz::Number::uint64(100))}};
        if (total) entries.emplace_back(std::string(keys::KZURLVolumeTotalInodesKey), PropertyListValue::number(kz::Number::uint64(*total)));
        if (free) entries.emplace_back(std::string(keys::KZURLVolumeFreeInodesKey), PropertyListValue::number(kz::Number::uint64(*free)));
        return PropertyListValue::dictionary(std::move(entries));
    };
    // Each URL listed here is also the key under which its properties are looked up, so the
    // strings must match exactly, closing slash included.
    foundation.volumeURLs = std::vector<std::string>{"file:///", "file:///boot/efi/", "file:///data/"};
    foundation.volumeProperties["file:///"] = volume("root", 1000, 400);
    foundation.volumeProperties["file:///boot/efi/"] = volume("ESP", std::nullopt, std::nullopt);  // FAT keeps no inode table
    foundation.volumeProperties["file:///data/"] = volume("data", 10, 20);                         // more free than there are
    kzsysmon::serve::Families out;
    ASSERT_TRUE(kzsysmon::serve::collectVolumes(out));
    const auto families = out.take();
    // Only the root volume has inode series. The ESP states no figures, and the data volume's 20
    // free of 10 can't be true, so its total is left out along with its free count.
    EXPECT_EQ(series(families, "kzsysmon_volume_inodes"), (std::map<std::string, double>{{"mountpoint=/,volume=root,", 1000}}));
    EXPECT_EQ(series(families, "kzsysmon_volume_inodes_free"), (std::map<std::string, double>{{"mountpoint=/,volume=root,", 400}}));
    // Leaving out the inode figures does not drop the volume: all three still have their size.
    EXPECT_EQ(series(families, "kzsysmon_volume_size_bytes").size(), 3u);
}

TEST(ServeCPU, SecondsAreTheKernelsOwnModesPerProcessorOverTheTickRate) {
    kz::testing::FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> k{kernel};
    // A distinct count per mode and CPU (numbered with a gap, as an offline CPU leaves one), so a
    // mode summed into another or delivered under another's name shows.
    kernel.cpuModes = std::vector<kz::platform::CpuModeTicks>{{0, 100, 200, 300, 400, 500, 600, 700, 800},
                                                              {2, 1, 2, 3, 4, 5, 6, 7, 0x1'0000'0010ull}};
    // With 50 ticks a second, CPU 0's 100 user ticks are 2 seconds and its 800 steal ticks are 16.
    // A collector that ignored the kernel's rate and divided by some other number would miss these
    // values.
    kernel.cpuModeTicksPerSecond = 50;
    Families out;
    EXPECT_TRUE(kzsysmon::serve::collectCPU(out));
    const auto s = series(out.take(), "kzsysmon_cpu_seconds_total");
    const char* modes[] = {"user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal"};
    // Two processors with eight modes each make 16 series. The count also catches a series that
    // has no expected value in the loop below.
    ASSERT_EQ(s.size(), 16u);
    for (int m = 0; m < 8; ++m) {
        SCOPED_TRACE(modes[m]);
        EXPECT_EQ(s.at(std::string("cpu=0,mode=") + modes[m] + ","), (m + 1) * 100 / 50.0);
        // CPU 2's ticks run from 1 to 7 for the first seven modes, so user is 1/50 = 0.02 seconds.
        // Its steal count breaks this pattern on purpose and is checked after the loop.
        if (m < 7) EXPECT_EQ(s.at(std::string("cpu=2,mode=") + modes[m] + ","), (m + 1) / 50.0);
    }
    EXPECT_EQ(s.at("cpu=2,mode=steal,"), 4294967312.0 / 50);  // 64-bit counters do not wrap at 2^32

    // A failed kernel query gives no series rather than zeros.
    kernel.cpuModes.reset();
    Families failed;
    EXPECT_FALSE(kzsysmon::serve::collectCPU(failed));
    EXPECT_TRUE(failed.take().empty());
}

// Each figure stands by itself: one that is not stated leaves out its own series and no other. A
// stated 0, as on a machine without swap, is still a series with the value 0.
TEST(ServeMemory, AvailableAndSwapAreGivenWhenStatedAndOtherwiseLeftOut) {
    kz::testing::FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> k{kernel};
    using Series = std::map<std::string, double>;
    struct Case {
        const char* what;
        // Unset means that the kernel call as a whole failed. The figures inside have optional
        // parts of their own for single values that are not stated.
        std::optional<kz::platform::MemoryFigures> figures;
        Series available, swapTotal, swapFree;
    };
    const Case cases[] = {
        {"all stated", kz::platform::MemoryFigures{8192, 4096, 1024}, {{"", 8192}}, {{"", 4096}}, {{"", 1024}}},
        {"no swap configured", kz::platform::MemoryFigures{8192, 0, 0}, {{"", 8192}}, {{"", 0}}, {{"", 0}}},
        {"available not stated", kz::platform::MemoryFigures{std::nullopt, 4096, 1024}, {}, {{"", 4096}}, {{"", 1024}}},
        {"the call fails", std::nullopt, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel.memoryFigures = c.figures;
        Families out;
        kzsysmon::serve::collectMemoryAvailability(out);
        const auto families = out.take();
        EXPECT_EQ(series(families, "kzsysmon_memory_available_bytes"), c.available);
        EXPECT_EQ(series(families, "kzsysmon_memory_swap_total_bytes"), c.swapTotal);
        EXPECT_EQ(series(families, "kzsysmon_memory_swap_free_bytes"), c.swapFree);
        // All of these can fall as well as rise, so a counter type would make a drop look like a
        // restart to Prometheus.
        for (const auto& f : families) EXPECT_EQ(f.type, prometheus::MetricType::Gauge) << f.name;
    }
}

TEST(ServeVolumes, EachVolumeIsLabelledByMountPointAndName) {
    kz::testing::FakeFoundation foundation;
    kz::testing::FakeCompanion companion;
    ScopedOverride<kz::platform::Foundation> f{foundation};
    ScopedOverride<kz::platform::Companion> c{companion};
    // Registers one volume under its URL in both the list and the property map. It appends through
    // volumeURLs directly, so it relies on the fake starting with a list present rather than
    // unset.
    auto volume = [&](const std::string& url, const std::string& name, std::uint64_t total, std::uint64_t free,
                      std::uint64_t used) {
        namespace keys = kz::platform;
        using kz::PropertyListValue;
        foundation.volumeURLs->push_back(url);
        foundation.volumeProperties[url] = PropertyListValue::dictionary(
            {{std::string(keys::NSURLVolumeNameKey), PropertyListValue::string(name)},
             {std::string(keys::NSURLVolumeIsInternalKey), PropertyListValue::boolean(true)},
             {std::string(keys::NSURLVolumeTotalCapacityKey), PropertyListValue::number(kz::Number::uint64(total))},
             {std::string(keys::NSURLVolumeAvailableCapacityKey), PropertyListValue::number(kz::Number::uint64(free))},
             {std::string(keys::KZURLVolumeUsedCapacityKey), PropertyListValue::number(kz::Number::uint64(used))}});
    };
    // Used is the backend's own figure (blocks in use), not total minus available.
    volume("file:///", "/", 1000, 400, 550);
    // The percent escapes are decoded first and the bytes then go through the label rule: %0A ends
    // as a real newline in the label and %FF as the text \xFF. The used figure of 0 is stated, so
    // it must appear as a series.
    volume("file:///srv/a%20b%0Ac%FF/", "a b\nc\xff", 50, 60, 0);
    volume("file:///mnt/empty/", "empty", 0, 0, 0);  // no capacity: not a listed volume
    Families out;
    kzsysmon::serve::collectVolumes(out);
    const auto families = out.take();
    EXPECT_EQ(series(families, "kzsysmon_volume_size_bytes"),
              (std::map<std::string, double>{{"mountpoint=/,volume=/,", 1000}, {"mountpoint=/srv/a b\nc\\xFF,volume=a b\nc\\xFF,", 50}}));
    EXPECT_EQ(series(families, "kzsysmon_volume_available_bytes").at("mountpoint=/,volume=/,"), 400);
    // The root's 550 tells the two possible sources apart, since size minus available would give
    // 1000 - 400 = 600.
    EXPECT_EQ(series(families, "kzsysmon_volume_used_bytes"),
              (std::map<std::string, double>{{"mountpoint=/,volume=/,", 550}, {"mountpoint=/srv/a b\nc\\xFF,volume=a b\nc\\xFF,", 0}}));
}

TEST(ServeIO, DiskAndInterfaceCountersInBaseUnits) {
    kz::testing::FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> k{kernel};
    // sda gets a different number in each counter so that two swapped fields show up. sda1 is
    // marked as a partition and given 99 ms of read time, which would appear as a series of its
    // own, or inside sda's 2.25 seconds, if partitions were not skipped.
    kz::platform::BlockDeviceCounters sda, sda1;
    sda.name = "sda";
    sda.reads = 10, sda.writes = 20, sda.bytesRead = 4096, sda.bytesWritten = 8192, sda.busyMilliseconds = 1500;
    sda.readMilliseconds = 2250, sda.writeMilliseconds = 7;
    sda1.name = "sda1";
    sda1.partition = true;
    sda1.readMilliseconds = 99;
    kernel.blockDevices = {{sda, sda1}};
    kz::platform::InterfaceCounters eth;
    eth.name = "eth\xff" "0";  // names are bytes: the label rule applies
    eth.index = 2;
    eth.bytesReceived = 1000, eth.bytesSent = 2000, eth.packetsReceived = 3, eth.packetsSent = 4;
    eth.errorsReceived = 5, eth.errorsSent = 6, eth.dropsReceived = 7, eth.dropsSent = 8;
    kernel.interfaces = {{eth}};
    Families out;
    kzsysmon::serve::collectDiskIO(out);
    kzsysmon::serve::collectDiskTimes(out);
    kzsysmon::serve::collectNetworkIO(out);
    const auto families = out.take();
    using Series = std::map<std::string, double>;
    EXPECT_EQ(series(families, "kzsysmon_disk_reads_completed_total"), (Series{{"device=sda,", 10}}));  // no partitions
    EXPECT_EQ(series(families, "kzsysmon_disk_writes_completed_total"), (Series{{"device=sda,", 20}}));
    EXPECT_EQ(series(families, "kzsysmon_disk_read_bytes_total"), (Series{{"device=sda,", 4096}}));
    EXPECT_EQ(series(families, "kzsysmon_disk_written_bytes_total"), (Series{{"device=sda,", 8192}}));
    EXPECT_EQ(series(families, "kzsysmon_disk_io_time_seconds_total"), (Series{{"device=sda,", 1.5}}));
    EXPECT_EQ(series(families, "kzsysmon_disk_read_time_seconds_total"), (Series{{"device=sda,", 2.25}}));
    EXPECT_EQ(series(families, "kzsysmon_disk_write_time_seconds_total"), (Series{{"device=sda,", 0.007}}));
    const std::pair<const char*, double> network[] = {
        {"receive_bytes", 1000}, {"transmit_bytes", 2000}, {"receive_packets", 3}, {"transmit_packets", 4},
        {"receive_errors", 5},   {"transmit_errors", 6},   {"receive_drops", 7},   {"transmit_drops", 8}};
    // The values 1000, 2000 and 3 to 8 are all different, so each family is tied to its own field
    // and direction.
    for (const auto& [family, value] : network) {
        EXPECT_EQ(series(families, std::string("kzsysmon_network_") + family + "_total"),
                  (Series{{"interface=eth\\xFF0,", value}}))
            << family;
    }
    for (const auto& f : families) EXPECT_EQ(f.type, prometheus::MetricType::Counter) << f.name;

    // Failed queries: no series, not zeros.
    kernel.blockDevicesError = EIO;
    kernel.interfacesError = EIO;
    Families failed;
    kzsysmon::serve::collectDiskIO(failed);
    kzsysmon::serve::collectDiskTimes(failed);
    kzsysmon::serve::collectNetworkIO(failed);
    EXPECT_TRUE(failed.take().empty());
}

// The interface facts follow the same exclusion as the counters.
TEST(ServeNetwork, ExcludedInterfacesGetNoFacts) {
    auto eth = std::make_shared<KZNetworkInterfaceImpl>();
    eth->setName("eth0");
    auto veth = std::make_shared<KZNetworkInterfaceImpl>();
    veth->setName("veth9");
    const auto exclude = kz::RegularExpression::compile("^veth");
    ASSERT_TRUE(exclude);
    Families out;
    // The pattern is passed as a pointer into the compiled expression, which must stay alive
    // during the call. The next test leaves the argument out, and there no interface is excluded.
    kzsysmon::serve::collectNetwork(out, {eth, veth}, &*exclude);
    const auto families = out.take();
    EXPECT_EQ(series(families, "kzsysmon_network_addresses").count("interface=veth9,family=ipv4,"), 0u);
    // eth0 has no configuration here but still gets an address series, so a missing key can only
    // mean that the interface was excluded.
    EXPECT_EQ(series(families, "kzsysmon_network_addresses").count("interface=eth0,family=ipv4,"), 1u);
    EXPECT_EQ(series(families, "kzsysmon_network_info").size(), 1u);
}

// Sets a fully described interface beside one with almost nothing set, to show for each fact
// whether an unset value becomes 0, an empty label or no series.
TEST(ServeNetwork, InterfaceFactsLinkSpeedAndAddressCountsPerFamily) {
    using kz::PropertyListValue;
    auto wired = std::make_shared<KZNetworkInterfaceImpl>();
    wired->setName("eth0");
    wired->setType(KZNetworkInterfaceTypeEthernet);
    wired->setBuiltin(true);
    wired->setLinkActive(true);
    wired->setLinkSpeed(1000000000);
    wired->setHardwareAddress("02:00:5e:10:00:01");
    wired->setHardwareModel("Model \"X\"\n\xfe");
    auto v4 = std::make_shared<KZNetworkInterfaceIPv4ConfigurationImpl>();
    v4->setAdresses(PropertyListValue::array({PropertyListValue::string("192.0.2.1"), PropertyListValue::string("192.0.2.2")}));
    auto v6 = std::make_shared<KZNetworkInterfaceIPv6ConfigurationImpl>();
    v6->setAdresses(PropertyListValue::array({PropertyListValue::string("fe80::1")}));
    auto configuration = std::make_shared<KZNetworkInterfaceConfigurationImpl>();
    configuration->setIpv4Config(v4);
    configuration->setIpv6Config(v6);
    wired->setConfiguration(configuration);
    auto bare = std::make_shared<KZNetworkInterfaceImpl>();  // down, speed unknown, no configuration
    bare->setName("usb0");
    // A type number without a name of its own is reported as type=unknown instead of dropping the
    // interface.
    bare->setType(99);

    Families out;
    kzsysmon::serve::collectNetwork(out, {wired, bare});
    const auto families = out.take();
    using Series = std::map<std::string, double>;
    // The facts are in the labels and the value is a constant 1. usb0 keeps its address and model
    // labels with empty values, so both series have the same set of labels.
    EXPECT_EQ(series(families, "kzsysmon_network_info"),
              (Series{{"interface=eth0,type=ethernet,address=02:00:5e:10:00:01,model=Model \"X\"\n\\xFE,", 1},
                      {"interface=usb0,type=unknown,address=,model=,", 1}}));
    EXPECT_EQ(series(families, "kzsysmon_network_up"), (Series{{"interface=eth0,", 1}, {"interface=usb0,", 0}}));
    EXPECT_EQ(series(families, "kzsysmon_network_builtin"), (Series{{"interface=eth0,", 1}, {"interface=usb0,", 0}}));
    // usb0's speed is not known, so it has no series; a 0 would claim a measured speed. The
    // address counts below differ in this: no configuration means 0 addresses, and both families
    // are written.
    EXPECT_EQ(series(families, "kzsysmon_network_speed_bits_per_second"), (Series{{"interface=eth0,", 1e9}}));
    EXPECT_EQ(series(families, "kzsysmon_network_addresses"),
              (Series{{"interface=eth0,family=ipv4,", 2},
                      {"interface=eth0,family=ipv6,", 1},
                      {"interface=usb0,family=ipv4,", 0},
                      {"interface=usb0,family=ipv6,", 0}}));
}

// Derives the serial from the name, so disk A has S-A, and the expected label keys below can be
// written without looking up each disk.
std::shared_ptr<KZHardwareVolumeStatusData> disk(const char* name, const char* status) {
    return KZHardwareVolumeStatusData::initWithName(name, std::string("S-") + name, status);
}

TEST(ServeSmart, OneSeriesPerStatusWithTheDisksVerdict) {
    SmartCache::Snapshot snapshot;
    // The three texts cover the three status labels. "Failing" has no label of its own and counts
    // as other.
    snapshot.disks = {disk("A", "Verified"), disk("B", "Failing"), disk("C", "Not Supported")};
    snapshot.lastSuccess = 1700000000.5;
    Families out;
    EXPECT_TRUE(kzsysmon::serve::collectSmart(out, snapshot));
    const auto families = out.take();
    const auto s = series(families, "kzsysmon_disk_smart_status");
    // Three disks with three status labels each make 9 series. For each disk the label that
    // matches its verdict is 1 and the others are 0, so a change of verdict moves the 1 and the
    // set of series stays the same.
    EXPECT_EQ(s.size(), 9u);
    EXPECT_EQ(s.at("disk=A,serial=S-A,status=verified,"), 1);
    EXPECT_EQ(s.at("disk=A,serial=S-A,status=other,"), 0);
    EXPECT_EQ(s.at("disk=B,serial=S-B,status=other,"), 1);
    EXPECT_EQ(s.at("disk=B,serial=S-B,status=verified,"), 0);
    EXPECT_EQ(s.at("disk=C,serial=S-C,status=not_supported,"), 1);
    EXPECT_EQ(series(families, "kzsysmon_smart_last_refresh_timestamp_seconds").at(""), 1700000000.5);
    EXPECT_EQ(series(families, "kzsysmon_smart_refresh_failed").at(""), 0);

    // Before the first refresh there is no refresh time to show.
    Families none;
    // A default snapshot has no disks and no success time, yet the collector reports success: only
    // a refresh marked as failed counts as a failure.
    EXPECT_TRUE(kzsysmon::serve::collectSmart(none, {}));
    EXPECT_TRUE(series(none.take(), "kzsysmon_smart_last_refresh_timestamp_seconds").empty());

    // The old disks of a failed refresh are shown, and the collector reports the failure.
    snapshot.lastFailed = true;
    Families held;
    EXPECT_FALSE(kzsysmon::serve::collectSmart(held, snapshot));
    EXPECT_EQ(series(held.take(), "kzsysmon_disk_smart_status").size(), 9u);
}

// A refresh function the test steps through: each call takes the next scripted answer once the
// test has released it (released calls go through at once).
struct ScriptedRefresh {
    std::mutex mutex;
    // One condition variable serves both directions: the refresh thread announces its calls on it
    // and the test announces its releases. The waiters look for different things, hence notify_all
    // on both sides.
    std::condition_variable changed;
    // Call n takes entry n - 1. Calls past the end get an empty list of disks.
    std::vector<SmartCache::Disks> answers;
    std::size_t calls = 0;
    // A running total, not a flag: call n may return once this has reached n. Releasing 100
    // therefore lets that many calls through in advance.
    std::size_t released = 0;

    SmartCache::Disks operator()() {
        std::unique_lock lock(mutex);
        const std::size_t call = ++calls;
        // The call is counted and announced before it blocks, so waitForCalls can return while
        // this call is still held. That moment is what the tests use to look at the cache during a
        // refresh.
        changed.notify_all();
        // Waiting gives up the mutex, which lets release and waitForCalls in. After 30 seconds the
        // call goes on regardless, so a test that failed before its release does not leave the
        // thread blocked for good.
        changed.wait_for(lock, 30s, [&] { return released >= call; });
        return call <= answers.size() ? answers[call - 1] : SmartCache::Disks{};
    }
    // Waits (at most 30 s) until the refresh has been called n times.
    bool waitForCalls(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return calls >= n; });
    }
    void release(std::size_t n) {
        std::lock_guard lock(mutex);
        released += n;
        changed.notify_all();
    }
};

TEST(ServeSmart, TheCacheServesDuringARefreshAndKeepsTheLastGoodAnswerWhenOneFails) {
    auto script = std::make_shared<ScriptedRefresh>();
    // The script is a good answer, an empty one that counts as a failure because a disk was seen
    // before, and a good one with another verdict. The 1 ms interval makes the next refresh follow
    // almost at once.
    script->answers = {{disk("A", "Verified")}, {}, {disk("A", "Failing")}};
    // The function holds its own shared_ptr to the script, so the script lives as long as any copy
    // of the function, even one still used by a refresh thread.
    SmartCache cache(1ms, [script] { return (*script)(); });
    cache.start();

    // The first refresh is held: a snapshot is answered at once all the same, with nothing yet.
    ASSERT_TRUE(script->waitForCalls(1));
    EXPECT_TRUE(cache.snapshot().disks.empty());
    EXPECT_FALSE(cache.snapshot().lastSuccess);

    // The rhythm for the rest of the test: release one call, then wait for the next to begin. The
    // refreshes run one after another, so by then the released answer has been stored, and the
    // held call keeps the snapshot from changing while it is checked.
    script->release(1);
    ASSERT_TRUE(script->waitForCalls(2));  // the second call began: the first answer is in
    const auto good = cache.snapshot();
    ASSERT_EQ(good.disks.size(), 1u);
    EXPECT_EQ(good.disks[0]->smartStatus(), KZHardwareVolumeStatusData::kSmartStatusVerified);
    ASSERT_TRUE(good.lastSuccess);
    EXPECT_FALSE(good.lastFailed);

    script->release(1);  // an empty answer after disks were seen: a failed refresh
    ASSERT_TRUE(script->waitForCalls(3));
    const auto failed = cache.snapshot();
    ASSERT_EQ(failed.disks.size(), 1u);
    EXPECT_EQ(failed.disks[0]->smartStatus(), KZHardwareVolumeStatusData::kSmartStatusVerified);
    // The time of the last success stays that of the first refresh. Moving it on a failure would
    // make the old verdict look fresh.
    EXPECT_EQ(failed.lastSuccess, good.lastSuccess);
    EXPECT_TRUE(failed.lastFailed);

    script->release(1);  // a good answer again replaces it and clears the marker
    ASSERT_TRUE(script->waitForCalls(4));
    const auto recovered = cache.snapshot();
    ASSERT_EQ(recovered.disks.size(), 1u);
    EXPECT_EQ(recovered.disks[0]->smartStatus(), KZHardwareVolumeStatusData::kSmartStatusOther);
    EXPECT_FALSE(recovered.lastFailed);
    // Equal times are allowed, because two refreshes this close together may read the same clock
    // value.
    EXPECT_GE(*recovered.lastSuccess, *good.lastSuccess);

    // The fourth call is still held here. Releasing it and plenty more lets the thread finish, so
    // that stop returns true well inside its 5 seconds.
    script->release(100);
    EXPECT_TRUE(cache.stop(5s));
}

// An empty answer counts as a failure only after disks have been seen, as in the test before. On a
// machine without disks the first empty answer sets the success time, and later ones are not
// marked as failures.
TEST(ServeSmart, NoDisksFromTheStartIsAnAnswerNotAFailure) {
    SmartCache cache(10ms, [] { return SmartCache::Disks{}; });
    cache.start();
    // The refresh here is not scripted, so there is no call to wait for. The test polls the
    // snapshot instead, with a limit of 30 seconds so that a cache that does not refresh ends in a
    // failed check and not in a hang.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!cache.snapshot().lastSuccess && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(cache.snapshot().lastSuccess);
    EXPECT_FALSE(cache.snapshot().lastFailed);
    EXPECT_TRUE(cache.stop(5s));
}

TEST(ServeSmart, StoppingInterruptsARefreshUnderWay) {
    auto script = std::make_shared<ScriptedRefresh>();
    // Atomic because the interrupt function need not run on the test's thread. It is declared
    // before the cache, so the reference captured below stays valid until the cache is gone.
    std::atomic<int> interrupts{0};
    // The third argument is what the cache calls to cut a refresh short. With an interval of an
    // hour only the first refresh can be under way, and it is held until the interrupt releases
    // it.
    SmartCache cache(1h, [script] { return (*script)(); }, [script, &interrupts] {
        // As ending smartctl's group does: the refresh under way returns (with nothing).
        if (interrupts++ == 0) script->release(1);
    });
    cache.start();
    ASSERT_TRUE(script->waitForCalls(1));
    EXPECT_TRUE(cache.stop(30s));
    // At least one and not exactly one: the cache may interrupt more than once while it stops, and
    // only the first interrupt releases the script.
    EXPECT_GE(interrupts.load(), 1);
}

TEST(ServeSmart, StoppingDoesNotWaitForARefreshThatHangs) {
    auto script = std::make_shared<ScriptedRefresh>();
    {
        // The inner scope destroys the cache while its refresh is still blocked. No interrupt
        // function is given, so nothing ends that refresh early.
        SmartCache cache(1h, [script] { return (*script)(); });
        cache.start();
        ASSERT_TRUE(script->waitForCalls(1));
        // False says that the thread had not ended within 50 ms. The call must still return then,
        // since a hanging refresh would otherwise hold up the exporter's shutdown.
        EXPECT_FALSE(cache.stop(50ms));  // left to end on its own
    }
    script->release(1);  // the abandoned thread ends and touches nothing of the cache
    // Gives the released thread time to run to its end inside this test, so that any use of the
    // destroyed cache would happen here and not during a later test.
    std::this_thread::sleep_for(50ms);
}

}  // namespace

TEST(ServeLimits, TheGroupsLimitsUseAndPressureWithNoLimitAsInfinity) {
    kz::testing::FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> k{kernel};
    // The machine has 8 logical processors, more than the group's quota allows, so the effective
    // number below has to come from the quota.
    kernel.setInt32("hw.logicalcpu", 8);
    kz::platform::ControlGroupFacts facts;
    facts.version = 2;
    facts.path = "/box";
    // A limit says whether it is stated, whether it is unlimited, and its value. Here 150000 µs in
    // each period of 100000 µs makes 1.5 processors.
    facts.cpuQuotaMicroseconds = {true, false, 150000};
    facts.cpuPeriodMicroseconds = 100000;
    facts.memoryLimitBytes = {true, true, 0};  // stated: none
    facts.memoryCurrentBytes = 4096;
    facts.pidsCurrent = 3;                      // the limit is not known: no series
    facts.cpuThrottledMicroseconds = 2500000;
    kz::platform::Pressure io;
    // Stall times are given in microseconds and exported in seconds: 1500000 becomes 1.5 for some
    // and 500000 becomes 0.5 for full. Only the io pressure is set, so no other resource has a
    // series below.
    io.some.totalMicroseconds = 1500000;
    io.full = kz::platform::PressureLine{0, 0, 0, 500000};
    facts.ioPressure = io;
    kernel.controlGroup = facts;
    Families out;
    EXPECT_TRUE(kzsysmon::serve::collectLimits(out));
    const auto families = out.take();
    using Series = std::map<std::string, double>;
    EXPECT_EQ(series(families, "kzsysmon_control_group_info"), (Series{{"version=2,path=/box,", 1}}));
    EXPECT_EQ(series(families, "kzsysmon_control_group_cpu_quota_cpus").at(""), 1.5);
    EXPECT_EQ(series(families, "kzsysmon_control_group_effective_cpus").at(""), 1.5);
    // A limit that is stated as none becomes infinity, so a comparison of usage with limit still
    // works. This differs from the process limit two lines down, which is not known and has no
    // series.
    EXPECT_EQ(series(families, "kzsysmon_control_group_memory_limit_bytes").at(""), std::numeric_limits<double>::infinity());
    EXPECT_EQ(series(families, "kzsysmon_control_group_memory_usage_bytes").at(""), 4096);
    EXPECT_TRUE(series(families, "kzsysmon_control_group_processes_limit").empty());
    EXPECT_EQ(series(families, "kzsysmon_control_group_processes").at(""), 3);
    EXPECT_EQ(series(families, "kzsysmon_control_group_cpu_throttled_seconds_total").at(""), 2.5);
    EXPECT_EQ(series(families, "kzsysmon_control_group_pressure_stalled_seconds_total"),
              (Series{{"resource=io,kind=some,", 1.5}, {"resource=io,kind=full,", 0.5}}));

    // No group the platform can read: the area failed, with no families.
    kernel.controlGroup.reset();
    Families none;
    EXPECT_FALSE(kzsysmon::serve::collectLimits(none));
    EXPECT_TRUE(none.take().empty());
}

// Every contract faked as a small healthy machine, so a whole scrape runs without this host.
class ServeCollectors : public ::testing::Test {
public:  // the failure table below reaches the fakes
    ServeCollectors() { heal(); }

    // Puts back each answer that a row of the failure table takes away, including the error codes,
    // so one row's failure does not reach the next. A new way to fail in that table needs its
    // healthy value here.
    void heal() {
        kernel.setInt32("hw.logicalcpu", 1);
        kernel.setInt64("hw.pagesize", 4096);
        kernel.bootTime = kz::platform::TimeValue{};
        kernel.bootTime->tv_sec = 1700000000;
        kernel.cpuSamples = {{kz::platform::KERN_SUCCESS, {1, 2, 3, 4}, {}, {}}};
        kernel.cpuModes = std::vector<kz::platform::CpuModeTicks>{{0, 1, 2, 3, 4, 5, 6, 7, 8}};
        kernel.vmStatistics = kz::platform::VmStatistics64{};
        kernel.processes = {kz::testing::FakeKernel::makeProc(1, 2, "init")};
        kernel.processFacts = {{kz::testing::FakeKernel::makeFacts(1, "init", 10, 0)}};
        kernel.processFactsError = 0;
        kz::platform::BlockDeviceCounters sda;
        sda.name = "sda";
        kernel.blockDevices = {{sda}};
        kernel.blockDevicesError = 0;
        kz::platform::InterfaceCounters lo;
        lo.name = "lo";
        lo.index = 1;
        kernel.interfaces = {{lo}};
        kernel.interfacesError = 0;
        // From here on several answers are present but empty. That counts as success; resetting
        // one to unset is what makes its area fail.
        kernel.controlGroup = kz::platform::ControlGroupFacts{};
        kernel.loadAverage = kz::platform::LoadAverage{};
        kernel.loginSessions = std::vector<kz::platform::LoginSession>{};
        kernel.sensors = kz::testing::FakeKernel::Sensors{};
        kernel.powerSupplies = std::vector<kz::platform::PowerSupplyFacts>{};
        const std::string url = "file:///";
        foundation.volumeURLs = std::vector<std::string>{url};
        namespace keys = kz::platform;
        using kz::PropertyListValue;
        foundation.volumeProperties[url] = PropertyListValue::dictionary(
            {{std::string(keys::NSURLVolumeNameKey), PropertyListValue::string("/")},
             {std::string(keys::NSURLVolumeIsInternalKey), PropertyListValue::boolean(true)},
             {std::string(keys::NSURLVolumeTotalCapacityKey), PropertyListValue::number(kz::Number::uint64(100))}});
    }

    // The success and duration series of one scrape, by collector.
    struct Scrape {
        std::vector<prometheus::MetricFamily> families;
        std::map<std::string, double> success, duration;
    };
    // Builds a new collector for each scrape, so nothing is carried over in it. It watches the
    // process name init, uses the fixture's SMART cache and leaves out the areas named in
    // disabled.
    Scrape scrape(const std::vector<std::string>& disabled = {}) {
        const kzsysmon::serve::Collector collector({"init"}, &smart, disabled);
        Scrape s{collector.Collect(), {}, {}};
        s.success = series(s.families, "kzsysmon_scrape_collector_success");
        s.duration = series(s.families, "kzsysmon_scrape_collector_duration_seconds");
        return s;
    }

    kz::testing::FakeKernel kernel;
    kz::testing::FakeFoundation foundation;
    kz::testing::FakeCompanion companion;
    kz::testing::FakeSystemConfiguration configuration;
    kz::testing::FakeIORegistry registry;
    // The overrides come after the fakes in the class, so they are made last and destroyed first,
    // and no override points to a fake that is already gone.
    ScopedOverride<kz::platform::Kernel> k{kernel};
    ScopedOverride<kz::platform::Foundation> f{foundation};
    ScopedOverride<kz::platform::Companion> c{companion};
    ScopedOverride<kz::platform::SystemConfiguration> s{configuration};
    ScopedOverride<kz::platform::IORegistry> r{registry};
    SmartCache smart{1h, [] { return SmartCache::Disks{}; }};  // never started: no refresh has failed
};

// Builds the key that series() gives a scrape series, for instance "collector=cpu,".
std::string key(std::string_view collector) { return "collector=" + std::string(collector) + ","; }

// Which devices and interfaces an exporter's scrape keeps, by default and with the options.
TEST_F(ServeCollectors, ExcludedDisksAndInterfacesGetNoSeries) {
    std::vector<kz::platform::BlockDeviceCounters> devices;
    // The list mixes loop, ram, zram and floppy devices with disks and with md and dm devices,
    // which the default rule keeps. Each has one read, so each device that is not excluded gets a
    // series.
    for (const char* device : {"sda", "loop0", "loop12", "ram0", "zram0", "fd0", "nvme0n1", "vda", "md127", "dm-0"}) {
        kz::platform::BlockDeviceCounters d;
        d.name = device;
        d.reads = 1;
        devices.push_back(d);
    }
    kernel.blockDevices = {devices};
    std::vector<kz::platform::InterfaceCounters> links;
    for (const char* link : {"lo", "eth0", "veth1a2b", "docker0"}) {
        kz::platform::InterfaceCounters n;
        n.name = link;
        n.bytesReceived = 1;
        links.push_back(n);
    }
    kernel.interfaces = {links};
    // Reduces a family to its label keys. They come out of a std::map and so in sorted order,
    // which is why the expected lists below must be sorted too.
    auto keys = [](const std::map<std::string, double>& series) {
        std::vector<std::string> out;
        for (const auto& [labels, value] : series) out.push_back(labels);
        return out;
    };
    struct Case {
        const char* what;
        kzsysmon::serve::Exclusions exclusions;
        std::vector<std::string> disks, interfaces;  // the series' labels, sorted
    };
    const std::vector<Case> cases = {
        {"default: loop, ram and floppy devices out, no interface out",
         {},
         {"device=dm-0,", "device=md127,", "device=nvme0n1,", "device=sda,", "device=vda,"},
         {"interface=docker0,", "interface=eth0,", "interface=lo,", "interface=veth1a2b,"}},
        {"empty patterns: nothing out",
         {"", ""},
         {"device=dm-0,", "device=fd0,", "device=loop0,", "device=loop12,", "device=md127,", "device=nvme0n1,",
          "device=ram0,", "device=sda,", "device=vda,", "device=zram0,"},
         {"interface=docker0,", "interface=eth0,", "interface=lo,", "interface=veth1a2b,"}},
        {"custom patterns, searched anywhere in the name",
         {"^(sd|dm-)", "^(veth|docker)|^lo$"},
         {"device=fd0,", "device=loop0,", "device=loop12,", "device=md127,", "device=nvme0n1,", "device=ram0,",
          "device=vda,", "device=zram0,"},
         {"interface=eth0,"}},
    };
    for (const Case& c : cases) {
        // No process names and no SMART cache are passed: only the exclusions differ between the
        // cases.
        const kzsysmon::serve::Collector collector({}, nullptr, {}, c.exclusions);
        const auto families = collector.Collect();
        EXPECT_EQ(keys(series(families, "kzsysmon_disk_reads_completed_total")), c.disks) << c.what;
        EXPECT_EQ(keys(series(families, "kzsysmon_network_receive_bytes_total")), c.interfaces) << c.what;
        EXPECT_EQ(series(families, "kzsysmon_scrape_collector_success").at(key("disk")), 1) << c.what;
    }

    // Everything excluded is still a disk area that answered; a pattern that does not compile is
    // refused with the option's name.
    const kzsysmon::serve::Collector none({}, nullptr, {}, {".", ""});
    EXPECT_TRUE(series(none.Collect(), "kzsysmon_disk_reads_completed_total").empty());
    EXPECT_EQ(series(none.Collect(), "kzsysmon_scrape_collector_success").at(key("disk")), 1);
    for (const auto& [bad, option] : {std::pair<kzsysmon::serve::Exclusions, std::string>{{"(", ""}, "--disk-exclude"},
                                      {{"", "[a-"}, "--interface-exclude"}}) {
        // Patterns are compiled in the constructor, so a broken one stops the exporter before its
        // first scrape. The message starts with the option's name, which tells the user which of
        // the two patterns to correct.
        try {
            kzsysmon::serve::Collector collector({}, nullptr, {}, bad);
            ADD_FAILURE() << option << " accepted a broken pattern";
        } catch (const std::invalid_argument& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(option)) << error.what();
        }
    }
}

TEST_F(ServeCollectors, EveryScrapeHasOneSuccessAndOneDurationPerCollectorAndAFailingAreaIsZero) {
    const auto healthy = scrape();
    ASSERT_EQ(healthy.success.size(), kzsysmon::serve::kCollectorCount);
    ASSERT_EQ(healthy.duration.size(), kzsysmon::serve::kCollectorCount);
    for (const auto& definition : kzsysmon::serve::collectorDefinitions()) {
        EXPECT_EQ(healthy.success.at(key(definition.name)), 1) << definition.name;
        EXPECT_GE(healthy.duration.at(key(definition.name)), 0) << definition.name;
    }
    // Each family once: a second one of the same name would repeat its HELP and TYPE.
    std::map<std::string, int> seen;
    // series() would merge the repeats of a family without a trace, so the names are counted on
    // the raw list.
    for (const auto& family : healthy.families) ++seen[family.name];
    for (const auto& [family, count] : seen) EXPECT_EQ(count, 1) << family;

    struct Case {
        const char* collector;
        // Takes the fixture as an argument so that each row can break one answer of its fakes. The
        // smart area has no row: its result comes from the cache's snapshot, and the failed
        // refresh is tested on collectSmart above.
        std::function<void(ServeCollectors&)> fail;
    };
    const Case cases[] = {
        {"hardware", [](ServeCollectors& t) { t.kernel.bootTime.reset(); }},
        {"cpu", [](ServeCollectors& t) { t.kernel.cpuModes.reset(); }},
        {"memory", [](ServeCollectors& t) { t.kernel.vmStatistics.reset(); }},
        {"volumes", [](ServeCollectors& t) { t.foundation.volumeURLs.reset(); }},
        {"disk", [](ServeCollectors& t) { t.kernel.blockDevicesError = EIO; }},
        {"network", [](ServeCollectors& t) { t.kernel.interfacesError = EIO; }},
        {"processes", [](ServeCollectors& t) { t.kernel.processFactsError = EIO; }},
        {"limits", [](ServeCollectors& t) { t.kernel.controlGroup.reset(); }},
        {"loadavg", [](ServeCollectors& t) { t.kernel.loadAverage.reset(); }},
        {"users", [](ServeCollectors& t) { t.kernel.loginSessions.reset(); }},
        {"sensors", [](ServeCollectors& t) { t.kernel.sensors.reset(); }},
        {"power", [](ServeCollectors& t) { t.kernel.powerSupplies.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collector);
        // The order matters: heal undoes the row before, the row then breaks its own answer, and
        // only after that is the scrape taken.
        heal();
        c.fail(*this);
        const auto failed = scrape();
        ASSERT_EQ(failed.success.size(), kzsysmon::serve::kCollectorCount);
        // Looks at every collector and not just the broken one: that one must be 0 and all others
        // must stay at 1, so a failing area neither stops the scrape nor spreads.
        for (const auto& [collector, value] : failed.success)
            EXPECT_EQ(value, collector == key(c.collector) ? 0 : 1) << collector;
    }
}

TEST_F(ServeCollectors, AnUnreadableProcessTableGivesNoProcessSeriesRatherThanZeros) {
    const auto healthy = scrape();
    EXPECT_EQ(series(healthy.families, "kzsysmon_processes").at(""), 1);
    EXPECT_EQ(series(healthy.families, "kzsysmon_process_running").at("name=init,"), 1);
    // No error is set here, only an empty list, and this too must count as a failure.
    kernel.processFacts = {{}};  // the listing failed: the exporter itself would be in any table
    const auto failed = scrape();
    for (const char* family : {"kzsysmon_processes", "kzsysmon_processes_stopped_or_zombie", "kzsysmon_process_running"})
        EXPECT_TRUE(series(failed.families, family).empty()) << family;
    EXPECT_EQ(failed.success.at(key("processes")), 0);
}

TEST_F(ServeCollectors, ACollectorTurnedOffLeavesItsFamiliesAndItsScrapeSeriesOut) {
    const auto all = scrape();
    const auto off = scrape({"cpu", "limits"});
    EXPECT_FALSE(series(all.families, "kzsysmon_cpu_seconds_total").empty());
    EXPECT_TRUE(series(off.families, "kzsysmon_cpu_seconds_total").empty());
    for (const auto& family : off.families) EXPECT_FALSE(family.name.starts_with("kzsysmon_control_group_")) << family.name;
    EXPECT_EQ(off.success.size(), kzsysmon::serve::kCollectorCount - 2);
    EXPECT_EQ(off.duration.size(), kzsysmon::serve::kCollectorCount - 2);
    // Checks both scrape families with one sum: cpu must have no success series and limits no
    // duration series.
    EXPECT_EQ(off.success.count(key("cpu")) + off.duration.count(key("limits")), 0u);
    // The other areas' families are the same ones, in the same order.
    std::vector<std::string> allNames, offNames;
    // Removes from the full scrape the families the two disabled areas give on this fixture. What
    // is left must equal the reduced scrape name by name, order included.
    for (const auto& family : all.families)
        if (family.name != "kzsysmon_cpu_seconds_total" && !family.name.starts_with("kzsysmon_control_group_"))
            allNames.push_back(family.name);
    for (const auto& family : off.families) offNames.push_back(family.name);
    EXPECT_EQ(offNames, allNames);

    // Without a SMART cache the smart area is off; a name no area has is refused.
    const kzsysmon::serve::Collector noSmart({}, nullptr);
    EXPECT_EQ(series(noSmart.Collect(), "kzsysmon_scrape_collector_success").count(key("smart")), 0u);
    // "cpus" is one letter away from a real area. Refusing it at construction keeps a typing error
    // from leaving the area on unnoticed.
    EXPECT_THROW(kzsysmon::serve::Collector({}, &smart, {"cpus"}), std::invalid_argument);
}

namespace {

// One listing of names serves the count, every name and every pattern, with no sample of every
// process; a group sums its members' figures, and an unknown descriptor count leaves the group's
// sum out rather than short.
TEST_F(ServeCollectors, ProcessGroupsSumTheirMembersFromOneSample) {
    // Makes a process whose pid also serves as its start time, and sets the two figures that the
    // groups add up besides processor time. An unset descriptor count means it could not be read.
    auto facts = [](std::int32_t pid, const char* command, std::uint64_t ticks, std::uint64_t resident,
                    std::optional<std::uint64_t> descriptors) {
        auto f = kz::testing::FakeKernel::makeFacts(pid, command, pid, ticks);
        f.residentBytes = resident;
        f.openDescriptors = descriptors;
        return f;
    };
    kernel.processFacts = {{facts(1, "init", 100, 1000, 5), facts(20, "nginx", 50, 200, 7), facts(21, "nginx", 150, 300, 9),
                            facts(30, "php-fpm8.2", 10, 40, std::nullopt), facts(31, "php-fpm7", 10, 60, 2)}};
    // nginx is given twice but must form one group, and the pattern ^ngi matches the same two
    // processes again. x^ is a valid pattern that can't match, so its group must appear with 0
    // members.
    const kzsysmon::serve::Collector collector({"nginx", "absent", "nginx"}, nullptr, {}, {}, {"^php-fpm", "^ngi", "x^"});
    const auto families = collector.Collect();
    EXPECT_EQ(kernel.calls("process_names"), 1);
    // The second call would read the figures of every process on the machine. The groups must be
    // filled without it, so that the cost depends on the members and not on the size of the
    // process table.
    EXPECT_EQ(kernel.calls("process_resource_facts"), 0);
    EXPECT_EQ(series(families, "kzsysmon_processes").at(""), 5);
    EXPECT_TRUE(series(families, "kzsysmon_processes_stopped_or_zombie").empty());
    // Only exact names get this family, with 1 for running however many processes share the name.
    // The patterns appear in the group families alone.
    EXPECT_EQ(series(families, "kzsysmon_process_running"), (std::map<std::string, double>{{"name=absent,", 0}, {"name=nginx,", 1}}));
    const std::map<std::string, double> count = {{"name=^ngi,", 2}, {"name=^php-fpm,", 2}, {"name=absent,", 0}, {"name=nginx,", 2}, {"name=x^,", 0}};
    EXPECT_EQ(series(families, "kzsysmon_process_group_processes"), count);
    EXPECT_EQ(series(families, "kzsysmon_process_group_cpu_seconds_total").at("name=nginx,"), 2.0);  // 200 ticks at 100 a second
    EXPECT_EQ(series(families, "kzsysmon_process_group_resident_memory_bytes").at("name=nginx,"), 500);
    EXPECT_EQ(series(families, "kzsysmon_process_group_resident_memory_bytes").at("name=^php-fpm,"), 100);
    // nginx has 7 + 9 = 16. Groups without members have 0, which is a known sum, while ^php-fpm is
    // missing because one of its two members has no count.
    const std::map<std::string, double> descriptors = {{"name=^ngi,", 16}, {"name=absent,", 0}, {"name=nginx,", 16}, {"name=x^,", 0}};
    EXPECT_EQ(series(families, "kzsysmon_process_group_open_fds"), descriptors);  // php-fpm8.2's count is unknown

    try {
        kzsysmon::serve::Collector broken({}, nullptr, {}, {}, {"("});
        ADD_FAILURE() << "--process-pattern accepted a broken pattern";
    } catch (const std::invalid_argument& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("--process-pattern")) << error.what();
    }
}

// The count alone reads no name; the states are read only with --process-states, from one sample
// that then serves the names too. A member whose pid another name took since the listing is out
// of its group.
TEST_F(ServeCollectors, TheCountReadsNoNamesAndStatesComeOnlyWhenAskedFor) {
    auto stopped = kz::testing::FakeKernel::makeFacts(2, "nginx", 2, 10);
    stopped.state = kz::platform::SSTOP;
    auto zombie = kz::testing::FakeKernel::makeFacts(3, "nginx", 3, 10);
    zombie.state = kz::platform::SZOMB;
    kernel.processFacts = {{kz::testing::FakeKernel::makeFacts(1, "init", 1, 10), stopped, zombie}};
    const auto counted = kzsysmon::serve::Collector({}, nullptr).Collect();
    EXPECT_EQ(series(counted, "kzsysmon_processes").at(""), 3);
    EXPECT_TRUE(series(counted, "kzsysmon_processes_stopped_or_zombie").empty());
    // The listing was asked for with no details, which spares reading a name for each process when
    // only their number is wanted.
    EXPECT_EQ(kernel.lastNameDetails, 0u);
    EXPECT_EQ(kernel.calls("process_resource_facts"), 0);

    // The last argument turns the states on. One stopped and one zombie process make 2, and both
    // still count as members of the nginx group.
    const auto states = kzsysmon::serve::Collector({"nginx"}, nullptr, {}, {}, {}, true).Collect();
    EXPECT_EQ(series(states, "kzsysmon_processes").at(""), 3);
    EXPECT_EQ(series(states, "kzsysmon_processes_stopped_or_zombie").at(""), 2);
    EXPECT_EQ(series(states, "kzsysmon_process_group_processes").at("name=nginx,"), 2);
    // Still the one call made by the first scrape: with states on, the names come from the full
    // sample and the listing is not read again.
    EXPECT_EQ(kernel.calls("process_names"), 1);

    // pid 3 named nginx in the listing, another process under it when its figures are read.
    kernel.processNames = std::vector<kz::platform::ProcessNameFacts>{{1, "init"}, {2, "nginx"}, {3, "nginx"}};
    zombie.command = "bash";
    kernel.processFacts = {{kz::testing::FakeKernel::makeFacts(1, "init", 1, 10), stopped, zombie}};
    const auto reused = kzsysmon::serve::Collector({"nginx"}, nullptr).Collect();
    EXPECT_EQ(series(reused, "kzsysmon_process_group_processes").at("name=nginx,"), 1);
}

// The exporter's own figures under the names every Prometheus client uses, even with the
// processes collector off; none when its own process can't be read.
TEST_F(ServeCollectors, TheExportersOwnProcessFigures) {
    // The exporter finds itself by its own pid, so the fake process must carry the real one. It
    // starts 250 ticks after boot and has used 300 user ticks.
    auto self = kz::testing::FakeKernel::makeFacts(static_cast<std::int32_t>(::getpid()), "kzsysmon", 250, 300);
    self.systemTicks = 50;
    self.residentBytes = 4096;
    self.openDescriptors = 12;
    self.descriptorLimit = 1024;
    kernel.processFacts = {{self}};
    const auto families = scrape({"processes"});
    // 300 user and 50 system ticks make 350, which at 100 a second is 3.5 seconds.
    EXPECT_EQ(series(families.families, "process_cpu_seconds_total").at(""), 3.5);
    EXPECT_EQ(series(families.families, "process_resident_memory_bytes").at(""), 4096);
    EXPECT_EQ(series(families.families, "process_open_fds").at(""), 12);
    EXPECT_EQ(series(families.families, "process_max_fds").at(""), 1024);
    // The start is counted from boot: 1700000000 plus 250 ticks at 100 a second gives
    // 1700000002.5.
    EXPECT_EQ(series(families.families, "process_start_time_seconds").at(""), 1700000002.5);
    kernel.processFactsError = EIO;
    for (const char* family : {"process_cpu_seconds_total", "process_open_fds", "process_start_time_seconds"})
        EXPECT_TRUE(series(scrape().families, family).empty()) << family;
}

}  // namespace
