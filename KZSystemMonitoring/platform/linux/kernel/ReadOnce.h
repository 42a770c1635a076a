#pragma once

// A /proc or sysfs file fetched with one read() into a buffer the calling thread reuses: procfs
// fills the whole request in one call, so the read that would only find the end is spared.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux/RootDir.h"
#include "platform/linux/UniqueFd.h"

namespace kz::platform::linux_backend {

// A per-thread buffer that keeps its size between calls.
struct ReadBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// The whole file in one read(). A read that fills the buffer may have been cut short: the
// buffer then doubles and the file is read again from its start.
inline std::optional<std::string_view> readOnce(const RootDir& root, std::string_view path, ReadBuffer& buffer) {
    if (buffer.size == 0) {
        buffer.size = 16384;
        buffer.data = std::make_unique<char[]>(buffer.size);
    }
    for (;;) {
        const UniqueFd fd(root.open(path, O_RDONLY));
        if (fd.get() < 0) return std::nullopt;
        ssize_t n;
        do n = ::pread(fd.get(), buffer.data.get(), buffer.size, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size) {
            const std::string_view text(buffer.data.get(), static_cast<std::size_t>(n));
            // A recording keeps the very bytes this answer came from.
            root.noteRead(path, text);
            return text;
        }
        if (buffer.size >= (std::size_t{64} << 20)) return std::nullopt;  // no /proc file is that big
        buffer.size *= 2;
        buffer.data = std::make_unique<char[]>(buffer.size);
    }
}

}  // namespace kz::platform::linux_backend
