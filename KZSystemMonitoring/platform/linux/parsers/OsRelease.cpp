/*
 * Reads KEY=value text into an ordered list of assignments. parseOsRelease cuts the text into
 * lines, checks the key and hands what follows '=' to parseOsReleaseValue, which undoes the
 * quoting in one pass. A line that fails either step is skipped without touching what was stored
 * before. OsRelease::value then looks a key up in the finished list.
 */
#include "platform/linux/parsers/OsRelease.h"

#include <unordered_map>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

bool isKeyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isKeyChar(char c) { return isKeyStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> parseOsReleaseValue(std::string_view written) {
    std::string value;
    // Length of value up to the last character that was quoted or escaped: trailing blanks
    // beyond it are unquoted and dropped, blanks inside quotes are kept.
    std::size_t keep = 0;
    std::size_t i = 0;
    while (i < written.size()) {
        // i moves past c here, so each branch below starts at the character after it.
        const char c = written[i++];
        if (c == '\0') return std::nullopt;
        if (c == '"') {
            for (;;) {
                if (i >= written.size()) return std::nullopt;
                const char q = written[i++];
                if (q == '\0') return std::nullopt;
                if (q == '"') break;
                if (q == '\\') {
                    if (i >= written.size()) return std::nullopt;
                    const char e = written[i++];
                    if (e == '\0') return std::nullopt;
                    // Inside double quotes \$ gives $, but \n stays as backslash and n.
                    if (e != '"' && e != '\\' && e != '$' && e != '`') value += '\\';
                    value += e;
                } else {
                    value += q;
                }
            }
            keep = value.size();
        } else if (c == '\'') {
            // Nothing escapes inside single quotes, so the next one closes the literal.
            const std::size_t close = written.find('\'', i);
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view literal = written.substr(i, close - i);
            if (literal.find('\0') != std::string_view::npos) return std::nullopt;
            value += literal;
            i = close + 1;
            keep = value.size();
        } else if (c == '\\') {
            if (i >= written.size() || written[i] == '\0') return std::nullopt;
            value += written[i++];
            keep = value.size();
        } else {
            value += c;
            // For "a b" followed by two blanks, keep ends at 3: the inner blank is covered once b
            // arrives, the last two never are.
            if (!isBlank(c)) keep = value.size();
        }
    }
    value.resize(keep);
    return value;
}

OsRelease parseOsRelease(std::string_view text) {
    OsRelease result;
    // Position of each key in entries_, so that a file of many lines stays linear.
    std::unordered_map<std::string, std::size_t> index;
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        // Done before the '#' test and the key check, so indented comments and assignments are
        // recognised too.
        skipBlanks(line);
        if (line.empty() || line.front() == '#') continue;
        std::size_t k = 0;
        if (!isKeyStart(line[0])) continue;
        while (k < line.size() && isKeyChar(line[k])) ++k;
        if (k >= line.size() || line[k] != '=') continue;
        auto value = parseOsReleaseValue(line.substr(k + 1));
        // A malformed later assignment leaves the earlier value of its key in place.
        if (!value) continue;

        std::string key(line.substr(0, k));
        // The size passed is the position a new entry is about to get. The map copies key, so the
        // original can still be moved into entries_. With A=1, B=2, A=3 the list becomes A=3, B=2.
        auto [at, inserted] = index.try_emplace(key, result.entries_.size());
        if (inserted) result.entries_.emplace_back(std::move(key), std::move(*value));
        else result.entries_[at->second].second = std::move(*value);
    }
    return result;
}

std::optional<std::string> OsRelease::value(std::string_view key) const {
    // Keys are unique in entries_, so the first match is the only one.
    for (const auto& [k, v] : entries_)
        if (k == key) return v;
    return std::nullopt;
}

}  // namespace kz::platform::linux_backend::parsers
