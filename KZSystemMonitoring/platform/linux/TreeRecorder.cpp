/*
 * Rebuilds, in a separate tree, the part of a root directory that a reader reports having used.
 * Path reports are made relative to the root and filtered by mayRecord. materialise then walks
 * them component by component, recreating links and placing files where they really resolve. The
 * bookkeeping (files written, entry count, capacities, a failure flag that sticks) is shared under
 * one mutex, as reports may arrive on several threads. Capacities stay in memory until finish,
 * which therefore has to come after the last report.
 */
#include "platform/linux/TreeRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/parsers/RecordedCapacity.h"

namespace kz::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// No file the backend reads comes near this; a larger one (a misnamed device image) is not copied.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

bool isNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Leading slashes must go, because appending an absolute path with operator/ would discard the
// tree or source in front of it. The root itself becomes ".", so materialise still has one
// component to walk.
fs::path below(std::string_view relativePath) {
    while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
    return relativePath.empty() ? fs::path(".") : fs::path(std::string(relativePath));
}

}  // namespace

bool mayRecord(const fs::path& relative) {
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.empty() || parts[0] != "proc" || parts.size() < 2) return true;
    if (parts[1] == "kcore" || parts[1] == "kmem" || parts[1] == "kpagecount" || parts[1] == "kpageflags")
        return false;
    // The own pid counts as self because materialise asks again with the resolved path, where
    // proc/self has become proc/<pid>.
    const bool self = parts[1] == "self" || parts[1] == "thread-self" || parts[1] == std::to_string(::getpid());
    if (!self && !isNumber(parts[1])) return true;
    if (parts.size() == 2) return true;
    static const std::set<std::string> never{"environ", "mem", "maps", "smaps", "smaps_rollup", "numa_maps",
                                             "pagemap", "cmdline", "auxv", "syscall", "stack", "fd",
                                             "fdinfo", "map_files", "task", "cwd", "root", "io"};
    // The list binds this process too, and only the third component is compared. With another
    // process 4242, proc/4242/stat passes and proc/4242/status does not, while proc/self/status
    // and proc/self/net/dev both pass.
    if (never.count(parts[2]) != 0) return false;
    return self || (parts.size() == 3 && (parts[2] == "stat" || parts[2] == "exe"));
}

TreeRecorder::TreeRecorder(fs::path source, fs::path tree) : tree_(std::move(tree)) {
    std::error_code error;
    // materialise compares canonical paths with source_, so a link within source_ itself would
    // make everything seem to lie outside.
    source_ = fs::canonical(source, error);
    if (error) source_ = std::move(source);
}

void TreeRecorder::pathUsed(std::string_view relativePath) { record(below(relativePath), nullptr); }

void TreeRecorder::fileRead(std::string_view relativePath, std::string_view contents) {
    record(below(relativePath), &contents);
}

void TreeRecorder::directoryListed(std::string_view relativePath) { record(below(relativePath), nullptr); }

void TreeRecorder::linkRead(std::string_view relativePath, std::string_view target) {
    const fs::path relative = below(relativePath);
    if (!mayRecord(relative)) return;
    std::lock_guard lock(mutex_);
    // The parent is walked with last false, so it must resolve to a directory. The link itself
    // keeps the target exactly as reported, and an entry already there stays.
    if (relative.has_parent_path() && !materialise(relative.parent_path(), false)) return;
    std::error_code error;
    const fs::path at = tree_ / relative;
    if (fs::symlink_status(at, error).type() != fs::file_type::not_found) return;
    fs::create_symlink(fs::path(std::string(target)), at, error);
    if (!error) ++entries_;
}

void TreeRecorder::capacityMeasured(std::uint64_t mountId, const struct statvfs& capacity) {
    std::lock_guard lock(mutex_);
    // A later measurement of the same mount replaces the earlier one, and the map keeps the lines
    // in order of mount id.
    capacities_[mountId] = parsers::recordedCapacityLine(mountId, capacity);
}

