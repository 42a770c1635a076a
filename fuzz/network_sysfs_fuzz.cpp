// The values of /sys/class/net/<if>/ and of the PCI and USB devices below it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/NetSysfs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::parseLinkSpeedMbps(text);
    (void)p::parseDuplex(text);
    (void)p::parseOperState(text);
    (void)p::parseCarrier(text);
    (void)p::parseHexId(text);
    return 0;
}
