#include "Report.h"

#include <algorithm>

namespace kzsysmon {
namespace {

// Function-local registries, so registration from other files' static initialisers is safe.
std::vector<Section>& sectionRegistry() {
    static std::vector<Section> registry;
    return registry;
}
struct NamedCommand {
    std::vector<std::string> names;  // empty: set up only beside every other command
    Command command;
};
std::vector<NamedCommand>& commandRegistry() {
    static std::vector<NamedCommand> registry;
    return registry;
}

bool sharesAName(const NamedCommand& a, const NamedCommand& b) {
    for (const std::string& name : a.names)
        if (std::find(b.names.begin(), b.names.end(), name) != b.names.end()) return true;
    return false;
}

// A launcher whose command is linked into this program too gives way to it.
bool givesWay(const NamedCommand& entry) {
    if (!entry.command.launcher) return false;
    for (const NamedCommand& other : commandRegistry())
        if (!other.command.launcher && sharesAName(entry, other)) return true;
    return false;
}

}  // namespace

bool registerSection(Section section) {
    sectionRegistry().push_back(std::move(section));
    return true;
}

bool registerCommand(Command command) { return registerCommand(std::move(command), {}); }

bool registerCommand(Command command, std::vector<std::string> names) {
    commandRegistry().push_back({std::move(names), std::move(command)});
    return true;
}

const Command* commandNamed(std::string_view name) {
    for (const NamedCommand& entry : commandRegistry())
        if (std::find(entry.names.begin(), entry.names.end(), name) != entry.names.end() && !givesWay(entry))
            return &entry.command;
    return nullptr;
}

bool replacesALauncher() {
    return std::any_of(commandRegistry().begin(), commandRegistry().end(), givesWay);
}

std::vector<Section> sections() {
    auto list = sectionRegistry();
    std::stable_sort(list.begin(), list.end(), [](const Section& a, const Section& b) { return a.order < b.order; });
    return list;
}

std::vector<Command> commands() {
    std::vector<Command> list;
    for (const NamedCommand& entry : commandRegistry())
        if (!givesWay(entry)) list.push_back(entry.command);
    std::stable_sort(list.begin(), list.end(), [](const Command& a, const Command& b) { return a.order < b.order; });
    return list;
}

Json collectReport(const Options& options) {
    Json document = Json::object();
    for (const auto& section : sections()) {
        Json part = section.collect(options);
        for (auto& [key, value] : part.items()) {
            // Two sections may report operations of one class: their objects are merged.
            if (document.contains(key) && document[key].is_object() && value.is_object())
                document[key].update(value);
            else
                document[key] = value;
        }
    }
    return document;
}

void printReport(std::ostream& out, const Options& options) {
    bool first = true;
    for (const auto& section : sections()) {
        Json part = section.collect(options);
        // A section of what the machine may lack altogether (sensors, batteries) collects nothing there.
        if (part.is_object() && part.empty()) continue;
        if (!first) out << '\n';
        first = false;
        out << section.title << '\n';
        section.print(out, part);
    }
}

}  // namespace kzsysmon
