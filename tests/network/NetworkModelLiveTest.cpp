// KZNetworkInfo on this machine and in a network namespace made by the test, checked against
// `ip -j addr` and `ip -j route`. Both need the live store, preferences and registry backend:
// while it answers no services they skip.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <sys/wait.h>
#include <csignal>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "network/sources/KZSCNetworkServiceFactory.h"

namespace {

using nlohmann::json;

// Set in the copy of this program that runs inside the test's namespace.
constexpr const char* kInsideVariable = "KZ_NETMODEL_INSIDE_NAMESPACE";

std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

json ipJson(const std::string& arguments) { return json::parse(output("ip -j " + arguments), nullptr, false); }

// A run that died (a sanitizer's abort) couldn't delete its namespace: those of ended processes go.
void removeLeftovers() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kzmodel", 0) != 0) continue;
        const int pid = std::atoi(name.c_str() + 7);
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::system(("ip netns del " + name).c_str());
            std::filesystem::remove_all("/etc/netns/" + name, error);
        }
    }
}

bool backendAnswers() { return !KZSCNetworkServiceFactory::networkServices().empty(); }

std::vector<std::string> texts(const kz::PropertyListValue& list) {
    std::vector<std::string> out;
    for (const auto& element : list.elements())
        if (const std::string* s = element.asString()) out.push_back(*s);
    return out;
}

// The addresses `ip -j addr` lists for a link in one family ("inet" or "inet6"), link-local
// IPv6 left out (the service state need not carry it).
std::vector<std::string> ipAddresses(const std::string& link, const std::string& family) {
    std::vector<std::string> out;
    const json links = ipJson("addr show dev " + link);
    if (!links.is_array()) return out;
    for (const auto& l : links)
        for (const auto& a : l.value("addr_info", json::array()))
            if (a.value("family", "") == family && a.value("scope", "") != "link") out.push_back(a.value("local", ""));
    return out;
}

std::string defaultGateway(const std::string& link, bool ipv6) {
    const json routes = ipJson(std::string(ipv6 ? "-6 " : "") + "route show default dev " + link);
    if (!routes.is_array() || routes.empty()) return "";
    return routes[0].value("gateway", "");
}

std::shared_ptr<KZNetworkInterface> byName(const std::vector<std::shared_ptr<KZNetworkInterface>>& list,
                                           const std::string& name) {
    for (const auto& i : list)
        if (i->name() == name) return i;
    return nullptr;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The addresses, the IPv4 router and the link facts of one interface as ip reports them.
void expectMatchesIp(const KZNetworkInterface& interface, const std::string& link) {
    SCOPED_TRACE(link);
    const json shown = ipJson("link show dev " + link);
    ASSERT_TRUE(shown.is_array() && !shown.empty());
    EXPECT_EQ(interface.hardwareAddress(), shown[0].value("address", ""));
    ASSERT_NE(interface.configuration(), nullptr);
    const auto& v4 = interface.configuration()->ipv4Config();
    const std::vector<std::string> inet = ipAddresses(link, "inet");
    if (!inet.empty()) {
        ASSERT_NE(v4, nullptr);
        EXPECT_EQ(texts(v4->adresses()), inet);
        const std::string gateway = defaultGateway(link, false);
        if (!gateway.empty()) {
            EXPECT_EQ(v4->routerAddress(), gateway);
        }
    }
    const std::vector<std::string> inet6 = ipAddresses(link, "inet6");
    if (!inet6.empty()) {
        ASSERT_NE(interface.configuration()->ipv6Config(), nullptr);
        const std::vector<std::string> listed = texts(interface.configuration()->ipv6Config()->adresses());
        for (const auto& address : inet6) EXPECT_TRUE(contains(listed, address)) << address;
    }
}

}  // namespace

TEST(NetworkModelLive, ThisMachinesEth0CarriesTheAddressesAndRouterIpReports) {
    if (std::getenv(kInsideVariable)) GTEST_SKIP() << "runs outside the test's namespace only";
    if (!backendAnswers()) GTEST_SKIP() << "live network backend answers no services";
    const json eth0 = ipJson("link show dev eth0");
    if (!eth0.is_array() || eth0.empty()) GTEST_SKIP() << "this machine has no eth0";
    const auto all = KZNetworkInfo::networkInterfaces();
    const auto interface = byName(all, "eth0");
    ASSERT_NE(interface, nullptr) << "eth0 is up, so its service is enabled and listed";
    expectMatchesIp(*interface, "eth0");
    if (interface->linkActive()) {
        EXPECT_NE(byName(KZNetworkInfo::activeNetworkInterfaces(), "eth0"), nullptr);
    }
}

