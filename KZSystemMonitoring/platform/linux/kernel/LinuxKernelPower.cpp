// The power supplies below the root (sys/class/power_supply). A supply's uevent holds every
// property the driver could read at that moment, in one read (a property that failed, EIO or
// ENODATA, is left out of it); where there is no uevent, or it names no property, each listed
// attribute file is read instead.

#include <algorithm>
#include <string>

#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/parsers/Sensors.h"

namespace kz::platform::linux_backend {

int LinuxKernel::power_supplies(std::vector<PowerSupplyFacts>* out) {
    out->clear();
    auto names = root_.listDirectory("sys/class/power_supply");
    if (!names) return 0;
    std::sort(names->begin(), names->end());
    std::string path, buffer;
    for (const std::string& name : *names) {
        const std::string directory = "sys/class/power_supply/" + name + "/";
        PowerSupplyFacts supply;
        supply.name = name;
        path = directory + "uevent";
        bool fromUevent = false;
        if (root_.readFile(path, buffer, 65536)) {
            parsers::parsePowerSupplyUevent(buffer, &supply);
            fromUevent = buffer.find("POWER_SUPPLY_") != std::string::npos;
        }
        if (!fromUevent) {
            auto files = root_.listDirectory(directory);
            if (!files) continue;  // gone since the listing
            std::sort(files->begin(), files->end());
            for (const std::string& file : *files) {
                PowerSupplyFacts probe;
                if (file == "uevent" || !parsers::applyPowerSupplyProperty(&probe, file, "")) continue;
                path = directory + file;
                if (root_.readFile(path, buffer, 4096)) (void)parsers::applyPowerSupplyProperty(&supply, file, buffer);
            }
        }
        out->push_back(std::move(supply));
    }
    return 0;
}

}  // namespace kz::platform::linux_backend
