// The `net` command: the network interfaces (KZNetworkInfo), with `--active` and `--builtin` for
// the library's two filters.

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <iostream>

#include "Format.h"
#include "NetworkSection.h"
#include "network/model/KZNetworkInterfaceFacts.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/KZSCNetworkServiceFactory.h"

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
        // The filters keep an interface whose registry facts could not be read, shown as
        // unknown: the library's own filters leave it out, which would say its link is down.
        const auto interfaces = builtin  ? KZNetworkInterfaceFacts::activeOrUnknownNetworkInterfaces(true)
                                : active ? KZNetworkInterfaceFacts::activeOrUnknownNetworkInterfaces(false)
                                         : KZNetworkInfo::networkInterfaces();
        // No interface is no answer when the store can't be read at all, or when services are
        // configured yet the whole list came out empty: the network facts were not to be had
        // (a refresh that found no consistent view gave up).
        if (interfaces.empty() &&
            (!KZSCDynamicStore().networkInterfaceState() ||
             (!active && !builtin && !KZSCNetworkServiceFactory::enabledNetworkServices().empty()))) {
            if (options.json) std::cout << jsonText(Json{{"KZNetworkInfo", {{query, nullptr}}}}, 2) << '\n';
            std::cerr << "kzsysmon: cannot tell: the network facts could not be read\n";
            exitCode = kCannotTell;
            return;
        }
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
