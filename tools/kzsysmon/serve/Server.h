#pragma once

// `kzsysmon serve`: the HTTP side of the exporter.

#include <memory>

#include "serve/Collector.h"
#include <optional>
#include <string>
#include <vector>

namespace prometheus {
class Collectable;
class Exposer;
}

namespace kzsysmon::serve {

// Loopback by default: exposing the machine's facts beyond the host is an explicit choice.
// 19233 lies outside the 9100-9999 range the Prometheus project hands out to exporters.
inline constexpr std::string_view kDefaultListen = "127.0.0.1:19233";

struct ServeOptions {
    std::string listen = std::string(kDefaultListen);
    std::vector<std::string> processes;
    std::vector<std::string> processPatterns;  // --process-pattern: groups by a regular expression
    double smartInterval = 300.0;  // seconds between SMART refreshes
    std::vector<std::string> disabledCollectors;  // names from collectorDefinitions()
    std::string diskExclude = std::string(kDefaultDiskExclude);  // the devices and interfaces left out,
    std::string interfaceExclude;                                 // as Exclusions (Collector.h) reads them
};

// "HOST:PORT" or "[V6HOST]:PORT" with a port of 0 to 65535 (0: any free port), as the HTTP
// server's option text; absent when malformed.
std::optional<std::string> listenOption(const std::string& listen);

// The exporter's HTTP server, listening on a listenOption() text, with its request filter and its
// limits against bad clients, answering GET /metrics with what `metrics` collects at that moment
// (several servers may run in one process). Throws when it can't listen.
std::unique_ptr<prometheus::Exposer> makeExposer(const std::string& listenOption,
                                                 std::shared_ptr<const prometheus::Collectable> metrics);

// Serves until SIGINT or SIGTERM: 0 then, 1 when it can't listen, 2 for a malformed option (one
// line on stderr).
int serve(const ServeOptions& options);

}  // namespace kzsysmon::serve
