#pragma once

// Ending the tools the backend runs (smartctl and the like) when the host itself ends. Internal:
// the shared library does not export it. A tool runs in a process group of its own, so it does
// not end with its host: a host that stops while a tool hangs calls this on its way out, or the
// group outlives it.

namespace kz::platform {

// Kills (SIGKILL) the process group of every tool run still under way; the runs then end as
// killed runs do. Safe from any thread; a no-op where the backend runs no tools.
void endRunningTools();

}  // namespace kz::platform
