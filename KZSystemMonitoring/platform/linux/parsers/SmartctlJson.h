#pragma once

// The identity and health verdict of one disk from `smartctl --json -i -H <device>`.

#include <optional>
#include <string>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

enum class SmartHealth {
    Passed,        // smart_status.passed is true
    Failed,        // smart_status.passed is false
    NotSupported,  // no verdict, and smart_support.available is false: the disk has no SMART
    Unknown,       // no verdict otherwise (SMART disabled, or the check could not be run)
};

struct SmartctlDisk {
    std::string model;                  // model_name, never empty
    std::optional<std::string> serial;  // serial_number, when it is a string
    SmartHealth health = SmartHealth::Unknown;
};

// Absent when the text is not a JSON object or names no model (smartctl could not open or
// identify the device). Values of unexpected kinds count as missing.
std::optional<SmartctlDisk> parseSmartctlJson(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
