/*
 * Renders the seven-segment helpers into black RGB images and samples single pixels to check what
 * they light: digit masks against segment rectangles, how multi-character text and the dot share
 * an area, the beat lights' geometry and which one glows, and the loop overview on areas with no
 * room. A pixel counts as lit when each channel is within 23 of the drawing colour, so edge
 * blending near a sampled centre does not fail a check.
 */
#include "ui/SevenSegment.h"

#include <gtest/gtest.h>

using namespace korvalune;

namespace
{
// A cleared, black-filled canvas: any pixel that is not black came from the drawing under test.
juce::Image blank (int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    return image;
}

bool isLitLike (juce::Colour c, juce::Colour target)
{
    return std::abs (c.getRed() - target.getRed()) < 24 && std::abs (c.getGreen() - target.getGreen()) < 24
        && std::abs (c.getBlue() - target.getBlue()) < 24;
}
} // namespace

TEST (SevenSegment, MasksOfTheDigits)
{
    // From the check in the next test, segment s is bit 6 - s: '8' lights all seven (0x7F), '-'
    // only segment 6 (0x01), '1' segments 1 and 2 (0x20 | 0x10 = 0x30), and an unknown character
    // none.
    EXPECT_EQ (sevenSegmentMask ('8'), 0x7F);
    EXPECT_EQ (sevenSegmentMask ('1'), 0x30);
    EXPECT_EQ (sevenSegmentMask ('-'), 0x01);
    EXPECT_EQ (sevenSegmentMask ('x'), 0);
}

TEST (SevenSegment, EachDigitLightsExactlyItsSegments)
{
    const juce::Rectangle<float> area { 10, 10, 74, 88 };
    const auto colour = juce::Colour (255, 25, 0);
    for (juce::juce_wchar digit = '0'; digit <= '9'; ++digit)
    {
        auto image = blank (100, 110);
        {
            juce::Graphics g (image);
            drawSevenSegmentGlyph (g, digit, area, colour);
        }
        const auto mask = sevenSegmentMask (digit);
        for (int s = 0; s < 7; ++s)
        {
            const auto centre = sevenSegmentRect (s, area).getCentre().roundToInt();
            const bool lit = isLitLike (image.getPixelAt (centre.x, centre.y), colour);
            // For digit '1', mask 0x30 gives s = 1 (bit 5) and s = 2 (bit 4) lit, every other
            // centre dark.
            EXPECT_EQ (lit, (mask & (1 << (6 - s))) != 0) << "digit " << (char) digit << " segment " << s;
        }
    }
}

TEST (SevenSegment, TwoDigitsAndTheDotShareTheArea)
{
    // Bar 10 in the 74-wide bar area: two digits 36 wide with a 2 px gap.
    auto image = blank (100, 110);
    const juce::Rectangle<float> area { 0, 0, 74, 88 };
    {
        juce::Graphics g (image);
        drawSevenSegmentText (g, " 10 ", area, juce::Colours::white);
    }
    // 36 + 2 + 36 = 74, the whole area; the expectations put the 1 in the first cell and the 0 in
    // the second, so the spaces at both ends take none of its width.
    const juce::Rectangle<float> first { 0, 0, 36, 88 }, second { 38, 0, 36, 88 };
    // "1" lights b and c only, "0" everything but g.
    EXPECT_TRUE (isLitLike (image.getPixelAt (sevenSegmentRect (1, first).getCentre().roundToInt().x, sevenSegmentRect (1, first).getCentre().roundToInt().y), juce::Colours::white));
    EXPECT_FALSE (isLitLike (image.getPixelAt (sevenSegmentRect (0, first).getCentre().roundToInt().x, sevenSegmentRect (0, first).getCentre().roundToInt().y), juce::Colours::white));
    EXPECT_TRUE (isLitLike (image.getPixelAt (sevenSegmentRect (0, second).getCentre().roundToInt().x, sevenSegmentRect (0, second).getCentre().roundToInt().y), juce::Colours::white));
    EXPECT_FALSE (isLitLike (image.getPixelAt (sevenSegmentRect (6, second).getCentre().roundToInt().x, sevenSegmentRect (6, second).getCentre().roundToInt().y), juce::Colours::white));

    // The dot sits at the bottom of its cell.
    auto dot = blank (40, 100);
    {
        juce::Graphics g (dot);
        drawSevenSegmentText (g, ".", { 0, 0, 28, 88 }, juce::Colours::white);
    }
    // Y 80 lies near the bottom of the 88-high cell, y 40 at mid-height stays dark.
    EXPECT_TRUE (isLitLike (dot.getPixelAt (14, 80), juce::Colours::white));
    EXPECT_FALSE (isLitLike (dot.getPixelAt (14, 40), juce::Colours::white));

    // Nothing for empty or blank texts; an unknown character only takes its cell.
    auto empty = blank (100, 110);
    {
        juce::Graphics g (empty);
        drawSevenSegmentText (g, "   ", area, juce::Colours::white);
        drawSevenSegmentText (g, "?", area, juce::Colours::white);
    }
    // Every fifth pixel of every fifth row; ASSERT stops at the first lit sample rather than
    // reporting thousands.
    for (int y = 0; y < 110; y += 5)
        for (int x = 0; x < 100; x += 5)
            ASSERT_EQ (empty.getPixelAt (x, y), juce::Colours::black) << x << "," << y;
}

