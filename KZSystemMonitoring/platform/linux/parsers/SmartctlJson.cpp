/*
 * Builds a disk record from smartctl's JSON in two stages: the model name decides whether there is
 * a record at all, then the health comes from the first place that settles it. Each lookup checks
 * a value's kind before reading it, so an unexpected kind is passed over instead of throwing.
 */
#include "platform/linux/parsers/SmartctlJson.h"

#include <nlohmann/json.hpp>

namespace kz::platform::linux_backend::parsers {

std::optional<SmartctlDisk> parseSmartctlJson(std::string_view text) {
    try {
        // Parsed without exceptions (malformed text is a discarded value); the try only guards
        // against allocation failures on hostile input.
        const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (!document.is_object()) return std::nullopt;
        auto model = document.find("model_name");
        if (model == document.end() || !model->is_string() || model->get_ref<const std::string&>().empty())
            return std::nullopt;
        SmartctlDisk disk;
        disk.model = model->get<std::string>();
        if (auto serial = document.find("serial_number"); serial != document.end() && serial->is_string())
            disk.serial = serial->get<std::string>();
        auto status = document.find("smart_status");
        if (status != document.end() && status->is_object()) {
            // A boolean verdict ends the search here, so smart_support counts only without one:
            // passed true gives Passed even beside available false.
            if (auto passed = status->find("passed"); passed != status->end() && passed->is_boolean()) {
                disk.health = passed->get<bool>() ? SmartHealth::Passed : SmartHealth::Failed;
                return disk;
            }
        }
        // Only an explicit false changes the health; available true, absent or of another kind
        // leaves the Unknown the record starts with.
        auto support = document.find("smart_support");
        if (support != document.end() && support->is_object()) {
            if (auto available = support->find("available");
                available != support->end() && available->is_boolean() && !available->get<bool>())
                disk.health = SmartHealth::NotSupported;
        }
        return disk;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace kz::platform::linux_backend::parsers
