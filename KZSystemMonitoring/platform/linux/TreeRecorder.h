#pragma once

// The recorder of `installNativeBackends(root, recordInto)`: copies into a tree exactly what the
// backends read below their root, in the form a RootDir over that tree replays.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/linux/RootDir.h"

namespace kz::platform::linux_backend {

// Whether a path below the root may go into a recording. Of another process only its stat and
// its executable's link are kept (what the process listing and the name lookup read); the
// environment, memory, maps and command line of no process are ever copied, nor the kernel's
// memory image.
bool mayRecord(const std::filesystem::path& relative);

// Copies into a tree, beside the root it records, exactly the entries the backends report.
// Symbolic links on the way are recreated as links (absolute ones made relative to the tree, so
// that a replay never leaves it), so paths reached through them resolve in the tree as they did
// below the root. Calls may come from several threads at once.
class TreeRecorder final : public RootRecorder {
public:
    // source: the directory recorded ("/" for the live system); tree: an existing directory.
    TreeRecorder(std::filesystem::path source, std::filesystem::path tree);

    void pathUsed(std::string_view relativePath) override;
    void fileRead(std::string_view relativePath, std::string_view contents) override;
    void directoryListed(std::string_view relativePath) override;
    void linkRead(std::string_view relativePath, std::string_view target) override;
    void capacityMeasured(std::uint64_t mountId, const struct statvfs& capacity) override;

    // Writes the capacities measured beside the tree (kept as copied when the root was itself a
    // recording); false when the tree could not be written whole.
    bool finish();
    // Writes a file into the tree at a path below it; false when it can't be written.
    bool writeBeside(std::string_view relativePath, std::string_view bytes);
    std::size_t entries() const;

private:
    void record(const std::filesystem::path& relative, const std::string_view* contents);
    bool materialise(const std::filesystem::path& relative, bool last, const std::string_view* contents = nullptr);
    bool writeFile(const std::filesystem::path& at, std::string_view bytes);
    bool fail();

    std::filesystem::path source_;  // canonical
    std::filesystem::path tree_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::string> capacities_;
    std::set<std::string> written_;
    std::size_t entries_ = 0;
    bool failed_ = false;
};

}  // namespace kz::platform::linux_backend
