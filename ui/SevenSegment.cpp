/*
 * Draws the editor's LED-style read-outs with plain Graphics fills: digits and minus signs built
 * from seven glowing segments, a row of beat lights, and a line outline of loop values. Text is
 * split into character slots, and each glyph's bit mask picks which of the seven segment
 * rectangles get drawSevenSegment's halo-and-body fill. All segment rectangles are worked out from
 * the glyph's area. The beat lights are laid out by computeBeatLights, and that geometry is handed
 * to drawBeatLights to paint. No state is kept between calls.
 */
#include "ui/SevenSegment.h"

#include <algorithm>
#include <cmath>

namespace korvalune
{
// Characters outside the table give 0, including letters, spaces and dots. drawSevenSegmentGlyph
// then leaves their slot blank.
uint8_t sevenSegmentMask (juce::juce_wchar c)
{
    switch (c)
    {
        case '-': return 0x01;
        case '0': return 0x7E;
        case '1': return 0x30;
        case '2': return 0x6D;
        case '3': return 0x79;
        case '4': return 0x33;
        case '5': return 0x5B;
        case '6': return 0x5F;
        case '7': return 0x70;
        case '8': return 0x7F;
        case '9': return 0x7B;
        default: return 0;
    }
}

juce::Rectangle<float> sevenSegmentRect (int segment, juce::Rectangle<float> area)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // t is the segment thickness: 13% of the glyph's shorter side, at least 2. For a 20 x 40 area:
    // t = 2.6, i = 1.43, k = 1.61, left = 1.43 and right = 15.97.
    const float t = std::max (std::min (w, h) * 0.13f, 2.0f);
    const float i = std::max (t * 0.55f, 1.0f);
    const float k = std::max (t * 0.62f, 0.0f);
    const float left = x + i;
    const float right = x + w - i - t;
    // v is the length of each vertical segment: half of the height left after three horizontal
    // bars and two insets. For 20 x 40 that is (40 - 7.8 - 2.86) / 2 = 14.67. u is the horizontal
    // bar length, shortened by k, the offset the bars start at from left. For 20 x 40, u = 13.71.
    const float v = std::max ((h - 3.0f * t - 2.0f * i) * 0.5f, 1.0f);
    const float u = std::max (std::max (w - 2.0f * (t * 0.35f + i), 1.0f) - k, 1.0f);
    // Above the upper vertical pair there is half an inset, and below it one and a half. The
    // middle bar (6) starts at t + v + i, which is 18.7 for the 20 x 40 area. Indices outside 0 to
    // 6 give an empty rectangle.
    switch (segment)
    {
        case 0: return { left + k, y, u, t };
        case 1: return { right, y + t + i * 0.5f, t, v };
        case 2: return { right, y + 2.0f * t + v + i * 1.5f, t, v };
        case 3: return { left + k, y + h - t, u, t };
        case 4: return { left, y + 2.0f * t + v + i * 1.5f, t, v };
        case 5: return { left, y + t + i * 0.5f, t, v };
        case 6: return { left + k, y + t + v + i, u, t };
        default: return {};
    }
}

void drawSevenSegment (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Zero or negative sizes draw nothing, not even the halos.
    if (w <= 0.0f || h <= 0.0f)
        return;
    const float r = std::max (std::min (w, h) * 0.28f, 1.0f);
    // The two halos are painted first, faint and large before stronger and smaller, so the solid
    // body at full colour ends on top. Both halos reach a few pixels outside area.
    g.setColour (colour.withAlpha (0.12f));
    g.fillRoundedRectangle (x - 3.0f, y - 2.4f, std::max (w + 6.0f, 0.0f), std::max (h + 4.8f, 0.0f), r + 1.8f);
    g.setColour (colour.withAlpha (0.28f));
    g.fillRoundedRectangle (x - 1.6f, y - 1.2f, std::max (w + 3.2f, 0.0f), std::max (h + 2.4f, 0.0f), r + 0.9f);
    g.setColour (colour);
    g.fillRoundedRectangle (x, y, w, h, r);
}

void drawSevenSegmentGlyph (juce::Graphics& g, juce::juce_wchar c, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto mask = sevenSegmentMask (c);
    // Segment s is tested against bit 6 - s. So s = 0 (a) reads bit 6 and s = 6 (g) reads bit 0,
    // matching the mask layout.
    for (int s = 0; s < 7; ++s)
        if ((mask & (1 << (6 - s))) != 0)
            drawSevenSegment (g, sevenSegmentRect (s, area), colour);
}

void drawSevenSegmentText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return;
    const int count = t.length();
    float units = 0.0f;
    // A dot takes 0.45 of a digit's width. Every other character takes a full slot, whether it has
    // a glyph or not.
    for (auto c : t)
        units += (c == '.') ? 0.45f : 1.0f;
    if (units <= 0.0f)
        return;

    const float w = area.getWidth(), h = area.getHeight();
    const float gap = std::max (w * 0.02f, 2.0f);
    // Each full slot's width dw is what the gaps leave, split over the units. There are count - 1
    // gaps, including those beside dots. For "12.5" in a 100-wide area: gap = 2, units = 3.45, dw
    // = (100 - 6) / 3.45 = 27.25, and the dot gets 12.26. The 8-pixel minimum means a long string
    // can run past the area's right edge.
    const float dw = std::max ((w - (float) std::max (count - 1, 0) * gap) / units, 8.0f);
    float x = area.getX();
    const float y = area.getY();
    for (auto c : t)
    {
        float cw;
        if (c == '.')
        {
            cw = dw * 0.45f;
            // The dot is a square no wider than its slot and at most 23% of the height. It is
            // centred in the slot and lifted 0.15 of its size off the bottom.
            const float s = std::max (std::min (h * 0.23f, cw), 2.0f);
            drawSevenSegment (g, { x + (cw - s) * 0.5f, y + h - s * 1.15f, s, s }, colour);
        }
        else
        {
            cw = dw;
            drawSevenSegmentGlyph (g, c, { x, y, dw, h }, colour);
        }
        x += cw + gap;
    }
}

