#pragma once

// The Linux backend of the Foundation contract. Members are defined per area:
// LinuxFoundation.cpp (user, host name, time zone, property lists), LinuxFoundationVolumes.cpp
// (mounted volumes and their properties, over MountLookup.cpp for what a mount may be asked and
// BlockDevice.cpp for its disk's flags and labels), LinuxFoundationTask.cpp (running a tool).

#include <cstdint>
#include <string>

#include "platform/Foundation.h"
#include "platform/linux/RootDir.h"
#include "platform/linux/foundation/TaskRunner.h"

namespace kz::platform::linux_backend {

class LinuxFoundation final : public Foundation {
public:
    // The task options bound every tool run (the Serial ATA report as a whole counts as one): a
    // tool that has not ended and closed its output within the timeout (120 s by default), or
    // that writes more than the output limit (64 MiB by default), is killed with everything it
    // started in its process group, and the result is absent. A tool that has ended while something
    // it started still holds its output gives what it wrote, after a short grace (see
    // runCapturingOutput).
    explicit LinuxFoundation(std::string root = "/", TaskRunOptions tasks = {}, RootRecorder* recorder = nullptr);
    ~LinuxFoundation() override;
    LinuxFoundation(const LinuxFoundation&) = delete;
    LinuxFoundation& operator=(const LinuxFoundation&) = delete;

    std::string NSUserName() override;
    std::optional<std::string> currentHostLocalizedName() override;
    std::int64_t systemTimeZoneSecondsFromGMT() override;
    PropertyListValue dictionaryWithContentsOfFile(const std::string& path) override;
    PropertyListValue propertyListWithData(std::span<const std::uint8_t> bytes) override;
    std::optional<std::vector<std::string>> mountedVolumeURLs(const std::vector<std::string>& propertyKeys,
                                                              std::uint64_t options) override;
    PropertyListValue resourceValuesForKeys(const std::string& url, const std::vector<std::string>& keys) override;
    std::optional<std::vector<std::uint8_t>> runTaskCapturingOutput(const std::string& launchPath,
                                                                    const std::vector<std::string>& arguments) override;

    std::optional<std::string> resolvedPath(const std::string& path) override;

    const RootDir& root() const { return root_; }

private:
    // A number no other instance has had, so that what one listing leaves for the property reads
    // of its volumes is never taken for another backend's (LinuxFoundationVolumes.cpp).
    static std::uint64_t newInstanceNumber();

    RootDir root_;
    TaskRunOptions tasks_;
    const std::uint64_t instance_ = newInstanceNumber();
};

}  // namespace kz::platform::linux_backend
