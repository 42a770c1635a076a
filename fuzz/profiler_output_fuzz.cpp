// The disk-status collector's walk over profiler output: the bytes a tool printed, parsed as a
// property list by the Linux backend, then walked by the library to its records.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>

#include "platform/Platform.h"
#include "platform/linux/parsers/PropertyListParsing.h"
#include "support/FakePlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kz::testing::FakeFoundation foundation;
    foundation.taskOutput = std::vector<std::uint8_t>(data, data + size);
    foundation.parseHook = [](std::span<const std::uint8_t> bytes) {
        return kz::platform::linux_backend::parsers::parsePropertyList(bytes);
    };
    kz::platform::ScopedOverride<kz::platform::Foundation> use(foundation);
    for (const auto& record : KZHardwareVolumeStatus::collectVolumesStatusData()) {
        // Every record names itself and its serial, and carries one of the three codes.
        if (!record || record->name().empty() || record->serialNumber().empty() || record->smartStatus() > 2)
            __builtin_trap();
    }
    return 0;
}
