/*
 * Implements an immutable tree of property-list values, with the number and date types it holds.
 * Each factory wraps its argument in a constant Node; a value without a node is the absent value.
 * Readers ask for one kind and get null, nullopt or a shared empty collection when the node holds
 * another, so lookups can be chained without checking kinds first. Equality and description() walk
 * the tree recursively, the latter handing rendered children to the describe functions.
 */
#include <KZSystemMonitoring/PropertyListValue.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/Description.h"

namespace kz {

// ---- Number ---------------------------------------------------------------------------------

std::int64_t Number::int64Value() const {
    switch (type_) {
        case Type::Int32:
        case Type::Int64: return i_;
        // A value above the signed maximum wraps: 2^64 - 1 comes back as -1.
        case Type::UInt64: return static_cast<std::int64_t>(u_);
        case Type::Double:
            // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these
            // cases are settled before the cast: NaN gives 0 and the rest clamp to the nearest
            // limit.
            if (std::isnan(d_)) return 0;
            // As a double this literal rounds up to 2^63, the first value that no longer fits,
            // which is why the comparison includes equality.
            if (d_ >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
            if (d_ <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(d_);
    }
    return 0;
}

std::uint64_t Number::unsignedValue() const {
    switch (type_) {
        case Type::Int32:
        case Type::Int64: return static_cast<std::uint64_t>(i_);
        case Type::UInt64: return u_;
        case Type::Double:
            // Negative doubles go through the signed conversion and wrap as negative integers do:
            // -1.0 gives 2^64 - 1. NaN and anything above -1.0 up to zero give 0; -0.5 is one such
            // case.
            if (std::isnan(d_) || d_ <= 0.0) return d_ <= -1.0 ? static_cast<std::uint64_t>(int64Value()) : 0;
            if (d_ >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(d_);
    }
    return 0;
}

double Number::doubleValue() const {
    switch (type_) {
        case Type::Int32:
        case Type::Int64: return static_cast<double>(i_);
        case Type::UInt64: return static_cast<double>(u_);
        case Type::Double: return d_;
    }
    return 0.0;
}

std::string Number::description() const {
    switch (type_) {
        case Type::Int32:
        case Type::Int64: return std::to_string(i_);
        case Type::UInt64: return std::to_string(u_);
        case Type::Double: {
            char buffer[64];
            // to_chars writes the shortest digits that read back as the same double, whatever the
            // locale: 0.1 gives "0.1" and 1.0 gives "1". It adds no NUL, so the string is built
            // from the end pointer.
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d_);
            return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
        }
    }
    return {};
}

bool Number::operator==(const Number& other) const {
    // Numbers of different types are unequal even when their values agree: an Int32 1 differs from
    // an Int64 1.
    if (type_ != other.type_) return false;
    switch (type_) {
        case Type::Int32:
        case Type::Int64: return i_ == other.i_;
        case Type::UInt64: return u_ == other.u_;
        case Type::Double: return d_ == other.d_;
    }
    return false;
}

// ---- Date -----------------------------------------------------------------------------------

std::string Date::description() const {
    // The bound keeps the cast to time_t below defined. Dates beyond it, and those gmtime_r can't
    // express, show as a plain number of seconds.
    if (!std::isfinite(seconds_) || std::fabs(seconds_) > 1e15) return Number::real(seconds_).description();
    // Rounding down, not toward zero, keeps times before 1970 in their own second: -0.5 becomes -1
    // and shows as 23:59:59 on 1969-12-31.
    std::time_t t = static_cast<std::time_t>(std::floor(seconds_));
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return Number::real(seconds_).description();
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// ---- PropertyListValue ----------------------------------------------------------------------

struct PropertyListValue::Node {
    // kind() translates the position of each alternative into a Kind, so a change to this order
    // must be made there too.
    std::variant<Entries, Elements, std::string, Number, bool, Date, std::vector<std::uint8_t>> value;
};

namespace {
// The empty lists handed out for values of other kinds. Made on first use and never destroyed:
// a namespace-scope vector would run its constructor when the library is loaded and its
// destructor at exit, under callers that may still hold the reference.
const PropertyListValue::Entries& noEntries() {
    static const auto* const empty = new PropertyListValue::Entries();
    return *empty;
}
const PropertyListValue::Elements& noElements() {
    static const auto* const empty = new PropertyListValue::Elements();
    return *empty;
}
}  // namespace

PropertyListValue PropertyListValue::string(std::string value) {
    return PropertyListValue(std::make_shared<const Node>(Node{std::move(value)}));
}
PropertyListValue PropertyListValue::number(Number value) {
    return PropertyListValue(std::make_shared<const Node>(Node{value}));
}
PropertyListValue PropertyListValue::boolean(bool value) {
    return PropertyListValue(std::make_shared<const Node>(Node{value}));
}
PropertyListValue PropertyListValue::date(Date value) {
    return PropertyListValue(std::make_shared<const Node>(Node{value}));
}
PropertyListValue PropertyListValue::data(std::vector<std::uint8_t> bytes) {
    return PropertyListValue(std::make_shared<const Node>(Node{std::move(bytes)}));
}
PropertyListValue PropertyListValue::array(Elements elements) {
    return PropertyListValue(std::make_shared<const Node>(Node{std::move(elements)}));
}
// A duplicate key keeps the place of its first occurrence and the value of its last. Each key is
// looked up once, among the few before it in a small dictionary and in a hash index of the first
// occurrences otherwise, so building is linear in the entries however many keys repeat. The index
// points into `entries`, whose keys stay put while values move between them.
PropertyListValue PropertyListValue::dictionary(Entries entries) {
    constexpr std::size_t kScanned = 16;  // up to this many entries, comparing beats hashing
    const std::size_t n = entries.size();
    std::vector<bool> repeated;  // made when the first duplicate turns up
    // Moves the later value into the first occurrence and marks the later slot for removal. The
    // later key is left untouched, because the searches still compare it and the index may be
    // reading it.
    auto merge = [&](std::size_t first, std::size_t later) {
        entries[first].second = std::move(entries[later].second);
        if (repeated.empty()) repeated.resize(n, false);
        repeated[later] = true;
    };
    if (n <= kScanned) {
        for (std::size_t i = 1; i < n; ++i) {
            // Scanning from the front finds the first occurrence before any repeat, so a third "a"
            // also merges into the first one. For a=1, b=2, a=3 the result is a=3, b=2.
            for (std::size_t j = 0; j < i; ++j) {
                if (entries[j].first == entries[i].first) {
                    merge(j, i);
                    break;
                }
            }
        }
    } else {
        // The index lives only within this branch, so its views into the keys are gone before the
        // compaction below moves the entries.
        std::unordered_map<std::string_view, std::size_t> first;
        first.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto [at, inserted] = first.try_emplace(entries[i].first, i);
            if (!inserted) merge(at->second, i);
        }
    }
    if (!repeated.empty()) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (repeated[i]) continue;
            // Entries move forward over the removed slots in their old order. The test avoids
            // moving an entry onto itself, which could lose its contents.
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    }
    return PropertyListValue(std::make_shared<const Node>(Node{std::move(entries)}));
}

PropertyListValue::Kind PropertyListValue::kind() const {
    if (!node_) return Kind::Absent;
    switch (node_->value.index()) {
        case 0: return Kind::Dictionary;
        case 1: return Kind::Array;
        case 2: return Kind::String;
        case 3: return Kind::Number;
        case 4: return Kind::Boolean;
        case 5: return Kind::Date;
        default: return Kind::Data;
    }
}

const std::string* PropertyListValue::asString() const {
    // The pointer leads into the node, so it is valid only while some value still holds that node.
    // The same goes for asData(), elements() and entries().
    return node_ ? std::get_if<std::string>(&node_->value) : nullptr;
}
std::optional<Number> PropertyListValue::asNumber() const {
    if (const Number* n = node_ ? std::get_if<Number>(&node_->value) : nullptr) return *n;
    return std::nullopt;
}
std::optional<bool> PropertyListValue::asBoolean() const {
    if (const bool* b = node_ ? std::get_if<bool>(&node_->value) : nullptr) return *b;
    return std::nullopt;
}
std::optional<Date> PropertyListValue::asDate() const {
    if (const Date* d = node_ ? std::get_if<Date>(&node_->value) : nullptr) return *d;
    return std::nullopt;
}
const std::vector<std::uint8_t>* PropertyListValue::asData() const {
    return node_ ? std::get_if<std::vector<std::uint8_t>>(&node_->value) : nullptr;
}

const PropertyListValue::Elements& PropertyListValue::elements() const {
    const Elements* e = node_ ? std::get_if<Elements>(&node_->value) : nullptr;
    return e ? *e : noElements();
}
const PropertyListValue::Entries& PropertyListValue::entries() const {
    const Entries* e = node_ ? std::get_if<Entries>(&node_->value) : nullptr;
    return e ? *e : noEntries();
}

std::size_t PropertyListValue::count() const {
    // Scalars and the absent value count 0, since elements() gives them the empty list.
    return isDictionary() ? entries().size() : elements().size();
}

PropertyListValue PropertyListValue::at(std::size_t index) const {
    const Elements& e = elements();
    // An index past the end gives the absent value, as does any index into something that isn't an
    // array.
    return index < e.size() ? e[index] : PropertyListValue();
}

PropertyListValue PropertyListValue::valueForKey(std::string_view key) const {
    // A linear search in entry order. Keys are unique after dictionary(), so the first hit is the
    // only one.
    for (const auto& [k, v] : entries()) {
        if (k == key) return v;
    }
    return {};
}

bool PropertyListValue::containsKey(std::string_view key) const {
    // Tells a missing key from a key whose stored value is absent; valueForKey() answers both
    // alike.
    for (const auto& entry : entries()) {
        if (entry.first == key) return true;
    }
    return false;
}

bool PropertyListValue::operator==(const PropertyListValue& other) const {
    // Values sharing a node are equal without a walk, even if it holds a NaN. Otherwise the
    // alternatives must match before the contents are compared, so the number 1 never equals true,
    // and dictionaries must agree in entry order too.
    if (node_ == other.node_) return true;
    if (!node_ || !other.node_) return false;
    return node_->value == other.node_->value;
}

std::string PropertyListValue::description() const {
    switch (kind()) {
        case Kind::Absent: return std::string(describe::kNullMarker);
        case Kind::Dictionary: {
            std::vector<std::pair<std::string, std::string>> rendered;
            rendered.reserve(entries().size());
            // Keys are passed on raw because describe::dictionary() quotes them itself; values
            // must arrive fully rendered.
            for (const auto& [k, v] : entries()) rendered.emplace_back(k, v.description());
            return describe::dictionary(rendered);
        }
        case Kind::Array: {
            std::vector<std::string> rendered;
            rendered.reserve(elements().size());
            for (const auto& v : elements()) rendered.push_back(v.description());
            return describe::list(rendered);
        }
        case Kind::String: return describe::quotedIfNeeded(*asString());
        case Kind::Number: return asNumber()->description();
        case Kind::Boolean: return describe::flag(*asBoolean());
        case Kind::Date: return asDate()->description();
        case Kind::Data: {
            static const char digits[] = "0123456789abcdef";
            std::string out = "<";
            for (std::uint8_t b : *asData()) {
                // High half first, so the byte 0x3f is written as "3f".
                out += digits[b >> 4];
                out += digits[b & 15];
            }
            return out + ">";
        }
    }
    return {};
}

}  // namespace kz
