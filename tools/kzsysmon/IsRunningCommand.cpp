// The `is-running` command: whether a process of a name runs (KZProcessInfo::processIsRunning).

#include <KZSystemMonitoring/KZProcessInfo.h>

#include <iostream>

#include "Format.h"

namespace kzsysmon {
namespace {

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    static std::string name;
    static bool verbose = false;
    CLI::App* running = app.add_subcommand(
        "is-running", "Exit 0 when a process of that name runs, 1 when none does (exact, case-sensitive)");
    running->add_option("name", name, "Process name (compared with the last path component of each name)")->required();
    running->add_flag("-v,--verbose", verbose, "Say the answer");
    running->add_flag("--json", options.json, "Print the answer as JSON");
    running->callback([&options, &exitCode] {
        const bool found = KZProcessInfo::processIsRunning(name);
        if (options.json)
            std::cout << jsonText(Json{{"KZProcessInfo", {{"processIsRunning", found}}}}) << '\n';
        else if (verbose)
            std::cout << printable(name) << (found ? " is running" : " is not running") << '\n';
        exitCode = found ? 0 : 1;
    });
}

const bool registered = registerCommand({62, addCommand}, {"is-running"});

}  // namespace
}  // namespace kzsysmon
