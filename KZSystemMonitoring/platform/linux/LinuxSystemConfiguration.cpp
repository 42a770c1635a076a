/*
 * Keeps the root it is given and answers the computer name with nullopt; the encoding
 * out-parameter stays unwritten, so its content means nothing afterwards.
 */
#include "platform/linux/LinuxSystemConfiguration.h"

namespace kz::platform::linux_backend {

LinuxSystemConfiguration::LinuxSystemConfiguration(std::string root) : root_(std::move(root)) {}

std::optional<std::string> LinuxSystemConfiguration::SCDynamicStoreCopyComputerName(SCDynamicStoreRef,
                                                                                    CFStringEncoding*) {
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend
