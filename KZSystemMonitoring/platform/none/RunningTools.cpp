#include "platform/RunningTools.h"

// This backend runs no tools.
void kz::platform::endRunningTools() {}
