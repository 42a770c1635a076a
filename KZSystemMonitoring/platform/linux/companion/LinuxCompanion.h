#pragma once

// The Linux stand-in for the companion library: the OS version texts from os-release, and the
// dictionary readers.

#include <string>

#include "platform/Companion.h"
#include "platform/linux/RootDir.h"

namespace kz::platform::linux_backend {

class LinuxCompanion final : public Companion {
public:
    explicit LinuxCompanion(std::string root = "/", RootRecorder* recorder = nullptr);

    std::optional<std::string> OSVersionCodeName() override;
    std::optional<std::string> OSVersionLongString() override;
    bool boolForKey(const PropertyListValue& dictionary, std::string_view key) override;
    std::uint64_t unsignedIntegerForKey(const PropertyListValue& dictionary, std::string_view key) override;

private:
    RootDir root_;
};

}  // namespace kz::platform::linux_backend
