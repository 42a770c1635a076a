// The `top` command: a full-screen live view of the processes and the machine's load (ncurses),
// or with --batch plain snapshots for scripts. It only samples and draws: the lines come from
// TopView, the figures from the library's samplers.

#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZHardwareRAMUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZProcessResourceUsage.h>
#include <KZSystemMonitoring/KZSystemInfo.h>
// The load average where the library has its collector; the header's slot stays empty without.
#if __has_include(<KZSystemMonitoring/KZLoadAverage.h>)
#include <KZSystemMonitoring/KZLoadAverage.h>
#define KZSYSMON_TOP_LOAD_AVERAGE 1
#endif

#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <unordered_map>

#include "Format.h"
#include "HelperPrograms.h"
#include "TerminalText.h"
#include "TopView.h"
#include "usage/MemoryAvailability.h"

namespace kzsysmon {
namespace {

// Every figure of one refresh, from one sampler of each kind kept across refreshes.
class TopSampler {
public:
    TopSampler()
        : processes_(KZProcessResourceUsage::kDetailUser) {}

    TopSnapshot sample() {
        TopSnapshot s;
        TopHeader& h = s.header;
        h.time = std::time(nullptr);
        for (const auto& p : processors_.collectProcessorUsageData())
            h.processors.push_back({p->processorId(), p->online(),
                                    p->online() && std::isfinite(p->totalLoad()) ? std::optional<double>(p->totalLoad())
                                                                                 : std::nullopt});
        if (ram_.totalRAMSize() != 0) h.memoryTotal = ram_.totalRAMSize();
        if (ram_.totalRAMPageSize() != 0)
            if (const auto used = ram_.collectRAMUsageData()) h.memoryUsed = used->usedMemory();
        if (const auto memory = kz::collectMemoryAvailability()) {
            h.memoryAvailable = memory->availableBytes;
            h.swapTotal = memory->swapTotalBytes;
            h.swapFree = memory->swapFreeBytes;
        }
        if (const std::int64_t up = KZSystemInfo::uptime().int64Value(); up > 0) h.uptimeSeconds = up;
#ifdef KZSYSMON_TOP_LOAD_AVERAGE
        if (const auto load = KZLoadAverage::collectLoadAverageData())
            h.loadAverage = std::array<double, 3>{load->oneMinuteLoad(), load->fiveMinuteLoad(), load->fifteenMinuteLoad()};
#endif
        for (const auto& d : disks_.collectDiskIOUsageData()) {
            add(h.diskRead, d->bytesReadPerSecond());
            add(h.diskWritten, d->bytesWrittenPerSecond());
        }
        for (const auto& n : interfaces_.collectNetworkIOUsageData()) {
            if (n->name() == "lo") continue;  // a machine's own talk to itself is not its traffic
            add(h.networkIn, n->bytesReceivedPerSecond());
            add(h.networkOut, n->bytesSentPerSecond());
        }
        s.processes = processes_.collectProcessResourceUsageData();
        addCommandLines(s.processes);
        countTasks(h, s.processes);
        return s;
    }

private:
    // A process's command line is read when it is first seen (and again when its name changed:
    // it ran another program), not on every refresh: reading a process's arguments is among the
    // dearest reads of its /proc directory, and a view refreshing every second over thousands of
    // processes would spend a third of its time on them. Known by pid and start time, so a
    // reused pid is read afresh. A process that rewrites its arguments later keeps its first
    // ones here, as in htop by default.
    struct Arguments {
        std::optional<double> startTime;
        std::optional<std::string> name;
        std::optional<std::vector<std::string>> commandLine;
    };

    void addCommandLines(const TopProcesses& processes) {
        std::unordered_map<std::int32_t, Arguments> now;
        now.reserve(processes.size());
        // A sampler of its own for the reads: it keeps what it saw of each process asked about,
        // so it lasts one refresh only.
        KZProcessResourceUsage reader(KZProcessResourceUsage::kDetailCommandLine);
        for (const auto& p : processes) {
            auto known = arguments_.find(p->pid());
            Arguments entry;
            if (known != arguments_.end() && known->second.startTime == p->startTime() && known->second.name == p->name()) {
                entry = std::move(known->second);
            } else {
                entry.startTime = p->startTime();
                entry.name = p->name();
                if (const auto fresh = reader.usageForProcess(p->pid()); fresh && fresh->startTime() == p->startTime())
                    entry.commandLine = fresh->commandLine();
            }
            p->setCommandLine(entry.commandLine);
            now.emplace(p->pid(), std::move(entry));
        }
        arguments_ = std::move(now);
    }

