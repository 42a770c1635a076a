#pragma once

// The library's regular-expression matcher (PCRE2, UTF-8 mode): compiled per use, as cheap as a
// few microseconds for the short patterns the library uses. One engine serves the library's own
// searches and the pattern listing of every dynamic store, so that they all read a pattern alike.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace kz {

class RegularExpression {
public:
    // The compiled pattern, or absent when it does not compile. No options: case-sensitive,
    // "." not matching a line feed. Subjects that are not valid UTF-8 are searched safely; an
    // invalid sequence matches nothing.
    static std::optional<RegularExpression> compile(std::string_view pattern);

    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
    };
    // The leftmost match anywhere in the subject, or absent (also when matching fails, e.g. on a
    // resource limit).
    std::optional<Range> firstMatch(std::string_view subject) const;

    // True when the pattern matches the subject as a whole, from its first byte to its last.
    bool matchesWhole(std::string_view subject) const;

    // The compiled code, opaque here.
    struct Code;

private:
    struct Free {
        void operator()(Code* code) const;
    };
    explicit RegularExpression(Code* code) : code_(code) {}
    std::optional<Range> match(std::string_view subject, bool whole) const;

    std::unique_ptr<Code, Free> code_;
};

}  // namespace kz
