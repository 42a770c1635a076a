#pragma once

// Text from the machine (process names, command lines, device and interface names can be
// chosen by anyone) made safe for a terminal column: every byte that could move the cursor,
// change colours, reorder text or be drawn at a width the code cannot predict is escaped, so a
// cell's width is known and a table stays aligned.

#include <cstddef>
#include <string>
#include <string_view>

namespace kzsysmon {

// Text whose every character is drawn at a known width.
struct SafeText {
    std::string text;
    std::size_t width = 0;  // terminal columns
};

// Whether the terminal's character set is UTF-8 (LC_CTYPE, once setlocale has run): else every
// byte above 0x7F is escaped.
bool terminalIsUTF8();

// Backslash, newline and tab as \\, \n, \t; other control bytes, bytes that are not UTF-8 and,
// when utf8 is false, every byte above 0x7F as \xNN; characters drawn at no width or an unknown
// one (combining marks, bidirectional controls, C1 controls, unassigned) as \u{XXXX}.
SafeText safeText(std::string_view raw, bool utf8);

// The first columns of a SafeText's text: at most `columns` wide, never half of a wide
// character (a space stands in for it).
std::string leftColumns(const SafeText& text, std::size_t columns);

// Exactly `columns` wide: cut, then padded with spaces on the right (left alignment) or the left.
std::string padded(const SafeText& text, std::size_t columns, bool alignRight = false);
// The same for text that is plain ASCII already (figures, headings).
std::string padded(std::string_view ascii, std::size_t columns, bool alignRight = false);

}  // namespace kzsysmon
