#pragma once

// Parser for /proc/cpuinfo: the processor's brand text, vendor, architecture and 64-bit
// capability, taken from the first processor's block (the facts asked are the same for all).

#include <optional>
#include <string>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// The value of the first "key : value" line whose key is exactly `key` (case-sensitive: on ARM
// "Processor" is the name and "processor" the index), trimmed of the tabs and blanks around it.
// Absent when no line has that key or the value holds a NUL byte.
std::optional<std::string_view> cpuInfoField(std::string_view text, std::string_view key);

// The instruction set family, as the file itself shows it: the fixture trees and the live system
// are told apart by their content, never by the architecture this library was built for.
//   x86:    a "vendor_id" or "flags" line
//   ARM:    a "CPU implementer" or "CPU architecture" line
//   RISC-V: an "isa" line
enum class CpuArchitecture { Unknown, X86, Arm, RiscV };

struct CpuInfo {
    CpuArchitecture architecture = CpuArchitecture::Unknown;
    // "model name"; on ARM also the older "Processor" line. Absent when the file names none.
    std::optional<std::string> brand;
    // x86 "vendor_id"; ARM the name of the "CPU implementer" code. Absent when unknown.
    std::optional<std::string> vendor;
    // x86: the "lm" (long mode) flag; ARM: architecture 8 or later ("AArch64" on old kernels);
    // RISC-V: an "rv64" isa. Absent where the architecture or the line is unknown.
    std::optional<bool> is64bitCapable;
};

CpuInfo parseCpuInfo(std::string_view text);

// The name of an ARM "CPU implementer" code (0x41 is "ARM"), as the architecture manual assigns
// them; absent for a code not in that list or a value that is not a number.
std::optional<std::string_view> armImplementerName(std::string_view code);

}  // namespace kz::platform::linux_backend::parsers
