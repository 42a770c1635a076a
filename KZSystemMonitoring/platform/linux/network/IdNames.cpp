#include "platform/linux/network/IdNames.h"

#include <new>

// pci.ids is parsed here and not through libpci: libpci reports a malformed line, or an
// allocation that fails while it loads the names, through an error callback that must not return
// to it, and pci_alloc exits the process on a failed allocation before any callback can be set.
// The ways out of such a callback end the host (exit, abort) or longjmp through libpci, which
// leaves its names half loaded and, on a failed allocation, its database file open. Here a bad
// line is skipped and a failed allocation is an absent name.

namespace kz::platform::linux_backend::net {
namespace {

// Where Debian (pci.ids, usb.ids), Fedora (hwdata) and usbutils keep the databases.
constexpr const char* kPciIds[] = {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids", "usr/share/pci.ids"};
constexpr const char* kUsbIds[] = {"usr/share/misc/usb.ids", "var/lib/usbutils/usb.ids", "usr/share/hwdata/usb.ids",
                                   "usr/share/usb.ids"};

DeviceNames names(const parsers::UsbIds& ids, std::uint16_t vendor, std::uint16_t device) {
    DeviceNames names;
    if (auto name = ids.vendor(vendor)) names.vendor = std::string(*name);
    if (auto name = ids.product(vendor, device)) names.device = std::string(*name);
    return names;
}

}  // namespace

IdNames::~IdNames() = default;

template <typename Database, std::size_t N>
std::shared_ptr<const Database> IdNames::load(Published<Database>& published, const char* const (&paths)[N]) {
    if (auto ids = published.load()) return ids;
    try {
        std::lock_guard lock(loadMutex_);
        if (auto ids = published.load()) return ids;  // loaded while this lookup waited
        std::string text;
        bool found = false;
        for (const char* path : paths)
            if ((found = root_.readFile(path, text))) break;
        if (!found) text.clear();
        auto ids = std::make_shared<const Database>(parsers::parseUsbIds(std::move(text)));
        published.store(ids);
        return ids;
    } catch (const std::bad_alloc&) {
        return nullptr;  // nothing kept: the next lookup tries again
    }
}

DeviceNames IdNames::usb(std::uint16_t vendor, std::uint16_t product) {
    auto ids = load(usb_, kUsbIds);
    if (!ids) return {};
    try {
        return names(*ids, vendor, product);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

DeviceNames IdNames::pci(std::uint16_t vendor, std::uint16_t device) {
    auto ids = load(pci_, kPciIds);
    if (!ids) return {};
    try {
        return names(*ids, vendor, device);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace kz::platform::linux_backend::net
