// The whole tool over one checked-in machine: `kzsysmon --root tests/fixtures/machine` as text
// and as JSON, its `net --json` and one scrape of its `serve`, each compared byte for byte with
// the file of the same name in tests/fixtures/machine-expected. A change anywhere between a
// parser and the rendering that alters what a user sees shows here as a diff.
//
// What depends on the moment or the user of the run is masked by a narrow rule (one named field,
// one named metric family), never a whole section; docs/architecture.md ("The golden files") lists the rules. With
// KZ_GOLDEN_REGENERATE=1 (scripts/regenerate-golden.sh) the tests write the expected files
// instead of comparing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServeProcess.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

const std::string kMachine = std::string(KZ_FIXTURES_DIR) + "/machine";
const std::string kExpected = std::string(KZ_FIXTURES_DIR) + "/machine-expected";
constexpr const char* kMasked = "<masked>";
constexpr const char* kRegenerate =
    "If the change is intended, regenerate the expected files with\n"
    "    scripts/regenerate-golden.sh            (uses build/dev; or give the build directory)\n"
    "and review `git diff tests/fixtures/machine-expected` before committing it.";

bool regenerating() {
    const char* value = std::getenv("KZ_GOLDEN_REGENERATE");
    return value != nullptr && std::string(value) == "1";
}

