/*
 * Turns the C-level hardware queries into C++ values. Text answers pass through adopt(), which
 * frees the query's buffer and yields absent for a failed query or invalid UTF-8. kernelVersion()
 * talks to sysctl itself, and bootDate() converts the shared boot-time query.
 */
#include <KZSystemMonitoring/KZHardwareInfo.h>

#include <cstdlib>
#include <memory>

#include "common/Text.h"
#include "hardware/HardwareQueries.h"
#include "platform/Platform.h"

using kz::platform::kernel;

namespace {

// Takes ownership of a query buffer, decodes it and releases it.
std::optional<std::string> adopt(char* buffer) {
    // Owning the buffer from the start frees it on each way out, including when decoding fails.
    std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
    if (!owned) return std::nullopt;
    return kz::text::decodeUTF8(owned.get());
}

}  // namespace

std::optional<std::string> KZHardwareInfo::model() { return adopt(getHardwareModel()); }
std::optional<std::string> KZHardwareInfo::osRevision() { return adopt(getOSRevision()); }
std::optional<std::string> KZHardwareInfo::processorTypeName() { return adopt(getProcessorTypeName()); }
std::optional<std::string> KZHardwareInfo::processorManufacturerName() {
    return adopt(getProcessorManufacturerName());
}

std::optional<std::string> KZHardwareInfo::kernelVersion() {
    using namespace kz::platform;
    int path[2] = {CTL_KERN, KERN_OSRELEASE};
    std::size_t length = 0;
    // The first call passes no buffer and only learns the size; the second fills a buffer of that
    // size.
    if (kernel().sysctl(path, 2, nullptr, &length, nullptr, 0) == -1 || length == 0) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(length)), &std::free);
    if (!buffer) return std::nullopt;
    std::size_t filled = length;
    if (kernel().sysctl(path, 2, buffer.get(), &filled, nullptr, 0) == -1 || filled > length) return std::nullopt;
    // Only the bytes the kernel reported as filled are searched for the NUL; the rest of the
    // malloc'ed buffer is uninitialised.
    return kz::text::decodeBoundedUTF8(buffer.get(), filled);
}

std::optional<kz::Date> KZHardwareInfo::bootDate() {
    auto boot = kz::hardware::bootTime();
    if (!boot) return std::nullopt;
    // Only the seconds count: the date always falls on a whole second.
    return kz::Date(static_cast<double>(boot->tv_sec));
}

// 0 means the size is unknown. Only a nonzero answer is cached, so an unknown size is asked for
// again.
std::uint64_t KZHardwareInfo::l2CacheSize() { return getl2CacheSize(); }
std::uint64_t KZHardwareInfo::l3CacheSize() { return getl3CacheSize(); }
