#include "platform/linux/parsers/ResolvConf.h"

#include <arpa/inet.h>

#include "platform/linux/parsers/OsRelease.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// A resolv.conf separator as glibc reads the file; a link file is read the same way.
bool isResolverBlank(char c) { return isOneOf(kResolverBlanks, c); }

// The blank-separated tokens of a line, up to a comment character.
std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isResolverBlank(line[i])) ++i;
        if (i == line.size() || line[i] == '#' || line[i] == ';') break;
        const std::size_t start = i;
        while (i < line.size() && !isResolverBlank(line[i]) && line[i] != '#' && line[i] != ';') ++i;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Blank-separated words, '#' and ';' included (a link file's "addr#server-name").
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isResolverBlank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isResolverBlank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::optional<std::string> parseNameserverAddress(std::string_view token) {
    if (token.empty() || token.size() > 127 || token.find('\0') != std::string_view::npos) return std::nullopt;
    std::string address(token);
    unsigned char scratch[16];
    if (::inet_pton(AF_INET, address.c_str(), scratch) == 1) return address;
    const std::size_t percent = address.find('%');
    if (percent != std::string::npos) {
        if (percent + 1 == address.size()) return std::nullopt;  // "fe80::1%": no zone
        const std::string bare = address.substr(0, percent);
        return ::inet_pton(AF_INET6, bare.c_str(), scratch) == 1 ? std::optional(address) : std::nullopt;
    }
    if (::inet_pton(AF_INET6, address.c_str(), scratch) == 1) return address;
    return std::nullopt;
}

ResolverConfig parseResolvConf(std::string_view text) {
    ResolverConfig config;
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const auto words = tokens(line);
        if (words.empty()) continue;
        const std::string_view keyword = words.front();
        // glibc takes a keyword only at the start of the line and followed by a blank.
        if (keyword.data() != line.data() || line.size() == keyword.size() || !isResolverBlank(line[keyword.size()])) continue;
        if (keyword == "nameserver") {
            if (words.size() >= 2)
                if (auto address = parseNameserverAddress(words[1])) config.nameservers.push_back(std::move(*address));
        } else if (keyword == "domain") {
            if (words.size() >= 2) {
                config.domain = std::string(words[1]);
                config.search = {std::string(words[1])};
            }
        } else if (keyword == "search") {
            config.search.clear();
            for (std::size_t i = 1; i < words.size(); ++i) config.search.emplace_back(words[i]);
        }
    }
    return config;
}

LinkDns parseResolvedLinkDns(std::string_view text) {
    const OsRelease file = parseOsRelease(text);
    LinkDns dns;
    auto servers = file.value("DNS");
    if (!servers) servers = file.value("SERVERS");
    const std::string serverList = servers.value_or("");
    const std::string domainList = file.value("DOMAINS").value_or("");
    for (std::string_view entry : words(serverList)) {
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
    for (std::string_view domain : words(domainList))
        if (domain.front() != '~') dns.domains.emplace_back(domain);
    return dns;
}

}  // namespace kz::platform::linux_backend::parsers