// The zone and the locale are the run's, not the machine's: fixed so the offset and the
// rendering of times come out the same everywhere.
void fixEnvironment() {
    ::setenv("TZ", "UTC0", 1);
    ::setenv("LC_ALL", "C", 1);
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end: its standard output, error and exit status.
Outcome runProgram(std::vector<std::string> argv) {
    const fs::path errors = fs::path(::testing::TempDir()) / ("golden-stderr." + std::to_string(::getpid()));
    Outcome run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out[1], 1);
        if (err >= 0) ::dup2(err, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    run.out = kz::test::readUntilClosed(out[0], kz::test::Clock::now() + 60s);
    ::close(out[0]);
    // A run that hangs is ended, and shows as killed, rather than holding up the suite.
    int raw = 0;
    const auto deadline = kz::test::Clock::now() + 10s;
    pid_t done = 0;
    while (pid > 0 && (done = ::waitpid(pid, &raw, WNOHANG)) == 0 && kz::test::Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (pid > 0 && done == 0) {
        ::kill(pid, SIGKILL);
        done = ::waitpid(pid, &raw, 0);
    }
    if (pid > 0 && done == pid) run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::ifstream in(errors);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(errors);
    return run;
}

Outcome runTool(const std::vector<std::string>& arguments) {
    fixEnvironment();
    std::vector<std::string> argv{KZSYSMON_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(std::move(argv));
}

// Split at every line feed and joined again to the same bytes (a last line with or without its
// line feed stays so), so that masking changes nothing but the masked values.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

// Text report: the value of a field of one section ("  Key:   value" under the section's title).
std::string maskTextFields(const std::string& report, const std::string& section, const std::set<std::string>& keys) {
    auto all = lines(report);
    std::string current;
    for (auto& line : all) {
        if (!line.empty() && line[0] != ' ') current = line;
        if (current != section || !line.starts_with("  ")) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || keys.count(line.substr(2, colon - 2)) == 0) continue;
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        if (value != std::string::npos) line = line.substr(0, value) + kMasked;
    }
    return joined(all);
}

// Pretty-printed JSON: the value of a key of one object, found as `"object": {` and the key's
// line inside it, the trailing comma kept.
std::string maskJsonKeys(const std::string& document, const std::string& object, const std::set<std::string>& keys) {
    auto all = lines(document);
    bool inside = false;
    for (auto& line : all) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const std::string body = line.substr(start);
        if (body.starts_with("\"" + object + "\": {")) inside = true;
        else if (inside && body.starts_with("}")) inside = false;
        if (!inside) continue;
        for (const std::string& key : keys)
            if (body.starts_with("\"" + key + "\": "))
                line = line.substr(0, start) + "\"" + key + "\": \"" + kMasked + "\"" + (body.ends_with(",") ? "," : "");
    }
    return joined(all);
}

// Exposition text: the value of every sample of the named families.
std::string maskFamilies(const std::string& body, const std::set<std::string>& families) {
    auto all = lines(body);
    for (auto& line : all) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t nameEnd = line.find_first_of("{ ");
        const std::size_t space = line.rfind(' ');
        if (nameEnd == std::string::npos || space == std::string::npos) continue;
        if (families.count(line.substr(0, nameEnd)) != 0) line = line.substr(0, space + 1) + kMasked;
    }
    return joined(all);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unified diff of the expected file against the actual text, by diff(1).
std::string unifiedDiff(const fs::path& expected, const std::string& actual) {
    const fs::path actualPath = fs::path(::testing::TempDir()) / ("golden-actual." + std::to_string(::getpid()));
    std::ofstream(actualPath, std::ios::binary) << actual;
    const Outcome diff = runProgram({"/usr/bin/env", "diff", "-u", "--label", "expected/" + expected.filename().string(),
                                 "--label", "actual", expected.string(), actualPath.string()});
    fs::remove(actualPath);
    // diff answers 1 for "different"; anything else means it could not run.
    return diff.status == 1 ? diff.out : "(no diff(1) to show the difference: " + diff.err + ")";
}

// Compares the text with the expected file of that name, or writes it there when regenerating.
void expectGolden(const std::string& name, const std::string& actual) {
    const fs::path expected = fs::path(kExpected) / name;
    if (regenerating()) {
        fs::create_directories(expected.parent_path());
        std::ofstream(expected, std::ios::binary | std::ios::trunc) << actual;
        std::cout << "regenerated " << expected.string() << '\n';
        return;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected << " is missing.\n" << kRegenerate;
    const std::string wanted = readFile(expected);
    if (wanted == actual) return;
    ADD_FAILURE() << name << " differs from the tool's output over " << kMachine << ":\n"
                  << unifiedDiff(expected, actual) << '\n'
                  << kRegenerate;
}

TEST(GoldenLinux, TextReport) {
    const Outcome run = runTool({"--root", kMachine, "--interval", "0.01"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Uptime is the clock of the run less the fixture's boot time; the user is whoever runs it.
    expectGolden("report.txt", maskTextFields(run.out, "System", {"User", "Uptime"}));
}

TEST(GoldenLinux, JsonReport) {
    const Outcome run = runTool({"--root", kMachine, "--json", "--interval", "0.01"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectGolden("report.json", maskJsonKeys(run.out, "KZSystemInfo", {"username", "uptime"}));
}

TEST(GoldenLinux, NetworkJson) {
    const Outcome run = runTool({"--root", kMachine, "net", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectGolden("net.json", run.out);
}

TEST(GoldenLinux, ServeScrape) {
    fixEnvironment();
    kz::test::Child serve({KZSYSMON_PATH, "--root", kMachine, "serve", "--listen", "127.0.0.1:0", "--process", "sshd",
                           "--process", "kz-no-such-process"});
    const int port = kz::test::servedPort(serve);
    ASSERT_NE(port, 0) << serve.errors();

    // The SMART status is refreshed in the background, the first time at start: the scrape
    // waits for it, so that the families it adds are there every time.
    kz::test::HttpAnswer answer;
    const auto deadline = kz::test::Clock::now() + 30s;
    do {
        answer = kz::test::get(port, "/metrics");
        if (answer.body.find("\nkzsysmon_smart_last_refresh_timestamp_seconds ") != std::string::npos ||
            answer.body.find("\nkzsysmon_smart_refresh_failed 1") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    } while (kz::test::Clock::now() < deadline);
    ASSERT_EQ(answer.status, 200);
    // The server's shutdown is ServeLiveTest's concern: the child is killed when it goes.

    // Wall-clock times and durations of the run itself.
    expectGolden("metrics.txt", maskFamilies(answer.body, {"kzsysmon_smart_last_refresh_timestamp_seconds",
                                                           "kzsysmon_scrape_collector_duration_seconds"}));
}

}  // namespace
