// kzsysmon: shows everything KZSystemMonitoring knows about this machine.

#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "Format.h"
#include "HelperPrograms.h"
#include "Report.h"

namespace {

// run()'s answer when the arguments need more commands than the one it set up.
constexpr int kNeedsEveryCommand = -1;

// Sets up the app with only that command (null: every command) and runs it.
int run(int argc, char** argv, const kzsysmon::Command* only) {
    kzsysmon::Options options;
    int exitCode = 0;

    CLI::App app{"kzsysmon: hardware, system, CPU, memory, volume, disk and process facts of this machine.\n"
                 "With no command, prints the full report."};
    app.set_version_flag("--version", std::string("kzsysmon ") + KZSYSMON_VERSION, "Print the version and exit");
    app.add_flag("--json", options.json, "Print one JSON document instead of text");
    app.add_option("--interval", options.interval, "Seconds between the two samples of a load figure")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();

    // Subcommands inherit this: "kzsysmon watch --json" reaches the app's --json as well.
    app.fallthrough();
    if (only != nullptr) only->add(app, options, exitCode);
    else
        for (const auto& command : kzsysmon::commands()) command.add(app, options, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << '\n';
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ExtrasError& error) {
        // A further argument may name another command: no callback has run yet.
        if (only != nullptr) return kNeedsEveryCommand;
        std::cerr << "kzsysmon: " << error.what() << " (see kzsysmon --help)\n";
        return 2;
    } catch (const CLI::ParseError& error) {
        std::cerr << "kzsysmon: " << error.what() << " (see kzsysmon --help)\n";
        return 2;
    } catch (const kzsysmon::HelperUnavailable& error) {
        std::cerr << error.what() << '\n';
        return error.status();
    }

    if (app.get_subcommands().empty()) {
        if (options.json) std::cout << kzsysmon::jsonText(kzsysmon::collectReport(options), 2) << '\n';
        else kzsysmon::printReport(std::cout, options);
    }
    std::cout.flush();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    kzsysmon::rememberCommandLine(argv);
    // A run that names its command first sets up that one alone: declaring every subcommand
    // costs more than some of them take to run. Anything else (help, the report, an option
    // first, a mistyped name, a further command) sees them all.
    if (const kzsysmon::Command* named = argc > 1 ? kzsysmon::commandNamed(argv[1]) : nullptr) {
        const int status = run(argc, argv, named);
        if (status != kNeedsEveryCommand) return status;
    }
    return run(argc, argv, nullptr);
}
