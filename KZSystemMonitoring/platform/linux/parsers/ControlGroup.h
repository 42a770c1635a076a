#pragma once

// Parsers for control-group files: /proc/PID/cgroup, the cgroup mounts of mountinfo, limit
// values of v1 and v2 ("max", "-1", decimals), cpu.max, flat keyed files (cpu.stat) and the
// pressure (PSI) files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Kernel.h"

namespace kz::platform::linux_backend::parsers {

// One line of /proc/PID/cgroup: "hierarchy-id:controller,list:/path". The unified hierarchy is
// id 0 with an empty controller list.
struct CgroupMembership {
    std::uint32_t hierarchy = 0;
    std::vector<std::string> controllers;  // "memory", "cpu", "name=systemd", ...
    std::string path;                      // as listed, starting with '/'
};

// Every line; absent when any line is malformed (no two colons, a non-numeric id, a path not
// starting with '/'). Empty text is an empty list.
std::optional<std::vector<CgroupMembership>> parseProcCgroup(std::string_view text);

// A cgroup file system mount of mountinfo: the v2 one (controllers empty) or a v1 one with the
// controllers of its super options.
struct CgroupMount {
    bool unified = false;
    std::vector<std::string> controllers;
    std::string root;        // the group of the hierarchy mounted there
    std::string mountPoint;  // absolute
};
std::vector<CgroupMount> parseCgroupMounts(std::string_view mountinfo);

// A limit file: "max" (v2) and "-1" (v1 CPU quota) are no limit; a v1 byte limit of 2^63 minus
// a page or more is the kernel's "unlimited" (PAGE_COUNTER_MAX rounded to pages). Anything but
// one value is not stated.
GroupLimit parseGroupLimit(std::string_view text);

// cpu.max: "QUOTA PERIOD" or "max PERIOD". Absent when malformed or the period is 0.
struct CpuMax {
    GroupLimit quota;
    std::uint64_t period = 0;
};
std::optional<CpuMax> parseCpuMax(std::string_view text);

// The value of "key value" in a flat keyed file (cpu.stat, memory.stat); absent when the key is
// missing or its value is not one decimal.
std::optional<std::uint64_t> parseKeyedValue(std::string_view text, std::string_view key);

// A pressure file: the "some" line is required, "full" is optional. Absent when malformed.
std::optional<Pressure> parsePressure(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
