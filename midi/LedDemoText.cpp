/*
 * Turns the demo text into two column strips for an 8-row LED grid. demoGlyph looks up a character
 * in a small dot font, appendDemoGlyph turns its rows into columns for the normal or highlighted
 * strip, and renderDemoText pads both strips at each end.
 */
#include "midi/LedDemoText.h"

namespace korvalune
{
namespace
{
struct Glyph
{
    char c;
    const char* rows[7]; // '#' is a lit dot
};

// Drawn for the demo text's characters; everything else is blank.
constexpr Glyph glyphs[] = {
    { 'E', { "#####", "#....", "#....", "####.", "#....", "#....", "#####" } },
    { 'G', { ".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###." } },
    { 'H', { "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#" } },
    { 'L', { "#....", "#....", "#....", "#....", "#....", "#....", "#####" } },
    { 'O', { ".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###." } },
    { 'P', { "####.", "#...#", "#...#", "####.", "#....", "#....", "#...." } },
    { 'R', { "####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#" } },
    { 'T', { "#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.." } },
    { '.', { ".....", ".....", ".....", ".....", ".....", ".##..", ".##.." } },
};
} // namespace

std::array<uint8_t, 8> demoGlyph (char c) noexcept
{
    std::array<uint8_t, 8> rows {};
    for (const auto& g : glyphs)
    {
        if (g.c != c)
            continue;
        // Dot k of glyph row r goes to bit 6 - k of row byte r + 1, so bit 7 and row 0 stay clear.
        for (int r = 0; r < 7; ++r)
            for (int k = 0; k < 5; ++k)
                if (g.rows[r][k] == '#')
                    rows[(size_t) r + 1] |= (uint8_t) (1u << (6 - k));
        break;
    }
    return rows;
}

void appendDemoGlyph (char c, DemoTextStrip& strip1, DemoTextStrip& strip2)
{
    const auto rows = demoGlyph (c);
    const bool highlighted = c == ledDemoHighlightedLetter;
    for (int i = 0; i < 6; ++i)
    {
        uint8_t column = 0;
        // Column i reads bit 7 - i of each row byte, and row byte r lands in bit 7 - r, so the
        // bottom dot row ends in bit 0. The other strip gets a zero per column, keeping equal
        // lengths.
        for (int r = 0; r < 8; ++r)
            if ((rows[(size_t) r] >> (7 - i)) & 1u)
                column |= (uint8_t) (1u << (7 - r));
        (highlighted ? strip2 : strip1).push_back (column);
        (highlighted ? strip1 : strip2).push_back (0);
    }
    if (c != '.')
    {
        strip1.push_back (0);
        strip2.push_back (0);
    }
}

void renderDemoText (std::string_view text, DemoTextStrip& strip1, DemoTextStrip& strip2)
{
    // The 8 blank columns on each side let the text enter and leave an 8-wide window. The built-in
    // text gives 8 + 13 × 7 + 6 + 8 = 113 columns.
    strip1.assign (8, 0);
    strip2.assign (8, 0);
    for (char c : text)
        appendDemoGlyph (c, strip1, strip2);
    strip1.insert (strip1.end(), 8, 0);
    strip2.insert (strip2.end(), 8, 0);
}
} // namespace korvalune