bool TreeRecorder::finish() {
    std::lock_guard lock(mutex_);
    const fs::path at = tree_ / kRecordedCapacitiesPath;
    // A recorded root answers capacities from its own file, which was copied as it was read.
    if (capacities_.empty() && written_.count(at.string()) != 0) return !failed_;
    std::string text;
    for (const auto& [id, line] : capacities_) text += line;
    return writeFile(at, text) && !failed_;
}

bool TreeRecorder::writeBeside(std::string_view relativePath, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // mayRecord is not asked here, since the bytes come from the caller and not from the root. A
    // failure also makes a later finish return false.
    return writeFile(tree_ / below(relativePath), bytes);
}

std::size_t TreeRecorder::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void TreeRecorder::record(const fs::path& relative, const std::string_view* contents) {
    if (!mayRecord(relative)) return;
    std::lock_guard lock(mutex_);
    // The result is dropped on purpose: a path that has vanished is no error, and a failed write
    // is remembered in failed_.
    materialise(relative, true, contents);
}

// Makes every component of the path exist in the tree as it is below the root: links as links,
// directories as directories and, for the last component, a regular file with the bytes the
// backend read (or, when it only opened the file, those read now). Anything else (a device, a
// socket) is not copied, nor is what a link leads to outside the root. False when the path is
// gone from the root.
bool TreeRecorder::materialise(const fs::path& relative, bool last, const std::string_view* contents) {
    fs::path prefix;
    std::error_code error;
    std::size_t count = 0, total = 0;
    for (auto it = relative.begin(); it != relative.end(); ++it) ++total;
    for (const auto& part : relative) {
        prefix /= part;
        ++count;
        const bool final = last && count == total;
        const fs::path original = source_ / prefix;
        struct stat info {};
        if (::lstat(original.c_str(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode)) {
            const fs::path at = tree_ / prefix;
            if (fs::symlink_status(at, error).type() == fs::file_type::not_found) {
                fs::path target = fs::read_symlink(original, error);
                if (error) return false;
                // An absolute target is rewritten to climb from the link's directory to the top of
                // the tree: for var/run leading to /run, count is 2, up is ".." and the target
                // becomes "../run".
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
        // Files and directories are copied to their resolved place, which the recreated links lead
        // to, so a file reached by two paths is stored once. By now a link is already recreated,
        // even if it dangles or leads outside.
        const fs::path real = fs::canonical(original, error);
        if (error) return false;
        const fs::path inside = real.lexically_relative(source_);
        if (inside.empty() || *inside.begin() == "..") return false;
        const fs::path copy = tree_ / inside;
        if (fs::is_directory(real, error)) {
            if (!fs::exists(copy, error)) {
                fs::create_directories(copy, error);
                if (error) return fail();
            }
            continue;
        }
        // A file can't have components below it, nor serve as the parent directory linkRead asks
        // for.
        if (!final) return false;
        // A link on the way may lead where the path itself would not be allowed.
        if (!fs::is_regular_file(real, error) || !mayRecord(inside)) return true;
        // Bytes the backend read replace any earlier copy, whereas a path merely opened never
        // overwrites one.
        if (contents != nullptr) return writeFile(copy, *contents);
        if (written_.count(copy.string()) != 0) return true;
        std::string bytes;
        const UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        // An unreadable or oversized file is left out without marking the recording as failed.
        if (fd.get() < 0 || !readAll(fd.get(), bytes) || bytes.size() > kMaxFileBytes) return true;
        return writeFile(copy, bytes);
    }
    return true;
}

bool TreeRecorder::writeFile(const fs::path& at, std::string_view bytes) {
    std::error_code error;
    fs::create_directories(at.parent_path(), error);
    std::ofstream out(at, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, so that errors from flushing the buffer count too. A directory that
    // could not be created shows up here as a failed open.
    if (!out) return fail();
    // Rewriting a file does not count it again.
    if (written_.insert(at.string()).second) ++entries_;
    return true;
}

bool TreeRecorder::fail() {
    failed_ = true;
    return false;
}

}  // namespace kz::platform::linux_backend
