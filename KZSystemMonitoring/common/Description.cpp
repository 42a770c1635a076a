/*
 * Builds the text that description() returns. root() gives the base form, which names the object's
 * class and address, while dictionary() and list() lay out entries that the caller has already
 * rendered. Nesting works by repetition: an inner collection is rendered first, and each enclosing
 * one then shifts its continuation lines by one more level. Nothing is shared between calls.
 */
#include "common/Description.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <KZSystemMonitoring/KZObject.h>

KZObject::~KZObject() = default;

std::string KZObject::description() const { return kz::describe::root(*this); }

namespace kz::describe {
namespace {

std::string className(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer that the caller must release with free, hence the
    // deleter. If demangling fails, the mangled name is used instead.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// Appends text, indenting every line after the first by one level.
void appendIndented(std::string& out, std::string_view text) {
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
}

}  // namespace

std::string root(const KZObject& object) {
    // Room for "0x", two hex digits per pointer byte and the NUL: 19 bytes with 8-byte pointers.
    char address[2 + 2 * sizeof(void*) + 1];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&object));
    std::string out = "<";
    out += className(typeid(object));
    out += ": ";
    out += address;
    out += '>';
    return out;
}

std::string dictionary(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "{\n";
    for (const auto& [key, value] : entries) {
        out += "    ";
        out += quotedIfNeeded(key);
        out += " = ";
        // With the value "{\n    a = 1;\n}" the inner line ends up eight spaces in and its closing
        // brace four, in line with the key.
        appendIndented(out, value);
        out += ";\n";
    }
    out += "}";
    return out;
}

std::string list(const std::vector<std::string>& elements) {
    std::string out = "(\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        out += "    ";
        appendIndented(out, elements[i]);
        out += i + 1 < elements.size() ? ",\n" : "\n";
    }
    out += ")";
    return out;
}

std::string quotedIfNeeded(std::string_view text) {
    // Empty text counts as not plain, so it shows as "" in quotes and stays visible.
    bool plain = !text.empty();
    // The byte must be unsigned: isalnum is undefined for negative values. Bytes from 0x80 up
    // pass, so non-ASCII letters alone don't cause quoting.
    for (unsigned char c : text) {
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == ':' || c == '-' || c >= 0x80)) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

std::string orNull(const std::optional<std::string>& text) {
    return text ? *text : std::string(kNullMarker);
}

}  // namespace kz::describe
