#pragma once

// Everything the library knows, as Prometheus metric families, asked afresh on every scrape.

#include <prometheus/collectable.h>

#include <KZSystemMonitoring/KZNetworkInterface.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "common/RegularExpression.h"
#include "serve/Families.h"
#include "serve/SmartCache.h"

namespace kzsysmon::serve {

// node_exporter's default: RAM disks, loop and floppy devices are noise on every machine (the
// partition names it also lists are never among the whole disks collected here).
inline constexpr std::string_view kDefaultDiskExclude = "^(z?ram|loop|fd|(h|s|v|xv)d[a-z]|nvme\\d+n\\d+p)\\d+$";

// The devices and interfaces left out of the disk and network families: a name is left out when
// the pattern matches anywhere in it (anchor it to match whole names); an empty pattern leaves
// nothing out.
struct Exclusions {
    std::string disks = std::string(kDefaultDiskExclude);
    std::string interfaces;
};

// What an area's collection takes besides the library.
// A --process-pattern: its text (the group's name label) and the expression compiled from it.
struct ProcessPattern {
    std::string text;
    kz::RegularExpression expression;
};

struct CollectContext {
    const std::vector<std::string>& processNames;  // answered by kzsysmon_process_running and the groups
    const SmartCache* smart;                       // never null when the smart area runs
    const kz::RegularExpression* diskExclude = nullptr;       // null: no device left out
    const kz::RegularExpression* interfaceExclude = nullptr;  // null: no interface left out
    const std::vector<ProcessPattern>* processPatterns = nullptr;  // null: none
    bool processStates = false;  // --process-states: kzsysmon_processes_stopped_or_zombie
};

// One area of the exporter, a collector named as `--no-collector.NAME` and the
// kzsysmon_scrape_collector_* series name it. collect adds the area's families and answers
// whether the library answered (false: a failed query or nothing listed where every machine
// has something), which the scrape reports as kzsysmon_scrape_collector_success.
struct CollectorDefinition {
    std::string_view name;
    std::string_view help;  // what it exports, for --help
    bool (*collect)(Families& out, const CollectContext& context);
};

// Every area, in the order a scrape collects them. A new area of the library is one more
// function below and one more entry in this list (Collector.cpp).
inline constexpr std::size_t kCollectorCount = 13;
std::span<const CollectorDefinition, kCollectorCount> collectorDefinitions();

class Collector : public prometheus::Collectable {
public:
    // processNames: the names answered by kzsysmon_process_running; smart: the SMART cache, or
    // null for no SMART families (the smart area is then off); disabled: the names of the areas
    // left out, whose families and scrape series a scrape then lacks. Throws
    // std::invalid_argument for a name no area has; exclusions: the devices and interfaces left
    // out (throws std::invalid_argument, naming the option, for a pattern that does not compile).
    // processPatterns: the --process-pattern expressions, each a group of the processes whose
    // name it matches anywhere (throws std::invalid_argument, naming the option, for one that does
    // not compile). processStates: each process's state is read in every scrape, for
    // kzsysmon_processes_stopped_or_zombie (a read per process: left out by default).
    Collector(std::vector<std::string> processNames, const SmartCache* smart,
              const std::vector<std::string>& disabled = {}, const Exclusions& exclusions = {},
              const std::vector<std::string>& processPatterns = {}, bool processStates = false);

    // Thread-safe: the exporter's worker threads call it concurrently, and nothing is shared
    // between calls but the SMART cache.
    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    std::vector<std::string> processNames_;
    const SmartCache* smart_;
    std::vector<const CollectorDefinition*> enabled_;
    std::optional<kz::RegularExpression> diskExclude_;
    std::optional<kz::RegularExpression> interfaceExclude_;
    std::vector<ProcessPattern> processPatterns_;
    bool processStates_ = false;
};

// The areas' functions, each answering as CollectorDefinition::collect does; the network area
// is collectNetworkIO and collectNetwork over KZNetworkInfo::networkInterfaces(), the disk area
// collectDiskIO and collectDiskTimes, the memory area collectMemory, collectMemoryAvailability
// and collectSwap, the cpu area collectCPU and collectCPUFrequency.
bool collectSystem(Families& out);
bool collectCPU(Families& out);
bool collectMemory(Families& out);
// Available memory and swap space; each no series when not known (the memory area's success
// is collectMemory's).
void collectMemoryAvailability(Families& out);
// Each processor's clock (the cpu area) and the swap areas and swap-in total (the memory area);
// no series when not known, the area's success being its first function's.
void collectCPUFrequency(Families& out);
void collectSwap(Families& out);
// The load average and task counts; the login sessions (0 where there is no accounting database).
// False when they could not be read.
bool collectLoad(Families& out);
bool collectUsers(Families& out);
bool collectVolumes(Families& out);
// exclude: the names left out (null: none), as Exclusions describes.
bool collectDiskIO(Families& out, const kz::RegularExpression* exclude = nullptr);
// The disks' read and write time; no series when the counters cannot be read (the disk area's
// success is collectDiskIO's).
void collectDiskTimes(Families& out, const kz::RegularExpression* exclude = nullptr);
bool collectNetworkIO(Families& out, const kz::RegularExpression* exclude = nullptr);
// The interfaces KZNetworkInfo::networkInterfaces() lists (passed in so tests can hand their own).
void collectNetwork(Families& out, const std::vector<std::shared_ptr<KZNetworkInterface>>& interfaces,
                    const kz::RegularExpression* exclude = nullptr);
// From one listing of the process table, whatever the number of names and patterns: the count,
// kzsysmon_process_running for each name, and a kzsysmon_process_group_* group for each name
// (the processes kzsysmon_process_running finds) and each pattern. Names are read only with
// names or patterns given; with states, every process's state too (one sample of the table).
bool collectProcesses(Families& out, const std::vector<std::string>& names,
                      const std::vector<ProcessPattern>& patterns = {}, bool states = false);
// The exporter's own process under the conventional process_* names (every scrape, whatever
// collectors are off); a figure not known is no series.
void collectOwnProcess(Families& out);
bool collectSmart(Families& out, const SmartCache::Snapshot& snapshot);
bool collectLimits(Families& out);
// The hardware monitoring chips and thermal zones (node_exporter's hwmon and thermal_zone
// naming); false when the platform cannot tell, true with no series on a machine without any.
bool collectSensors(Families& out);
// Batteries, UPSes and adapters (node_exporter's power_supply naming), the same way.
bool collectPowerSupplies(Families& out);

}  // namespace kzsysmon::serve
