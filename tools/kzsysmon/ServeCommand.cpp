// The `serve` command: a Prometheus exporter of everything the library knows (serve/). It is
// linked into kzsysmon-serve alone; kzsysmon's launcher runs that (HelperPrograms.h).

#include "HelperPrograms.h"
#include "Report.h"
#include "serve/Collector.h"
#include "serve/Server.h"

namespace kzsysmon {
namespace {

// The launcher member keeps its default of false, which marks this as the command itself. The name
// is passed a second time so that the command can be found without calling this function first.
const bool registered = registerCommand({kServeOrder, [](CLI::App& app, Options&, int& exitCode) {
    // Static because CLI11 keeps references to the bound members and writes them while parsing,
    // after this function has returned. It is also why the lambdas below can use options without
    // capturing it.
    static serve::ServeOptions options;
    auto* command = app.add_subcommand(kServeName, kServeDescription);
    command->add_option("--listen", options.listen, "HOST:PORT to listen on ([ADDRESS]:PORT for IPv6; port 0: any free one)")
        ->capture_default_str();
    command->add_option("--web-config", options.webConfig,
                        "TLS and basic auth: a web-configuration YAML file (tls_server_config, basic_auth_users), "
                        "as Prometheus' exporters read it");
    command->add_option("--process", options.processes,
                        "A process name answered by kzsysmon_process_running and summed in the "
                        "kzsysmon_process_group_* families (repeatable)");
    command->add_option("--process-pattern", options.processPatterns,
                        "A group of the processes whose name a regular expression matches anywhere, summed in the "
                        "kzsysmon_process_group_* families under the pattern as its name (repeatable)");
    command->add_flag("--process-states", options.processStates,
                      "Export kzsysmon_processes_stopped_or_zombie: reads every process's stat in each scrape, "
                      "a cost that grows with the processes (left out by default)");
    command->add_option("--disk-exclude", options.diskExclude,
                        "Disks left out of the disk families: a regular expression searched in the device name (\"\": none)")
        ->capture_default_str();
    command->add_option("--interface-exclude", options.interfaceExclude,
                        "Interfaces left out of the network families: a regular expression searched in the name");
    // The range is checked while parsing, so a value outside 0.1 seconds to 604800 seconds (7
    // days) is a usage error and the server is not started.
    command->add_option("--smart-interval", options.smartInterval, "Seconds between SMART refreshes (run in the background)")
        ->check(CLI::Range(0.1, 604800.0))
        ->capture_default_str();
    // One flag per collector, as the collector list names them: every one is on unless turned off.
    for (const auto& collector : serve::collectorDefinitions()) {
        // An owned copy, captured by value below, since the flag's callback runs long after this
        // loop iteration has ended.
        const std::string name(collector.name);
        // A collector named x gets the flag --no-collector.x, which appends "x" to the disabled
        // list. CLI11 handles a command's options before its callback, so the list is complete
        // when the server starts.
        command->add_flag_callback("--no-collector." + name, [name] { options.disabledCollectors.push_back(name); },
                                   "Leave out the " + name + " collector: " + std::string(collector.help));
    }
    // Holds exitCode by reference, so the caller's variable must still exist when the command line
    // is parsed. The status is stored once serve() returns.
    command->callback([&exitCode] { exitCode = serve::serve(options); });
}}, {kServeName});

}  // namespace
}  // namespace kzsysmon
