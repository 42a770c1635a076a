// `kzsysmon top` as a person uses it, in a terminal of tmux's (send-keys, capture-pane,
// resize-window): it draws, sorts, filters, resizes, shows its help and quits, and the terminal
// is as it was afterwards, when it quits by its key and when a signal ends it. Beside it, the
// plain forms: --batch snapshots, and status 2 when standard output is not a terminal.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// A tmux server of the test's own (its own socket, no configuration), one session running
// `command` in a window of the given size; the server goes with the object.
class Tmux {
public:
    Tmux(const std::string& command, int width, int height)
        : socket_("kztop-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)) {
        run("new-session -d -s top -x " + std::to_string(width) + " -y " + std::to_string(height) + " " + quote(command));
    }
    ~Tmux() { run("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string screen() const { return output(tmux() + "capture-pane -p -t top 2>/dev/null"); }
    void keys(const std::string& keys) const { run("send-keys -t top " + keys); }
    void resize(int width, int height) const {
        run("resize-window -t top -x " + std::to_string(width) + " -y " + std::to_string(height));
    }
    // Waits (at most 30 s: a sanitizer build on a loaded machine is slow) until the screen
    // passes `test`; the last screen seen.
    bool waitFor(const std::function<bool(const std::string&)>& test, std::string* seen = nullptr) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string last;
        do {
            last = screen();
            if (test(last)) {
                if (seen) *seen = last;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        if (seen) *seen = last;
        return false;
    }
    bool waitForText(const std::string& text, std::string* seen = nullptr) const {
        return waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, seen);
    }

private:
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    std::string tmux() const { return "env -u TMUX tmux -f /dev/null -L " + socket_ + " "; }
    void run(const std::string& arguments) const { (void)std::system((tmux() + arguments + " >/dev/null 2>&1").c_str()); }

    static inline int count_ = 0;
    std::string socket_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The table's rows on a screen, each split at its blanks: pid, user, nice, virt, res, state, ...
std::vector<std::vector<std::string>> rows(const std::string& screen) {
    std::vector<std::vector<std::string>> out;
    bool table = false;
    for (const auto& line : lines(screen)) {
        if (line.find("PID USER") != std::string::npos) {
            table = true;
            continue;
        }
        if (!table) continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        if (row.size() >= 10) out.push_back(row);
    }
    return out;
}

// "1.5K", "500M", "0" back to bytes, for the order of the RES column.
double bytes(const std::string& figure) {
    const double value = std::atof(figure.c_str());
    switch (figure.empty() ? '0' : figure.back()) {
        case 'K': return value * 1024;
        case 'M': return value * 1024 * 1024;
        case 'G': return value * 1024 * 1024 * 1024;
        case 'T': return value * 1024 * 1024 * 1024 * 1024;
        default: return value;
    }
}

// The pane's command: the terminal's settings before and after top, compared by the shell. The
// marks it prints are split by quotes, so that the shell's command line, which top may show in
// its table, never holds them.
std::string underShell(const std::string& pidFile, const std::string& arguments) {
    return "a=$(stty -g); echo BEFORE-\"\"TOP; sh -c 'echo $$ >" + pidFile + "; exec " + std::string(KZSYSMON_PATH) +
           " top " + arguments + "'; echo \"EXIT\"\"ED rc=$?\"; [ \"$a\" = \"$(stty -g)\" ] && echo TTY-\"\"RESTORED; sleep 600";
}

// A sleeping process under a name of the test's own, to filter by; ended with the object.
class Marker {
public:
    Marker() {
        dir_ = std::filesystem::temp_directory_path() / ("kztop-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const auto link = dir_ / "kztopmark";
        std::error_code ec;
        std::filesystem::create_symlink("/bin/sleep", link, ec);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(link.c_str(), "kztopmark", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Marker() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

std::string pidFile() { return ::testing::TempDir() + "kztop-pid." + std::to_string(::getpid()); }

TEST(TopLive, DrawsSortsFiltersResizesAndQuitsWithTheTerminalRestored) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    const Marker marker;
    ASSERT_GT(marker.pid(), 0);
    const Tmux tmux(underShell(pidFile(), "--interval 0.3"), 100, 30);
    std::string screen;
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return s.find("PID USER") != std::string::npos && !rows(s).empty(); },
                             &screen))
        << screen;
    EXPECT_NE(screen.find("Tasks:"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Mem["), std::string::npos) << screen;
    EXPECT_NE(screen.find("Sorted by CPU%"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("BEFORE-TOP"), std::string::npos) << "not drawn on a screen of its own:\n" << screen;

    // N: by pid, smallest first.
    tmux.keys("N");
    ASSERT_TRUE(tmux.waitForText("Sorted by PID", &screen)) << screen;
    auto table = rows(screen);
    ASSERT_GE(table.size(), 2u) << screen;
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(std::stol(table[i - 1][0]), std::stol(table[i][0])) << screen;

    // M: by resident memory, largest first.
    tmux.keys("M");
    ASSERT_TRUE(tmux.waitForText("Sorted by RES", &screen)) << screen;
    table = rows(screen);
    ASSERT_GE(table.size(), 2u) << screen;
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_GE(bytes(table[i - 1][4]), bytes(table[i][4])) << screen;

    // A typed filter leaves the marker's row alone; Esc in the filter clears it.
    tmux.keys("/ kztopma r k Enter");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return s.find("Filter: kztopmark") != std::string::npos && rows(s).size() == 1; },
                             &screen))
        << screen;
    EXPECT_EQ(rows(screen)[0][0], std::to_string(marker.pid())) << screen;
    EXPECT_EQ(rows(screen)[0].back(), "kztopmark") << screen;
    tmux.keys("c");  // command lines: the marker's arguments
    ASSERT_TRUE(tmux.waitForText("kztopmark 600", &screen)) << screen;
    tmux.keys("f Escape");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return s.find("Filter") == std::string::npos && rows(s).size() > 1; }, &screen))
        << screen;

    // Smaller than any column layout, then very large: redrawn to fit each time.
    tmux.resize(20, 5);
    ASSERT_TRUE(tmux.waitFor(
        [](const std::string& s) {
            const auto all = lines(s);
            if (all.size() > 5) return false;
            for (const auto& line : all)
                if (line.size() > 20) return false;
            return s.find("PID USER") != std::string::npos;
        },
        &screen))
        << screen;
    tmux.resize(400, 120);
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return s.find("Tasks:") != std::string::npos && rows(s).size() > 5; }, &screen))
        << screen;
    for (const auto& line : lines(screen)) EXPECT_LE(line.size(), 400u);

    // h: the help, until any key.
    tmux.keys("h");
    ASSERT_TRUE(tmux.waitForText("kzsysmon top: keys", &screen)) << screen;
    tmux.keys("x");
    ASSERT_TRUE(tmux.waitForText("PID USER", &screen)) << screen;

    // q: the shell's screen back as it was, the terminal's settings too.
    tmux.keys("q");
    ASSERT_TRUE(tmux.waitForText("TTY-RESTORED", &screen)) << screen;
    EXPECT_NE(screen.find("EXITED rc=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("BEFORE-TOP"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("PID USER"), std::string::npos) << screen;
    std::remove(pidFile().c_str());
}

TEST(TopLive, SignalsEndItWithTheTerminalRestored) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::remove(pidFile().c_str());
        const Tmux tmux(underShell(pidFile(), "--interval 0.2"), 80, 24);
        std::string screen;
        ASSERT_TRUE(tmux.waitForText("PID USER", &screen)) << signal << "\n" << screen;
        if (signal == SIGINT) tmux.keys("C-c");  // as a person stops it
        else {
            pid_t pid = 0;
            std::ifstream(pidFile()) >> pid;
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, signal), 0);
        }
        ASSERT_TRUE(tmux.waitForText("TTY-RESTORED", &screen)) << signal << "\n" << screen;
        EXPECT_NE(screen.find("EXITED rc=0"), std::string::npos) << signal << "\n" << screen;
        EXPECT_EQ(screen.find("PID USER"), std::string::npos) << signal << "\n" << screen;
    }
    std::remove(pidFile().c_str());
}

