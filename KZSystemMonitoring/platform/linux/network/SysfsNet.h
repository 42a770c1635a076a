#pragma once

// Facts of one network interface from /sys/class/net/<name>/ and the device below it, read
// under the backend's root (a fixture tree in tests).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/RootDir.h"
#include "platform/linux/parsers/NetSysfs.h"

namespace kz::platform::linux_backend::net {

// The buses the table knows; every other subsystem is `other`.
enum class Bus { none, pci, usb, platform, virtio, vmbus, xen, ccwgroup, sdio, other };

struct SysfsInterface {
    std::optional<std::int32_t> index;         // ifindex
    std::optional<std::uint16_t> type;         // ARPHRD_*
    std::optional<std::uint64_t> speedMbps;    // absent when unknown, absurd, or the link is down
    std::optional<parsers::Duplex> duplex;
    std::optional<bool> carrier;
    std::optional<std::uint8_t> operState;     // IF_OPER_*
    std::optional<std::string> address;        // "address" as raw bytes; absent when unreadable
    Bus bus = Bus::none;                       // the subsystem of device/; none for virtual links
    std::string busName;                       // that subsystem's own name ("sdio", "vmbus", ...)
    std::string driver;                        // device/driver's name, empty when none
    // Vendor and device ids of the nearest PCI or USB device at or above device/ (a virtio NIC
    // is named by the PCI function carrying it; a USB NIC by its USB device, not its interface).
    Bus idBus = Bus::none;                     // pci or usb when the ids are set
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> deviceId;
    // "removable" of that USB device: whether the port it is plugged into is wired on the board.
    std::optional<parsers::UsbPort> usbPort;
    bool wireless = false;                     // wireless/ or phy80211 present
    // The radio's kill switches (rfkill) of the wireless phy and of the device: true when one
    // blocks it, by software (`rfkill block`, airplane mode) or by hardware (a switch, a key);
    // absent when the link has no switch.
    std::optional<bool> radioBlocked;

    bool operator==(const SysfsInterface&) const = default;
};

// Absent when there is no such interface, the name can't be a file name (empty, ".", "..",
// holding '/' or NUL), or — given an expected index — the name belongs to another link by the
// time it is read (renamed in between), checked before and after reading. starved, when given,
// is set when a file could not be opened for want of descriptors or memory (EMFILE, ENFILE,
// ENOMEM), or the root itself is not open: the result, absent or not, then lacks facts the link
// has.
std::optional<SysfsInterface> readSysfsInterface(const RootDir& root, std::string_view name,
                                                 std::optional<std::int32_t> expectedIndex = std::nullopt,
                                                 bool* starved = nullptr);

// The bus a subsystem name stands for.
Bus busFromSubsystem(std::string_view subsystem);

// Whether the interface is part of the machine: a device on a bus that is not pluggable by the
// user (PCI, platform, virtio, Hyper-V's vmbus, Xen, s390's ccwgroup, SDIO), or a USB device on
// a port marked fixed (on-board Ethernet wired through a hub).
bool isBuiltin(const SysfsInterface& facts);

}  // namespace kz::platform::linux_backend::net
