// smartctl --json output for one disk.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/SmartctlJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto disk = kz::platform::linux_backend::parsers::parseSmartctlJson(text)) {
        if (disk->model.empty()) __builtin_trap();  // a disk always names its model
    }
    return 0;
}
