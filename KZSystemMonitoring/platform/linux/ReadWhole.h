#pragma once

// read() until end of file or a full buffer. A /proc file rendered by seq_file hands out at most a
// page per call (/proc/diskstats past ~50 devices, /proc/vmstat, /proc/stat on many CPUs), so a
// single read() would silently drop everything after the first page.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace kz::platform::linux_backend {

namespace testing {
// Caps every read of the backend's file readers at this many bytes (0: no cap), so tests can
// show that each reader loops to end of file as it must on a kernel handing out short reads.
inline std::atomic<std::size_t> maxBytesPerRead{0};
}  // namespace testing

// One read() of at most size bytes (retried on EINTR), under the test cap.
inline ssize_t readSome(int fd, char* buffer, std::size_t size) {
    const std::size_t cap = testing::maxBytesPerRead.load(std::memory_order_relaxed);
    if (cap != 0 && size > cap) size = cap;
    ssize_t n;
    do n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Reads from the current offset until end of file or until size bytes are in. Returns the bytes
// read (== size when the file may hold more), or -1 when a read fails.
inline ssize_t readWhole(int fd, char* buffer, std::size_t size) {
    std::size_t used = 0;
    while (used < size) {
        const ssize_t n = readSome(fd, buffer + used, size - used);
        if (n < 0) return -1;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(used);
}

}  // namespace kz::platform::linux_backend