BeatLightGeometry computeBeatLights (int editorWidth, int beatsPerBar, int beatLabelBottom)
{
    BeatLightGeometry b;
    b.count = juce::jlimit (1, 16, beatsPerBar);
    // The lights span the editor width less 40, at most 320, less 20. Example: width 400 and 4
    // beats give span = 300, cell = 75, width = 65.2, height = 32.6 and radius = 9.13. Editor
    // widths of 61 or less give a span under 2, so a 1-pixel span is used instead of a negative
    // one.
    const int span = std::min (editorWidth >= 41 ? editorWidth - 40 : 0, 320) - 20;
    b.cell = (float) (span < 2 ? 1 : span) / (float) b.count;
    b.width = b.cell / 1.15f;
    b.height = b.width * 0.5f;
    b.radius = std::max (b.height * 0.28f, 1.5f);
    b.x0 = 30.0f;
    // Centres the light on a 14-pixel band that starts 8 pixels below the beat label. A light
    // taller than 14 reaches above the band by half the excess.
    b.y0 = (float) beatLabelBottom + 8.0f + (14.0f - b.height) * 0.5f;
    return b;
}

void drawBeatLights (juce::Graphics& g, const BeatLightGeometry& b, int litIndex)
{
    const int n = b.count;
    // Indices past the end wrap into 0 to n - 1: with 4 lights, 5 lights index 1. Any negative
    // index lights none.
    const int lit = litIndex < 0 ? -1 : (n + (litIndex % n)) % n;
    const float q = b.radius;
    const auto L = SevenSegmentColours::lit;
    for (int j = 0; j < n; ++j)
    {
        const auto r = b.light (j);
        g.setColour (SevenSegmentColours::housing);
        g.fillRoundedRectangle (r, q + 0.6f);

        // The face is inset 1.2 by 0.9 pixels inside the housing, so a dark rim shows around it.
        const float xi = r.getX() + 1.2f, yi = r.getY() + 0.9f;
        const float wi = std::max (r.getWidth() - 2.4f, 0.0f), hi = std::max (r.getHeight() - 1.8f, 0.0f);
        const juce::Rectangle<float> inner { xi, yi, wi, hi };
        const bool isLit = (j == lit);
        // A lit face gets a top-to-bottom gradient, a radial glow over its central 76% and a ring
        // drawn back over the housing's edge.
        if (isLit)
        {
            g.setGradientFill (juce::ColourGradient (L.interpolatedWith (juce::Colours::white, 0.28f), xi + wi / 2, yi,
                                                     L.interpolatedWith (SevenSegmentColours::litLower, 0.22f), xi + wi / 2, yi + hi, false));
            g.fillRoundedRectangle (inner, std::max (q - 0.6f, 1.0f));
            g.setGradientFill (juce::ColourGradient (L.withAlpha (0.82f), xi + wi / 2, yi + hi / 2,
                                                     L.withAlpha (0.0f), xi + 0.88f * wi, yi + 0.88f * hi, true));
            g.fillRoundedRectangle (xi + 0.12f * wi, yi + 0.12f * hi, 0.76f * wi, 0.76f * hi, std::max (q - 1.0f, 1.0f));
            g.setColour (L.withAlpha (0.44f));
            g.drawRoundedRectangle (xi - 1.2f, yi - 0.9f, wi + 2.4f, hi + 1.8f, std::max (q, 1.0f), 1.2f);
        }
        else
        {
            g.setGradientFill (juce::ColourGradient (SevenSegmentColours::unlitTop, xi, yi, SevenSegmentColours::unlitBottom, xi, yi + hi, false));
            g.fillRoundedRectangle (inner, std::max (q - 0.6f, 1.0f));
        }
        // The gloss covers the top 45% of the face. It is drawn last on lit and unlit lights
        // alike, stronger when lit (alpha 105 against 72).
        const float gh = std::max (hi * 0.45f, 0.0f);
        if (gh > 0.0f)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) (isLit ? 105 : 72)), xi, yi,
                                                     juce::Colours::white.withAlpha ((juce::uint8) 0), xi, yi + gh, false));
            g.fillRoundedRectangle (xi + 0.08f * wi, yi, 0.84f * wi, gh, std::max (q - 1.2f, 0.8f));
        }
    }
}

void drawLoopOverview (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<float>& values, juce::Colour textColour)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    // The frame is drawn even when there are no values.
    g.setColour (textColour.withAlpha (0.6f));
    g.drawRect (area, 1);
    const size_t m = values.size();
    if (m == 0)
        return;
    juce::Path path;
    const float mid = (float) (area.getHeight() / 2 + area.getY());
    for (size_t j = 0; j < m; ++j)
    {
        // Points are spread evenly from the left edge to the right edge; a single value sits at
        // the left edge. NaN or infinite values are drawn on the midline.
        const float fx = m > 1 ? (float) j / (float) (m - 1) : 0.0f;
        const float v = std::isfinite (values[j]) ? values[j] : 0.0f;
        // A value of 1 is 45% of the height above the midline, and -1 is as far below. Values are
        // not clamped, so larger ones leave the frame.
        const juce::Point<float> p { fx * (float) area.getWidth() + (float) area.getX(), mid - (float) area.getHeight() * 0.45f * v };
        if (j == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    g.setColour (textColour);
    g.strokePath (path, juce::PathStrokeType (1.2f));
}
} // namespace korvalune
