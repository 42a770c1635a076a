#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs kzsysmon with the given arguments (a shell word list of fixed test strings).
ToolRun kzsysmon(const std::string& arguments) {
    const std::string base = ::testing::TempDir() + "kzsysmon." + std::to_string(getpid());
    const std::string command = std::string(KZSYSMON_PATH) + " " + arguments + " >" + base + ".out 2>" + base + ".err";
    ToolRun run;
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(base + ".out");
    run.err = slurp(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

TEST(KzsysmonLive, BadArgumentsExitTwoWithOneLine) {
    for (const char* bad : {"--no-such-flag", "--interval", "--interval abc", "--interval -1", "no-such-command"}) {
        ToolRun run = kzsysmon(bad);
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << bad << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << bad;
    }
}

TEST(KzsysmonLive, HelpExitsZero) {
    ToolRun run = kzsysmon("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("--json"), std::string::npos);
}

TEST(KzsysmonLive, JsonReportCarriesThisMachinesFacts) {
    ToolRun run = kzsysmon("--json --interval 0.05");
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_EQ(report["functions"]["getNumberOfLogicalProcessors"].get<long>(), sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(report["functions"]["getPhysicalMemoryPageSize"].get<long>(), sysconf(_SC_PAGESIZE));
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(report["KZSystemInfo"]["username"], pw->pw_name);
    EXPECT_EQ(report["KZSystemInfo"]["osManufacturer"], "Apple");
    // Absent facts are null, never made up: every hardware text is a string or null.
    for (const char* key : {"model", "osRevision", "kernelVersion", "processorTypeName", "processorManufacturerName"}) {
        const auto& v = report["KZHardwareInfo"][key];
        EXPECT_TRUE(v.is_string() || v.is_null()) << key;
    }
}

TEST(KzsysmonLive, TextReportHasItsSections) {
    ToolRun run = kzsysmon("--interval 0.05");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* title : {"Hardware\n", "System\n", "Logical processors:"})
        EXPECT_NE(run.out.find(title), std::string::npos) << title;
}

}  // namespace

namespace {

TEST(KzsysmonLive, AppOptionsMayFollowTheCommand) {
    // 1, not 2: the option after the command is the app's own, and the process is not found.
    EXPECT_EQ(kzsysmon("is-running no-such-process-kz --interval 0.05").status, 1);
    ToolRun run = kzsysmon("processes --json");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(nlohmann::json::parse(run.out, nullptr, false).is_discarded());
}

}  // namespace

namespace {

std::vector<std::string> nonLoopbackLinks() {
    std::vector<std::string> names;
    FILE* pipe = ::popen("ip -j link", "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pipe) ::pclose(pipe);
    const auto links = nlohmann::json::parse(out, nullptr, false);
    for (const auto& l : links)
        if (l["ifname"] != "lo") names.push_back(l["ifname"]);
    return names;
}

TEST(KzsysmonLive, StoreListsKeysAndPrintsValues) {
    ToolRun all = kzsysmon("store");
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("State:/Network/Interface\n"), std::string::npos);
    ToolRun some = kzsysmon("store 'Setup:/Network/Service/.*/Interface' --json");
    ASSERT_EQ(some.status, 0) << some.err;
    const auto keys = nlohmann::json::parse(some.out, nullptr, false)["SCDynamicStoreCopyKeyList"];
    EXPECT_EQ(keys.size(), nonLoopbackLinks().size());
    for (const auto& k : keys) EXPECT_EQ(k.get<std::string>().rfind("Setup:/Network/Service/", 0), 0u) << k;

    ToolRun value = kzsysmon("store --key State:/Network/Interface --json");
    ASSERT_EQ(value.status, 0) << value.err;
    const auto interfaces = nlohmann::json::parse(value.out, nullptr, false)["KZSCDynamicStore"]["dictionaryForKey"]["Interfaces"];
    EXPECT_TRUE(interfaces.is_array() && std::find(interfaces.begin(), interfaces.end(), "lo") != interfaces.end());
    ToolRun text = kzsysmon("store --key State:/Network/Interface");
    EXPECT_EQ(text.out.rfind("{\n    Interfaces = (\n", 0), 0u) << text.out;

    // No such key, a pattern that does not compile: exit 1 with a line on stderr.
    for (const char* bad : {"store --key State:/No/Such/Key", "store '('"}) {
        ToolRun run = kzsysmon(bad);
        EXPECT_EQ(run.status, 1) << bad;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << bad << ": " << run.err;
    }
}

TEST(KzsysmonLive, ServicesAndHardwareInterfacesListEveryLink) {
    ToolRun services = kzsysmon("services --json");
    ASSERT_EQ(services.status, 0) << services.err;
    std::vector<std::string> names;
    const auto document = nlohmann::json::parse(services.out, nullptr, false);
    for (const auto& s : document["KZSCNetworkServiceFactory"]["networkServices"]) names.push_back(s["interface"]["name"]);
    EXPECT_EQ(names, nonLoopbackLinks());

    ToolRun hardware = kzsysmon("hardware-interfaces --json");
    ASSERT_EQ(hardware.status, 0) << hardware.err;
    const auto records = nlohmann::json::parse(hardware.out, nullptr, false)["KZIONetworkInterfaceFactory"]["hardwareInterfaces"];
    EXPECT_EQ(records.size(), nonLoopbackLinks().size() + 1);  // lo has an entry, not a service
    for (const auto& r : records) EXPECT_TRUE(r["linkSpeed"].is_number() && r["builtin"].is_boolean()) << r;

    ToolRun text = kzsysmon("services");
    EXPECT_EQ(text.status, 0);
    for (const auto& name : nonLoopbackLinks()) EXPECT_NE(text.out.find("interface " + name + " "), std::string::npos) << name;
}

}  // namespace
