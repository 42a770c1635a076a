// kzsysmon record and --root on this machine: a replayed recording gives the live report but for
// what changes by the second, holds no process's private files, keeps links as links, and a
// damaged copy of it gives absent results, never a crash.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the tool through the shell and holds its report on the live machine against its report from
// a recorded tree. The suite records once; the tree's path and the outcome of that run sit in
// static members, and set-up fails a test before its body when the recording failed. Output comes
// back through temporary files, is parsed without exceptions, and is then walked field by field or
// looked up by JSON pointer. Tests that do damage work on a fresh copy, so the shared recording
// has to stay as it was made.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// A file that can't be opened gives an empty string, so output that was never written shows up
// later as JSON that doesn't parse.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spill(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The arguments reach the shell as they stand, so a path in them must hold no spaces or shell
// characters.
ToolRun kzsysmon(const std::string& arguments) {
    // The pid keeps two test processes apart. Calls within one process share these names, which
    // works because they run one after another.
    const std::string base = ::testing::TempDir() + "kzsysmon-recording." + std::to_string(getpid());
    const std::string command = std::string(KZSYSMON_PATH) + " " + arguments + " >" + base + ".out 2>" + base + ".err";
    ToolRun run;
    const int raw = std::system(command.c_str());
    // A crash can't come out as 0: the shell reports 128 plus the signal (139 for SIGSEGV), or,
    // where it has replaced itself with the tool, the signal itself arrives here and gives -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(base + ".out");
    run.err = slurp(base + ".err");
    fs::remove(base + ".out");
    fs::remove(base + ".err");
    return run;
}

// With exceptions off, text that isn't JSON gives a discarded value; callers check is_discarded()
// before they trust the fields.
Json jsonOf(const ToolRun& run) { return Json::parse(run.out, nullptr, false); }

// The report's fields that may change between two runs a second apart; array indices are
// written "[]". Loads need two samples a moment apart, which one recorded /proc/stat can't give.
const std::set<std::string>& mayDiffer() {
    // An entry covers all that lies below it, because compare() stops there: collectCPUUsageData
    // leaves out the whole object, while devices[]/used leaves a swap device's other fields
    // compared.
    static const std::set<std::string> fields{
        "/KZSystemInfo/uptime",
        "/KZHardwareCPUUsage/collectCPUUsageData",
        "/KZHardwareRAMUsage/collectRAMUsageData",
        "/KZHardwareVolumeUsage/collectVolumesUsageData[]/freeCapacity",
        "/KZHardwareVolumeUsage/collectVolumesUsageData[]/usedCapacity",
        "/KZHardwareProcessUsage/collectProcessesUsageData",
        // The run queue, the clocks and the swap traffic move from one second to the next too.
        "/KZLoadAverage/collectLoadAverageData",
        "/KZCPUFrequency/collectCPUFrequencyData",
        "/KZSwapUsage/collectSwapUsageData/devices[]/used",
        "/KZSwapUsage/collectSwapUsageData/swappedIn",
        "/KZSwapUsage/collectSwapUsageData/swappedOut",
    };
    return fields;
}

// Walks both reports side by side and appends to the list instead of failing, so one run names all
// the differences. The free space of any volume, whatever its index, has the path
// /KZHardwareVolumeUsage/collectVolumesUsageData[]/freeCapacity.
void compare(const Json& live, const Json& replayed, const std::string& path, std::vector<std::string>& differences) {
    if (mayDiffer().count(path) != 0) return;
    if (live.is_object() && replayed.is_object()) {
        for (const auto& [key, value] : live.items()) {
            // The list of excused fields is consulted only once both sides have the key, so a
            // field whose value may differ must still be present in both reports.
            if (!replayed.contains(key)) differences.push_back(path + "/" + key + " missing");
            else compare(value, replayed[key], path + "/" + key, differences);
        }
        // Shared keys were compared above; this pass only finds those the live report lacks.
        for (const auto& [key, value] : replayed.items())
            if (!live.contains(key)) differences.push_back(path + "/" + key + " added");
        return;
    }
    // Elements are paired by index, so order counts. Arrays of unequal length fall through and are
    // reported as one difference, with both dumped whole.
    if (live.is_array() && replayed.is_array() && live.size() == replayed.size()) {
        for (std::size_t i = 0; i < live.size(); ++i) compare(live[i], replayed[i], path + "[]", differences);
        return;
    }
    if (live != replayed) differences.push_back(path + ": " + live.dump() + " live, " + replayed.dump() + " replayed");
}

