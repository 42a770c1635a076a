#pragma once

// The text form of one `watch` sample, apart from the command so the tests can check it.

#include <string>

#include "Report.h"

namespace kzsysmon {

// One sample (the object a `watch --json` line holds) as a block of lines: the time and the CPU
// load, memory, each processor's load, then the disks and interfaces that moved in the interval
// (every one with `all`) in aligned columns. utf8: names may keep their UTF-8 characters.
std::string watchText(const Json& sample, bool all, bool utf8);

}  // namespace kzsysmon
