/*
 * Counts the processes and builds a listing of their names, asking the kernel layer's
 * process_names for both. When that call reports ENOSYS, both fall back to the full table from
 * KZProcessLister; another failure gives an absent result. The listing is filled with names first
 * and then with the paths already read, so later name lookups need not ask for those again.
 */
#include "processes/ProcessNames.h"

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "platform/Platform.h"
#include "processes/KZProcessLister.h"

namespace kz {

std::optional<std::size_t> countProcesses() {
    std::vector<platform::ProcessNameFacts> facts;
    if (platform::kernel().process_names(0, &facts) == 0) {
        std::size_t count = 0;
        for (const auto& f : facts) count += f.pid != 0 ? 1 : 0;
        return count;
    }
    // errno is tested straight after the failed call, before anything else can change it.
    if (errno != ENOSYS) return std::nullopt;
    const auto processes = KZProcessLister::readAllProcesses();
    if (!processes) return std::nullopt;
    return processes->size();
}

std::optional<KZProcessRunning::Listing> listProcessNames(bool withPaths) {
    std::vector<platform::ProcessNameFacts> facts;
    const std::uint32_t details = platform::PROCESS_NAMES_COMMAND |
                                  (withPaths ? platform::PROCESS_NAMES_PATH : platform::PROCESS_NAMES_PATH_WHERE_CUT);
    if (platform::kernel().process_names(details, &facts) != 0) {
        if (errno != ENOSYS) return std::nullopt;
        auto processes = KZProcessLister::readAllProcesses();
        if (!processes) return std::nullopt;
        return KZProcessRunning::Listing(std::move(*processes));
    }
    std::vector<std::shared_ptr<KZProcess>> processes;
    processes.reserve(facts.size());
    // As pathForPID gives it: a path that is not valid UTF-8 is none, with no error.
    auto decoded = [](platform::ProcessNameFacts& f) -> std::optional<std::string> {
        if (f.path && text::isValidUTF8(*f.path)) return std::move(f.path);
        return std::nullopt;
    };
    std::vector<std::pair<std::optional<std::string>, int>> paths;
    std::vector<bool> asked;
    paths.reserve(facts.size());
    for (auto& f : facts) {
        // Skipped before any push, so processes, asked and paths stay parallel and one index
        // serves all three.
        if (f.pid == 0) continue;
        std::optional<std::string> path = f.pathAsked ? decoded(f) : std::nullopt;
        // The path names the process only where the rule says it may (as a sample's names do),
        // even when it was read for a name that is a path.
        auto name = KZProcessLister::nameForCommand(
            f.command, KZProcessLister::nameNeedsPath(f.command) ? path : std::optional<std::string>());
        processes.push_back(std::make_shared<KZProcess>(std::move(name), f.pid, 0));
        asked.push_back(f.pathAsked);
        // A path that was read but is not valid UTF-8 keeps error 0, so a verdict does not count
        // it as unreadable.
        paths.emplace_back(std::move(path), f.pathAsked && !f.path ? f.pathError : 0);
    }
    KZProcessRunning::Listing listing(std::move(processes));
    // Entries not asked for stay unmarked, so Listing::path() still reads them on first need.
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (asked[i]) listing.setPath(i, std::move(paths[i].first), paths[i].second);
    return listing;
}

}  // namespace kz
