#pragma once

// Delivering a value through the sysctl buffer convention: with no buffer the size is reported;
// with one that is too small nothing is written and ENOMEM is returned.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kz::platform::linux_backend {

inline int sysctlOutBytes(const void* value, std::size_t size, void* oldp, std::size_t* oldlenp) {
    if (oldlenp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (oldp == nullptr) {
        *oldlenp = size;
        return 0;
    }
    if (*oldlenp < size) {
        errno = ENOMEM;
        return -1;
    }
    if (size > 0) std::memcpy(oldp, value, size);
    *oldlenp = size;
    return 0;
}

// Text values are delivered NUL-terminated; their size counts the NUL.
inline int sysctlOutText(std::string_view text, void* oldp, std::size_t* oldlenp) {
    if (oldlenp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::size_t size = text.size() + 1;
    if (oldp == nullptr) {
        *oldlenp = size;
        return 0;
    }
    if (*oldlenp < size) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(oldp, text.data(), text.size());
    static_cast<char*>(oldp)[text.size()] = '\0';
    *oldlenp = size;
    return 0;
}

inline int sysctlOutInt32(std::int32_t value, void* oldp, std::size_t* oldlenp) {
    return sysctlOutBytes(&value, sizeof value, oldp, oldlenp);
}

inline int sysctlOutInt64(std::uint64_t value, void* oldp, std::size_t* oldlenp) {
    return sysctlOutBytes(&value, sizeof value, oldp, oldlenp);
}

inline int sysctlUnknown() {
    errno = ENOENT;
    return -1;
}

}  // namespace kz::platform::linux_backend
