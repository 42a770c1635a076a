// The `services` command: the configured network services with their interfaces, as the library
// sees them.

#include <iostream>

#include "Format.h"
#include "network/sources/KZSCNetworkServiceFactory.h"

namespace kzsysmon {
namespace {

// Keeps two answers apart: a null pointer (no list known) becomes null, while a list without
// elements becomes an empty array.
Json list(const std::shared_ptr<const std::vector<std::string>>& texts) {
    if (!texts) return nullptr;
    Json out = Json::array();
    for (const auto& t : *texts) out.push_back(t);
    return out;
}
// Fetches the services once, then prints them either as one JSON document or as text. The JSON
// branch returns early, so the two outputs never mix.
void runServices(const Options& options) {
    const auto services = KZSCNetworkServiceFactory::networkServices();
    if (options.json) {
        Json out = Json::array();
        for (const auto& s : services) {
            // Stays null for a service that has no interface, so the "interface" key is present in
            // each entry.
            Json interface = nullptr;
            if (const auto& i = s->interface())
                interface = {{"name", optionalText(i->name())},
                             {"displayName", optionalText(i->displayName())},
                             {"type", optionalText(i->type())},
                             {"hardwareAddress", optionalText(i->hardwareAddress())},
                             {"minimalTransferUnit", i->minimalTransferUnit()},
                             {"maximalTransferUnit", i->maximalTransferUnit()},
                             {"supportedInterfaceTypes", list(i->supportedInterfaceTypes())},
                             {"supportedProtocolTypes", list(i->supportedProtocolTypes())},
                             {"activeMediumType", optionalText(i->activeMediumType())},
                             {"activeMediumOptions", list(i->activeMediumOptions())}};
            out.push_back({{"name", optionalText(s->name())},
                           {"enabled", s->enabled()},
                           {"serviceId", optionalText(s->serviceId())},
                           {"interface", interface}});
        }
        // The list is nested under the class and operation that produced it, the same layout the
        // report's sections use.
        std::cout << jsonText(Json{{"KZSCNetworkServiceFactory", {{"networkServices", out}}}}) << '\n';
        return;
    }
    for (const auto& s : services) {
        // "enabled " carries a trailing space to match the eight letters of "disabled", which
        // keeps the names after it in one column.
        std::cout << shown(s->serviceId()) << "  " << (s->enabled() ? "enabled " : "disabled") << "  " << shown(s->name())
                  << '\n';
        // A service without an interface prints just its first line.
        if (const auto& i = s->interface()) {
            // Starts with the medium type, or the absent mark, and then appends each option after
            // a space: type "a" with options "b" and "c" reads "a b c". A null option list appends
            // nothing. Type and options are escaped one by one.
            std::string medium = i->activeMediumType() ? printable(*i->activeMediumType()) : std::string(kAbsent);
            if (const auto& o = i->activeMediumOptions())
                for (const auto& option : *o) medium += " " + printable(option);
            std::cout << "    interface " << shown(i->name()) << "  type " << shown(i->type()) << "  hardware "
                      << shown(i->hardwareAddress()) << "  MTU " << i->minimalTransferUnit() << "-"
                      << i->maximalTransferUnit() << "  medium " << medium << '\n';
        }
    }
}

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    // Only declares the subcommand; nothing is asked of the library until CLI11 runs the callback.
    // Both references captured there must outlive this call, and --json writes into the Options
    // shared with the rest of the tool.
    CLI::App* services = app.add_subcommand("services", "List the configured network services with their interfaces");
    services->add_flag("--json", options.json, "Print the list as JSON");
    services->callback([&options, &exitCode] {
        runServices(options);
        // Set to 0 whatever was found: an empty list of services counts as success.
        exitCode = 0;
    });
}

// Registered through the overload without subcommand names, with an order one above the store
// command's 71.
const bool registered = registerCommand({72, addCommand});

}  // namespace
}  // namespace kzsysmon
