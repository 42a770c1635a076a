// The `store` command: the dynamic store's keys and values, as the library sees them.

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "Format.h"
#include "network/sources/KZSCDynamicStore.h"
#include "platform/Platform.h"

namespace kzsysmon {
namespace {

// Converts a property list recursively: arrays and dictionaries call this function for each
// element, and the scalar kinds end the recursion. A kind without a JSON counterpart falls to the
// default and is written as its description text.
Json toJson(const kz::PropertyListValue& value) {
    switch (value.kind()) {
        case kz::PropertyListValue::Kind::Absent: return nullptr;
        case kz::PropertyListValue::Kind::String: return *value.asString();
        case kz::PropertyListValue::Kind::Boolean: return *value.asBoolean();
        case kz::PropertyListValue::Kind::Number: {
            const kz::Number n = *value.asNumber();
            // Unsigned and floating-point numbers are handled before the signed fallback, so
            // neither is squeezed into int64. An unsigned 9223372036854775808, one above the
            // largest int64, keeps its value.
            if (n.type() == kz::Number::Type::UInt64) return n.unsignedValue();
            if (n.type() == kz::Number::Type::Double) return n.doubleValue();
            return n.int64Value();
        }
        case kz::PropertyListValue::Kind::Array: {
            Json out = Json::array();
            for (const auto& e : value.elements()) out.push_back(toJson(e));
            return out;
        }
        case kz::PropertyListValue::Kind::Dictionary: {
            Json out = Json::object();
            // The JSON type keeps insertion order, so the keys come out in the order entries()
            // yields them.
            for (const auto& [k, v] : value.entries()) out[k] = toJson(v);
            return out;
        }
        default: return value.description();
    }
}

// The keys matching the pattern as a whole (all keys without one); absent when the store can't
// be read or the pattern does not compile.
std::optional<std::vector<std::string>> storeKeys(const std::string& pattern) {
    auto& sc = kz::platform::systemConfiguration();
    auto store = sc.SCDynamicStoreCreate("kzsysmon");
    // Without a store there is nothing to ask, and the caller gets the same empty optional as for
    // a pattern that fails.
    if (!store) return std::nullopt;
    return sc.SCDynamicStoreCopyKeyList(store.get(), pattern);
}

// Returns the exit status: 0 when there was an answer, 1 when there was none. A non-empty key
// takes precedence, and the pattern is then ignored.
int runStore(const Options& options, const std::string& pattern, const std::string& key) {
    if (!key.empty()) {
        const kz::PropertyListValue value = KZSCDynamicStore().dictionaryForKey(key);
        if (options.json) {
            // An absent value is still printed, as null, so JSON readers get a document in either
            // case; the return at the end of this branch supplies the status of 1.
            std::cout << jsonText(Json{{"KZSCDynamicStore", {{"dictionaryForKey", toJson(value)}}}}) << '\n';
        } else {
            if (value.isAbsent()) {
                std::cerr << "kzsysmon: no dictionary under " << printable(key) << '\n';
                return 1;
            }
            // Line by line, so the rendering keeps its shape while names in it stay escaped.
            const std::string text = value.description();
            std::size_t start = 0;
            // Uses <= so that the last line, which has no newline after it, is printed too. For
            // "a\nb" (size 3), the first pass prints "a" and sets start to 2; the second prints
            // "b" and sets start to 4, which ends the loop. An empty text prints one empty line.
            while (start <= text.size()) {
                // find() returns npos when no newline is left; min() turns that into the end of
                // the text.
                const std::size_t end = std::min(text.find('\n', start), text.size());
                std::cout << printable(std::string_view(text).substr(start, end - start)) << '\n';
                start = end + 1;
            }
        }
        return value.isAbsent() ? 1 : 0;
    }
    // An empty pattern means that none was given, and ".*" then matches each key as a whole.
    const auto keys = storeKeys(pattern.empty() ? ".*" : pattern);
    if (options.json) {
        // Remains null when the keys could not be listed, unlike the empty array for a pattern
        // that matched no key.
        Json out = nullptr;
        if (keys) {
            out = Json::array();
            for (const auto& k : *keys) out.push_back(k);
        }
        std::cout << jsonText(Json{{"SCDynamicStoreCopyKeyList", out}}) << '\n';
    } else if (keys) {
        for (const auto& k : *keys) std::cout << printable(k) << '\n';
    } else {
        std::cerr << "kzsysmon: the store can't be listed (no store, or the pattern does not compile)\n";
    }
    // Tests whether a list was obtained, not whether it has entries: no matching key still gives
    // 0.
    return keys ? 0 : 1;
}

void addCommand(CLI::App& app, Options& options, int& exitCode) {
    // Static because CLI11 fills these in during parsing, after this function has returned, and
    // the callback reads them later still.
    static std::string pattern, key;
    CLI::App* store = app.add_subcommand("store", "List the dynamic store's keys (all, or those the pattern matches "
                                                  "as a whole), or print the value under --key");
    store->add_option("pattern", pattern, "Regular expression a key must match as a whole");
    store->add_option("--key", key, "Print the dictionary stored under this key");
    store->add_flag("--json", options.json, "Print the answer as JSON");
    store->callback([&options, &exitCode] { exitCode = runStore(options, pattern, key); });
}

const bool registered = registerCommand({71, addCommand});

}  // namespace
}  // namespace kzsysmon
