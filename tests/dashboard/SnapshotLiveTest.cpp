// The snapshot on this machine: the same facts as `kzsysmon --json`, the same rates as
// `watch --json`, one sample of the rates per interval however many ask.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "Report.h"
#include "serve/Snapshot.h"

namespace kzsysmon::serve {
namespace {

std::set<std::string> keys(const Json& object) {
    std::set<std::string> out;
    for (const auto& [key, value] : object.items()) out.insert(key);
    return out;
}

TEST(Snapshot, CarriesTheReportsFactsAndWatchsRates) {
    SnapshotRates rates(std::chrono::milliseconds(0));
    (void)snapshotDocument(rates, nullptr);  // primes the samplers
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Json snapshot = snapshotDocument(rates, nullptr);
    Options options;
    options.interval = 0.05;
    const Json report = collectReport(options);

    // Every class of the report, each with the same operations.
    for (const auto& [key, value] : report.items()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(snapshot.contains(key));
        if (value.is_object()) {
            EXPECT_EQ(keys(snapshot[key]), keys(value));
        }
    }
    // The facts that do not move are the same values.
    EXPECT_EQ(snapshot["functions"], report["functions"]);
    EXPECT_EQ(snapshot["KZHardwareInfo"], report["KZHardwareInfo"]);
    EXPECT_EQ(snapshot["KZNetworkInfo"]["networkInterfaces"].size(), report["KZNetworkInfo"]["networkInterfaces"].size());
    EXPECT_EQ(keys(snapshot["KZHardwareCPUUsage"]["collectCPUUsageData"]), keys(report["KZHardwareCPUUsage"]["collectCPUUsageData"]));

    // watch --json's parts, with the load measured over the interval.
    for (const char* key : {"sampleTime", "sampleEpochSeconds", "KZHardwareProcessorUsage", "KZDiskIOUsage", "KZNetworkIOUsage"})
        EXPECT_TRUE(snapshot.contains(key)) << key;
    EXPECT_TRUE(snapshot["KZHardwareCPUUsage"]["collectCPUUsageData"]["totalLoad"].is_number());
    const Json& cpus = snapshot["KZHardwareProcessorUsage"]["collectProcessorUsageData"];
    ASSERT_EQ(cpus.size(), snapshot["functions"]["getNumberOfLogicalProcessors"].get<std::size_t>());
    // The loopback link is always there: watch lists every link.
    bool loopback = false;
    for (const Json& n : snapshot["KZNetworkIOUsage"]["collectNetworkIOUsageData"]) loopback = loopback || n["name"] == "lo";
    EXPECT_TRUE(loopback);

    // Without the exporter's cache: no SMART list, and no claim about its refresh.
    EXPECT_TRUE(snapshot["KZHardwareVolumeStatus"]["collectVolumesStatusData"].empty());
    EXPECT_TRUE(snapshot["snapshot"]["smartRefreshFailed"].is_null());
    EXPECT_TRUE(snapshot["snapshot"]["runningProcesses"].is_array());
    EXPECT_TRUE(snapshot["snapshot"].contains("busiestProcesses"));
}

TEST(Snapshot, RatesAreSampledOncePerIntervalForEveryClient) {
    SnapshotRates rates(std::chrono::milliseconds(900));
    const auto start = std::chrono::steady_clock::now();
    const Json first = rates.sample(start);
    // The first sample only primes: no rate yet.
    EXPECT_TRUE(first["KZHardwareCPUUsage"]["collectCPUUsageData"].is_null());
    for (const Json& c : first["KZHardwareProcessorUsage"]["collectProcessorUsageData"]) EXPECT_TRUE(c["totalLoad"].is_null());
    // Asked again within the interval (another page): the same sample.
    EXPECT_EQ(rates.sample(start + std::chrono::milliseconds(500)), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Json second = rates.sample(start + std::chrono::milliseconds(900));
    EXPECT_NE(second["sampleTime"], first["sampleTime"]);
    EXPECT_TRUE(second["KZHardwareCPUUsage"]["collectCPUUsageData"]["totalLoad"].is_number());
    EXPECT_EQ(rates.sample(start + std::chrono::milliseconds(1000)), second);
}

TEST(Snapshot, OneDocumentPerIntervalIsSharedByEveryClient) {
    SharedSnapshot shared(std::chrono::milliseconds(900));
    const auto start = std::chrono::steady_clock::now();
    const std::string first = shared.text(nullptr, start);
    EXPECT_EQ(shared.text(nullptr, start + std::chrono::milliseconds(899)), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string second = shared.text(nullptr, start + std::chrono::milliseconds(900));
    EXPECT_NE(Json::parse(second)["sampleTime"], Json::parse(first)["sampleTime"]);
    EXPECT_TRUE(Json::parse(second)["KZHardwareCPUUsage"]["collectCPUUsageData"]["totalLoad"].is_number());
}

}  // namespace
}  // namespace kzsysmon::serve
