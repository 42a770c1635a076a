#pragma once

// Vendor and device names of PCI and USB ids, from the pci.ids and usb.ids found below the
// backend's root (the two share the layout of vendor and device lines, and one parser). Each
// database is loaded on first use and kept; a missing or unreadable database gives absent names
// (and is not looked for again). A load that runs out of memory gives absent names too, and is
// tried again by the next lookup.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/Published.h"
#include "platform/linux/parsers/UsbIds.h"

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
    // Two types, so that each database keeps its own per-thread entry in Published.
    struct UsbDatabase : parsers::UsbIds {
        explicit UsbDatabase(parsers::UsbIds ids) : parsers::UsbIds(std::move(ids)) {}
    };
    struct PciDatabase : parsers::UsbIds {
        explicit PciDatabase(parsers::UsbIds ids) : parsers::UsbIds(std::move(ids)) {}
    };
    template <typename Database, std::size_t N>
    std::shared_ptr<const Database> load(Published<Database>& published, const char* const (&paths)[N]);

    const RootDir& root_;
    // First lookups wait for one load instead of each reading and parsing the file at once.
    std::mutex loadMutex_;
    Published<UsbDatabase> usb_;
    Published<PciDatabase> pci_;
};

}  // namespace kz::platform::linux_backend::net