// Recording happens once for the suite, hence the static members; tests may read the tree but must
// not change it.
class RecordingLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new fs::path(fs::path(::testing::TempDir()) / ("kzsysmon-recorded." + std::to_string(getpid())));
        // A tree left behind under the same pid would make record refuse, as it does for a tree in
        // use.
        fs::remove_all(*tree_);
        ToolRun run = kzsysmon("record " + tree_->string());
        // Only kept here; SetUp() turns a bad status into a failure that carries the tool's error
        // text.
        recordStatus_ = run.status;
        recordErr_ = new std::string(run.err);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*tree_);
        delete tree_;
        delete recordErr_;
    }
    // A fatal failure in SetUp() keeps the test body from running, so the bodies can rely on a
    // finished recording.
    void SetUp() override { ASSERT_EQ(recordStatus_, 0) << *recordErr_; }

    static fs::path* tree_;
    static int recordStatus_;
    static std::string* recordErr_;
};
fs::path* RecordingLive::tree_ = nullptr;
// Stays -1 until the recording has run, so a run that never took place can't pass for a success.
int RecordingLive::recordStatus_ = -1;
std::string* RecordingLive::recordErr_ = nullptr;

TEST_F(RecordingLive, ReplayGivesTheLiveReportButForWhatChangesBySecond) {
    const ToolRun replayed = kzsysmon("--root " + tree_->string() + " --json --interval 0.05");
    const ToolRun live = kzsysmon("--json --interval 0.05");
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    ASSERT_EQ(live.status, 0) << live.err;
    const Json a = jsonOf(live), b = jsonOf(replayed);
    ASSERT_FALSE(a.is_discarded() || b.is_discarded());
    std::vector<std::string> differences;
    // The empty starting path makes the top-level keys come out as "/KZSystemInfo", the form used
    // in mayDiffer().
    compare(a, b, "", differences);
    for (const auto& difference : differences) ADD_FAILURE() << difference;
    // Replayed facts come from the tree: the volumes and interfaces are there.
    EXPECT_FALSE(b["KZHardwareVolumeUsage"]["collectVolumesUsageData"].empty());
    // Two equally empty lists would pass compare(), so emptiness needs a check of its own.
    EXPECT_FALSE(b["KZNetworkInfo"]["networkInterfaces"].empty());

    // For these commands only the exit status and well-formed JSON are checked, not the values.
    for (const char* command : {"net", "services", "hardware-interfaces", "store", "processes"}) {
        const ToolRun run = kzsysmon("--root " + tree_->string() + " " + command + " --json");
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        EXPECT_FALSE(jsonOf(run).is_discarded()) << command;
    }
}

