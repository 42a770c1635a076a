#pragma once

// A /proc or sysfs file fetched whole into a buffer the calling thread reuses, so the hot path
// allocates nothing once the buffer has grown to the file's size.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux/ReadWhole.h"
#include "platform/linux/RootDir.h"
#include "platform/linux/UniqueFd.h"

namespace kz::platform::linux_backend {

// A per-thread buffer that keeps its size between calls.
struct ReadBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// The whole file, read to its end. When it outgrows the buffer, the buffer doubles and the reading
// goes on where it stopped.
inline std::optional<std::string_view> readOnce(const RootDir& root, std::string_view path, ReadBuffer& buffer) {
    if (buffer.size == 0) {
        buffer.size = 16384;
        buffer.data = std::make_unique<char[]>(buffer.size);
    }
    const UniqueFd fd(root.open(path, O_RDONLY));
    if (fd.get() < 0) return std::nullopt;
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = readWhole(fd.get(), buffer.data.get() + used, buffer.size - used);
        if (n < 0) return std::nullopt;
        used += static_cast<std::size_t>(n);
        if (used < buffer.size) {
            const std::string_view text(buffer.data.get(), used);
            // A recording keeps the very bytes this answer came from.
            root.noteRead(path, text);
            return text;
        }
        if (buffer.size >= (std::size_t{64} << 20)) return std::nullopt;  // no /proc file is that big
        auto grown = std::make_unique<char[]>(buffer.size * 2);
        std::memcpy(grown.get(), buffer.data.get(), used);
        buffer.data = std::move(grown);
        buffer.size *= 2;
    }
}

}  // namespace kz::platform::linux_backend
