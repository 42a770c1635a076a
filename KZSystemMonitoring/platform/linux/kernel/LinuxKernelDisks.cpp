// Block device I/O counters from /proc/diskstats; /sys/block, which lists the whole disks only,
// tells partitions from them.

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/kernel/ReadOnce.h"
#include "platform/linux/parsers/Diskstats.h"
#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend {
namespace {

thread_local ReadBuffer diskstatsBuffer;

// diskstats sectors are 512-byte units whatever the device's own sector size.
constexpr std::uint64_t kSectorBytes = 512;

std::uint64_t sectorsToBytes(std::uint64_t sectors) {
    return sectors > UINT64_MAX / kSectorBytes ? UINT64_MAX : sectors * kSectorBytes;
}

}  // namespace

int LinuxKernel::block_device_counters(std::vector<BlockDeviceCounters>* out) {
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const auto read = readOnce(root_, "proc/diskstats", diskstatsBuffer);
    if (!read) return -1;
    out->clear();
    // One listing for every device, not a sysfs lookup per device. A tree without the listing (a
    // recording of an older version) is asked per device.
    const auto wholeDisks = root_.listDirectoryOfEntries("sys/block");
    std::string_view text = *read;
    out->reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::string sysName;
    while (!text.empty()) {
        std::string_view line = parsers::takeLine(text);
        if (parsers::trim(line).empty()) continue;
        // A malformed line (a device vanishing mid-read leaves none; garbage might) is skipped:
        // the other devices' counters are still sound.
        auto parsed = parsers::parseDiskstatsLine(line);
        if (!parsed) continue;
        BlockDeviceCounters device;
        device.name.assign(parsed->name);
        device.major = parsed->major;
        device.minor = parsed->minor;
        device.reads = parsed->reads;
        device.writes = parsed->writes;
        device.bytesRead = sectorsToBytes(parsed->readSectors);
        device.bytesWritten = sectorsToBytes(parsed->writeSectors);
        device.busyMilliseconds = parsed->ioMilliseconds;
        device.readMilliseconds = parsed->readMilliseconds;
        device.writeMilliseconds = parsed->writeMilliseconds;
        // sysfs spells a '/' of a device name ("cciss/c0d0") as '!'.
        sysName.clear();
        for (char c : device.name) sysName.push_back(c == '/' ? '!' : c);
        if (wholeDisks) {
            // A disk gone between the two reads is taken for a partition: it has left the list
            // of disks either way.
            device.partition = std::find(wholeDisks->begin(), wholeDisks->end(), sysName) == wholeDisks->end();
        } else {
            // A partition has a "partition" file; a name sysfs does not list (gone meanwhile)
            // counts as a whole disk.
            device.partition = root_.exists("sys/class/block/" + sysName + "/partition");
        }
        out->push_back(std::move(device));
    }
    return 0;
}

}  // namespace kz::platform::linux_backend
