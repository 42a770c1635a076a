#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

#include "common/Text.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend {

// UTF-8, in the numbering of the encodings the contract reports.
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

LinuxSystemConfiguration::LinuxSystemConfiguration(std::string root) : root_(std::move(root)) {}

// The computer name is the kernel's host name (what gethostname reports), read below the root.
// "(none)" is the kernel's own text for a host name never set, and counts as none.
std::optional<std::string> LinuxSystemConfiguration::SCDynamicStoreCopyComputerName(SCDynamicStoreRef,
                                                                                    CFStringEncoding* nameEncoding) {
    std::string text;
    if (!root_.readFile("proc/sys/kernel/hostname", text)) return std::nullopt;
    std::string_view name = parsers::trim(text);
    if (name.empty() || name == "(none)" || name.find('\0') != std::string_view::npos ||
        !kz::text::isValidUTF8(name))
        return std::nullopt;
    if (nameEncoding != nullptr) *nameEncoding = kCFStringEncodingUTF8;
    return std::string(name);
}

}  // namespace kz::platform::linux_backend
