// kzsysmon record DIR: a copy of what the Linux backend reads from this machine, and
// kzsysmon --root DIR: every command answered from such a copy. The copy is made by the backends
// themselves: each is given a recorder that its RootDir tells of every path, link, listing and
// capacity it takes, while the record command runs every command's queries once.

#include <KZSystemMonitoring/KZContainerLimits.h>
#include <KZSystemMonitoring/KZDiskIOUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>
#include <KZSystemMonitoring/KZNetworkIOUsage.h>
#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZProcessInfo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "Report.h"
#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "platform/Platform.h"
#include "platform/linux/RootDir.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/companion/LinuxCompanion.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/parsers/RecordedCapacity.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

namespace kzsysmon {
namespace {

namespace fs = std::filesystem;
namespace lb = kz::platform::linux_backend;

// No file the backend reads comes near this; a larger one (a misnamed device image) is not copied.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

bool isNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether a path may go into a recording. Of another process only its stat and its executable's
// link are kept (what the process listing and the name lookup read); the environment, memory,
// maps and command line of no process are ever copied, nor the kernel's memory image.
bool mayRecord(const fs::path& relative) {
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.empty() || parts[0] != "proc" || parts.size() < 2) return true;
    if (parts[1] == "kcore" || parts[1] == "kmem" || parts[1] == "kpagecount" || parts[1] == "kpageflags")
        return false;
    const bool self = parts[1] == "self" || parts[1] == "thread-self" || parts[1] == std::to_string(::getpid());
    if (!self && !isNumber(parts[1])) return true;
    if (parts.size() == 2) return true;
    static const std::set<std::string> never{"environ", "mem", "maps", "smaps", "smaps_rollup", "numa_maps",
                                             "pagemap", "cmdline", "auxv", "syscall", "stack", "fd",
                                             "fdinfo", "map_files", "task", "cwd", "root", "io"};
    if (never.count(parts[2]) != 0) return false;
    return self || (parts.size() == 3 && (parts[2] == "stat" || parts[2] == "exe"));
}

fs::path below(std::string_view relativePath) {
    while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
    return relativePath.empty() ? fs::path(".") : fs::path(std::string(relativePath));
}

// Copies into a tree, beside the live system, exactly the entries the backends report. Symbolic
// links on the way are recreated as links (absolute ones made relative to the tree, so that a
// replay never leaves it), so paths reached through them resolve in the tree as they did live.
class TreeRecorder final : public lb::RootRecorder {
public:
    explicit TreeRecorder(fs::path tree) : tree_(std::move(tree)) {}

    void pathUsed(std::string_view relativePath) override { record(below(relativePath), nullptr); }
    void fileRead(std::string_view relativePath, std::string_view contents) override {
        record(below(relativePath), &contents);
    }
    void directoryListed(std::string_view relativePath) override { record(below(relativePath), nullptr); }
    void linkRead(std::string_view relativePath, std::string_view target) override {
        const fs::path relative = below(relativePath);
        if (!mayRecord(relative)) return;
        std::lock_guard lock(mutex_);
        if (relative.has_parent_path() && !materialise(relative.parent_path(), false)) return;
        std::error_code error;
        const fs::path at = tree_ / relative;
        if (fs::symlink_status(at, error).type() != fs::file_type::not_found) return;
        fs::create_symlink(fs::path(std::string(target)), at, error);
        if (!error) ++entries_;
    }
    void capacityMeasured(std::uint64_t mountId, const struct statvfs& capacity) override {
        std::lock_guard lock(mutex_);
        capacities_[mountId] = lb::parsers::recordedCapacityLine(mountId, capacity);
    }

    // Writes the capacities beside the tree; false when the tree could not be written whole.
    bool finish() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& [id, line] : capacities_) text += line;
        return writeFile(tree_ / lb::kRecordedCapacitiesPath, text) && !failed_;
    }
    std::size_t entries() const { return entries_; }

