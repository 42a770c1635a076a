// kzsysmon record DIR: a copy of what the backend reads from this machine, and
// kzsysmon --root DIR: every command answered from such a copy. The copy is made by the backends
// themselves (installNativeBackends with a directory to record into), while the record command
// runs every command's queries once.

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareSensors.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZPowerSources.h>
#include <KZSystemMonitoring/KZProcessInfo.h>
#include <KZSystemMonitoring/KZSwapUsage.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "Report.h"
#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "platform/Platform.h"

namespace kzsysmon {
namespace {

namespace fs = std::filesystem;

// Installed until the tool exits and never destroyed, so that no late call meets a backend torn
// down.
kz::platform::NativeBackends* gInstalled = nullptr;

// Every query the commands make, once: the report's sections and what the other commands ask.
void runEveryQuery(const Options& options) {
    (void)collectReport(options);
    (void)KZNetworkInfo::activeBuiltinNetworkInterfaces();
    (void)KZSCNetworkServiceFactory::networkServices();
    (void)KZIONetworkInterfaceFactory::hardwareInterfaces();
    auto& sc = kz::platform::systemConfiguration();
    if (auto store = sc.SCDynamicStoreCreate("kzsysmon"))
        for (const auto& key : sc.SCDynamicStoreCopyKeyList(store.get(), ".*").value_or(std::vector<std::string>{}))
            (void)KZSCDynamicStore().dictionaryForKey(key);
    // The views beyond the report: per-processor loads, disk counters (partitions too), limits.
    (void)KZHardwareProcessorUsage().collectProcessorUsageData();
    (void)KZDiskIOCounters::collectDiskIOCounters(true);
    (void)KZNetworkIOCounters::collectNetworkIOCounters();
    (void)KZContainerLimits::collectContainerLimitsData();
    // The system facts beside the usage (the report asks them too; kept here for the exporter,
    // which also asks the volumes' inode counts, from the capacity the listing records anyway).
    (void)KZCPUFrequency::collectCPUFrequencyData();
    (void)KZLoadAverage::collectLoadAverageData();
    (void)KZSwapUsage::collectSwapUsageData();
    (void)KZLoggedInUsers::collectLoggedInUsersData();
    // Sensors and power sources (the report shows them only where there are any).
    (void)KZHardwareSensors::collectHardwareSensorsData();
    (void)KZPowerSources::collectPowerSourcesData();
    // A name no process has: the lookup then reads every process's name and executable link.
    (void)KZProcessInfo::processIsRunning(std::string("kzsysmon record: no such process"));
}

int record(const Options& options, const std::string& directory) {
    std::error_code error;
    const fs::path tree = fs::absolute(directory, error);
    if (error || (fs::exists(tree, error) && !fs::is_empty(tree, error))) {
        std::cerr << "kzsysmon: " << directory << " exists and is not empty; record into a new directory\n";
        return 2;
    }
    fs::create_directories(tree, error);
    if (!error) {
        gInstalled = kz::platform::installNativeBackends("/", tree.string()).release();
        if (gInstalled == nullptr) error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        std::cerr << "kzsysmon: cannot create " << directory << ": " << error.message() << '\n';
        return 1;
    }
    runEveryQuery(options);

    std::string why;
    if (!gInstalled->finishRecording(&why)) {
        if (!why.empty()) std::cerr << "kzsysmon: " << why << '\n';
        std::cerr << "kzsysmon: the recording in " << directory << " is incomplete\n";
        return 1;
    }
    std::cout << "recorded " << gInstalled->recordedEntries() << " entries into " << tree.string() << '\n';
    return 0;
}

void addCommands(CLI::App& app, Options& options, int& exitCode) {
    static std::string root;
    // Installed as soon as it is parsed, before any command's callback asks the library.
    app.add_option_function<std::string>(
           "--root",
           [](const std::string& directory) {
               root = directory;
               gInstalled = kz::platform::installNativeBackends(directory).release();
               if (gInstalled == nullptr && errno == ENODATA)
                   throw CLI::ValidationError("--root", directory + ": not a recording made by \"kzsysmon record\"");
               if (gInstalled == nullptr)
                   throw CLI::ValidationError("--root", directory + ": " + std::strerror(errno));
           },
           "Answer every command from a tree made by \"kzsysmon record\" instead of this machine")
        ->check(CLI::ExistingDirectory)
        ->trigger_on_parse();

    static std::string directory;
    CLI::App* command = app.add_subcommand(
        "record", "Copy what the library reads from this machine into DIR, for replay with --root DIR");
    command->add_option("DIR", directory, "A new or empty directory")->required();
    command->callback([&options, &exitCode] {
        if (!root.empty()) {
            std::cerr << "kzsysmon: record reads this machine; it takes no --root\n";
            exitCode = 2;
            return;
        }
        exitCode = record(options, directory);
    });
}

const bool registeredCommand = registerCommand({90, addCommands});

}  // namespace
}  // namespace kzsysmon
