// `kzsysmon processes --long` over a recorded tree whose processes have hostile names and
// arguments: the text table stays aligned and free of control characters, the JSON stays valid.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kTree = std::string(KZ_FIXTURES_DIR) + "/linux/process-usage";

std::string run(const std::string& arguments) {
    const std::string command = std::string(KZSYSMON_PATH) + " --root " + kTree + " " + arguments;
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    return out;
}

TEST(ProcessesCommand, LongTableStaysAlignedWithHostileNames) {
    const auto table = lines(run("processes --long --sort pid --interval 0.01"));
    ASSERT_EQ(table.size(), 7u);  // the header and six processes (a garbled stat line is none)
    const std::string& header = table[0];
    const std::size_t command = header.find("COMMAND");
    ASSERT_NE(command, std::string::npos);
    // Every column before the arguments lies where the header's does: the numbers end under
    // their header's end, the texts (user, state, name) start under its start.
    struct Column {
        std::size_t start, end;
        bool left;
    };
    std::vector<Column> columns;
    for (std::size_t i = 0; i < command;) {
        if (header[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = header.find(' ', i);
        const std::string word = header.substr(i, end - i);
        columns.push_back({i, end - 1, word == "USER" || word == "S" || word == "NAME"});
        i = end;
    }
    ASSERT_EQ(columns.size(), 16u);
    for (const std::string& line : table) {
        ASSERT_GT(line.size(), command) << line;
        EXPECT_EQ(line[command - 1], ' ') << line;
        for (const Column& c : columns) {
            if (c.left) EXPECT_TRUE(line[c.start] != ' ' && line[c.start - 1] == ' ') << c.start << ": " << line;
            else EXPECT_TRUE(line[c.end] != ' ' && line[c.end + 1] == ' ') << c.end << ": " << line;
        }
        for (unsigned char c : line) EXPECT_GE(c, 0x20) << line;  // no control character reaches the terminal
    }
    EXPECT_EQ(table[4].substr(command), "evil\\x1b[2J \\xff\\xfe arg line\\nbreak");
    EXPECT_EQ(table[6].substr(command - 17, 16), "averyverylongna+");  // a long name cut to its column
    EXPECT_EQ(table[2].substr(command), "[kthreadd]");  // no arguments: the name in brackets

    // Sorted by memory, the largest first.
    const auto byMemory = lines(run("processes --long --sort mem --interval 0.01"));
    ASSERT_EQ(byMemory.size(), 7u);
    EXPECT_EQ(byMemory[1].substr(0, 7), "     30");
    EXPECT_EQ(byMemory[2].substr(0, 7), "      1");
}

TEST(ProcessesCommand, LongJsonIsValidWhateverTheBytes) {
    const auto document = nlohmann::json::parse(run("processes --long --json --interval 0.01"), nullptr, false);
    ASSERT_TRUE(document.is_object());
    std::map<int, nlohmann::json> byPid;
    for (const auto& p : document["KZProcessResourceUsage"]["collectProcessResourceUsageData"]) byPid[p["pid"].get<int>()] = p;
    ASSERT_EQ(byPid.size(), 6u);
    // Bytes that are not UTF-8 arrive as U+FFFD, the rest as they are; absent is null.
    EXPECT_EQ(byPid[30]["commandLine"], nlohmann::json({"evil\x1b[2J", "\xef\xbf\xbd\xef\xbf\xbd arg", "line\nbreak"}));
    EXPECT_EQ(byPid[30]["userName"], "alice");
    EXPECT_TRUE(byPid[2]["executablePath"].is_null());
    EXPECT_EQ(byPid[2]["commandLine"], nlohmann::json::array());
    EXPECT_TRUE(byPid[32]["commandLine"].is_null());
    EXPECT_EQ(byPid[1]["openDescriptorCount"], 3);
    EXPECT_EQ(byPid[1]["stateCode"], "S");

    // The short listing sorted by name.
    const auto names = lines(run("processes --sort name"));
    ASSERT_GE(names.size(), 3u);
    EXPECT_NE(names[1].find("averyverylongname"), std::string::npos);
}

}  // namespace