private:
    void record(const fs::path& relative, const std::string_view* contents) {
        if (!mayRecord(relative)) return;
        std::lock_guard lock(mutex_);
        if (!materialise(relative, true, contents)) return;
    }

    // Makes every component of the path exist in the tree as it is live: links as links,
    // directories as directories and, for the last component, a regular file with the bytes the
    // backend read (or, when it only opened the file, those read now). Anything else (a device,
    // a socket) is not copied. False when the path is gone from the live system.
    bool materialise(const fs::path& relative, bool last, const std::string_view* contents = nullptr) {
        fs::path prefix;
        std::error_code error;
        std::size_t count = 0, total = 0;
        for (auto it = relative.begin(); it != relative.end(); ++it) ++total;
        for (const auto& part : relative) {
            prefix /= part;
            ++count;
            const bool final = last && count == total;
            const fs::path live = fs::path("/") / prefix;
            struct stat info {};
            if (::lstat(live.c_str(), &info) != 0) return false;
            if (S_ISLNK(info.st_mode)) {
                const fs::path at = tree_ / prefix;
                if (fs::symlink_status(at, error).type() == fs::file_type::not_found) {
                    fs::path target = fs::read_symlink(live, error);
                    if (error) return false;
                    if (target.is_absolute()) {
                        fs::path up;
                        for (std::size_t i = 1; i < count; ++i) up /= "..";
                        target = up / target.relative_path();
                    }
                    fs::create_symlink(target, at, error);
                    if (error) return fail();
                    ++entries_;
                }
            }
            const fs::path real = fs::canonical(live, error);
            if (error) return false;
            const fs::path copy = tree_ / real.relative_path();
            if (fs::is_directory(real, error)) {
                if (!fs::exists(copy, error)) {
                    fs::create_directories(copy, error);
                    if (error) return fail();
                }
                continue;
            }
            if (!final) return false;
            // A link on the way may lead where the path itself would not be allowed.
            if (!fs::is_regular_file(real, error) || !mayRecord(real.relative_path())) return true;
            if (contents != nullptr) return writeFile(copy, *contents);
            if (written_.count(copy.string()) != 0) return true;
            std::string bytes;
            const lb::UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (fd.get() < 0 || !lb::readAll(fd.get(), bytes) || bytes.size() > kMaxFileBytes) return true;
            return writeFile(copy, bytes);
        }
        return true;
    }

    bool writeFile(const fs::path& at, std::string_view bytes) {
        std::error_code error;
        fs::create_directories(at.parent_path(), error);
        std::ofstream out(at, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) return fail();
        if (written_.insert(at.string()).second) ++entries_;
        return true;
    }

    bool fail() {
        failed_ = true;
        return false;
    }

    fs::path tree_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::string> capacities_;
    std::set<std::string> written_;
    std::size_t entries_ = 0;
    bool failed_ = false;
};

// The five Linux backends over one root, installed in place of the native ones until the tool
// exits (they are never destroyed, so no late call meets one torn down).
struct Backends {
    Backends(const std::string& root, lb::RootRecorder* recorder)
        : networkFacts(lb::net::openLinkFacts(root, recorder)),
          kernel(root, recorder, networkFacts),
          foundation(root, {}, recorder),
          systemConfiguration(root, recorder, networkFacts),
          companion(root, recorder),
          ioRegistry(root, recorder, networkFacts) {}
    // One source of network facts for the three backends that read them.
    std::shared_ptr<lb::net::LinkFactsSource> networkFacts;
    lb::LinuxKernel kernel;
    lb::LinuxFoundation foundation;
    lb::LinuxSystemConfiguration systemConfiguration;
    lb::LinuxCompanion companion;
    lb::LinuxIORegistry ioRegistry;
};

void install(const std::string& root, lb::RootRecorder* recorder) {
    auto* backends = new Backends(root, recorder);
    kz::platform::exchangeBackend(static_cast<kz::platform::Kernel*>(&backends->kernel));
    kz::platform::exchangeBackend(static_cast<kz::platform::Foundation*>(&backends->foundation));
    kz::platform::exchangeBackend(static_cast<kz::platform::SystemConfiguration*>(&backends->systemConfiguration));
    kz::platform::exchangeBackend(static_cast<kz::platform::Companion*>(&backends->companion));
    kz::platform::exchangeBackend(static_cast<kz::platform::IORegistry*>(&backends->ioRegistry));
}