    // A sum of the rates that were measured; absent while none was.
    static void add(std::optional<double>& sum, double value) {
        if (std::isfinite(value)) sum = sum.value_or(0.0) + value;
    }

    KZProcessResourceUsage processes_;
    KZHardwareProcessorUsage processors_;
    KZHardwareRAMUsage ram_;
    KZDiskIOUsage disks_;
    KZNetworkIOUsage interfaces_;
    std::unordered_map<std::int32_t, Arguments> arguments_;
};

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t resized = 0;

void requestStop(int) { stopRequested = 1; }
void noteResize(int) { resized = 1; }

// The signals that end a view (and SIGWINCH for the full screen) are blocked outside its wait
// and delivered only inside it (pselect/ppoll unblock them atomically): the handlers set a flag,
// and the view ends, restoring the terminal, on the main path, never inside a handler.
struct Signals {
    sigset_t waitMask{};
    explicit Signals(bool withResize) {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, s);
        if (withResize) sigaddset(&blocked, SIGWINCH);
        sigprocmask(SIG_BLOCK, &blocked, &waitMask);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigdelset(&waitMask, s);
        struct sigaction action{};
        sigemptyset(&action.sa_mask);
        action.sa_handler = requestStop;
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
        if (withResize) {
            action.sa_handler = noteResize;
            sigaction(SIGWINCH, &action, nullptr);
        }
    }
};

double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

timespec duration(double seconds) {
    seconds = std::max(0.0, seconds);
    return {static_cast<std::time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
}

struct TopOptions {
    double interval = 1.0;
    bool batch = false;
    std::uint64_t iterations = 0;  // 0: until quit
    std::string sort = "cpu";
    std::string filter;
    bool fullCommands = false;
    std::size_t width = 0;  // batch: columns to cut each line at (0: none)
};

TopView initialView(const TopOptions& o) {
    TopView view;
    view.sort = o.sort == "mem" ? TopSort::memory : o.sort == "time" ? TopSort::time : o.sort == "pid" ? TopSort::pid : TopSort::cpu;
    view.filter = o.filter;
    view.fullCommands = o.fullCommands;
    return view;
}

std::string clock(std::time_t t) {
    std::tm tm{};
    char stamp[16] = "--:--:--";
    if (localtime_r(&t, &tm) != nullptr) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    return stamp;
}

// --batch: a snapshot after each interval, every row, separated by a blank line (as top -b).
int batch(const TopOptions& o) {
    const Signals signals(false);
    const bool utf8 = terminalIsUTF8();
    const TopView view = initialView(o);
    TopSampler sampler;
    sampler.sample();  // primed, so the first snapshot has CPU % over an interval
    for (std::uint64_t printed = 0; o.iterations == 0 || printed < o.iterations; ++printed) {
        timespec t = duration(o.interval);
        if (!stopRequested) (void)pselect(0, nullptr, nullptr, nullptr, &t, &signals.waitMask);
        if (stopRequested) break;
        const TopSnapshot snapshot = sampler.sample();
        std::string text = "kzsysmon top - " + clock(snapshot.header.time) + "\n";
        for (const auto& line : topScreen(snapshot, view, o.width, 0, utf8).lines) {
            text += line.text;
            text += '\n';
        }
        std::cout << text << '\n';
        std::cout.flush();
        if (!std::cout) return 1;  // the reader went away
    }
    return 0;
}

// The full screen: ncurses set up on standard output and ended again on every way out.
class Curses {
public:
    Curses() {
        screen_ = newterm(nullptr, stdout, stdin);
        if (screen_ == nullptr) return;
        set_term(screen_);
        cbreak();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        set_escdelay(25);
        curs_set(0);
    }
    ~Curses() {
        if (screen_ == nullptr) return;
        endwin();
        delscreen(screen_);
    }
    Curses(const Curses&) = delete;
    Curses& operator=(const Curses&) = delete;
    bool ok() const { return screen_ != nullptr; }

private:
    SCREEN* screen_ = nullptr;
};

void draw(const std::vector<TopLine>& lines) {
    erase();
    int y = 0;
    for (const auto& line : lines) {
        if (y >= LINES) break;
        if (line.emphasis) attron(A_REVERSE);
        mvaddnstr(y, 0, line.text.c_str(), static_cast<int>(line.text.size()));
        if (line.emphasis) attroff(A_REVERSE);
        ++y;
    }
    refresh();
}

// One key in the view; false when it asks to quit.
bool handleKey(int key, TopView& view, std::size_t pageRows, std::size_t matching, bool& refreshNow) {
    if (view.help) {  // any key returns from the help
        if (key != KEY_RESIZE) view.help = false;
        return true;
    }
    if (view.editingFilter) {
        if (key == '\r' || key == '\n' || key == KEY_ENTER) view.editingFilter = false;
        else if (key == 27) view.filter.clear(), view.editingFilter = false;
        else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
            // A whole UTF-8 character: its continuation bytes, then its first.
            while (!view.filter.empty() && (static_cast<unsigned char>(view.filter.back()) & 0xC0) == 0x80) view.filter.pop_back();
            if (!view.filter.empty()) view.filter.pop_back();
        } else if (key == 21) view.filter.clear();  // Ctrl-U
        else if (key >= 0x20 && key <= 0xFF && key != 0x7F && view.filter.size() < 256) view.filter += static_cast<char>(key);
        view.scroll = 0;
        return true;
    }
    const std::size_t last = matching == 0 ? 0 : matching - 1;
    switch (key) {
        case 'q': case 'Q': return false;
        case 'h': case 'H': case '?': view.help = true; break;
        case 'P': case 'p': view.sort = TopSort::cpu; break;
        case 'M': case 'm': view.sort = TopSort::memory; break;
        case 'T': case 't': view.sort = TopSort::time; break;
        case 'N': case 'n': view.sort = TopSort::pid; break;
        case 'R': case 'r': view.reverse = !view.reverse; break;
        case 'c': case 'C': view.fullCommands = !view.fullCommands; break;
        case '/': case 'f': case 'F': view.editingFilter = true; view.scroll = 0; break;
        case 27: view.filter.clear(); break;
        case ' ': refreshNow = true; break;
        case KEY_UP: if (view.scroll > 0) --view.scroll; break;
        case KEY_DOWN: view.scroll = std::min(last, view.scroll + 1); break;
        case KEY_PPAGE: view.scroll -= std::min(view.scroll, std::max<std::size_t>(1, pageRows)); break;
        case KEY_NPAGE: view.scroll = std::min(last, view.scroll + std::max<std::size_t>(1, pageRows)); break;
        case KEY_HOME: view.scroll = 0; break;
        case KEY_END: view.scroll = matching > pageRows ? matching - pageRows : 0; break;
        default: break;
    }
    return true;
}

int interactive(const TopOptions& o) {
    if (!isatty(STDOUT_FILENO)) {
        std::cerr << "kzsysmon: top needs a terminal on standard output (use --batch for plain snapshots)\n";
        return 2;
    }
    const Signals signals(true);
    const bool utf8 = terminalIsUTF8();
    const bool keys = isatty(STDIN_FILENO) != 0;
    TopView view = initialView(o);
    TopSampler sampler;
    TopSnapshot snapshot = sampler.sample();

    const Curses curses;
    if (!curses.ok()) {
        const char* term = std::getenv("TERM");
        std::cerr << "kzsysmon: top cannot drive this terminal (TERM=" << (term ? printable(term) : "unset")
                  << "; use --batch for plain snapshots)\n";
        return 2;
    }
    std::uint64_t refreshes = 1;
    double next = monotonicSeconds() + o.interval;
    bool dirty = true;
    TopScreen screen;
    while (!stopRequested) {
        bool refreshNow = false;
        for (int key; (key = getch()) != ERR;) {
            if (key == KEY_RESIZE) dirty = true;
            else if (!handleKey(key, view, screen.tableRows, screen.matching, refreshNow)) return 0;
            dirty = true;
        }
        if (resized) {
            resized = 0;
            winsize size{};
            if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
                resizeterm(size.ws_row, size.ws_col);
            dirty = true;
        }
        const double now = monotonicSeconds();
        if (now >= next || refreshNow) {
            if (o.iterations != 0 && refreshes >= o.iterations) return 0;
            snapshot = sampler.sample();
            ++refreshes;
            next = std::max(next + o.interval, monotonicSeconds() + o.interval / 2);
            if (refreshNow) next = monotonicSeconds() + o.interval;
            dirty = true;
        }
        if (dirty) {
            const auto width = static_cast<std::size_t>(std::max(COLS, 1));
            const auto height = static_cast<std::size_t>(std::max(LINES, 1));
            screen = topScreen(snapshot, view, width, height, utf8);
            if (view.scroll >= screen.matching && screen.matching > 0) {
                view.scroll = screen.matching - 1;
                screen = topScreen(snapshot, view, width, height, utf8);
            }
            draw(view.help ? topHelp(width, height) : screen.lines);
            dirty = false;
        }
        // Keys come from standard input when it is the terminal; else only the clock and the
        // signals wake the view (a poll on /dev/null would never wait).
        pollfd input{keys ? STDIN_FILENO : -1, POLLIN, 0};
        timespec t = duration(next - monotonicSeconds());
        if (ppoll(&input, 1, &t, &signals.waitMask) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return 0;  // the terminal went away
        // A ppoll that returns with input ready does not deliver the signals it unblocked: they
        // stay pending, and a stream of keys would keep them so. They are taken from there.
        sigset_t pending;
        if (sigpending(&pending) == 0) {
            if (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
                sigismember(&pending, SIGHUP) == 1)
                stopRequested = 1;
            if (sigismember(&pending, SIGWINCH) == 1) {
                resized = 1;
                const timespec none{0, 0};
                sigset_t winch;
                sigemptyset(&winch);
                sigaddset(&winch, SIGWINCH);
                (void)sigtimedwait(&winch, nullptr, &none);  // taken, so it is not seen again
            }
        }
    }
    return 0;
}

int top(const TopOptions& o) {
    // Names and command lines keep their UTF-8 characters where the terminal draws them.
    std::setlocale(LC_CTYPE, "");
    // Caught here so that the stack unwinds, and the terminal is restored, before the message.
    try {
        return o.batch ? batch(o) : interactive(o);
    } catch (const std::exception& error) {
        std::cerr << "kzsysmon: top: " << error.what() << '\n';
        return 1;
    }
}

const bool registered = registerCommand(
    {kTopOrder,
     [](CLI::App& app, Options&, int& exitCode) {
         static TopOptions o;
         auto* command = app.add_subcommand(kTopName, kTopDescription);
         command->add_option("--interval", o.interval, "Seconds between refreshes")
             ->check(CLI::Range(0.05, 3600.0))
             ->capture_default_str();
         command->add_flag("--batch,-b", o.batch, "Plain snapshots on standard output, one per interval, no terminal needed");
         command->add_option("--iterations,-n", o.iterations, "Stop after this many refreshes (0: until quit)")
             ->check(CLI::NonNegativeNumber)
             ->capture_default_str();
         command->add_option("--sort", o.sort, "Order of the table: cpu, mem, time or pid")
             ->check(CLI::IsMember({"cpu", "mem", "time", "pid"}))
             ->capture_default_str();
         command->add_option("--filter", o.filter, "Only processes whose name or command line holds this text");
         command->add_flag("--commands,-c", o.fullCommands, "Show command lines instead of names");
         command->add_option("--width", o.width, "--batch: cut each line at this many columns (0: not cut)")
             ->check(CLI::NonNegativeNumber)
             ->capture_default_str();
         command->callback([&exitCode] { exitCode = top(o); });
     }},
    {kTopName});

}  // namespace
}  // namespace kzsysmon
