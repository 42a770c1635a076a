// The companion's dictionary readers, one table run against the fake the logic's tests use and
// against the Linux backend, so that the fake cannot drift from what the backend does.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/linux/companion/LinuxCompanion.h"
#include "support/FakePlatform.h"

using kz::Number;
using kz::PropertyListValue;

namespace {

// Lets the fixture build either companion with one call, although their constructors take
// different arguments.
template <class Companion>
Companion makeCompanion() {
    // The branch not taken is discarded at compile time, so the fake needs no constructor from a
    // path and the backend no default one. A plain if would have to compile both.
    if constexpr (std::is_same_v<Companion, kz::platform::linux_backend::LinuxCompanion>)
        return Companion("/nonexistent");  // the readers read no file
    else
        return Companion();
}

template <class Companion>
struct CompanionReaders : ::testing::Test {
    // GoogleTest makes a new fixture for each test, so no companion is shared between tests or
    // between the two types.
    Companion companion = makeCompanion<Companion>();
};

struct ReaderNames {
    template <class T>
    static std::string GetName(int) {
        // Whatever is not the fake is called "Backend", so a third type in the list below needs a
        // case of its own here to be told apart.
        return std::is_same_v<T, kz::testing::FakeCompanion> ? "Fake" : "Backend";
    }
};

using Readers = ::testing::Types<kz::testing::FakeCompanion, kz::platform::linux_backend::LinuxCompanion>;
// The names become part of the suite name, as in CompanionReaders/Fake, so a failure shows which
// implementation differs.
TYPED_TEST_SUITE(CompanionReaders, Readers, ReaderNames);

TYPED_TEST(CompanionReaders, ConvertBooleansAndNumbersOnly) {
    // The calls go through the common interface for both types. The this-> is required because the
    // member belongs to a base class that depends on the template parameter.
    kz::platform::Companion& companion = this->companion;
    struct Case {
        PropertyListValue value;
        bool asBool;
        // Negative values down to INT64_MIN and minus infinity give 0. Casting an out-of-range
        // double or a NaN to an integer is undefined in C++, so these rows pin down the answer
        // expected instead.
        std::uint64_t asUnsigned;
    } cases[] = {
        {PropertyListValue(), false, 0},
        {PropertyListValue::boolean(true), true, 1},
        {PropertyListValue::boolean(false), false, 0},
        {PropertyListValue::number(Number::int32(7)), true, 7},
        {PropertyListValue::number(Number::int32(0)), false, 0},
        {PropertyListValue::number(Number::int32(-1)), true, 0},
        {PropertyListValue::number(Number::int64(-5)), true, 0},  // negative: 0, not a wrapped count
        {PropertyListValue::number(Number::int64(INT64_MIN)), true, 0},
        {PropertyListValue::number(Number::uint64(UINT64_MAX)), true, UINT64_MAX},
        {PropertyListValue::number(Number::real(3.9)), true, 3},
        {PropertyListValue::number(Number::real(0.4)), true, 0},
        {PropertyListValue::number(Number::real(-0.5)), true, 0},
        {PropertyListValue::number(Number::real(-2.5)), true, 0},
        {PropertyListValue::number(Number::real(1e30)), true, UINT64_MAX},
        {PropertyListValue::number(Number::real(-std::numeric_limits<double>::infinity())), true, 0},
        {PropertyListValue::number(Number::real(std::nan(""))), false, 0},
        {PropertyListValue::string("1"), false, 0},
        {PropertyListValue::string("YES"), false, 0},
        {PropertyListValue::array({PropertyListValue::boolean(true)}), false, 0},
        {PropertyListValue::data({1}), false, 0},
    };
    for (const auto& c : cases) {
        const PropertyListValue dictionary = PropertyListValue::dictionary({{"k", c.value}});
        // The rows have no names, so the value's description identifies the one that failed;
        // EXPECT lets the remaining rows run.
        EXPECT_EQ(companion.boolForKey(dictionary, "k"), c.asBool) << c.value.description();
        EXPECT_EQ(companion.unsignedIntegerForKey(dictionary, "k"), c.asUnsigned) << c.value.description();
        EXPECT_FALSE(companion.boolForKey(dictionary, "missing"));
        EXPECT_EQ(companion.unsignedIntegerForKey(dictionary, "missing"), 0u);
    }
    // Not a dictionary at all.
    EXPECT_FALSE(companion.boolForKey(PropertyListValue::boolean(true), "k"));
    EXPECT_EQ(companion.unsignedIntegerForKey(PropertyListValue::array({}), "k"), 0u);
}

}  // namespace
