// /proc/self/mountinfo text and the name codings around it (octal escapes, udev labels, URLs).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/foundation/MountLookup.h"
#include "platform/linux/parsers/Mountinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace b = kz::platform::linux_backend::parsers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : b::parseMountinfo(text)) {
        (void)b::findMountinfoEntry(text, entry.mountPoint);
        auto byId = b::findMountinfoEntryById(text, entry.mountId);
        if (!byId || byId->mountId != entry.mountId) __builtin_trap();  // every parsed id is found again
        (void)kz::platform::linux_backend::mayBlockOnTheWay(text, entry);  // parent chains that loop must still end
        if (auto back = b::percentDecode(b::percentEncodePath(entry.mountPoint))) {
            if (*back != entry.mountPoint) __builtin_trap();  // the URL coding must round-trip
        }
    }
    (void)b::decodeUdevLabel(text);
    (void)b::decodeMountinfoField(text);
    (void)b::percentDecode(text);
    return 0;
}
