#include "processes/KZProcessRunning.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/PathString.h"
#include "common/Text.h"
#include "platform/Platform.h"
#include "processes/KZProcessLister.h"

namespace {
// The link is there but not the caller's to read: the process may run anything.
bool unreadable(int error) { return error == EACCES || error == EPERM; }
}  // namespace

const std::optional<std::string>& KZProcessRunning::Listing::path(std::size_t index, int* error) {
    if (paths_.size() != processes_.size()) paths_.resize(processes_.size());
    Path& p = paths_[index];
    if (!p.read) {
        p.value = KZProcessLister::pathForPID(processes_[index]->pid(), &p.error);
        p.read = true;
    }
    if (error) *error = p.error;
    return p.value;
}

void KZProcessRunning::Listing::setPath(std::size_t index, std::optional<std::string> value, int error) {
    if (paths_.size() != processes_.size()) paths_.resize(processes_.size());
    paths_[index] = Path{true, error, std::move(value)};
}

const std::vector<std::size_t>& KZProcessRunning::Listing::named(std::string_view name) {
    static const std::vector<std::size_t> none;
    if (!byName_) {
        byName_.emplace();
        byName_->reserve(processes_.size());
        for (std::size_t i = 0; i < processes_.size(); ++i)
            if (const auto& n = processes_[i]->name()) (*byName_)[kz::path::lastPathComponent(*n)].push_back(i);
    }
    const auto found = byName_->find(name);
    return found == byName_->end() ? none : found->second;
}

const std::vector<KZProcessRunning::Listing::CutCandidate>& KZProcessRunning::Listing::mayBeCut() {
    if (!mayBeCut_) {
        mayBeCut_.emplace();
        for (std::size_t i = 0; i < processes_.size(); ++i)
            if (const auto& n = processes_[i]->name(); n && kz::platform::kernel().commandNameMayBeCut(*n))
                mayBeCut_->push_back({i, kz::text::utf16Length(*n)});
    }
    return *mayBeCut_;
}

KZProcessRunning::Verdict KZProcessRunning::verdictForName(const std::optional<std::string>& name) {
    if (!name) return Verdict{};
    auto processes = KZProcessLister::readAllProcesses();
    if (!processes) return verdictForName(name, nullptr);
    Listing listing(std::move(*processes));
    return verdictForName(name, &listing);
}

std::vector<std::size_t> KZProcessRunning::matching(const std::string& name, Listing& listing) {
    std::vector<std::size_t> found;
    const auto& processes = listing.processes();
    if (kz::path::isAbsolutePath(name)) {
        // The text as given first, so that a path that matches as given never waits on its file
        // system (one whose server has stopped answering); the path resolved only failing that.
        for (std::size_t i = 0; i < processes.size(); ++i)
            if (listing.path(i) == name) found.push_back(i);
        if (!found.empty()) return found;
        const auto resolved = kz::platform::foundation().resolvedPath(name);
        if (resolved && *resolved != name)
            for (std::size_t i = 0; i < processes.size(); ++i)
                if (listing.path(i) == *resolved) found.push_back(i);
        return found;
    }
    return listing.named(name);
}

KZProcessRunning::Verdict KZProcessRunning::verdictForName(const std::optional<std::string>& name, Listing* listing) {
    Verdict verdict;
    if (!name) return verdict;
    if (listing == nullptr) {
        verdict.answer = Answer::cannotTell;
        verdict.tableUnreadable = true;
        return verdict;
    }
    const auto& processes = listing->processes();
    // An absolute path names an executable file: it matches a process whose executable path, as
    // the kernel gives it (links resolved), is that very text or, failing that, the path resolved
    // the same way (/bin/sleep is /usr/bin/sleep where /bin links to /usr/bin); a path that
    // names nothing is taken as given. Names are short names, never paths.
    if (kz::path::isAbsolutePath(*name)) {
        // Stopping at the first process that runs the path as given: a listing read for this
        // one name reads no link beyond it.
        for (std::size_t i = 0; i < processes.size(); ++i) {
            int error = 0;
            if (listing->path(i, &error) == *name) {
                verdict.answer = Answer::running;
                verdict.unreadablePaths = 0;
                return verdict;
            }
            if (unreadable(error)) ++verdict.unreadablePaths;
        }
        if (!matching(*name, *listing).empty()) {
            verdict.answer = Answer::running;
            verdict.unreadablePaths = 0;
            return verdict;
        }
    } else {
        if (!matching(*name, *listing).empty()) {
            verdict.answer = Answer::running;
            return verdict;
        }
        // A name the listing could only have learnt from the executable link: a process whose
        // command name is that name cut short, and whose link is unreadable, may be it. (A name
        // that can be no cut at all is no cut of this one: those are passed over at once.)
        const std::size_t nameLength = kz::text::utf16Length(*name);
        for (const auto& [i, processLength] : listing->mayBeCut()) {
            if (nameLength <= processLength ||
                !kz::platform::kernel().commandNameMayBeCutFrom(*processes[i]->name(), *name))
                continue;
            int error = 0;
            if (!listing->path(i, &error) && unreadable(error)) ++verdict.unreadablePaths;
        }
    }
    verdict.answer = verdict.unreadablePaths > 0 ? Answer::cannotTell : Answer::notRunning;
    return verdict;
}
