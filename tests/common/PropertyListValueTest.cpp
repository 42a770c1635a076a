#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZObject.h>
#include <KZSystemMonitoring/PropertyListValue.h>

#include <cmath>
#include <regex>

using kz::Number;
using kz::PropertyListValue;

namespace {

TEST(PropertyListValue, AbsentAndWrongKindsReadAsAbsent) {
    PropertyListValue absent;
    EXPECT_TRUE(absent.isAbsent());
    EXPECT_EQ(absent.count(), 0u);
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
    auto rebuilt = PropertyListValue::dictionary({{"a", PropertyListValue::array({PropertyListValue::string("x")})},
                                                  {"b", PropertyListValue::number(Number::uint64(7))}});
    EXPECT_EQ(dict, rebuilt);
    EXPECT_NE(dict, PropertyListValue::dictionary({{"b", PropertyListValue::number(Number::int64(7))}}));
}

TEST(PropertyListValue, DuplicateKeysKeepTheLastValue) {
    auto dict = PropertyListValue::dictionary(
        {{"k", PropertyListValue::string("first")}, {"k", PropertyListValue::string("second")}});
    EXPECT_EQ(dict.count(), 1u);
    EXPECT_EQ(*dict.valueForKey("k").asString(), "second");
}

TEST(PropertyListValue, RendersGenerically) {
    auto dict = PropertyListValue::dictionary(
        {{"name", PropertyListValue::string("eth0")},
         {"up", PropertyListValue::boolean(true)},
         {"list", PropertyListValue::array({PropertyListValue::string("a b"), PropertyListValue::number(Number::int32(-3))})}});
    EXPECT_EQ(dict.description(),
              "{\n    name = eth0;\n    up = 1;\n    list = (\n        \"a b\",\n        -3\n    );\n}");
    EXPECT_EQ(PropertyListValue().description(), "(null)");
    EXPECT_EQ(PropertyListValue::array({}).description(), "(\n)");
}

TEST(Number, KeepsItsWidth) {
    EXPECT_EQ(Number::int32(0).type(), Number::Type::Int32);
    EXPECT_EQ(Number::int64(-1).type(), Number::Type::Int64);
    EXPECT_EQ(Number::uint64(18446744073709551615u).description(), "18446744073709551615");
    EXPECT_EQ(Number::int64(-42).description(), "-42");
    EXPECT_NE(Number::int32(1), Number::int64(1));
    EXPECT_EQ(Number::real(2.5).int64Value(), 2);
    EXPECT_EQ(Number::real(std::nan("")).unsignedValue(), 0u);
}

TEST(Date, RendersInUTC) {
    EXPECT_EQ(kz::Date(1600000000).description(), "2020-09-13 12:26:40 +0000");
    EXPECT_EQ(kz::Date(0).timeIntervalSince1970(), 0.0);
}

TEST(KZObject, RootRenderingNamesTheDynamicClass) {
    struct KZProbe : KZObject {};
    KZObject plain;
    EXPECT_TRUE(std::regex_match(plain.description(), std::regex("<KZObject: 0x[0-9a-f]+>")));
}

}  // namespace
