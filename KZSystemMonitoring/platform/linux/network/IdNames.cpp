#include "platform/linux/network/IdNames.h"

extern "C" {
#include <pci/pci.h>
}

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace kz::platform::linux_backend::net {
namespace {

// Where Debian (pci.ids, usb.ids), Fedora (hwdata) and usbutils keep the databases.
constexpr const char* kPciIds[] = {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids", "usr/share/pci.ids"};
constexpr const char* kUsbIds[] = {"usr/share/misc/usb.ids", "var/lib/usbutils/usb.ids", "usr/share/hwdata/usb.ids",
                                   "usr/share/usb.ids"};

void quiet(char*, ...) {}
void fatal(char*, ...) PCI_NONRET;
void fatal(char*, ...) {
    // libpci calls this only when it runs out of memory; it may not return to libpci.
    std::abort();
}

constexpr std::size_t kMaxCachedIds = 1024;

std::optional<std::string> present(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
}

}  // namespace

IdNames::~IdNames() {
    if (pci_ != nullptr) pci_cleanup(pci_);
}

DeviceNames IdNames::usb(std::uint16_t vendor, std::uint16_t product) {
    auto ids = usb_.load();
    if (!ids) {
        std::string text;
        for (const char* path : kUsbIds)
            if (root_.readFile(path, text)) break;
        ids = std::make_shared<const parsers::UsbIds>(parsers::parseUsbIds(std::move(text)));
        // A racing first load parses twice; either result is the same.
        usb_.store(ids);
    }
    DeviceNames names;
    if (auto name = ids->vendor(vendor)) names.vendor = std::string(*name);
    if (auto name = ids->product(vendor, product)) names.device = std::string(*name);
    return names;
}

DeviceNames IdNames::pci(std::uint16_t vendor, std::uint16_t device) {
    const std::uint32_t key = static_cast<std::uint32_t>(vendor) << 16 | device;
    if (auto cache = pciCache_.load())
        if (auto it = cache->find(key); it != cache->end()) return it->second;

    std::lock_guard lock(pciMutex_);
    if (!pciTried_) {
        pciTried_ = true;
        for (const char* path : kPciIds) {
            const auto info = root_.stat(path);  // libpci reads the database itself, by its full name
            if (!info || !S_ISREG(info->st_mode)) continue;
            pci_ = pci_alloc();
            if (pci_ == nullptr) break;
            pci_->error = fatal;
            pci_->warning = quiet;
            pci_->debug = quiet;
            const std::string full = root_.fullPath(path);
            pci_set_name_list_path(pci_, ::strdup(full.c_str()), 1);
            break;
        }
    }
    DeviceNames names;
    if (pci_ != nullptr) {
        // Names from the file only: no numbers for unknown ids, no udev hwdb, no DNS.
        constexpr int kFlags = PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB;
        char buffer[256];
        names.vendor = present(pci_lookup_name(pci_, buffer, sizeof buffer, PCI_LOOKUP_VENDOR | kFlags, vendor));
        names.device =
            present(pci_lookup_name(pci_, buffer, sizeof buffer, PCI_LOOKUP_DEVICE | kFlags, vendor, device));
    }
    auto cache = pciCache_.load();
    if (cache && cache->size() >= kMaxCachedIds) return names;  // bounded, whatever the caller asks
    auto next = cache ? std::make_shared<PciCache>(*cache) : std::make_shared<PciCache>();
    next->emplace(key, names);
    pciCache_.store(next);
    return names;
}

}  // namespace kz::platform::linux_backend::net
