#pragma once

// Parsers for the values of /sys/class/net/<if>/ and of the devices below it. Each takes the
// file's text as read (a trailing line feed is allowed) and returns the value or absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kz::platform::linux_backend::parsers {

// "speed" in Mb/s. The kernel prints -1 (SPEED_UNKNOWN) when the driver can't tell, and older
// kernels 4294967295 or 65535 for the same; those, 0, and anything above kMaxLinkSpeedMbps
// (10 Tb/s, beyond any link built) are absent rather than a figure nobody measured.
inline constexpr std::uint64_t kMaxLinkSpeedMbps = 10'000'000;
std::optional<std::uint64_t> parseLinkSpeedMbps(std::string_view text);

enum class Duplex { half, full };
// "duplex": "full" or "half"; "unknown" and anything else absent.
std::optional<Duplex> parseDuplex(std::string_view text);

// "operstate": RFC 2863 names as the kernel prints them ("up", "down", "lowerlayerdown",
// "dormant", "testing", "notpresent", "unknown") as the IF_OPER_* numbers of netlink.
std::optional<std::uint8_t> parseOperState(std::string_view text);

// "carrier": "1" or "0" (reading it fails with EINVAL while the interface is down).
std::optional<bool> parseCarrier(std::string_view text);

// A 16-bit identifier in hexadecimal, with "0x" (PCI vendor, device) or without (USB idVendor,
// idProduct), one to four digits.
std::optional<std::uint16_t> parseHexId(std::string_view text);

// A USB device's "removable": what the hub's descriptor (or ACPI) says of the port it is plugged
// into. "fixed" is a port wired to a device on the board; anything else absent.
enum class UsbPort { fixed, removable, unknown };
std::optional<UsbPort> parseUsbPort(std::string_view text);

// "address": a hardware address in colon hex ("00:e0:4c:68:00:01"), as raw bytes; an empty line
// (a link without one, as tun) is the empty string; anything else absent.
std::optional<std::string> parseHardwareAddress(std::string_view text);

}  // namespace kz::platform::linux_backend::parsers