// Every query the commands make, once: the report's sections and what the other commands ask.
void runEveryQuery(const Options& options) {
    (void)collectReport(options);
    (void)KZNetworkInfo::activeBuiltinNetworkInterfaces();
    (void)KZSCNetworkServiceFactory::networkServices();
    (void)KZIONetworkInterfaceFactory::hardwareInterfaces();
    auto& sc = kz::platform::systemConfiguration();
    if (auto store = sc.SCDynamicStoreCreate("kzsysmon"))
        for (const auto& key : sc.SCDynamicStoreCopyKeyList(store.get(), ".*").value_or(std::vector<std::string>{}))
            (void)KZSCDynamicStore().dictionaryForKey(key);
    // The views beyond the report: per-processor loads, disk counters (partitions too), limits.
    (void)KZHardwareProcessorUsage().collectProcessorUsageData();
    (void)KZDiskIOCounters::collectDiskIOCounters(true);
    (void)KZNetworkIOCounters::collectNetworkIOCounters();
    (void)KZContainerLimits::collectContainerLimitsData();
    // A name no process has: the lookup then reads every process's name and executable link.
    (void)KZProcessInfo::processIsRunning(std::string("kzsysmon record: no such process"));
}

int record(const Options& options, const std::string& directory) {
    std::error_code error;
    const fs::path tree = fs::absolute(directory, error);
    if (error || (fs::exists(tree, error) && !fs::is_empty(tree, error))) {
        std::cerr << "kzsysmon: " << directory << " exists and is not empty; record into a new directory\n";
        return 2;
    }
    fs::create_directories(tree / lb::kRecordingDirectory, error);
    if (error) {
        std::cerr << "kzsysmon: cannot create " << directory << ": " << error.message() << '\n';
        return 1;
    }
    TreeRecorder recorder(tree);
    install("/", &recorder);
    runEveryQuery(options);

    bool whole = recorder.finish();
    if (auto dumps = lb::net::recordLinkDumps()) {
        fs::create_directories((tree / lb::net::kRecordingPath).parent_path(), error);
        std::ofstream out(tree / lb::net::kRecordingPath, std::ios::binary | std::ios::trunc);
        out.write(dumps->data(), static_cast<std::streamsize>(dumps->size()));
        whole = whole && static_cast<bool>(out.flush());
    } else {
        std::cerr << "kzsysmon: the network facts could not be dumped; the recording has none\n";
        whole = false;
    }
    if (!whole) {
        std::cerr << "kzsysmon: the recording in " << directory << " is incomplete\n";
        return 1;
    }
    std::cout << "recorded " << recorder.entries() << " entries into " << tree.string() << '\n';
    return 0;
}

void addCommands(CLI::App& app, Options& options, int& exitCode) {
    static std::string root;
    // Installed as soon as it is parsed, before any command's callback asks the library.
    app.add_option_function<std::string>(
           "--root",
           [](const std::string& directory) {
               root = directory;
               install(directory, nullptr);
           },
           "Answer every command from a tree made by \"kzsysmon record\" instead of this machine")
        ->check(CLI::ExistingDirectory)
        ->trigger_on_parse();

    static std::string directory;
    CLI::App* command = app.add_subcommand(
        "record", "Copy what the library reads from this machine into DIR, for replay with --root DIR");
    command->add_option("DIR", directory, "A new or empty directory")->required();
    command->callback([&options, &exitCode] {
        if (!root.empty()) {
            std::cerr << "kzsysmon: record reads this machine; it takes no --root\n";
            exitCode = 2;
            return;
        }
        exitCode = record(options, directory);
    });
}

const bool registeredCommand = registerCommand({90, addCommands});

}  // namespace
}  // namespace kzsysmon
