#include "platform/linux/foundation/LinuxFoundation.h"

#include <algorithm>

#include "platform/linux/foundation/SerialATAProfile.h"
#include "platform/linux/foundation/TaskRunner.h"

namespace kz::platform::linux_backend {
namespace {

// There is no system profiler on Linux: its Serial ATA report is answered from sysfs and
// smartctl instead. Any other command line runs as given (and this path does not exist here).
bool isSerialATAProfilerRun(const std::string& launchPath, const std::vector<std::string>& arguments) {
    return launchPath == kSystemProfilerPath &&
           std::equal(arguments.begin(), arguments.end(), kSerialATAProfilerArguments.begin(),
                      kSerialATAProfilerArguments.end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> LinuxFoundation::runTaskCapturingOutput(const std::string& launchPath,
                                                                                  const std::vector<std::string>& arguments) {
    if (isSerialATAProfilerRun(launchPath, arguments)) return serialATAProfile(root_, tasks_);
    return runCapturingOutput(launchPath, arguments, tasks_);
}

}  // namespace kz::platform::linux_backend
