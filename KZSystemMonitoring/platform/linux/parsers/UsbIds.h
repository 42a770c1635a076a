#pragma once

// Parser for the USB id database (usb.ids): vendor lines "vvvv  Name", device lines
// "\tdddd  Name" under their vendor, interface lines "\t\t..." and comments "#". The class,
// language and HID sections at the end ("C 00  ...", "L ...") are not vendors: a line that is
// not a vendor line ends the current vendor, so their entries never attach to the last one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kz::platform::linux_backend::parsers {

class UsbIds {
public:
    std::optional<std::string_view> vendor(std::uint16_t vendorId) const;
    std::optional<std::string_view> product(std::uint16_t vendorId, std::uint16_t productId) const;
    std::size_t size() const { return names_.size(); }

private:
    friend UsbIds parseUsbIds(std::string text);
    std::shared_ptr<const std::string> text_;  // the names point into it
    // vendor << 16 | product for products; (1 << 32) | vendor for vendors.
    std::unordered_map<std::uint64_t, std::string_view> names_;
};

// Takes the database's text (kept, so the names need no copies). Malformed lines are skipped;
// a name that is not UTF-8 is kept as bytes. An empty text gives an empty database.
UsbIds parseUsbIds(std::string text);

}  // namespace kz::platform::linux_backend::parsers
