/*
 * Builds an XML property list describing a system's SATA disks from sysfs links and smartctl's
 * JSON output. serialATAProfile drives the work: it picks a smartctl, gets the disks from
 * listSerialATADisks, runs the tool on them one after another and passes the parsed answers to
 * serialATAProfileXML. Disks stay grouped by ATA host from the listing through to the XML.
 * Failures shrink the result instead of raising an error, so an empty vector can mean no tool, no
 * libplist or no disk.
 */
#include "platform/linux/foundation/SerialATAProfile.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/linux/DevicePath.h"
#include "platform/linux/foundation/TaskRunner.h"
#include "platform/linux/parsers/PropertyListNode.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend {

using namespace parsers;

namespace {

// Where smartmontools installs smartctl, looked up below the root.
constexpr std::string_view kSmartctlPaths[] = {"usr/sbin/smartctl", "usr/bin/smartctl", "sbin/smartctl",
                                               "usr/local/sbin/smartctl"};

// A partition such as "sda1" fails on its digit and a bare "sd" on its length. Names are joined
// into sysfs and device paths later, so this also keeps slashes and dots out of those.
bool isSataDiskName(std::string_view name) {
    if (name.size() < 3 || name.substr(0, 2) != "sd") return false;
    return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The host number of a path component "ataN", or absent.
std::optional<unsigned> ataHostNumber(std::string_view component) {
    if (component.size() < 4 || component.substr(0, 3) != "ata") return std::nullopt;
    auto number = parseDecimal(component.substr(3));
    // Compared before the cast, which would otherwise wrap a huge number into some other host's.
    if (!number || *number > std::numeric_limits<unsigned>::max()) return std::nullopt;
    return static_cast<unsigned>(*number);
}

std::optional<unsigned> ataHostOf(std::string_view devicePath) { return findUpward(devicePath, ataHostNumber); }

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> listSerialATADisks(const RootDir& root) {
    std::vector<std::pair<unsigned, std::string>> disks;  // (host number, kernel name)
    for (const std::string& name : root.listDirectory("sys/block").value_or(std::vector<std::string>{})) {
        if (!isSataDiskName(name)) continue;
        auto link = root.readLink("sys/block/" + name);
        if (!link) continue;
        // A disk whose device path has no "ataN" component, such as a USB disk, is dropped here.
        if (auto host = ataHostOf(*link)) disks.emplace_back(*host, name);
    }
    // Length is compared before text, as plain text order would put "sdaa" ahead of "sdb". Host
    // number comes first so that one host's disks are adjacent, which the grouping below depends
    // on.
    std::sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second.size() != b.second.size()) return a.second.size() < b.second.size();
        return a.second < b.second;
    });
    std::vector<std::pair<std::string, std::vector<std::string>>> hosts;
    for (std::size_t i = 0; i < disks.size(); ++i) {
        if (i == 0 || disks[i].first != disks[i - 1].first) hosts.emplace_back("ata" + std::to_string(disks[i].first), std::vector<std::string>{});
        hosts.back().second.push_back(disks[i].second);
    }
    return hosts;
}

std::vector<std::uint8_t> serialATAProfileXML(const std::vector<SerialATAController>& controllers) {
    if (plistLibrary() == nullptr) return {};  // without libplist no report can be written
    const UniquePlist top(libplist().new_array());
    UniquePlist items(libplist().new_array());
    for (const SerialATAController& controller : controllers) {
        if (controller.disks.empty()) continue;
        plist_t entry = libplist().new_dict();
        // Setting or appending an item hands its ownership to the container, so the nodes made
        // here are not freed one by one.
        libplist().dict_set_item(entry, "_name", libplist().new_string(controller.name.c_str()));
        plist_t devices = libplist().new_array();
        for (const SerialATADisk& disk : controller.disks) {
            plist_t device = libplist().new_dict();
            libplist().dict_set_item(device, "_name", libplist().new_string(disk.disk.model.c_str()));
            libplist().dict_set_item(device, "bsd_name", libplist().new_string(disk.kernelName.c_str()));
            if (disk.disk.serial) libplist().dict_set_item(device, "device_serial", libplist().new_string(disk.disk.serial->c_str()));
            const char* status = nullptr;
            switch (disk.disk.health) {
                case SmartHealth::Passed: status = "Verified"; break;
                case SmartHealth::Failed: status = "Failing"; break;
                case SmartHealth::NotSupported: status = "Not Supported"; break;
                case SmartHealth::Unknown: break;  // no verdict: no status, rather than a false alarm
            }
            if (status) libplist().dict_set_item(device, "smart_status", libplist().new_string(status));
            libplist().array_append_item(devices, device);
        }
        libplist().dict_set_item(entry, "_items", devices);
        libplist().array_append_item(items.get(), entry);
    }
    if (libplist().array_get_size(items.get()) == 0) return {};
    plist_t report = libplist().new_dict();
    libplist().dict_set_item(report, "_dataType", libplist().new_string("SPSerialATADataType"));
    // The report owns the array from here on; without the release it would be freed twice.
    libplist().dict_set_item(report, "_items", items.release());
    libplist().array_append_item(top.get(), report);

    char* xml = nullptr;
    std::uint32_t length = 0;
    libplist().to_xml(top.get(), &xml, &length);
    std::vector<std::uint8_t> bytes;
    // The buffer is libplist's, so the bytes are copied out before it is freed.
    if (xml != nullptr) bytes.assign(xml, xml + length);
    libplist().to_xml_free(xml);
    return bytes;
}

std::vector<std::uint8_t> serialATAProfile(const RootDir& root, const TaskRunOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::optional<std::string> smartctl;
    for (std::string_view candidate : kSmartctlPaths) {
        if (root.isExecutable(candidate)) {
            smartctl = root.fullPath(candidate);
            break;
        }
    }
    // Without libplist no report can be written: smartctl is not run for nothing.
    if (!smartctl || plistLibrary() == nullptr) return {};
    std::vector<SerialATAController> controllers;
    for (auto& [host, names] : listSerialATADisks(root)) {
        SerialATAController controller{host, {}};
        for (const std::string& name : names) {
            TaskRunOptions run = options;
            // With 120 seconds in total, a first disk that takes 50 leaves 70 for the second.
            // Rounding up turns 0.4 ms left into 1 ms, while a deadline already passed gives zero
            // or less.
            run.timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // This leaves the inner loop only. Later hosts find the time used up at their first
            // disk, and hosts left without disks are skipped when the XML is written.
            if (run.timeout <= std::chrono::milliseconds::zero()) break;
            auto output = runCapturingOutput(*smartctl, {"--json", "-i", "-H", root.fullPath("dev/" + name)}, run);
            // One disk without an answer doesn't cost the others theirs. A smartctl that ends with
            // a non-zero status still gets its output parsed, as the runner doesn't examine the
            // status.
            if (!output) continue;
            auto disk = parseSmartctlJson(std::string_view(reinterpret_cast<const char*>(output->data()), output->size()));
            if (disk) controller.disks.push_back({name, std::move(*disk)});
        }
        controllers.push_back(std::move(controller));
    }
    return serialATAProfileXML(controllers);
}

}  // namespace kz::platform::linux_backend