TEST_F(RecordingLive, HoldsNoProcessesPrivateFilesAndKeepsLinksAsLinks) {
    // Group 1 is the pid and group 2 the rest: proc/123/status gives "123" and "status", which is
    // neither stat nor exe and so fails. The directory proc/123 itself doesn't match.
    const std::regex processEntry("proc/([0-9]+)/(.+)");
    const std::string self = std::to_string(getpid());
    // The recording process's own entries (its mount table) are kept under its pid.
    const std::string recorder = fs::read_symlink(*tree_ / "proc/self").string();
    std::size_t otherStats = 0;
    // The iterator is held by name because the loop body has to call disable_recursion_pending()
    // on it.
    for (auto it = fs::recursive_directory_iterator(*tree_); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), *tree_).string();
        std::smatch match;
        if (std::regex_match(relative, match, processEntry) && match[1] != self && match[1] != recorder) {
            // Of another process only its stat and its executable's link.
            const std::string entry = match[2];
            EXPECT_TRUE(entry == "stat" || entry == "exe") << relative;
            if (entry == "exe") {
                EXPECT_TRUE(it->is_symlink()) << relative;
            }
            if (entry == "stat") ++otherStats;
        }
        // Looked for at any depth, and under the two exempted pids as well.
        for (const char* never : {"environ", "mem", "maps", "cmdline", "kcore"})
            EXPECT_NE(it->path().filename(), never) << relative;
        // Whatever is a link live is a link in the tree (read, or followed on the way).
        struct stat info {};
        // lstat() looks at the link itself; stat() would follow it, and S_ISLNK could not hold. A
        // path that is gone from the live machine is passed over.
        if (relative.rfind("proc/", 0) != 0 && ::lstat(("/" + relative).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            EXPECT_TRUE(it->is_symlink()) << relative;
        }
        if (it->is_symlink()) it.disable_recursion_pending();
    }
    // Shows that other processes were recorded at all; without them the checks in the loop would
    // pass for want of entries.
    EXPECT_GT(otherStats, 1u);
    // This test's own process is listed, with its executable as the link the kernel shows.
    const fs::path exe = *tree_ / "proc" / self / "exe";
    // Fatal, because read_symlink() below throws on anything but a link.
    ASSERT_TRUE(fs::is_symlink(exe));
    EXPECT_EQ(fs::read_symlink(exe), fs::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(fs::is_regular_file(*tree_ / "proc" / self / "stat"));
    EXPECT_TRUE(fs::is_regular_file(*tree_ / "netlink/rtnetlink"));
}

TEST_F(RecordingLive, RecordRefusesATreeInUseAndARootToRecordFrom) {
    EXPECT_EQ(kzsysmon("record " + tree_->string()).status, 2);
    // The target is a fresh path, so the refusal comes from --root and not from a tree in use.
    EXPECT_EQ(kzsysmon("--root " + tree_->string() + " record " + tree_->string() + "-again").status, 2);
    EXPECT_FALSE(fs::exists(tree_->string() + "-again"));
}

// One damage done to a copy of the recording, and what the replayed report must then say.
struct Damage {
    const char* name;
    // Gets the root of the copy and changes only what lies there.
    std::function<void(const fs::path&)> apply;
    // An ASSERT in here leaves only this function; the loop goes on to the other commands.
    std::function<void(const Json&)> check;
};

void garble(const fs::path& file, const std::string& bytes) {
    // Resolved first, so that a link in the tree stays and its target takes the damage. The path
    // must exist, since canonical() throws otherwise, and its links must stay inside the copy.
    const fs::path real = fs::canonical(file);
    // Removed and made anew rather than overwritten, so a read-only file can be replaced too:
    // removal needs write permission on the directory, not on the file.
    fs::remove(real);
    spill(real, bytes);
}

// The value at a JSON pointer, null when the report has nothing there.
Json field(const Json& report, const char* pointer) {
    const Json::json_pointer at(pointer);
    // A missing field and an explicit null both read as null here, while a comparison with 0 needs
    // a number to be there.
    return report.contains(at) ? report[at] : Json();
}

Json volumes(const Json& report) { return field(report, "/KZHardwareVolumeUsage/collectVolumesUsageData"); }

