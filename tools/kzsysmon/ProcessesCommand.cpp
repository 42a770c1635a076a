// The `processes` command: every process with its pid, run state and name (KZProcessLister).

#include <iomanip>
#include <iostream>

#include "Format.h"
#include "processes/KZProcessLister.h"

namespace kzsysmon {
namespace {

std::string_view stateName(int state) {
    switch (state) {
        case 1: return "idle";
        case 2: return "running";
        case 3: return "sleeping";
        case 4: return "stopped";
        case 5: return "zombie";
        default: return "unknown";
    }
}

void listProcesses(const Options& options) {
    const auto processes = KZProcessLister::allProcesses();
    if (options.json) {
        // Written as it goes, the text the whole document's jsonText would give: a document of
        // thousands of small objects costs more to build and free than the listing itself.
        std::string text = "{\"KZProcessLister\":{\"allProcesses\":[";
        bool first = true;
        for (const auto& p : processes) {
            text += first ? "{\"pid\":" : ",{\"pid\":";
            first = false;
            text += std::to_string(p->pid());
            text += ",\"state\":";
            text += std::to_string(p->state());
            text += ",\"name\":";
            text += p->name() ? jsonText(Json(*p->name())) : std::string("null");
            text += '}';
        }
        text += "]}}\n";
        std::cout << text;
        return;
    }
    std::cout << std::right << std::setw(8) << "PID" << "  " << std::left << std::setw(12) << "STATE" << "NAME\n";
    for (const auto& p : processes) {
        std::cout << std::right << std::setw(8) << p->pid() << "  " << std::left << std::setw(12)
                  << (std::to_string(p->state()) + " " + std::string(stateName(p->state())))
                  << (p->name() ? printable(*p->name()) : std::string(kAbsent)) << '\n';
    }
}

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    CLI::App* processes = app.add_subcommand("processes", "List every process: pid, run state and name");
    processes->add_flag("--json", options.json, "Print the list as JSON");
    processes->callback([&options, &exitCode] {
        listProcesses(options);
        exitCode = 0;
    });
}

const bool registered = registerCommand({61, addCommand}, {"processes"});

}  // namespace
}  // namespace kzsysmon
