// The resolv.conf parser against glibc's own reading of the same files on this machine. res_ninit
// reads only /etc/resolv.conf, so each row runs in a child with a mount namespace of its own
// (private from /, nothing propagates back) where the row's file is bound over /etc/resolv.conf,
// and with a host name of its own without a dot (glibc would take a domain from a dotted one).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/parsers/ResolvConf.h"

namespace p = kz::platform::linux_backend::parsers;
using Strings = std::vector<std::string>;

namespace {

// What the resolver will use: its servers (IPv6 with "%<scope id>" when it has one), its default
// domain and the search list res_state holds (at most MAXDNSRCH of it).
struct ResolverView {
    Strings servers;
    std::string domain;
    Strings search;
    bool operator==(const ResolverView&) const = default;
};

std::string serialize(const ResolverView& v) {
    std::string out;
    for (const auto& s : v.servers) out += "ns " + s + '\n';
    out += "domain " + v.domain + '\n';
    for (const auto& s : v.search) out += "search " + s + '\n';
    return out;
}

std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\f') out += "\\f";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

std::string ipv6Text(const in6_addr& address, std::uint32_t scope) {
    char text[INET6_ADDRSTRLEN];
    std::string out = ::inet_ntop(AF_INET6, &address, text, sizeof text);
    if (scope != 0) out += "%" + std::to_string(scope);
    return out;
}

// glibc's view of a file, or absent when the child could not set itself up (no right to make a
// mount namespace, no /etc/resolv.conf to bind over).
std::optional<std::string> askGlibc(const std::string& file) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || ::sethostname("kzprobe", 7) != 0 ||
            ::mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(3);
        ::unsetenv("LOCALDOMAIN");
        ::unsetenv("RES_OPTIONS");
        struct __res_state state{};
        if (::res_ninit(&state) != 0) ::_exit(4);
        ResolverView view;
        for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
            const sockaddr_in6* six = state._u._ext.nsaddrs[i];
            if (six != nullptr && six->sin6_family == AF_INET6) {
                view.servers.push_back(ipv6Text(six->sin6_addr, six->sin6_scope_id));
            } else {
                char text[INET_ADDRSTRLEN];
                view.servers.emplace_back(::inet_ntop(AF_INET, &state.nsaddr_list[i].sin_addr, text, sizeof text));
            }
        }
        view.domain = state.defdname;
        for (int i = 0; i < MAXDNSRCH && state.dnsrch[i] != nullptr; ++i) view.search.emplace_back(state.dnsrch[i]);
        const std::string out = serialize(view);
        const bool written = ::write(pipeFds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(written ? 0 : 5);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// The parser's view in the same terms: a zone becomes the scope id glibc gives it (the interface
// of that name, else the zone when it is a number and nothing else, else 0).
ResolverView ours(const std::string& text) {
    const p::ResolverConfig config = p::parseResolvConf(text);
    ResolverView view;
    for (const std::string& server : config.nameservers) {
        in_addr v4{};
        if (::inet_pton(AF_INET, server.c_str(), &v4) == 1) {
            view.servers.push_back(server);
            continue;
        }
        const std::size_t percent = server.find('%');
        in6_addr v6{};
        ::inet_pton(AF_INET6, server.substr(0, percent).c_str(), &v6);
        std::uint32_t scope = 0;
        if (percent != std::string::npos) {
            const std::string zone = server.substr(percent + 1);
            scope = ::if_nametoindex(zone.c_str());
            char* end = nullptr;
            const unsigned long number = std::strtoul(zone.c_str(), &end, 10);
            if (scope == 0 && *end == '\0') scope = static_cast<std::uint32_t>(number);
        }
        view.servers.push_back(ipv6Text(v6, scope));
    }
    view.domain = config.domain ? *config.domain : config.search.empty() ? "" : config.search.front();
    for (std::size_t i = 0; i < config.search.size() && i < MAXDNSRCH; ++i) view.search.push_back(config.search[i]);
    return view;
}

}  // namespace

TEST(ResolvConfGlibc, TheParserUsesWhatGlibcUses) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of the test's own needs root";
    if (!std::filesystem::exists("/etc/resolv.conf")) GTEST_SKIP() << "no /etc/resolv.conf to bind a file over";
    const std::vector<std::string> files{
        "",
        "# only a comment\n; and another\n",
        "nameserver 10.0.0.1\r\nsearch lan\r\nnameserver 10.0.0.2\r\n",
        "nameserver 10.0.0.1#53\nnameserver 10.0.0.2;x\nnameserver 10.0.0.3 # home\n",
        "nameserver fe80::1%\nnameserver fe80::1%lo\nnameserver fe80::1%1\n",
        "nameserver fe80::1%nosuchlink\nnameserver ::ffff:1.2.3.4\nnameserver 2001:db8::53\n",
        "nameserver fe80::1%lo\r\nnameserver fe80::1%1\r\nnameserver 2001:db8::53\r\n",
        "nameserver 127.1\nnameserver 10.1.2\nnameserver 1.2.3.04\n",
        "nameserver 0x7f.0.0.1\nnameserver 256.1.1.1\nnameserver 1.2.3.4.5\nnameserver [2001:db8::2]\n",
        "domain corp.example\nsearch a.example b.example\n",
        "search a.example b.example\ndomain corp.example\n",
        "search a.example ; b.example # c\n",
        "search a.example\nsearch\ndomain\n",
        "domain a.example b.example\n",
        "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n",
        "nameserver bad\nnameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n",
        "#nameserver 10.0.0.1\n;nameserver 10.0.0.2\n nameserver 10.0.0.3\nnameserver\t10.0.0.4\nnameserver10.0.0.5\n",
        "options ndots:2 edns0\nsortlist 10.0.0.0/255.0.0.0\nnameserver 9.9.9.9\nsearch x.example\n",
        "nameserver 10.0.0.1\fx\nsearch a.example\fb.example\tc.example\n",
        std::string("nameserver 10.0.0.1\0x\nnameserver 10.0.0.2\n", 42),
        "nameserver 10.0.0.9",  // no final line feed
        "# systemd-resolved's stub\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n",
    };
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("kz-resolv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "resolv.conf";
    for (const std::string& text : files) {
        std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
        const auto glibc = askGlibc(file.string());
        if (!glibc) {
            std::filesystem::remove_all(dir);
            GTEST_SKIP() << "this machine refuses a mount namespace for the test";
        }
        EXPECT_EQ(serialize(ours(text)), *glibc) << "file: \"" << printable(text) << "\"";
    }
    std::filesystem::remove_all(dir);
}
