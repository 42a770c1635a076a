// The fleet files (monitoring/) read only what the exporter exports: every family named in the
// alerting and recording rules and in the Grafana dashboard is one of the exporter's, and every
// recorded name they use is recorded by the rules.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "serve/Families.h"
#include "serve/Collector.h"
#include "serve/SmartCache.h"

namespace {

using Names = std::set<std::string>;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The golden scrape of the fixture machine (every collector, tests/fixtures/machine-expected),
// and the SMART families, the one area the fixture machine has no disk for.
Names exporterFamilies() {
    Names names;
    std::istringstream golden(readFile(std::string(KZ_FIXTURES_DIR) + "/machine-expected/metrics.txt"));
    std::string line;
    while (std::getline(golden, line))
        if (line.starts_with("# TYPE ")) names.insert(line.substr(7, line.find(' ', 7) - 7));

    kzsysmon::serve::SmartCache::Snapshot smart;
    smart.disks.push_back(KZHardwareVolumeStatusData::initWithName("Disk", "S1", "Failing"));
    smart.lastSuccess = 1.0;
    kzsysmon::serve::Families families;
    kzsysmon::serve::collectSmart(families, smart);
    for (const auto& family : families.take()) names.insert(family.name);
    return names;
}

// The metric names an expression names: identifiers outside quoted strings that look like ours
// (an exporter family, kzsysmon_..., or a recorded name, level:kzsysmon_...:operations).
Names metricNames(const std::string& expression) {
    const std::string bare = std::regex_replace(expression, std::regex(R"("(?:[^"\\]|\\.)*")"), "\"\"");
    Names names;
    const std::regex identifier(R"([A-Za-z_:][A-Za-z0-9_:]*)");
    for (auto it = std::sregex_iterator(bare.begin(), bare.end(), identifier); it != std::sregex_iterator(); ++it) {
        const std::string name = it->str();
        if (name.starts_with("kzsysmon_") || name.find(":kzsysmon_") != std::string::npos) names.insert(name);
    }
    return names;
}

// The expressions of a rules file: each "expr:" value, folded (>-) or on its line.
std::vector<std::string> ruleExpressions(const std::string& path, Names* recorded = nullptr) {
    std::vector<std::string> out;
    std::istringstream text(readFile(path));
    std::string line;
    std::string* open = nullptr;
    std::size_t indent = 0;
    const std::regex key(R"(^(\s*)(?:- )?(expr|record):\s*(.*)$)");
    while (std::getline(text, line)) {
        const std::size_t first = line.find_first_not_of(' ');
        if (open && first != std::string::npos && first > indent && line[first] != '#') {
            *open += ' ' + line.substr(first);
            continue;
        }
        open = nullptr;
        std::smatch m;
        if (!std::regex_match(line, m, key)) continue;
        if (m[2] == "record") {
            if (recorded) recorded->insert(m[3].str());
            continue;
        }
        out.push_back(m[3] == ">-" ? std::string() : m[3].str());
        open = &out.back();
        indent = static_cast<std::size_t>(m[1].length());
    }
    return out;
}

void collectExpressions(const nlohmann::json& value, std::vector<std::string>& out) {
    if (value.is_object()) {
        for (const auto& [k, v] : value.items()) {
            if ((k == "expr" || k == "definition") && v.is_string()) out.push_back(v.get<std::string>());
            else if (k == "query" && v.is_string()) out.push_back(v.get<std::string>());
            else collectExpressions(v, out);
        }
    } else if (value.is_array()) {
        for (const auto& v : value) collectExpressions(v, out);
    }
}

TEST(FleetFiles, TheRulesReadOnlyExportedFamiliesAndRecordedNames) {
    const Names families = exporterFamilies();
    ASSERT_TRUE(families.contains("kzsysmon_cpu_seconds_total"));
    ASSERT_TRUE(families.contains("kzsysmon_disk_smart_status"));
    Names recorded;
    const auto recording = ruleExpressions(std::string(KZ_MONITORING_DIR) + "/kzsysmon-recording.rules.yml", &recorded);
    const auto alerts = ruleExpressions(std::string(KZ_MONITORING_DIR) + "/kzsysmon-alerts.rules.yml");
    EXPECT_GE(recorded.size(), 10u);
    EXPECT_GE(alerts.size(), 8u);
    std::size_t named = 0;
    for (const auto* list : {&recording, &alerts})
        for (const std::string& expression : *list) {
            EXPECT_FALSE(expression.empty());
            for (const std::string& name : metricNames(expression)) {
                ++named;
                const bool known = name.find(':') != std::string::npos ? recorded.contains(name) : families.contains(name);
                EXPECT_TRUE(known) << name << " in " << expression;
            }
        }
    EXPECT_GE(named, recording.size() + alerts.size() - 1);  // all but the exporter's own `up`
    for (const std::string& name : recorded) EXPECT_TRUE(name.find(":kzsysmon_") != std::string::npos) << name;
}

TEST(FleetFiles, TheGrafanaDashboardReadsOnlyExportedFamilies) {
    const Names families = exporterFamilies();
    const auto dashboard = nlohmann::json::parse(readFile(std::string(KZ_MONITORING_DIR) + "/kzsysmon-grafana-dashboard.json"));
    std::vector<std::string> expressions;
    collectExpressions(dashboard, expressions);
    ASSERT_GE(expressions.size(), 20u);
    Names used;
    for (const std::string& expression : expressions) {
        const Names names = metricNames(expression);
        // The dashboard works without the recording rules: it reads the exporter's families alone.
        for (const std::string& name : names) {
            EXPECT_TRUE(families.contains(name)) << name << " in " << expression;
            used.insert(name);
        }
    }
    // It shows every area: CPU, memory, volumes, disks, SMART, network, processes, the collectors.
    for (const char* family : {"kzsysmon_cpu_seconds_total", "kzsysmon_memory_available_bytes", "kzsysmon_volume_size_bytes",
                               "kzsysmon_disk_read_bytes_total", "kzsysmon_disk_smart_status", "kzsysmon_network_receive_bytes_total",
                               "kzsysmon_network_up", "kzsysmon_process_running", "kzsysmon_scrape_collector_success"})
        EXPECT_TRUE(used.contains(family)) << family;
    // Every panel reads the data source chosen on the dashboard, and the ids are unique.
    std::set<int> ids;
    for (const auto& panel : dashboard["panels"]) {
        EXPECT_TRUE(ids.insert(panel["id"].get<int>()).second) << panel["id"];
        if (panel["type"] != "row") {
            EXPECT_EQ(panel["datasource"]["uid"], "${datasource}") << panel["title"];
        }
    }
}

}  // namespace
