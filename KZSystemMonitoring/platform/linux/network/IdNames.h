#pragma once

// Vendor and device names of PCI and USB ids: PCI through libpci with the pci.ids it finds below
// the backend's root, USB from usb.ids. Each database is loaded on first use and kept; a missing
// or unreadable database gives absent names (and is not looked for again).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/parsers/UsbIds.h"

struct pci_access;

namespace kz::platform::linux_backend::net {

struct DeviceNames {
    std::optional<std::string> vendor;
    std::optional<std::string> device;
    bool operator==(const DeviceNames&) const = default;
};

class IdNames {
public:
    explicit IdNames(const RootDir& root) : root_(root) {}
    ~IdNames();
    IdNames(const IdNames&) = delete;
    IdNames& operator=(const IdNames&) = delete;

    DeviceNames pci(std::uint16_t vendor, std::uint16_t device);
    DeviceNames usb(std::uint16_t vendor, std::uint16_t product);

private:
    const RootDir& root_;
    Published<parsers::UsbIds> usb_;
    // libpci's access object loads and caches the names inside itself and is not safe to share:
    // lookups that miss the result cache take this lock; answered ids are read without it.
    std::mutex pciMutex_;
    pci_access* pci_ = nullptr;
    bool pciTried_ = false;
    using PciCache = std::unordered_map<std::uint32_t, DeviceNames>;
    Published<PciCache> pciCache_;
};

}  // namespace kz::platform::linux_backend::net
