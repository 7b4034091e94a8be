#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvalune
{
// The demo's scrolling text as columns of the 8-pad-high grid: bit r of a column byte is the pad in
// row r (row 0 at the bottom). Strip 1 holds the normal letters, strip 2 the highlighted one; both
// always have the same length.
using DemoTextStrip = std::vector<uint8_t>;

// The text the demo scrolls and the letter drawn highlighted (it occurs once in the text).
inline constexpr std::string_view ledDemoText = "LOOP TOGETHER.";
inline constexpr char ledDemoHighlightedLetter = 'L';

// Eight row bytes: row 0 is blank, rows 1..7 are the seven dot rows from the top, dot k (left to
// right) at bit 6 - k. A character without a glyph gives eight zero bytes.
std::array<uint8_t, 8> demoGlyph (char c) noexcept;
// Six columns (a blank one, then the five dot columns), then one blank column except after ".".
void appendDemoGlyph (char c, DemoTextStrip& strip1, DemoTextStrip& strip2);
// 8 blank columns, every character of the text, 8 blank columns.
void renderDemoText (std::string_view text, DemoTextStrip& strip1, DemoTextStrip& strip2);
} // namespace korvalune
