#pragma once

// The report's sections and the tool's extra commands. Each <Area>Section.cpp and
// <Name>Command.cpp registers itself, so a new area of the library or a new command is one file
// here and touches nothing else (tools/kzsysmon/CMakeLists.txt links them as an OBJECT library,
// so no registration is dropped by the linker).

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace kzsysmon {

using Json = nlohmann::ordered_json;

struct Options {
    bool json = false;
    double interval = 0.5;  // seconds between the two samples of a load figure
};

// A section of the report. collect() asks the library and returns an object keyed by the class
// (or "functions" for the plain query functions) whose operation produced each value, each
// value under that operation's name; absent values are null. print() renders that object as
// text. An empty object leaves the section out of the text report (and adds nothing to --json):
// the answer of a section about what a machine may not have at all.
struct Section {
    int order = 0;
    std::string title;
    std::function<Json(const Options&)> collect;
    std::function<void(std::ostream&, const Json&)> print;
};

// An extra command (a CLI11 subcommand). add() declares it on the app and arranges for its
// callback to store the command's exit status in exitCode. A launcher stands in for a command
// that lives in a program of its own (serve, top: HelperPrograms.h): it declares the same name
// and description and runs that program; where the command itself is linked too (in its own
// program), the command takes the launcher's place.
struct Command {
    int order = 0;
    std::function<void(CLI::App& app, Options& options, int& exitCode)> add;
    bool launcher = false;
};

bool registerSection(Section section);
bool registerCommand(Command command);
// The same, with the names of the subcommands add() declares: a run whose first argument is one
// of them sets up that command alone, without the cost of declaring every other one.
bool registerCommand(Command command, std::vector<std::string> names);
std::vector<Section> sections();
std::vector<Command> commands();
// The command registered with that subcommand name, or null.
const Command* commandNamed(std::string_view name);
// Whether a command has taken the place of its launcher: this program is a command's own.
bool replacesALauncher();

// The whole report: as text, or as one JSON document.
void printReport(std::ostream& out, const Options& options);
Json collectReport(const Options& options);

}  // namespace kzsysmon
