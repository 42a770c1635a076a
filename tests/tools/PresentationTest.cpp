// The tool's presentation library as the tests link it: every section and command registered
// from its own file is there, in the order the report and --help show them.

#include <gtest/gtest.h>

#include <algorithm>

#include "Report.h"

namespace {

TEST(Presentation, EverySectionAndCommandIsRegisteredInItsOrder) {
    std::vector<std::string> titles;
    for (const auto& section : kzsysmon::sections()) titles.push_back(section.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Hardware", "System", "Users", "CPU", "Memory", "Volumes", "Disks",
                                                "Processes", "Network", "Sensors", "Power"}));

    CLI::App app;
    kzsysmon::Options options;
    int exitCode = 0;
    for (const auto& command : kzsysmon::commands()) command.add(app, options, exitCode);
    std::vector<std::string> names;
    for (const CLI::App* subcommand : app.get_subcommands({})) names.push_back(subcommand->get_name());
    EXPECT_EQ(names, (std::vector<std::string>{"watch", "limits", "processes", "is-running", "top", "net", "store", "services",
                                               "hardware-interfaces", "serve", "record"}));

    // The commands a run may set up alone are found by their name.
    for (const char* name : {"processes", "is-running", "top"}) EXPECT_NE(kzsysmon::commandNamed(name), nullptr) << name;
    EXPECT_EQ(kzsysmon::commandNamed("no-such-command"), nullptr);

    // These tests link serve itself but not top: serve's launcher has given way to it, once, and
    // top's still stands in for its program.
    EXPECT_EQ(std::count(names.begin(), names.end(), "serve"), 1);
    const kzsysmon::Command* serve = kzsysmon::commandNamed("serve");
    const kzsysmon::Command* top = kzsysmon::commandNamed("top");
    ASSERT_TRUE(serve != nullptr && top != nullptr);
    EXPECT_FALSE(serve->launcher);
    EXPECT_TRUE(top->launcher);
    EXPECT_TRUE(kzsysmon::replacesALauncher());
}

}  // namespace
