// Report section: the SMART status of the Serial ATA disks (KZHardwareVolumeStatus).

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>

#include <unistd.h>

#include "DisksSection.h"
#include "Format.h"

namespace kzsysmon {
namespace {

Json collectDisks(const Options&) { return volumesStatusJson(KZHardwareVolumeStatus::collectVolumesStatusData()); }

const char* statusText(std::uint64_t code) {
    switch (code) {
        case KZHardwareVolumeStatusData::kSmartStatusVerified: return "verified";
        case KZHardwareVolumeStatusData::kSmartStatusNotSupported: return "not supported";
        default: return "FAILING or unknown";
    }
}

// Why the SMART list is empty, as far as the tool itself can tell: smartctl is run from where
// smartmontools installs it, and only root may ask a disk for its SMART data.
std::string emptyDisksText() {
    bool installed = false;
    for (const char* path : {"/usr/sbin/smartctl", "/usr/bin/smartctl", "/sbin/smartctl", "/usr/local/sbin/smartctl"})
        installed = installed || ::access(path, X_OK) == 0;
    if (!installed) return "SMART status unknown: smartctl is not installed (package smartmontools)";
    if (::geteuid() != 0) return "SMART status unknown: reading the disks needs root";
    return "no SATA disk with a SMART status found";
}

void printDisks(std::ostream& out, const Json& report) {
    const Json& list = report["KZHardwareVolumeStatus"]["collectVolumesStatusData"];
    if (list.empty()) {
        textField(out, "Disks", emptyDisksText());
        return;
    }
    for (const Json& disk : list) {
        const auto code = disk["smartStatus"].get<std::uint64_t>();
        textField(out, disk["name"].get<std::string>(),
                  "serial " + disk["serialNumber"].get<std::string>() + ", SMART " + statusText(code) + " (" +
                      std::to_string(code) + ")");
    }
}

const bool registered = registerSection({55, "Disks", collectDisks, printDisks});

}  // namespace

Json volumesStatusJson(const std::vector<std::shared_ptr<KZHardwareVolumeStatusData>>& disks) {
    Json list = Json::array();
    for (const auto& disk : disks)
        list.push_back(Json{{"name", disk->name()}, {"serialNumber", disk->serialNumber()}, {"smartStatus", disk->smartStatus()}});
    return Json{{"KZHardwareVolumeStatus", Json{{"collectVolumesStatusData", list}}}};
}
}  // namespace kzsysmon
