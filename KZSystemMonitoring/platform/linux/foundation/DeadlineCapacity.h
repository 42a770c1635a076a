#pragma once

// statvfs of a file system whose answers come from a daemon (fuseblk, local FUSE pools), taken
// by a worker process and waited for until a deadline, so that a daemon that stopped answering
// costs a listing that wait once and not again until it answers (DeadlineCapacity.cpp: why a
// process and not a thread).

#include <sys/statvfs.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/linux/UniqueFd.h"

namespace kz::platform::linux_backend {

// How long a caller waits for a daemon-answered statfs.
inline constexpr std::chrono::milliseconds kDaemonCapacityDeadline{1000};
// Workers that may be alive at once, stuck ones included; past it a volume that needs one is
// absent.
inline constexpr std::size_t kMaxCapacityWorkers = 16;

// Which mount a measurement is of: the kernel's mount id of the descriptor (0 when the kernel
// can't tell) and its device. The worker holds the descriptor, so the mount stays pinned and its
// id is not reused while the worker lives.
struct CapacityKey {
    std::uint64_t mountId = 0;
    std::uint32_t devMajor = 0;
    std::uint32_t devMinor = 0;
    bool operator==(const CapacityKey&) const = default;
};

// fstatvfs of fd (taken over: closed once the worker has its own copy) within the deadline;
// absent when the deadline passed, when a worker for the same mount is already stuck past its
// deadline (then nothing waits), when too many workers are alive, or when no worker could be
// started. Callers
// asking of one mount while its worker runs share that worker and its deadline.
std::optional<struct statvfs> measureWithDeadline(UniqueFd fd, CapacityKey key,
                                                  std::chrono::milliseconds deadline = kDaemonCapacityDeadline);

// For tests: workers started since the process began, and those not yet seen to come back
// (looked at without waiting).
std::uint64_t capacityWorkersStarted();
std::size_t capacityWorkersRunning();

}  // namespace kz::platform::linux_backend
