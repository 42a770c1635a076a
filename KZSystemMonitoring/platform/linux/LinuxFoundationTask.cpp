/*
 * Starts no process: the command and arguments are ignored, and the result is nullopt, not an
 * empty output.
 */
#include "platform/linux/LinuxFoundation.h"

namespace kz::platform::linux_backend {

std::optional<std::vector<std::uint8_t>> LinuxFoundation::runTaskCapturingOutput(const std::string&,
                                                                                  const std::vector<std::string>&) {
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend
