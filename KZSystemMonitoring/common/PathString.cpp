#include "common/PathString.h"

namespace kz::path {

std::string_view lastPathComponent(std::string_view path) {
    std::size_t end = path.find_last_not_of('/');
    // Nothing but slashes: the root itself is the last component.
    if (end == std::string_view::npos) return path.empty() ? path : path.substr(0, 1);
    std::string_view trimmed = path.substr(0, end + 1);
    std::size_t slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

bool isAbsolutePath(std::string_view path) {
    return !path.empty() && (path.front() == '/' || path.front() == '~');
}

}  // namespace kz::path
