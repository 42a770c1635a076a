#pragma once

// The Linux stand-in for the system profiler's Serial ATA report: the property list that
// "system_profiler SPSerialATADataType -xml -detailLevel full" prints, built from sysfs and
// smartctl (smartmontools).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/RootDir.h"
#include "platform/linux/foundation/TaskRunner.h"
#include "platform/linux/parsers/SmartctlJson.h"

namespace kz::platform::linux_backend {

struct SerialATADisk {
    std::string kernelName;  // "sda": validated, safe to put in a device path
    parsers::SmartctlDisk disk;
};

struct SerialATAController {
    std::string name;  // the ATA host, "ata1"
    std::vector<SerialATADisk> disks;
};

// The SATA disks below the root: sys/block/sd* whose device path runs through an "ataN" host,
// grouped by host in host-number order, disks by name (sda < sdb < sdaa). Only names made of
// "sd" and lower-case letters are taken.
std::vector<std::pair<std::string, std::vector<std::string>>> listSerialATADisks(const RootDir& root);

// The profiler's XML: an array holding one dictionary whose "_items" lists the controllers
// ("_name", "_items" = devices with "_name", "bsd_name", "device_serial", "smart_status").
// A verdict maps to "Verified", "Failing" or "Not Supported"; with no verdict the device carries
// no "smart_status". Controllers without disks are left out; no disk at all gives empty output.
std::vector<std::uint8_t> serialATAProfileXML(const std::vector<SerialATAController>& controllers);

// The whole report for the system below the root: smartctl (found below the root) run once per
// disk through the task runner. Empty when smartctl is missing or there is no SATA disk.
// The options bound the report as a whole, like one tool run: the disks share the timeout, each
// smartctl getting what the ones before it left, and a disk whose smartctl is killed at the
// bound, or that is not reached before it, is left out of the report.
std::vector<std::uint8_t> serialATAProfile(const RootDir& root, const TaskRunOptions& options = {});

}  // namespace kz::platform::linux_backend