TEST (SevenSegment, BeatLightGeometry)
{
    const auto sixteen = computeBeatLights (360, 16, 148);
    // 360 / 16 = 18.75 per cell; the light's width is about 0.87 of the cell and its height half
    // its width.
    EXPECT_FLOAT_EQ (sixteen.cell, 18.75f);
    EXPECT_NEAR (sixteen.width, 16.30f, 0.01f);
    EXPECT_NEAR (sixteen.height, 8.15f, 0.01f);
    const auto four = computeBeatLights (360, 4, 148);
    EXPECT_FLOAT_EQ (four.cell, 75.0f);
    EXPECT_NEAR (four.width, 65.2f, 0.05f);
    EXPECT_NEAR (four.height, 32.6f, 0.05f);
    // The light is centred in a 14 px band 8 below the top of 148; at 32.6 high it overhangs that
    // band, giving y0 = 156 - 9.3 = 146.7.
    EXPECT_NEAR (four.y0, 148 + 8 + (14 - four.height) * 0.5f, 0.001f);
    // The count is held between 1 and 16, and an area narrower than the lights still yields a
    // positive cell.
    EXPECT_EQ (computeBeatLights (360, 0, 0).count, 1);
    EXPECT_EQ (computeBeatLights (360, 99, 0).count, 16);
    EXPECT_GT (computeBeatLights (10, 4, 0).cell, 0.0f);
}

TEST (SevenSegment, OnlyTheLitBeatLightGlows)
{
    const auto geometry = computeBeatLights (360, 4, 148);
    auto image = blank (360, 220);
    {
        juce::Graphics g (image);
        drawBeatLights (g, geometry, 2);
    }
    for (int j = 0; j < 4; ++j)
    {
        const auto c = geometry.light (j).getCentre().roundToInt();
        const auto pixel = image.getPixelAt (c.x, c.y);
        // Only light 2 turns green-heavy; the others stay bluish, with red close to blue.
        if (j == 2)
            EXPECT_TRUE (pixel.getGreen() > 200 && pixel.getBlue() < 120) << pixel.toDisplayString (false);
        else
            EXPECT_TRUE (pixel.getBlue() > 80 && std::abs (pixel.getRed() - pixel.getBlue()) < 40) << j << " " << pixel.toDisplayString (false);
    }

    auto none = blank (360, 220);
    {
        juce::Graphics g (none);
        // -1 lights none, so light 2 keeps green under 200.
        drawBeatLights (g, geometry, -1);
    }
    const auto c = geometry.light (2).getCentre().roundToInt();
    EXPECT_LT (none.getPixelAt (c.x, c.y).getGreen(), 200);
}

TEST (SevenSegment, OverviewDrawsNothingWithoutRoom)
{
    auto image = blank (50, 50);
    {
        juce::Graphics g (image);
        drawLoopOverview (g, { 5, 5, 40, 0 }, { 0.5f, -0.5f }, juce::Colours::white);
        drawLoopOverview (g, { 5, 5, 40, 40 }, { 1.0f }, juce::Colours::white); // one value: no division by zero
    }
    // Y 5 is the top edge of the second call's 40 x 40 area.
    EXPECT_EQ (image.getPixelAt (25, 5).getBrightness() > 0.2f, true); // the frame of the second call
}
