// hwmon, thermal and power supply text: attribute names, fixed-point values, power supply uevents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/Sensors.h"

// The results are dropped, so a finding here is a crash or a sanitizer report, not a wrong value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::parseSensorAttribute(text);
    (void)p::parseTripAttribute(text);
    (void)p::parseScaled(text, 1000);
    (void)p::parseAttributeText(text);
    kz::platform::PowerSupplyFacts facts;
    // The same facts object then takes the single property below, on top of whatever this call
    // left in it.
    p::parsePowerSupplyUevent(text, &facts);
    const std::size_t equals = text.find('=');
    // "A=B=C" splits into "A" and "B=C"; input without '=' skips this call.
    if (equals != std::string_view::npos)
        (void)p::applyPowerSupplyProperty(&facts, text.substr(0, equals), text.substr(equals + 1));
    return 0;
}
