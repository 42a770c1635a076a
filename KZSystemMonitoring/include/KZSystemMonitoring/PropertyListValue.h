#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <KZSystemMonitoring/Export.h>

namespace kz {

// A number that keeps the width and signedness it was made with.
class KZ_EXPORT Number {
public:
    enum class Type { Int32, Int64, UInt64, Double };

    constexpr Number() = default;
    static constexpr Number int32(std::int32_t v) { Number n; n.type_ = Type::Int32; n.i_ = v; return n; }
    static constexpr Number int64(std::int64_t v) { Number n; n.type_ = Type::Int64; n.i_ = v; return n; }
    static constexpr Number uint64(std::uint64_t v) { Number n; n.type_ = Type::UInt64; n.u_ = v; return n; }
    static constexpr Number real(double v) { Number n; n.type_ = Type::Double; n.d_ = v; return n; }

    constexpr Type type() const { return type_; }
    // Conversions follow C's: a double is truncated toward zero (saturating at the limits,
    // NaN gives 0); an unsigned value above INT64_MAX wraps, as a cast would.
    std::int64_t int64Value() const;
    std::uint64_t unsignedValue() const;
    double doubleValue() const;

    // Decimal rendering: integers exactly, doubles in the shortest form that reads back.
    std::string description() const;

    // Equal when both type and value are equal.
    bool operator==(const Number& other) const;

private:
    Type type_ = Type::Int32;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0.0;
};

// An instant, as seconds since 1 January 1970 00:00:00 UTC.
class KZ_EXPORT Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}
    constexpr double timeIntervalSince1970() const { return seconds_; }
    // "YYYY-MM-DD hh:mm:ss +0000" in UTC.
    std::string description() const;
    constexpr bool operator==(const Date& other) const = default;

private:
    double seconds_ = 0.0;
};

// An immutable property-list tree: dictionary (string keys, in insertion order), array, string,
// number, boolean, date or data, or absent. Copies share their nodes, so passing one around is
// cheap and a value can be read from several threads at once.
class KZ_EXPORT PropertyListValue {
public:
    enum class Kind { Absent, Dictionary, Array, String, Number, Boolean, Date, Data };
    using Entries = std::vector<std::pair<std::string, PropertyListValue>>;
    using Elements = std::vector<PropertyListValue>;

    PropertyListValue() = default;  // absent

    static PropertyListValue string(std::string value);
    static PropertyListValue number(Number value);
    static PropertyListValue boolean(bool value);
    static PropertyListValue date(Date value);
    static PropertyListValue data(std::vector<std::uint8_t> bytes);
    static PropertyListValue array(Elements elements);
    // A later duplicate key replaces the earlier one's value, as a dictionary would.
    static PropertyListValue dictionary(Entries entries);

    Kind kind() const;
    bool isAbsent() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }

    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isString() const { return kind() == Kind::String; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isBoolean() const { return kind() == Kind::Boolean; }

    // Typed access; absent (null or empty) where the value is of another kind.
    const std::string* asString() const;
    std::optional<Number> asNumber() const;  // numbers only, not booleans
    std::optional<bool> asBoolean() const;   // booleans only
    std::optional<Date> asDate() const;
    const std::vector<std::uint8_t>* asData() const;

    // Containers: the number of elements of an array or entries of a dictionary, 0 otherwise.
    std::size_t count() const;
    // Array element; absent when out of range or not an array.
    PropertyListValue at(std::size_t index) const;
    // Dictionary value; absent when the key is missing or this is not a dictionary.
    PropertyListValue valueForKey(std::string_view key) const;
    bool containsKey(std::string_view key) const;
    // The array's elements or the dictionary's entries; empty for every other kind.
    const Elements& elements() const;
    const Entries& entries() const;

    // Deep structural equality.
    bool operator==(const PropertyListValue& other) const;

    // The generic rendering: dictionaries "{\n    key = value;\n}", arrays "(\n    a,\n    b\n)",
    // absent as the null marker.
    std::string description() const;

    struct Node;

private:
    explicit PropertyListValue(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

}  // namespace kz
