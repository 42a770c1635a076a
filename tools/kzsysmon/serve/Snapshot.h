#pragma once

// GET /api/v1/snapshot: the report's facts (as `kzsysmon --json` gives them) and the rates of a
// watch line (as `watch --json` gives them) in one JSON document, built by the report's own
// builders. Part of the presentation library (it uses the report's sections), registered with
// the dashboard (Dashboard.h) at start-up.

#include <chrono>
#include <memory>
#include <string>

#include "Report.h"

namespace kzsysmon::serve {

class SmartCache;

// The samplers behind the rates, one set per process: every client polling the dashboard reads
// the same rates, each over at least minimumInterval since the previous sample (a request
// sooner gets the previous rates, with their sample time), so 20 pages polling every second
// still see rates over about a second. The only state the snapshot keeps.
class SnapshotRates {
public:
    explicit SnapshotRates(std::chrono::milliseconds minimumInterval = std::chrono::milliseconds(900));
    // sampleTime, the CPU load, the per-processor loads, the disk and interface rates; the first
    // call primes the samplers and its rates are null.
    Json sample(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    struct State;
    std::chrono::milliseconds minimumInterval_;
    std::shared_ptr<State> state_;
};

// The whole document: the rates, the load average and the clocks (a watch line), every report
// section but CPU (its load comes from the rates, its clocks and load average as watch gives them)
// and Disks (SMART comes from the exporter's cache, smart; null: an empty list), and "snapshot":
// the SMART refresh state, the running processes, and busiestProcesses (null until the library
// gives per-process use).
Json snapshotDocument(SnapshotRates& rates, const SmartCache* smart);

// The document as text, built at most once per interval for every client: a request within the
// interval of the last build gets that build's text (requests during a build wait for it). Each
// build lists the processes twice (the counts, the running ones), which is nearly all of its
// cost, so 20 pages polling every second cost what one does. One document is all it holds.
class SharedSnapshot {
public:
    explicit SharedSnapshot(std::chrono::milliseconds interval = std::chrono::milliseconds(900));
    std::string text(const SmartCache* smart, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    struct State;
    std::chrono::milliseconds interval_;
    std::shared_ptr<State> state_;
};

// The process's own SharedSnapshot's text (what the dashboard serves).
std::string snapshotText(const SmartCache* smart);

}  // namespace kzsysmon::serve
