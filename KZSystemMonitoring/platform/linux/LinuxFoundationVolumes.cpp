/*
 * Both volume queries ignore their arguments. The list is nullopt, which a caller can tell from an
 * empty one; the resource values are a default-constructed PropertyListValue.
 */
#include "platform/linux/LinuxFoundation.h"

namespace kz::platform::linux_backend {

std::optional<std::vector<std::string>> LinuxFoundation::mountedVolumeURLs(const std::vector<std::string>&,
                                                                           std::uint64_t) {
    return std::nullopt;
}
PropertyListValue LinuxFoundation::resourceValuesForKeys(const std::string&, const std::vector<std::string>&) {
    return {};
}

}  // namespace kz::platform::linux_backend
