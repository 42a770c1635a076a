#include "common/RegularExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kz {

// The PCRE2 code object, under a name of our own so the header needs no PCRE2 include.
struct RegularExpression::Code {};

namespace {
pcre2_code* native(RegularExpression::Code* code) { return reinterpret_cast<pcre2_code*>(code); }

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
}  // namespace

void RegularExpression::Free::operator()(Code* code) const { pcre2_code_free(native(code)); }

std::optional<RegularExpression> RegularExpression::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // MATCH_INVALID_UTF: a subject with broken UTF-8 is searched, not refused with an error.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code == nullptr) return std::nullopt;
    return RegularExpression(reinterpret_cast<Code*>(code));
}

std::optional<RegularExpression::Range> RegularExpression::match(std::string_view subject, bool whole) const {
    // One pair of offsets is all a match position needs.
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    if (!data) return std::nullopt;
    const std::uint32_t options = whole ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0;
    // PCRE2 wants a real pointer even for an empty subject.
    const char* bytes = subject.data() != nullptr ? subject.data() : "";
    int rc = pcre2_match(native(code_.get()), reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), 0,
                         options, data.get(), nullptr);
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    if (ovector[1] < ovector[0]) return std::nullopt;  // \K tricks can invert the pair
    return Range{ovector[0], ovector[1] - ovector[0]};
}

std::optional<RegularExpression::Range> RegularExpression::firstMatch(std::string_view subject) const {
    return match(subject, false);
}

bool RegularExpression::matchesWhole(std::string_view subject) const { return match(subject, true).has_value(); }

}  // namespace kz
