// The `net` command: the network interfaces (KZNetworkInfo), with `--active` and `--builtin` for
// the library's two filters.

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <iostream>

#include "Format.h"
#include "NetworkSection.h"

namespace kzsysmon {
namespace {

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    static bool active = false;
    static bool builtin = false;
    CLI::App* net = app.add_subcommand("net", "Show the network interfaces: one per enabled network service");
    net->add_flag("--active", active, "Only those whose link is active");
    net->add_flag("--builtin", builtin, "Only those whose link is active and which are built in");
    net->add_flag("--json", options.json, "Print the list as JSON");
    net->callback([&options, &exitCode] {
        // The library's built-in filter is the active one narrowed, so --builtin implies --active.
        const char* query = builtin ? "activeBuiltinNetworkInterfaces"
                            : active ? "activeNetworkInterfaces"
                                     : "networkInterfaces";
        const auto interfaces = builtin  ? KZNetworkInfo::activeBuiltinNetworkInterfaces()
                                : active ? KZNetworkInfo::activeNetworkInterfaces()
                                         : KZNetworkInfo::networkInterfaces();
        const Json list = networkInterfacesJson(interfaces);
        if (options.json) {
            std::cout << jsonText(Json{{"KZNetworkInfo", {{query, list}}}}, 2) << '\n';
        } else {
            std::cout << "Network\n";
            printNetworkInterfaces(std::cout, list);
        }
        exitCode = 0;
    });
}

const bool registered = registerCommand({70, addCommand});

}  // namespace
}  // namespace kzsysmon
