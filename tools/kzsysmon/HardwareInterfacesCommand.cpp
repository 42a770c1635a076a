// The `hardware-interfaces` command: the I/O registry's network interfaces, as the library sees
// them.

#include <iostream>

#include "Format.h"
#include "network/sources/KZIONetworkInterfaceFactory.h"

namespace kzsysmon {
namespace {

// Returns false when the registry could not be searched: that is no empty registry.
bool runHardwareInterfaces(const Options& options) {
    const auto searched = KZIONetworkInterfaceFactory::searchedHardwareInterfaces();
    if (!searched) {
        if (options.json)
            std::cout << jsonText(Json{{"KZIONetworkInterfaceFactory", {{"hardwareInterfaces", nullptr}}}}) << '\n';
        std::cerr << "kzsysmon: cannot tell: the I/O registry could not be read\n";
        return false;
    }
    const auto& interfaces = *searched;
    if (options.json) {
        Json out = Json::array();
        for (const auto& i : interfaces)
            out.push_back({{"name", optionalText(i->name())},
                           {"builtin", i->builtin()},
                           {"linkActive", i->linkActive()},
                           {"linkSpeed", i->linkSpeed()},
                           {"hardwareModel", optionalText(i->hardwareModel())}});
        std::cout << jsonText(Json{{"KZIONetworkInterfaceFactory", {{"hardwareInterfaces", out}}}}) << '\n';
        return true;
    }
    for (const auto& i : interfaces)
        std::cout << shown(i->name()) << "  " << (i->builtin() ? "built-in" : "external") << "  "
                  << (i->linkActive() ? "active  " : "inactive") << "  " << i->linkSpeed() << " bit/s  "
                  << shown(i->hardwareModel()) << '\n';
    return true;
}

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    CLI::App* hardware = app.add_subcommand("hardware-interfaces", "List the I/O registry's network interfaces");
    hardware->add_flag("--json", options.json, "Print the list as JSON");
    hardware->callback([&options, &exitCode] {
        exitCode = runHardwareInterfaces(options) ? 0 : kCannotTell;
    });
}

const bool registered = registerCommand({73, addCommand});

}  // namespace
}  // namespace kzsysmon
