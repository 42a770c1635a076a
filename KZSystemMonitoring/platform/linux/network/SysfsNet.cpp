#include "platform/linux/network/SysfsNet.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "common/PathString.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend::net {
namespace {

bool exists(const RootDir& root, const std::string& path) { return root.exists(path, false); }

// A file that could not be opened for want of descriptors or memory says nothing of the link:
// *starved learns of it, so that the missing fact is not taken for "none".
std::optional<std::string> read(const RootDir& root, const std::string& path, bool* starved) {
    auto text = root.readFile(path);
    if (!text && starved != nullptr && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) *starved = true;
    return text;
}

std::optional<std::int32_t> readIndex(const RootDir& root, const std::string& base, bool* starved) {
    auto text = read(root, base + "/ifindex", starved);
    auto index = text ? parsers::parseSigned(*text) : std::nullopt;
    if (!index || *index <= 0 || *index > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*index);
}

// The kill switches below a directory (rfkillN/soft and hard, "1" when blocking): true when one
// blocks, false when all let the radio on, absent when there is none.
std::optional<bool> radioBlocked(const RootDir& root, const std::string& directory, bool* starved) {
    std::optional<bool> blocked;
    const auto entries = root.listDirectory(directory);
    if (!entries) return blocked;
    for (const std::string& entry : *entries) {
        if (entry.rfind("rfkill", 0) != 0) continue;
        for (const char* file : {"/soft", "/hard"}) {
            auto text = read(root, directory + "/" + entry + file, starved);
            auto state = text ? parsers::parseUnsigned(*text) : std::nullopt;
            if (!state) continue;
            blocked = blocked.value_or(false) || *state != 0;
        }
    }
    return blocked;
}

// Device directories run at most this deep between an interface and its PCI or USB device.
constexpr int kMaxDeviceDepth = 8;

}  // namespace

Bus busFromSubsystem(std::string_view subsystem) {
    if (subsystem.empty()) return Bus::none;
    if (subsystem == "pci") return Bus::pci;
    if (subsystem == "usb") return Bus::usb;
    if (subsystem == "platform") return Bus::platform;
    if (subsystem == "virtio") return Bus::virtio;
    if (subsystem == "vmbus") return Bus::vmbus;
    if (subsystem == "xen") return Bus::xen;
    if (subsystem == "ccwgroup") return Bus::ccwgroup;
    if (subsystem == "sdio") return Bus::sdio;
    return Bus::other;
}

bool isBuiltin(const SysfsInterface& facts) {
    switch (facts.bus) {
        case Bus::pci:
        case Bus::platform:
        case Bus::virtio:
        case Bus::vmbus:
        case Bus::xen:
        case Bus::ccwgroup:
        case Bus::sdio: return true;
        case Bus::usb: return facts.idBus == Bus::usb && facts.usbPort == parsers::UsbPort::fixed;
        case Bus::none:
        case Bus::other: return false;
    }
    return false;
}

std::optional<SysfsInterface> readSysfsInterface(const RootDir& root, std::string_view name,
                                                 std::optional<std::int32_t> expectedIndex, bool* starved) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string base = "sys/class/net/" + std::string(name);
    SysfsInterface facts;
    facts.index = readIndex(root, base, starved);
    if (!facts.index && !exists(root, base)) {
        // A root that could not be opened (descriptors ran out when it was made) answers every
        // path as missing: that is no vanished link.
        if (starved != nullptr && !root.exists("")) *starved = true;
        return std::nullopt;
    }
    if (expectedIndex && facts.index != expectedIndex) return std::nullopt;

    if (auto text = read(root, base + "/type", starved))
        if (auto type = parsers::parseUnsigned(*text); type && *type <= 0xFFFF)
            facts.type = static_cast<std::uint16_t>(*type);
    // speed, duplex and carrier fail to read (EINVAL) while the link is down: absent.
    if (auto text = read(root, base + "/speed", starved)) facts.speedMbps = parsers::parseLinkSpeedMbps(*text);
    if (auto text = read(root, base + "/duplex", starved)) facts.duplex = parsers::parseDuplex(*text);
    if (auto text = read(root, base + "/carrier", starved)) facts.carrier = parsers::parseCarrier(*text);
    if (auto text = read(root, base + "/operstate", starved)) facts.operState = parsers::parseOperState(*text);
    if (auto text = read(root, base + "/address", starved)) facts.address = parsers::parseHardwareAddress(*text);
    facts.wireless = exists(root, base + "/wireless") || exists(root, base + "/phy80211");
    // A Wi-Fi radio's switch hangs below its phy; some drivers give the device one of its own.
    if (facts.wireless) {
        for (const char* owner : {"/phy80211", "/device"})
            if (auto blocked = radioBlocked(root, base + owner, starved))
                facts.radioBlocked = facts.radioBlocked.value_or(false) || *blocked;
    }

    const std::string device = base + "/device";
    if (auto subsystem = root.readLink(device + "/subsystem")) {
        facts.busName = std::string(kz::path::lastPathComponent(*subsystem));
        facts.bus = busFromSubsystem(facts.busName);
        if (auto driver = root.readLink(device + "/driver")) facts.driver = std::string(kz::path::lastPathComponent(*driver));
        // Walk up from the device (the kernel resolves ".." after a link physically) to the first
        // PCI function or USB device: the one whose ids the databases name.
        std::string at = device;
        for (int depth = 0; depth < kMaxDeviceDepth; ++depth, at += "/..") {
            auto link = root.readLink(at + "/subsystem");
            if (!link) break;
            const Bus bus = busFromSubsystem(kz::path::lastPathComponent(*link));
            const char* vendorFile = bus == Bus::pci ? "/vendor" : bus == Bus::usb ? "/idVendor" : nullptr;
            const char* deviceFile = bus == Bus::pci ? "/device" : "/idProduct";
            if (vendorFile == nullptr) continue;
            auto vendor = read(root, at + vendorFile, starved);
            auto product = read(root, at + deviceFile, starved);
            if (!vendor || !product) continue;  // a USB interface: its device is the parent
            facts.vendorId = parsers::parseHexId(*vendor);
            facts.deviceId = parsers::parseHexId(*product);
            if (facts.vendorId && facts.deviceId) facts.idBus = bus;
            else facts.vendorId = facts.deviceId = std::nullopt;
            if (facts.idBus == Bus::usb)
                if (auto port = read(root, at + "/removable", starved)) facts.usbPort = parsers::parseUsbPort(*port);
            break;
        }
    }

    if (expectedIndex && readIndex(root, base, starved) != expectedIndex) return std::nullopt;
    return facts;
}

}  // namespace kz::platform::linux_backend::net
