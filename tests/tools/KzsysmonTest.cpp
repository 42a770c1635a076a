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

TEST(KzsysmonLive, NetShowsOnlyTheNetworkSectionAndAppliesTheFilters) {
    ToolRun text = kzsysmon("net");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("Network\n", 0), 0U) << text.out;
    EXPECT_EQ(text.out.find("Hardware\n"), std::string::npos) << "only the network section";

    const struct {
        const char* arguments;
        const char* query;
    } cases[] = {{"net --json", "networkInterfaces"},
                 {"net --active --json", "activeNetworkInterfaces"},
                 {"net --builtin --json", "activeBuiltinNetworkInterfaces"}};
    nlohmann::json all;
    for (const auto& c : cases) {
        ToolRun run = kzsysmon(c.arguments);
        ASSERT_EQ(run.status, 0) << c.arguments << ": " << run.err;
        const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << run.out;
        const nlohmann::json& list = document["KZNetworkInfo"][c.query];
        ASSERT_TRUE(list.is_array()) << c.arguments << ": " << run.out;
        if (all.is_null()) all = list;
        for (const auto& interface : list) {
            for (const char* key : {"name", "displayName", "type", "builtin", "linkActive", "linkSpeed",
                                    "hardwareAddress", "hardwareModel", "configuration"})
                EXPECT_TRUE(interface.contains(key)) << c.arguments << " lacks " << key;
            if (std::string(c.query) != "networkInterfaces") {
                EXPECT_EQ(interface["linkActive"], true) << c.arguments;
            }
            if (std::string(c.query) == "activeBuiltinNetworkInterfaces") {
                EXPECT_EQ(interface["builtin"], true);
            }
        }
        EXPECT_LE(list.size(), all.size()) << "a filter never adds interfaces";
    }

    ToolRun report = kzsysmon("--json --interval 0.05");
    ASSERT_EQ(report.status, 0) << report.err;
    const nlohmann::json whole = nlohmann::json::parse(report.out, nullptr, false);
    EXPECT_TRUE(whole["KZNetworkInfo"]["networkInterfaces"].is_array()) << "the full report has the section";
}

}  // namespace
