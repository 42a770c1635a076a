// The text of one `watch` sample over hand-made samples: CPU and memory first, only the disks
// and interfaces that moved (every one with --all, absent rates as n/a), columns aligned
// whatever the names hold.

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <string>
#include <vector>

#include "WatchCommand.h"

namespace {

using kzsysmon::Json;

Json disk(const std::string& name, Json read, Json written, Json busy = 0.0) {
    return Json{{"name", name},         {"interval", 1.0},           {"readsPerSecond", read.is_number() ? Json(read.get<double>() > 0 ? 1.0 : 0.0) : read},
                {"writesPerSecond", 0.0}, {"bytesReadPerSecond", read}, {"bytesWrittenPerSecond", written},
                {"busyPercent", busy}};
}

Json link(const std::string& name, Json in, Json out) {
    return Json{{"name", name}, {"index", 1}, {"interval", 1.0}, {"bytesReceivedPerSecond", in},
                {"bytesSentPerSecond", out}, {"packetsReceivedPerSecond", in.is_number() ? in : Json(nullptr)},
                {"packetsSentPerSecond", out.is_number() ? out : Json(nullptr)}};
}

Json sample(Json disks, Json links) {
    Json cpu{{"userLoad", 12.5}, {"systemLoad", 2.5}, {"totalLoad", 15.0}, {"idleLoad", 85.0}};
    Json ram{{"usedMemory", 3u << 30}, {"freeMemory", 1u << 30}, {"chachedFiles", 512u << 20}};
    Json cpus = Json::array();
    for (unsigned id = 0; id < 10; ++id)
        cpus.push_back(Json{{"processorId", id}, {"online", id != 9}, {"totalLoad", id == 3 ? Json(nullptr) : Json(id * 10.0)}});
    return Json{{"sampleTime", "2026-01-02T03:04:05.678Z"},
                {"sampleEpochSeconds", 1767323045.678},
                {"KZHardwareCPUUsage", {{"collectCPUUsageData", cpu}}},
                {"KZHardwareRAMUsage", {{"totalRAMSize", 8u << 30}, {"totalRAMPageSize", 4096}, {"collectRAMUsageData", ram}}},
                {"KZHardwareProcessorUsage", {{"collectProcessorUsageData", cpus}}},
                {"KZDiskIOUsage", {{"collectDiskIOUsageData", disks}}},
                {"KZNetworkIOUsage", {{"collectNetworkIOUsageData", links}}}};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The line that names `what`, or "" when none does.
std::string lineWith(const std::string& text, const std::string& what) {
    for (const auto& line : lines(text))
        if (line.find(what) != std::string::npos) return line;
    return "";
}

TEST(WatchText, CpuAndMemoryFirstThenOnlyWhatMoved) {
    const Json s = sample(Json::array({disk("loop0", 0.0, 0.0), disk("sda", 1536.0, 0.0, 2.0), disk("sdb", nullptr, nullptr)}),
                          Json::array({link("lo", 0.0, 0.0), link("eth0", 2048.0, 100.0)}));
    const auto text = lines(kzsysmon::watchText(s, false, true));
    ASSERT_GE(text.size(), 8u);
    EXPECT_NE(text[0].find("cpu"), std::string::npos) << text[0];
    EXPECT_NE(text[0].find("12.5 %"), std::string::npos) << text[0];
    EXPECT_NE(text[1].find("memory  used 3.00 GiB"), std::string::npos) << text[1];
    EXPECT_NE(text[2].find("cpus"), std::string::npos);
    // Ten processors: eight on the first line, the unmeasured one as n/a, the offline one as off.
    EXPECT_NE(text[2].find(" 3  n/a"), std::string::npos) << text[2];
    EXPECT_NE(text[3].find(" 9  off"), std::string::npos) << text[3];

    const std::string all = kzsysmon::watchText(s, false, true);
    EXPECT_EQ(lineWith(all, "loop0"), "");
    EXPECT_EQ(lineWith(all, "sdb"), "");  // nothing to measure from is not a movement
    EXPECT_NE(lineWith(all, "sda").find("1.50 KiB/s"), std::string::npos) << all;
    EXPECT_EQ(lineWith(all, " lo "), "");
    EXPECT_NE(lineWith(all, "eth0").find("2.00 KiB/s"), std::string::npos) << all;

    // --all: every device, the unmeasured rates as n/a.
    const std::string every = kzsysmon::watchText(s, true, true);
    EXPECT_NE(lineWith(every, "loop0").find("0 B/s"), std::string::npos) << every;
    EXPECT_NE(lineWith(every, "sdb").find("n/a"), std::string::npos) << every;
    EXPECT_NE(lineWith(every, "lo ").find("0 B/s"), std::string::npos) << every;

    // The load average and clock, where the sample has them, below the memory.
    Json withLoad = s;
    withLoad["KZLoadAverage"] = {{"collectLoadAverageData", {{"oneMinuteLoad", 0.5}, {"fiveMinuteLoad", 1.0}, {"fifteenMinuteLoad", 2.25}}}};
    withLoad["KZCPUFrequency"] = {{"collectCPUFrequencyData", {{"meanFrequency", 2.4e9}}}};
    EXPECT_EQ(lines(kzsysmon::watchText(withLoad, false, true))[2], "          load    0.50 1.00 2.25  clock 2.40 GHz");

    // Nothing moved: one line each says so.
    const std::string idle = kzsysmon::watchText(sample(Json::array({disk("loop0", 0.0, 0.0)}), Json::array()), false, true);
    EXPECT_NE(lineWith(idle, "disk").find("idle"), std::string::npos) << idle;
    EXPECT_NE(lineWith(idle, "net").find("none"), std::string::npos) << idle;
}

TEST(WatchText, ColumnsStayAlignedWhateverTheNamesHold) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // A name with an escape sequence, one with invalid UTF-8, one with wide characters, a long one.
    const std::vector<std::string> names = {"a\x1b[2Jb", "bad\xff\xfe", "\xe7\xa3\x81\xe7\x9b\x98", "nvme0n1p12345678901"};
    Json disks = Json::array();
    for (const auto& name : names) disks.push_back(disk(name, 1024.0 * 1024.0, 5.0, 50.0));
    for (bool utf8 : {true, false}) {
        const std::string text = kzsysmon::watchText(sample(disks, Json::array()), false, utf8);
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\xff'), std::string::npos);
        // Every row of the table ends at the same column: the busy share is right-aligned.
        std::vector<std::size_t> ends;
        for (const auto& line : lines(text)) {
            if (line.find("50.0 %") == std::string::npos) continue;
            std::size_t columns = 0;  // wide characters count two, continuation bytes none
            for (std::size_t i = 0; i < line.size(); ++i) {
                const auto c = static_cast<unsigned char>(line[i]);
                if ((c & 0xC0) == 0x80) continue;
                columns += c >= 0xE0 ? 2 : 1;
            }
            ends.push_back(columns);
        }
        ASSERT_EQ(ends.size(), names.size()) << text;
        for (std::size_t end : ends) EXPECT_EQ(end, ends[0]) << text;
        if (utf8) EXPECT_NE(text.find("\xe7\xa3\x81"), std::string::npos) << text;
        else EXPECT_NE(text.find("\\xe7\\xa3\\x81"), std::string::npos) << text;
    }
}

}  // namespace
