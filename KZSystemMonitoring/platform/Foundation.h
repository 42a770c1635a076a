#pragma once

// The general platform facilities the library uses, by kind: the user, host and time-zone
// facts, property-list parsing, the mounted-volume enumeration with volume properties, and
// running an external tool with its standard output captured.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <KZSystemMonitoring/PropertyListValue.h>

namespace kz::platform {

// Volume property keys, as the volume enumeration names them.
inline constexpr std::string_view NSURLVolumeNameKey = "NSURLVolumeNameKey";
inline constexpr std::string_view NSURLVolumeIsInternalKey = "NSURLVolumeIsInternalKey";
inline constexpr std::string_view NSURLVolumeIsEjectableKey = "NSURLVolumeIsEjectableKey";
inline constexpr std::string_view NSURLVolumeIsRemovableKey = "NSURLVolumeIsRemovableKey";
inline constexpr std::string_view NSURLVolumeURLForRemountingKey = "NSURLVolumeURLForRemountingKey";
inline constexpr std::string_view NSURLVolumeTotalCapacityKey = "NSURLVolumeTotalCapacityKey";
inline constexpr std::string_view NSURLVolumeAvailableCapacityKey = "NSURLVolumeAvailableCapacityKey";
// The Linux backend's own volume property, asked after the seven above: the bytes in use, total
// minus free blocks as df's "Used" counts them, so blocks reserved for the superuser are neither
// used nor available. A backend without such a figure leaves the key out of its answer.
inline constexpr std::string_view KZURLVolumeUsedCapacityKey = "KZURLVolumeUsedCapacityKey";
// The Linux backend's file-node figures, from the same capacity reading: the file system's
// inodes (files, directories, links each take one) and the free ones. Left out where the file
// system has none to tell (it answers 0 total) or the backend keeps no such figure.
inline constexpr std::string_view KZURLVolumeTotalInodesKey = "KZURLVolumeTotalInodesKey";
inline constexpr std::string_view KZURLVolumeFreeInodesKey = "KZURLVolumeFreeInodesKey";

// Volume enumeration options.
inline constexpr std::uint64_t NSVolumeEnumerationSkipHiddenVolumes = 2;

// The system version file, read with dictionaryWithContentsOfFile.
inline constexpr std::string_view kSystemVersionFilePath = "/System/Library/CoreServices/SystemVersion.plist";

// The system profiler, and the arguments that make it print its Serial ATA report as a property
// list in full detail; run with runTaskCapturingOutput.
inline constexpr std::string_view kSystemProfilerPath = "/usr/sbin/system_profiler";
inline constexpr std::array<std::string_view, 4> kSerialATAProfilerArguments = {"SPSerialATADataType", "-xml",
                                                                                "-detailLevel", "full"};

class Foundation {
public:
    virtual ~Foundation() = default;

    // NSUserName: the login name of the user the process runs as (empty if it can't be found).
    virtual std::string NSUserName() = 0;

    // [NSHost currentHost].localizedName: the host's human-readable name, absent when it has none.
    virtual std::optional<std::string> currentHostLocalizedName() = 0;

    // [NSTimeZone systemTimeZone].secondsFromGMT: the offset from UTC at this moment, daylight
    // saving included, positive east of Greenwich.
    virtual std::int64_t systemTimeZoneSecondsFromGMT() = 0;

    // [NSDictionary dictionaryWithContentsOfFile:]: the file parsed as a property list (XML or
    // binary) when its top level is a dictionary; absent when it can't be read or parsed, or its
    // top level is something else.
    virtual PropertyListValue dictionaryWithContentsOfFile(const std::string& path) = 0;

    // [NSPropertyListSerialization propertyListWithData:]: the bytes parsed as a property list
    // (XML or binary), immutable; absent when they are not one.
    virtual PropertyListValue propertyListWithData(std::span<const std::uint8_t> bytes) = 0;

    // [NSFileManager mountedVolumeURLsIncludingResourceValuesForKeys:options:]: the mounted
    // volumes as file URLs ("file:///mnt/x/"), in the platform's order; absent when the
    // platform can't list them.
    virtual std::optional<std::vector<std::string>> mountedVolumeURLs(
        const std::vector<std::string>& propertyKeys, std::uint64_t options) = 0;

    // [NSURL resourceValuesForKeys:error:]: a dictionary holding a value for each requested key
    // the volume has (strings, booleans, unsigned 64-bit numbers; the remount location as a URL
    // string); absent, the error being discarded, when the volume's properties can't be read.
    virtual PropertyListValue resourceValuesForKeys(const std::string& url,
                                                    const std::vector<std::string>& keys) = 0;

    // NSTask with an NSPipe on standard output: runs the program at launchPath (no shell) with the
    // arguments, standard input and standard error shared with the host, and returns everything
    // it wrote to standard output once it has ended. Absent when the program can't be started.
    // A backend may bound the run in time and output size; a run stopped at a bound is absent,
    // never a part of the output passed off as whole.
    virtual std::optional<std::vector<std::uint8_t>> runTaskCapturingOutput(
        const std::string& launchPath, const std::vector<std::string>& arguments) = 0;

    // realpath(3) of an absolute path: the absolute path of what it names, every symbolic link
    // resolved and no "." or ".." left; absent when it names nothing (or can't be resolved).
    virtual std::optional<std::string> resolvedPath(const std::string& path) = 0;
};

}  // namespace kz::platform
