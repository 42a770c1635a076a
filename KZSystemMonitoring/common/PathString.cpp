/*
 * Splits and joins paths by looking at slashes alone. The splitting functions return views into
 * the caller's text, so that text must outlive the result; only joinPath builds a new string. No
 * function resolves "." or "..".
 */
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

std::string_view parentPath(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Only the separator found is cut off, so "a//b" gives "a/".
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view withoutLeadingSlashes(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    return first == std::string_view::npos ? std::string_view() : path.substr(first);
}

std::string joinPath(std::string_view directory, std::string_view relativePath) {
    while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
    // The loop above keeps a lone "/", which then needs no second slash. The relative path is
    // appended as it is, so its own leading slash would be doubled.
    std::string out(directory);
    if (out != "/") out += '/';
    out += relativePath;
    return out;
}

bool isAbsolutePath(std::string_view path) {
    return !path.empty() && (path.front() == '/' || path.front() == '~');
}

}  // namespace kz::path
