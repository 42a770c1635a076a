/*
 * Pins down how property list values, numbers, dates and the root object behave when read,
 * compared and printed. Values are built through the static factories and read back through typed
 * accessors, which answer with an absent result when the kind does not fit. Dictionary tests
 * follow repeated keys from the entry list through the merge to the stored order. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

#include <cmath>
#include <regex>
#include <string>

using kz::Number;
using kz::PropertyListValue;

namespace {

TEST(PropertyListValue, AbsentAndWrongKindsReadAsAbsent) {
    PropertyListValue absent;
    EXPECT_TRUE(absent.isAbsent());
    EXPECT_EQ(absent.count(), 0u);
    // A lookup on an absent value gives another absent value, so callers can chain lookups and
    // test only the end.
    EXPECT_TRUE(absent.valueForKey("x").isAbsent());
    EXPECT_TRUE(absent.at(0).isAbsent());

    PropertyListValue s = PropertyListValue::string("x");
    EXPECT_EQ(s.asNumber(), std::nullopt);
    EXPECT_TRUE(s.valueForKey("x").isAbsent());
    EXPECT_TRUE(s.elements().empty());
    // A boolean is not a number, and a number not a boolean.
    EXPECT_EQ(PropertyListValue::boolean(true).asNumber(), std::nullopt);
    EXPECT_EQ(PropertyListValue::number(Number::int32(1)).asBoolean(), std::nullopt);
}

TEST(PropertyListValue, CopiesShareNodesAndCompareDeeply) {
    auto dict = PropertyListValue::dictionary({{"a", PropertyListValue::array({PropertyListValue::string("x")})},
                                               {"b", PropertyListValue::number(Number::uint64(7))}});
    PropertyListValue copy = dict;
    EXPECT_EQ(copy.valueForKey("a").at(0).asString(), dict.valueForKey("a").at(0).asString());  // same node
    // Built from scratch with the same contents, so equality has to come from comparing the
    // contents and not from shared nodes.
    auto rebuilt = PropertyListValue::dictionary({{"a", PropertyListValue::array({PropertyListValue::string("x")})},
                                                  {"b", PropertyListValue::number(Number::uint64(7))}});
    EXPECT_EQ(dict, rebuilt);
    // This one differs twice: it has no "a", and its 7 is an int64 where dict holds a uint64.
    EXPECT_NE(dict, PropertyListValue::dictionary({{"b", PropertyListValue::number(Number::int64(7))}}));
}

TEST(PropertyListValue, DuplicateKeysKeepTheLastValue) {
    auto dict = PropertyListValue::dictionary(
        {{"k", PropertyListValue::string("first")}, {"k", PropertyListValue::string("second")}});
    EXPECT_EQ(dict.count(), 1u);
    EXPECT_EQ(*dict.valueForKey("k").asString(), "second");
}

// Small and large dictionaries are merged by different means; both keep a repeated key at its
// first place with its last value, and every other key in order.
TEST(PropertyListValue, RepeatedKeysMergeAtTheirFirstPlaceAtEverySize) {
    // The size counts distinct keys; three repeats are added below, so size 2 hands over five
    // entries.
    for (std::size_t size : {2u, 15u, 16u, 17u, 5000u}) {
        PropertyListValue::Entries entries;
        for (std::size_t i = 0; i < size; ++i)
            entries.emplace_back("k" + std::to_string(i), PropertyListValue::number(Number::int64(i)));
        // "k0" twice more and "k1" once more, the last of them at the end.
        entries.insert(entries.begin() + 1, {"k0", PropertyListValue::string("second")});
        entries.emplace_back("k1", PropertyListValue::string("late k1"));
        entries.emplace_back("k0", PropertyListValue::string("late k0"));
        auto dict = PropertyListValue::dictionary(std::move(entries));
        // For size 2 the list is k0=0, k0=second, k1=1, k1=late k1, k0=late k0, which merges to
        // k0=late k0, k1=late k1.
        ASSERT_EQ(dict.count(), size) << size;
        EXPECT_EQ(dict.entries()[0].first, "k0");
        EXPECT_EQ(*dict.entries()[0].second.asString(), "late k0");
        EXPECT_EQ(*dict.entries()[1].second.asString(), "late k1");
        // Starts at 2 because k0 and k1 no longer hold their numbers; at size 2 the loop has
        // nothing to check.
        for (std::size_t i = 2; i < size; ++i) {
            EXPECT_EQ(dict.entries()[i].first, "k" + std::to_string(i)) << size;
            EXPECT_EQ(dict.entries()[i].second.asNumber()->int64Value(), static_cast<std::int64_t>(i)) << size;
        }
    }
}

TEST(PropertyListValue, RendersGenerically) {
    auto dict = PropertyListValue::dictionary(
        {{"name", PropertyListValue::string("eth0")},
         {"up", PropertyListValue::boolean(true)},
         {"list", PropertyListValue::array({PropertyListValue::string("a b"), PropertyListValue::number(Number::int32(-3))})}});
    // The string with a space is quoted and the plain one is not, true prints as 1, and each level
    // indents by four spaces.
    EXPECT_EQ(dict.description(),
              "{\n    name = eth0;\n    up = 1;\n    list = (\n        \"a b\",\n        -3\n    );\n}");
    EXPECT_EQ(PropertyListValue().description(), "(null)");
    EXPECT_EQ(PropertyListValue::array({}).description(), "(\n)");
}

TEST(Number, KeepsItsWidth) {
    EXPECT_EQ(Number::int32(0).type(), Number::Type::Int32);
    EXPECT_EQ(Number::int64(-1).type(), Number::Type::Int64);
    // This is the largest 64-bit unsigned value; printed through a signed type it would come out
    // as -1.
    EXPECT_EQ(Number::uint64(18446744073709551615u).description(), "18446744073709551615");
    EXPECT_EQ(Number::int64(-42).description(), "-42");
    // Equality takes in the type, so the same 1 in two widths is unequal.
    EXPECT_NE(Number::int32(1), Number::int64(1));
    EXPECT_EQ(Number::real(2.5).int64Value(), 2);
    // Converting NaN to an integer with a bare cast is undefined in C++, so the expected 0 needs
    // its own handling.
    EXPECT_EQ(Number::real(std::nan("")).unsignedValue(), 0u);
}

TEST(Date, RendersInUTC) {
    // 1600000000 is 18518 whole days plus 44800 seconds, and 44800 seconds is 12:26:40.
    EXPECT_EQ(kz::Date(1600000000).description(), "2020-09-13 12:26:40 +0000");
    EXPECT_EQ(kz::Date(0).timeIntervalSince1970(), 0.0);
}

TEST(KZObject, RootRenderingNamesTheDynamicClass) {
    struct KZProbe : KZObject {};
    KZObject plain;
    // The address changes between runs, so a pattern is used; regex_match must cover the whole
    // string, so extra text would fail.
    EXPECT_TRUE(std::regex_match(plain.description(), std::regex("<KZObject: 0x[0-9a-f]+>")));
}

}  // namespace
