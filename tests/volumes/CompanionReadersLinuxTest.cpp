/*
 * Checks how the Linux companion reads a property list entry as a bool and as an unsigned 64-bit
 * integer. Each table row pairs one value with both expected answers; the loop puts the value into
 * a dictionary and asks both readers for it. Strings, arrays, data and null must read as false and
 * 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/linux/companion/LinuxCompanion.h"

using kz::Number;
using kz::PropertyListValue;

namespace {

TEST(CompanionReadersLinux, ConvertBooleansAndNumbersOnly) {
    kz::platform::linux_backend::LinuxCompanion companion("/nonexistent");
    struct Case {
        PropertyListValue value;
        bool asBool;
        // Fractions drop towards zero (3.9 gives 3) and 1e30 stops at the maximum. The flag needs
        // its own column: 0.4 is true yet gives 0 here.
        std::uint64_t asUnsigned;
    } cases[] = {
        {PropertyListValue(), false, 0},
        {PropertyListValue::boolean(true), true, 1},
        {PropertyListValue::boolean(false), false, 0},
        {PropertyListValue::number(Number::int32(7)), true, 7},
        {PropertyListValue::number(Number::int32(0)), false, 0},
        {PropertyListValue::number(Number::int64(-5)), true, 0},  // negative: 0, not a wrapped count
        {PropertyListValue::number(Number::uint64(UINT64_MAX)), true, UINT64_MAX},
        {PropertyListValue::number(Number::real(3.9)), true, 3},
        {PropertyListValue::number(Number::real(0.4)), true, 0},
        {PropertyListValue::number(Number::real(-2.5)), true, 0},
        {PropertyListValue::number(Number::real(1e30)), true, UINT64_MAX},
        {PropertyListValue::number(Number::real(std::nan(""))), false, 0},
        {PropertyListValue::string("1"), false, 0},
        {PropertyListValue::string("YES"), false, 0},
        {PropertyListValue::array({PropertyListValue::boolean(true)}), false, 0},
        {PropertyListValue::data({1}), false, 0},
    };
    for (const auto& c : cases) {
        const PropertyListValue dictionary = PropertyListValue::dictionary({{"k", c.value}});
        EXPECT_EQ(companion.boolForKey(dictionary, "k"), c.asBool) << c.value.description();
        EXPECT_EQ(companion.unsignedIntegerForKey(dictionary, "k"), c.asUnsigned) << c.value.description();
        // A missing key answers just like a stored false or 0, so the result alone can't tell them
        // apart.
        EXPECT_FALSE(companion.boolForKey(dictionary, "missing"));
        EXPECT_EQ(companion.unsignedIntegerForKey(dictionary, "missing"), 0u);
    }
    // Not a dictionary at all.
    EXPECT_FALSE(companion.boolForKey(PropertyListValue::boolean(true), "k"));
    EXPECT_EQ(companion.unsignedIntegerForKey(PropertyListValue::array({}), "k"), 0u);
}

}  // namespace