// Running (not ended, not a zombie waiting for its parent).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

TEST(TopLive, ATerminalThatGoesAwayEndsIt) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    std::remove(pidFile().c_str());
    pid_t pid = 0;
    {
        const Tmux tmux(underShell(pidFile(), "--interval 0.2"), 80, 24);
        std::string screen;
        ASSERT_TRUE(tmux.waitForText("PID USER", &screen)) << screen;
        std::ifstream(pidFile()) >> pid;
        ASSERT_GT(pid, 0);
    }  // the server and its terminals go: a hangup, and input that is always ready
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(running(pid)) << "top " << pid << " outlived its terminal";
    if (running(pid)) ::kill(pid, SIGKILL);
    std::remove(pidFile().c_str());
}

TEST(TopLive, BatchSnapshotsAndNoTerminal) {
    const std::string base = ::testing::TempDir() + "kztop." + std::to_string(::getpid());
    // Standard output not a terminal: one line that says so, status 2.
    int raw = std::system((std::string(KZSYSMON_PATH) + " top >" + base + ".out 2>" + base + ".err </dev/null").c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    std::string err = output("cat " + base + ".err");
    EXPECT_NE(err.find("terminal"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // --batch: N snapshots, each with its header and every process; this one among them with
    // its CPU % measured (the sampler was primed before the first).
    raw = std::system((std::string(KZSYSMON_PATH) + " top --batch --iterations 2 --interval 0.1 >" + base + ".out 2>" + base +
                       ".err </dev/null").c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << output("cat " + base + ".err");
    const std::string out = output("cat " + base + ".out");
    std::size_t headings = 0, snapshots = 0;
    bool self = false;
    for (const auto& line : lines(out)) {
        if (line.find("PID USER") != std::string::npos) ++headings;
        if (line.rfind("kzsysmon top - ", 0) == 0) ++snapshots;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        if (row.size() >= 10 && row[0] == std::to_string(::getpid())) self = row[6] != "-";
    }
    EXPECT_EQ(headings, 2u) << out;
    EXPECT_EQ(snapshots, 2u) << out;
    EXPECT_TRUE(self) << out;
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
}

}  // namespace
