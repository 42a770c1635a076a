#pragma once

// Everything the library knows, as Prometheus metric families, asked afresh on every scrape.

#include <prometheus/collectable.h>

#include <KZSystemMonitoring/KZNetworkInterface.h>

#include <memory>
#include <string>
#include <vector>

#include "serve/Families.h"
#include "serve/SmartCache.h"

namespace kzsysmon::serve {

class Collector : public prometheus::Collectable {
public:
    // processNames: the names answered by kzsysmon_process_running; smart: the SMART cache, or
    // null for no SMART families.
    Collector(std::vector<std::string> processNames, const SmartCache* smart);

    // Thread-safe: the exporter's worker threads call it concurrently, and nothing is shared
    // between calls but the SMART cache.
    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    std::vector<std::string> processNames_;
    const SmartCache* smart_;
};

// One group of families each; the collector calls them in order. A new area of the library is
// one more such function in Collector.cpp's list.
void collectSystem(Families& out);
void collectCPU(Families& out);
void collectMemory(Families& out);
void collectVolumes(Families& out);
void collectDiskIO(Families& out);
void collectNetworkIO(Families& out);
// The interfaces KZNetworkInfo::networkInterfaces() lists (passed in so tests can hand their own).
void collectNetwork(Families& out, const std::vector<std::shared_ptr<KZNetworkInterface>>& interfaces);
void collectProcesses(Families& out, const std::vector<std::string>& names);
void collectSmart(Families& out, const SmartCache::Snapshot& snapshot);

}  // namespace kzsysmon::serve