// The outer run builds the namespace and runs this same test again inside it with `ip netns
// exec`, which also puts the namespace's own resolv.conf in place; the inner run checks.
TEST(NetworkModelLive, NamespaceInterfacesMatchIp) {
    if (!backendAnswers()) GTEST_SKIP() << "live network backend answers no services";
    if (std::getenv(kInsideVariable)) {
        const auto all = KZNetworkInfo::networkInterfaces();
        const auto eth = byName(all, "kzeth0");
        ASSERT_NE(eth, nullptr);
        EXPECT_EQ(eth->type(), KZNetworkInterfaceTypeEthernet);
        EXPECT_FALSE(eth->builtin()) << "a veth is virtual";
        expectMatchesIp(*eth, "kzeth0");
        ASSERT_NE(eth->configuration()->ipv4Config(), nullptr);
        EXPECT_NE(eth->configuration()->ipv4Config()->configMethod(), 0U);
        EXPECT_EQ(eth->configuration()->ipv4Config()->routerAddress(), "198.51.100.1");
        ASSERT_NE(eth->configuration()->dnsConfig(), nullptr);
        EXPECT_TRUE(contains(texts(eth->configuration()->dnsConfig()->serverAdresses()), "198.51.100.53"));
        EXPECT_NE(byName(KZNetworkInfo::activeNetworkInterfaces(), "kzeth0"), nullptr);
        EXPECT_TRUE(KZNetworkInfo::activeBuiltinNetworkInterfaces().empty()) << "nothing here is built in";

        // Administratively down: listed as an unplugged port is, its link inactive.
        const auto down = byName(all, "kzdown0");
        ASSERT_NE(down, nullptr) << "a down interface is listed";
        EXPECT_FALSE(down->linkActive());
        EXPECT_EQ(byName(KZNetworkInfo::activeNetworkInterfaces(), "kzdown0"), nullptr);
        const auto bridge = byName(all, "kzbr0");
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->type(), KZNetworkInterfaceTypeBridge);
        return;
    }

    removeLeftovers();
    const std::string name = "kzmodel" + std::to_string(::getpid());
    if (std::system(("ip netns add " + name + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this machine refuses to create network namespaces";
    const std::filesystem::path etc = "/etc/netns/" + name;
    struct Cleanup {
        std::string name;
        std::filesystem::path etc;
        ~Cleanup() {
            std::system(("ip netns del " + name).c_str());
            std::error_code ignored;
            std::filesystem::remove_all(etc, ignored);
            std::filesystem::remove(etc.parent_path(), ignored);  // only when no other namespace uses it
        }
    } cleanup{name, etc};
    auto ip = [&](const std::string& arguments) {
        return std::system(("ip -n " + name + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    };
    ASSERT_TRUE(ip("link add kzeth0 type veth peer name kzpeer0"));
    ASSERT_TRUE(ip("link set kzeth0 up") && ip("link set kzpeer0 up"));
    ASSERT_TRUE(ip("addr add 198.51.100.10/24 dev kzeth0 valid_lft 3600 preferred_lft 1800"));
    ASSERT_TRUE(ip("addr add 2001:db8:1::10/64 dev kzeth0 nodad"));
    ASSERT_TRUE(ip("route add default via 198.51.100.1 dev kzeth0"));
    ASSERT_TRUE(ip("link add kzdown0 type veth peer name kzdown1"));
    ASSERT_TRUE(ip("link add kzbr0 type bridge") && ip("link set kzbr0 up"));
    std::filesystem::create_directories(etc);
    std::ofstream(etc / "resolv.conf") << "nameserver 198.51.100.53\nsearch kz.example\n";

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "ip netns exec " + name + " env " + kInsideVariable + "=1 '" + self +
                                "' --gtest_filter=NetworkModelLive.NamespaceInterfacesMatchIp 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string inner;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) inner.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << inner;
    // The backend may answer on the host and not inside: then nothing was checked in there.
    if (inner.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << "inside the namespace:\n" << inner;
}
