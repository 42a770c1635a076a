// Report section: the process count and the stopped or zombie processes (KZHardwareProcessUsage).

#include <KZSystemMonitoring/KZHardwareProcessUsage.h>

#include "Format.h"

namespace kzsysmon {
namespace {

// Nests the data under a class key and an operation key, the path print walks down again;
// collectReport merges sections on the outer key.
Json collect(const Options&) {
    auto usage = KZHardwareProcessUsage::collectProcessesUsageData();
    Json names = Json::array();
    if (const auto& inactive = usage->inactiveProcesses())
        for (const auto& name : *inactive) names.push_back(name);
    Json data = Json::object();
    data["numberOfProcesses"] = usage->numberOfProcesses();
    // A missing list becomes null and an empty one stays [], so print can tell the two apart.
    data["inactiveProcesses"] = usage->inactiveProcesses() ? names : Json(nullptr);
    return Json{{"KZHardwareProcessUsage", {{"collectProcessesUsageData", data}}}};
}

void print(std::ostream& out, const Json& report) {
    // Lookups on a const Json insert nothing, so both keys must exist just as collect wrote them.
    const Json& data = report["KZHardwareProcessUsage"]["collectProcessesUsageData"];
    field(out, "Processes", data["numberOfProcesses"]);
    const Json& inactive = data["inactiveProcesses"];
    if (!inactive.is_array()) {
        field(out, "Stopped or zombie", inactive);
    } else if (inactive.empty()) {
        textField(out, "Stopped or zombie", "none");
    } else {
        std::string list;
        for (const auto& name : inactive) list += (list.empty() ? "" : ", ") + name.get<std::string>();  // textField escapes
        // Names "a" and "b" give "2: a, b".
        textField(out, "Stopped or zombie", std::to_string(inactive.size()) + ": " + list);
    }
}

// Runs during static initialisation; sections print in ascending order of the 60.
const bool registered = registerSection({60, "Processes", collect, print});

}  // namespace
}  // namespace kzsysmon
