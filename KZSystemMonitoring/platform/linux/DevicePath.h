#pragma once

// Walking a sysfs device path ("/devices/pci0000:00/0000:00:17.0/ata2/host1/...") upward, from
// the device itself towards the root of the device tree, to find the bus, host or adapter it
// hangs off.

#include <optional>
#include <string_view>

namespace kz::platform::linux_backend {

// The first answer of match (a std::optional) for the components of path, nearest the device
// first; absent when no component matches. Empty components (doubled or trailing slashes) are
// passed over.
template <class Match>
auto findUpward(std::string_view path, Match match) -> decltype(match(path)) {
    while (!path.empty()) {
        const std::size_t slash = path.rfind('/');
        const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!component.empty()) {
            if (auto found = match(component)) return found;
        }
        path.remove_suffix(slash == std::string_view::npos ? path.size() : path.size() - slash);
    }
    return {};
}

}  // namespace kz::platform::linux_backend
