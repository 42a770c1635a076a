// The `is-running` command: whether a process of a name runs. It shows the library's three-way
// answer (KZProcessRunning): the exported KZProcessInfo::processIsRunning folds "cannot tell"
// into false, a script must not.

#include <iostream>

#include "Format.h"
#include "processes/KZProcessRunning.h"

namespace kzsysmon {
namespace {

// Why the answer is unknown, for standard error.
std::string reason(const KZProcessRunning::Verdict& verdict) {
    if (verdict.tableUnreadable) return "the process table could not be read";
    return "no readable process matched, and the executable of " + std::to_string(verdict.unreadablePaths) +
           (verdict.unreadablePaths == 1 ? " process" : " processes") +
           " could not be read (permission denied: another user's)";
}

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    static std::string name;
    static bool verbose = false;
    CLI::App* running = app.add_subcommand(
        "is-running",
        "Exit 0 when a process of that name runs, 1 when none does, 3 when that cannot be told (exact, case-sensitive)");
    running->add_option("name", name, "Process name (compared with the last path component of each name)")->required();
    running->add_flag("-v,--verbose", verbose, "Say the answer");
    running->add_flag("--json", options.json, "Print the answer as JSON (null when it cannot be told)");
    running->callback([&options, &exitCode] {
        using Answer = KZProcessRunning::Answer;
        const KZProcessRunning::Verdict verdict = KZProcessRunning::verdictForName(name);
        if (options.json) {
            const Json answer = verdict.answer == Answer::cannotTell ? Json(nullptr) : Json(verdict.answer == Answer::running);
            std::cout << jsonText(Json{{"KZProcessInfo", {{"processIsRunning", answer}}}}) << '\n';
        } else if (verbose && verdict.answer != Answer::cannotTell) {
            std::cout << printable(name) << (verdict.answer == Answer::running ? " is running" : " is not running") << '\n';
        }
        // Said whether or not verbose: a silent 3 would read as a failure of the command.
        if (verdict.answer == Answer::cannotTell)
            std::cerr << "kzsysmon: cannot tell whether " << printable(name) << " is running: " << reason(verdict) << '\n';
        exitCode = verdict.answer == Answer::running ? 0 : verdict.answer == Answer::notRunning ? 1 : kCannotTell;
    });
}

const bool registered = registerCommand({62, addCommand}, {"is-running"});

}  // namespace
}  // namespace kzsysmon
