#pragma once

// The network section's conversions, apart from the section itself so they can be tested over
// the library's fakes.

#include <KZSystemMonitoring/KZNetworkInterface.h>

#include <memory>
#include <ostream>
#include <vector>

#include "Report.h"

namespace kzsysmon {

// Every field of every interface and of its configuration records, numbers exact; absent values
// are null.
Json networkInterfacesJson(const std::vector<std::shared_ptr<KZNetworkInterface>>& interfaces);
// The text form of such a list.
void printNetworkInterfaces(std::ostream& out, const Json& interfaces);

}  // namespace kzsysmon
