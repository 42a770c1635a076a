#pragma once

// Parsers for the resolver's configuration: /etc/resolv.conf as glibc reads it, and the per-link
// state files systemd-resolved keeps in /run/systemd/resolve/netif/<ifindex>.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::platform::linux_backend::parsers {

struct ResolverConfig {
    std::vector<std::string> nameservers;  // the first kMaxNameservers usable ones in file order
    std::optional<std::string> domain;     // the "domain" line, when no "search" line follows it
    std::vector<std::string> search;       // the last "search" or "domain" line, as glibc uses it
    bool operator==(const ResolverConfig&) const = default;
};

// The resolver (glibc's MAXNS) uses the first three name servers of the file and ignores the
// rest; a file that names none leaves it asking 127.0.0.1.
inline constexpr std::size_t kMaxNameservers = 3;
inline constexpr const char* kDefaultNameserver = "127.0.0.1";

// The file as glibc's resolver reads it (res_ninit). Lines whose first character is '#' or ';'
// are comments; a keyword starts its line and is followed by a space or tab. Words are separated
// by spaces and tabs only: a CR of a CRLF line end stays part of the last word ("10.0.0.1\r" is
// no address; "lan\r" is the domain searched), and '#' or ';' inside a line comments nothing
// out. "nameserver" takes its first word when it is an address (parseNameserverAddress), up to
// kMaxNameservers; "domain" its first word, making it the search list; "search" every word. An
// empty "domain" or "search" line is ignored. Other keywords ("options", "sortlist") and unknown
// lines are ignored. No usable name server: kDefaultNameserver.
ResolverConfig parseResolvConf(std::string_view text);

// A name-server address: an IPv4 address in any form inet_aton takes, written in dotted quads
// ("127.1" is "127.0.0.1"); an IPv6 address as written, with its %zone when the zone is not empty
// ("fe80::1%" is "fe80::1"). Absent for anything else, and for tokens over 127 bytes (no address
// is that long; only a zone could make it so).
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
