#include "Report.h"

#include <algorithm>

namespace kzsysmon {
namespace {

// Function-local registries, so registration from other files' static initialisers is safe.
std::vector<Section>& sectionRegistry() {
    static std::vector<Section> registry;
    return registry;
}
std::vector<Command>& commandRegistry() {
    static std::vector<Command> registry;
    return registry;
}
struct NamedCommand {
    std::vector<std::string> names;
    Command command;
};
std::vector<NamedCommand>& namedCommandRegistry() {
    static std::vector<NamedCommand> registry;
    return registry;
}

}  // namespace

bool registerSection(Section section) {
    sectionRegistry().push_back(std::move(section));
    return true;
}

bool registerCommand(Command command) {
    commandRegistry().push_back(std::move(command));
    return true;
}

bool registerCommand(Command command, std::vector<std::string> names) {
    namedCommandRegistry().push_back({std::move(names), command});
    return registerCommand(std::move(command));
}

const Command* commandNamed(std::string_view name) {
    for (const NamedCommand& entry : namedCommandRegistry())
        if (std::find(entry.names.begin(), entry.names.end(), name) != entry.names.end()) return &entry.command;
    return nullptr;
}

std::vector<Section> sections() {
    auto list = sectionRegistry();
    std::stable_sort(list.begin(), list.end(), [](const Section& a, const Section& b) { return a.order < b.order; });
    return list;
}

std::vector<Command> commands() {
    auto list = commandRegistry();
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
