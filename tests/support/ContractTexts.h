#pragma once

// The contracts' well-known paths and arguments, in the types the calls take.

#include <string>
#include <vector>

#include "platform/Foundation.h"

namespace kz::testing {

inline const std::string kSystemVersionFile{platform::kSystemVersionFilePath};
inline const std::string kSystemProfiler{platform::kSystemProfilerPath};
inline const std::vector<std::string> kSerialATAProfilerArguments{platform::kSerialATAProfilerArguments.begin(),
                                                                  platform::kSerialATAProfilerArguments.end()};

}  // namespace kz::testing
