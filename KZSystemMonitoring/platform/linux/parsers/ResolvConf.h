#pragma once

// Parsers for the resolver's configuration: /etc/resolv.conf as glibc reads it, and the per-link
// state files systemd-resolved keeps in /run/systemd/resolve/netif/<ifindex>.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::platform::linux_backend::parsers {

struct ResolverConfig {
    std::vector<std::string> nameservers;  // in file order, as written ("fe80::1%eth0" keeps its zone)
    std::optional<std::string> domain;     // the last "domain" line
    std::vector<std::string> search;       // the last "search" or "domain" line, as glibc uses it
    bool operator==(const ResolverConfig&) const = default;
};

// Lines whose first character is '#' or ';' are comments; a keyword starts its line and is
// followed by a blank (glibc ignores an indented one).
// "nameserver" takes its first token when it is an IPv4 or IPv6 address (an IPv6 one may carry a
// %zone suffix); the line is skipped otherwise and further tokens are ignored. "search" takes
// every token up to a '#' or ';'. Other keywords ("options", "sortlist") and unknown lines are
// ignored. An empty text, or one without a usable line, is the empty configuration.
ResolverConfig parseResolvConf(std::string_view text);

// A name-server address as written, or absent when it isn't an IPv4 address, an IPv6 address or
// an IPv6 address with a non-empty %zone.
std::optional<std::string> parseNameserverAddress(std::string_view token);

struct LinkDns {
    std::vector<std::string> servers;  // DNS= (older versions: SERVERS=)
    std::vector<std::string> domains;  // DOMAINS=
    bool operator==(const LinkDns&) const = default;
};

// A systemd-resolved link file: KEY=value lines. A server may be written "[addr]:port",
// "addr#server-name" or "addr%zone"; the address (with its zone) is kept, the port and the
// server name dropped; entries that are no address are skipped. Routing-only domains ("~corp")
// are not search domains and are left out.
LinkDns parseResolvedLinkDns(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
