#pragma once

// The process table as the exporter's process families need it, read as cheaply as the platform
// allows (Kernel::process_names): the count from one listing, without a per-process read; the
// names by the listing's rule, which a platform may keep between calls. Internal to the library.
// Where the platform lists no names of its own (ENOSYS), the process table answers as before.

#include <cstddef>
#include <optional>

#include "processes/KZProcessRunning.h"

namespace kz {

// The number of processes in the table (pid 0 left out); absent when it can't be read.
std::optional<std::size_t> countProcesses();

// The table with each process's name by the listing's rule (KZProcessLister::nameForCommand),
// for the verdicts of many names over one listing: the executable paths the name rule needs are
// read with it, and with withPaths every process's path (for names that are absolute paths).
// Absent when the table can't be read.
std::optional<KZProcessRunning::Listing> listProcessNames(bool withPaths);

}  // namespace kz
