// Report section and commands for processes: the count and the stopped or zombie processes
// (KZHardwareProcessUsage), the process list (`processes`) and the running test (`is-running`).

#include <KZSystemMonitoring/KZHardwareProcessUsage.h>
#include <KZSystemMonitoring/KZProcessInfo.h>

#include <cstdio>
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

Json collect(const Options&) {
    auto usage = KZHardwareProcessUsage::collectProcessesUsageData();
    Json names = Json::array();
    if (const auto& inactive = usage->inactiveProcesses())
        for (const auto& name : *inactive) names.push_back(name);
    Json data = Json::object();
    data["numberOfProcesses"] = usage->numberOfProcesses();
    data["inactiveProcesses"] = usage->inactiveProcesses() ? names : Json(nullptr);
    return Json{{"KZHardwareProcessUsage", {{"collectProcessesUsageData", data}}}};
}

void print(std::ostream& out, const Json& report) {
    const Json& data = report["KZHardwareProcessUsage"]["collectProcessesUsageData"];
    field(out, "Processes", data["numberOfProcesses"]);
    const Json& inactive = data["inactiveProcesses"];
    if (!inactive.is_array()) {
        field(out, "Stopped or zombie", inactive);
    } else if (inactive.empty()) {
        textField(out, "Stopped or zombie", "none");
    } else {
        std::string list;
        for (const auto& name : inactive) list += (list.empty() ? "" : ", ") + name.get<std::string>();  // textField escapes
        textField(out, "Stopped or zombie", std::to_string(inactive.size()) + ": " + list);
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

void addCommands(CLI::App& app, Options& options, int& exitCode) {
    CLI::App* processes = app.add_subcommand("processes", "List every process: pid, run state and name");
    processes->add_flag("--json", options.json, "Print the list as JSON");
    processes->callback([&options, &exitCode] {
        listProcesses(options);
        exitCode = 0;
    });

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

const bool registeredSection = registerSection({60, "Processes", collect, print});
const bool registeredCommand = registerCommand({60, addCommands}, {"processes", "is-running"});

}  // namespace
}  // namespace kzsysmon
