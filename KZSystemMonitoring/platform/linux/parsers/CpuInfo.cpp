/*
 * Extracts processor facts from /proc/cpuinfo text. parseCpuInfo looks up every key with
 * cpuInfoField, which scans from the start each time, and lets the keys that are present decide
 * the architecture and how the other values are read. The lookups return views into the caller's
 * text; owned turns them into strings, so a CpuInfo does not depend on that text.
 */
#include "platform/linux/parsers/CpuInfo.h"

#include <cstdint>
#include <utility>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// Compares whole words, so looking for "lm" does not succeed on "lahf_lm".
bool hasWord(std::string_view words, std::string_view word) {
    while (!words.empty()) {
        skipBlanks(words);
        const std::size_t end = words.find_first_of(kFieldBlanks);
        if (words.substr(0, end) == word) return true;
        if (end == std::string_view::npos) break;
        words.remove_prefix(end);
    }
    return false;
}

// Accepts decimal, or hexadecimal after "0x", and the whole text must be digits.
std::optional<std::uint32_t> number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Eight digits cannot overflow 32 bits in either base: the largest values are 99999999 and
    // 0xffffffff.
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = base == 16 ? hexDigit(c) : isDigit(c) ? c - '0' : -1;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// An empty value counts as absent, so a key with nothing after its colon gives no brand or vendor.
std::optional<std::string> owned(std::optional<std::string_view> value) {
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
}

}  // namespace

std::optional<std::string_view> cpuInfoField(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        const std::size_t colon = line.find(':');
        // The part before the colon is trimmed because the file pads keys with tabs. The
        // comparison is then exact, and the first match wins over those of later processors.
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) continue;
        std::string_view value = trim(line.substr(colon + 1));
        if (value.find('\0') != std::string_view::npos) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::string_view> armImplementerName(std::string_view code) {
    static constexpr std::pair<std::uint32_t, std::string_view> kImplementers[] = {
        {0x41, "ARM"},      {0x42, "Broadcom"}, {0x43, "Cavium"},  {0x44, "DEC"},
        {0x46, "Fujitsu"},  {0x48, "HiSilicon"}, {0x49, "Infineon"}, {0x4d, "Motorola"},
        {0x4e, "NVIDIA"},   {0x50, "APM"},       {0x51, "Qualcomm"}, {0x53, "Samsung"},
        {0x56, "Marvell"},  {0x61, "Apple"},     {0x66, "Faraday"},  {0x69, "Intel"},
        {0x6d, "Microsoft"}, {0x70, "Phytium"},  {0xc0, "Ampere"},
    };
    auto value = number(trim(code));
    if (!value) return std::nullopt;
    for (const auto& [id, name] : kImplementers)
        if (id == *value) return name;
    return std::nullopt;
}

CpuInfo parseCpuInfo(std::string_view text) {
    CpuInfo info;
    auto vendorId = cpuInfoField(text, "vendor_id");
    auto flags = cpuInfoField(text, "flags");
    auto implementer = cpuInfoField(text, "CPU implementer");
    auto armArchitecture = cpuInfoField(text, "CPU architecture");
    auto isa = cpuInfoField(text, "isa");

    info.brand = owned(cpuInfoField(text, "model name"));
    // The order matters: x86 keys are tested before ARM keys, and "isa" counts only when none of
    // those exist.
    if (vendorId || flags) {
        info.architecture = CpuArchitecture::X86;
        info.vendor = owned(vendorId);
        // Without a flags line the capability stays unknown; it becomes false only when flags are
        // listed and "lm" is not among them.
        if (flags) info.is64bitCapable = hasWord(*flags, "lm");
    } else if (implementer || armArchitecture) {
        info.architecture = CpuArchitecture::Arm;
        if (!info.brand) info.brand = owned(cpuInfoField(text, "Processor"));
        if (implementer) info.vendor = owned(armImplementerName(*implementer));
        // Only the leading digits count: "5TEJ" is read as 5 and gives false, "8" gives true. Text
        // that starts with no digit yields an empty number and leaves the capability unknown.
        if (armArchitecture) {
            // Old arm64 kernels print "AArch64"; current ones the architecture number, and 8 is the
            // first with a 64-bit execution state.
            if (*armArchitecture == "AArch64") info.is64bitCapable = true;
            else if (auto version = number(armArchitecture->substr(0, armArchitecture->find_first_not_of("0123456789"))))
                info.is64bitCapable = *version >= 8;
        }
    } else if (isa) {
        info.architecture = CpuArchitecture::RiscV;
        if (isa->starts_with("rv64")) info.is64bitCapable = true;
        else if (isa->starts_with("rv32")) info.is64bitCapable = false;
    }
    return info;
}

}  // namespace kz::platform::linux_backend::parsers
