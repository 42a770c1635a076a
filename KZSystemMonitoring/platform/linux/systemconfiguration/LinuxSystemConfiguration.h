#pragma once

// The Linux backend of the SystemConfiguration contract.

#include <string>

#include "platform/SystemConfiguration.h"
#include "platform/linux/RootDir.h"

namespace kz::platform::linux_backend {

class LinuxSystemConfiguration final : public SystemConfiguration {
public:
    explicit LinuxSystemConfiguration(std::string root = "/");

    std::optional<std::string> SCDynamicStoreCopyComputerName(SCDynamicStoreRef store,
                                                              CFStringEncoding* nameEncoding) override;

private:
    RootDir root_;
};

}  // namespace kz::platform::linux_backend