TEST_F(RecordingLive, DamagedCopyGivesAbsentResultsNeverACrash) {
    // A volume without its capacity is not listed; none may show the capacity of the disk that
    // holds the copy.
    const auto capacitiesAbsent = [](const Json& report) {
        // An empty list passes; a report without the list doesn't.
        ASSERT_TRUE(volumes(report).is_array());
        for (const auto& volume : volumes(report)) {
            EXPECT_TRUE(volume["totalCapacity"].is_null() || volume["totalCapacity"] == 0) << volume.dump();
        }
    };
    // Each entry is applied to a copy of its own, so the damages don't add up.
    const std::vector<Damage> damages{
        {"capacities garbled", [](const fs::path& t) { garble(t / "recording/capacities", "1 2 x\n\xff\n"); },
         capacitiesAbsent},
        {"capacities missing", [](const fs::path& t) { fs::remove(t / "recording/capacities"); }, capacitiesAbsent},
        {"netlink dump cut short",
         [](const fs::path& t) { garble(t / "netlink/rtnetlink", slurp(t / "netlink/rtnetlink").substr(0, 37)); },
         [](const Json& report) { EXPECT_EQ(field(report, "/KZNetworkInfo/networkInterfaces"), Json::array()); }},
        {"netlink dump missing", [](const fs::path& t) { fs::remove(t / "netlink/rtnetlink"); },
         [](const Json& report) { EXPECT_EQ(field(report, "/KZNetworkInfo/networkInterfaces"), Json::array()); }},
        {"mount table garbled", [](const fs::path& t) { garble(t / "proc/self/mountinfo", "36 35 98:0 garbage\n\n\x01"); },
         [](const Json& report) { EXPECT_EQ(volumes(report), Json::array()); }},
        {"os-release missing",
         [](const fs::path& t) {
             // The link's target goes first, because canonical() needs the link to find it. Where
             // os-release is a plain file, this takes the file and the next remove() finds
             // nothing, which is no error.
             fs::remove(fs::canonical(t / "etc/os-release"));
             fs::remove(t / "etc/os-release");
         },
         [](const Json& report) { EXPECT_TRUE(field(report, "/KZSystemInfo/osProductName").is_null()); }},
        {"proc/stat garbled", [](const fs::path& t) { garble(t / "proc/stat", "cpu  x y z\nbtime -4\n"); },
         [](const Json& report) {
             EXPECT_TRUE(field(report, "/KZHardwareInfo/bootDate").is_null());
             EXPECT_TRUE(field(report, "/KZHardwareCPUUsage/collectCPUUsageData/totalLoad").is_null());
         }},
        {"process stats garbled",
         [](const fs::path& t) {
             // Links such as proc/self are skipped, as the directory behind them is met under its
             // pid. Plain files have no stat below them and drop out too.
             for (const auto& entry : fs::directory_iterator(t / "proc"))
                 if (!entry.is_symlink() && fs::exists(entry.path() / "stat")) garble(entry.path() / "stat", "1 (x");
         },
         [](const Json& report) {
             EXPECT_EQ(field(report, "/KZHardwareProcessUsage/collectProcessesUsageData/numberOfProcesses"), 0);
         }},
        {"meminfo cut short", [](const fs::path& t) { garble(t / "proc/meminfo", "MemTotal:    1"); },
         [](const Json& report) { EXPECT_EQ(field(report, "/functions/getPhysicalMemorySize"), 0); }},
        {"sys missing", [](const fs::path& t) { fs::remove_all(t / "sys"); },
         [](const Json& report) {
             // These numbers must be present and 0; a missing field would be null, which doesn't
             // equal 0.
             EXPECT_EQ(field(report, "/KZHardwareInfo/l2CacheSize"), 0);
             EXPECT_EQ(field(report, "/functions/getNumberOfLogicalProcessors"), 0);
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const fs::path copy = tree_->string() + "-damaged";
        // A fatal failure leaves the loop before its last line, so an earlier run may have left a
        // copy here.
        fs::remove_all(copy);
        // Without copy_symlinks the links would be followed and their targets copied in their
        // place.
        fs::copy(*tree_, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        damage.apply(copy);
        const ToolRun run = kzsysmon("--root " + copy.string() + " --json --interval 0.01");
        // Fatal for the whole test: the damages after this one are not tried.
        ASSERT_EQ(run.status, 0) << run.err;
        const Json report = jsonOf(run);
        ASSERT_FALSE(report.is_discarded()) << run.out;
        damage.check(report);
        for (const char* command : {"net", "services", "hardware-interfaces", "processes"}) {
            const ToolRun other = kzsysmon("--root " + copy.string() + " " + command + " --json");
            // Without a usable link dump the registry can't be searched: that is said (status 3),
            // not shown as an empty registry.
            const bool cannotTell = std::string(command) == "hardware-interfaces" && other.status == 3 &&
                                    other.err.find("cannot tell") != std::string::npos;
            EXPECT_TRUE(other.status == 0 || cannotTell) << command << ": " << other.status << " " << other.err;
            // Holds for status 3 as well: an answer that can't tell must still be JSON.
            EXPECT_FALSE(jsonOf(other).is_discarded()) << command;
        }
        fs::remove_all(copy);
    }
}

}  // namespace
