// The `hardware-interfaces` command: the I/O registry's network interfaces, as the library sees
// them.

#include <iostream>

#include "Format.h"
#include "network/sources/KZIONetworkInterfaceFactory.h"

namespace kzsysmon {
namespace {

void runHardwareInterfaces(const Options& options) {
    const auto interfaces = KZIONetworkInterfaceFactory::hardwareInterfaces();
    if (options.json) {
        Json out = Json::array();
        for (const auto& i : interfaces)
            out.push_back({{"name", optionalText(i->name())},
                           {"builtin", i->builtin()},
                           {"linkActive", i->linkActive()},
                           {"linkSpeed", i->linkSpeed()},
                           {"hardwareModel", optionalText(i->hardwareModel())}});
        std::cout << jsonText(Json{{"KZIONetworkInterfaceFactory", {{"hardwareInterfaces", out}}}}) << '\n';
        return;
    }
    for (const auto& i : interfaces)
        std::cout << shown(i->name()) << "  " << (i->builtin() ? "built-in" : "external") << "  "
                  << (i->linkActive() ? "active  " : "inactive") << "  " << i->linkSpeed() << " bit/s  "
                  << shown(i->hardwareModel()) << '\n';
}

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    CLI::App* hardware = app.add_subcommand("hardware-interfaces", "List the I/O registry's network interfaces");
    hardware->add_flag("--json", options.json, "Print the list as JSON");
    hardware->callback([&options, &exitCode] {
        runHardwareInterfaces(options);
        exitCode = 0;
    });
}

const bool registered = registerCommand({73, addCommand});

}  // namespace
}  // namespace kzsysmon
