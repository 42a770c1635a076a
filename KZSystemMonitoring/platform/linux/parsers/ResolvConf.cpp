#include "platform/linux/parsers/ResolvConf.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "platform/linux/parsers/OsRelease.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// glibc splits a resolv.conf line at spaces and tabs only (Scan.h's field blanks): a CR (a file
// with CRLF line ends), a form feed or a vertical tab is part of the word it touches, as the
// resolver then uses it.
bool isLineBlank(char c) { return c == ' ' || c == '\t'; }

// The blank-separated words of a line. '#' and ';' start a comment only at the start of a line:
// inside one they are word characters ("nameserver 10.0.0.1#53" names no address, "search a ; b"
// searches three domains), as glibc reads them.
std::vector<std::string_view> words(std::string_view text, std::string_view blanks) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isOneOf(blanks, text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isOneOf(blanks, text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::optional<std::string> parseNameserverAddress(std::string_view token) {
    if (token.empty() || token.size() > 127 || token.find('\0') != std::string_view::npos) return std::nullopt;
    std::string address(token);
    // IPv4 in every form inet_aton takes ("127.1", "10.1.2", "0x7f.0.0.1", "010.0.0.1" in octal),
    // written as the address it is. inet_aton stops at a blank and takes what came before, so
    // the whole token must be the address ("10.0.0.1\r" is none, as glibc checks).
    const bool blank = std::any_of(address.begin(), address.end(),
                                   [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    in_addr v4{};
    if (!blank && ::inet_aton(address.c_str(), &v4) != 0) {
        char text[INET_ADDRSTRLEN];
        return std::string(::inet_ntop(AF_INET, &v4, text, sizeof text));
    }
    unsigned char scratch[16];
    const std::size_t percent = address.find('%');
    if (percent == std::string::npos)
        return ::inet_pton(AF_INET6, address.c_str(), scratch) == 1 ? std::optional(address) : std::nullopt;
    const std::string bare = address.substr(0, percent);
    if (::inet_pton(AF_INET6, bare.c_str(), scratch) != 1) return std::nullopt;
    // "fe80::1%": an empty zone is no zone (scope 0) to the resolver. Any other zone is kept as
    // written, a CR of a CRLF line included: glibc then finds no such link and takes scope 0.
    return percent + 1 == address.size() ? bare : address;
}

ResolverConfig parseResolvConf(std::string_view text) {
    ResolverConfig config;
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        // glibc holds the line as a C string: a NUL ends it.
        line = line.substr(0, line.find('\0'));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // A keyword starts its line and is followed by a blank; an indented one is ignored.
        auto keyword = [&](std::string_view name) {
            return line.starts_with(name) && line.size() > name.size() && isLineBlank(line[name.size()]);
        };
        if (keyword("nameserver")) {
            const auto w = words(line.substr(10), kFieldBlanks);
            if (!w.empty() && config.nameservers.size() < kMaxNameservers)
                if (auto address = parseNameserverAddress(w.front())) config.nameservers.push_back(std::move(*address));
        } else if (keyword("domain")) {
            const auto w = words(line.substr(6), kFieldBlanks);
            if (!w.empty()) {
                config.domain = std::string(w.front());
                config.search = {std::string(w.front())};
            }
        } else if (keyword("search")) {
            const auto w = words(line.substr(6), kFieldBlanks);
            if (!w.empty()) {
                // A later search line replaces an earlier domain line: the resolver's default
                // domain is then the first domain searched.
                config.domain.reset();
                config.search.assign(w.begin(), w.end());
            }
        }
    }
    // A file naming no usable server leaves the resolver asking the local host.
    if (config.nameservers.empty()) config.nameservers.emplace_back(kDefaultNameserver);
    return config;
}

LinkDns parseResolvedLinkDns(std::string_view text) {
    const OsRelease file = parseOsRelease(text);
    LinkDns dns;
    auto servers = file.value("DNS");
    if (!servers) servers = file.value("SERVERS");
    const std::string serverList = servers.value_or("");
    const std::string domainList = file.value("DOMAINS").value_or("");
    for (std::string_view entry : words(serverList, kResolverBlanks)) {
        if (!entry.empty() && entry.front() == '[') {  // [addr]:port, [addr%zone]:port#name
            const std::size_t close = entry.find(']');
            if (close == std::string_view::npos) continue;
            entry = entry.substr(1, close - 1);
        } else {
            entry = entry.substr(0, entry.find('#'));
            // "1.2.3.4:53" carries a port; IPv6 without brackets has no port to drop.
            if (entry.find(':') == entry.rfind(':') && entry.find(':') != std::string_view::npos &&
                entry.find('.') != std::string_view::npos)
                entry = entry.substr(0, entry.find(':'));
        }
        if (auto address = parseNameserverAddress(entry)) dns.servers.push_back(std::move(*address));
    }
    // "~example.com" is a routing-only domain, not one to search.
    for (std::string_view domain : words(domainList, kResolverBlanks))
        if (domain.front() != '~') dns.domains.emplace_back(domain);
    return dns;
}

}  // namespace kz::platform::linux_backend::parsers
