// The usb.ids database, then a lookup of a vendor and a product named by the input's first bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/parsers/UsbIds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    const auto ids = p::parseUsbIds(std::string(reinterpret_cast<const char*>(data), size));
    const std::uint16_t vendor = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
    const std::uint16_t product = size >= 4 ? static_cast<std::uint16_t>(data[2] << 8 | data[3]) : 0;
    (void)ids.vendor(vendor);
    (void)ids.product(vendor, product);
    return 0;
}
