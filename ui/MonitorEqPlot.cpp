/*
 * Draws the monitor EQ plot from the processor's monitor EQ on every paint, keeping only the
 * processor reference and the text colour. The free helpers map decibels and hertz to pixels
 * inside a 6-pixel inset, so paint and the tests share one geometry. Paint draws the frame and the
 * dB grid first. Then, given at least two analysis points and a positive first frequency, it draws
 * the log-frequency grid, the measured response clipped to the axis, and a 200-point curve of the
 * bands' combined magnitude.
 */
#include "ui/MonitorEqPlot.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "engine/MonitorEqDesign.h"

#include <algorithm>
#include <cmath>

namespace korvalune::eqplot
{
Area areaOf (juce::Rectangle<int> bounds) noexcept
{
    // Width and height are clamped at zero so a plot smaller than 12 pixels gives an empty area,
    // not a negative one; bounds 0,0,100x80 give x0 6, y0 6, w 88, h 68.
    return { (float) bounds.getX() + 6.0f, (float) bounds.getY() + 6.0f, (float) juce::jmax (0, bounds.getWidth() - 12),
             (float) juce::jmax (0, bounds.getHeight() - 12) };
}

// Maps -36 dB to the bottom edge and +36 dB to the top, linearly; with h 68, 0 dB sits 34 pixels
// above the bottom.
float levelToY (const Area& a, double db) noexcept { return a.bottom() - (float) ((db + 36.0) / 72.0) * a.h; }

float frequencyToX (const Area& a, double f, double fLo, double fHi) noexcept
{
    // Keeps the log span above zero so the division below stays finite.
    if (fHi <= fLo)
        fHi = fLo + 1.0;
    // Example: fLo 20 and fHi 20000 span three decades, so 632 Hz (log10 about 2.8) lands halfway
    // across the width.
    return (float) ((std::log10 (f) - std::log10 (fLo)) / (std::log10 (fHi) - std::log10 (fLo))) * a.w + a.x0;
}

std::vector<juce::Point<float>> measuredPoints (const Area& a, double fLo, double fHi, std::span<const float> measuredHz,
                                                std::span<const float> sweepHz, std::span<const float> levelsDb)
{
    // Reading only up to the shortest span keeps every index valid for all three inputs.
    const size_t n = std::min ({ measuredHz.size(), sweepHz.size(), levelsDb.size() });
    std::vector<juce::Point<float>> points;
    points.reserve (n);
    for (size_t i = 0; i < n; ++i)
    {
        // A zero or negative measured frequency falls back to the sweep's; the 1e-3 floor keeps
        // log10 finite if the sweep value is also zero.
        const double f = measuredHz[i] > 0.0f ? measuredHz[i] : juce::jmax (sweepHz[i], 1.0e-3f);
        points.emplace_back (frequencyToX (a, f, fLo, fHi), levelToY (a, levelsDb[i]));
    }
    return points;
}

std::vector<int> gridFrequencies (double fLo, double fHi)
{
    std::vector<int> lines;
    // Only the fixed 1-2-5 list is offered; with fLo 100 and fHi 5000 the lines are 100, 200, 500,
    // 1000, 2000 and 5000.
    for (const int f : { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 })
        if (f >= fLo && f <= fHi)
            lines.push_back (f);
    return lines;
}

juce::String frequencyLabel (int hz)
{
    // Example: 500 gives "500", 2000 gives "2.0k".
    return hz < 1000 ? juce::String (hz) : juce::String (hz / 1000.0, 1) + "k";
}
} // namespace korvalune::eqplot

const juce::Colour MonitorEqPlot::measuredColour { 173, 216, 230 };
const juce::Colour MonitorEqPlot::curveColour { 255, 165, 0 };

MonitorEqPlot::MonitorEqPlot (RaduzOruvAdiduzProcessor& p, juce::Colour textColour) : processor (p), text (textColour) {}

void MonitorEqPlot::paint (juce::Graphics& g)
{
    using namespace korvalune::eqplot;
    g.setColour (text.withAlpha (0.25f));
    g.drawRect (getLocalBounds(), 1);

    const auto a = areaOf (getLocalBounds());
    const float yb = a.bottom();
    // The 0 dB line is drawn at the frame's alpha here and again, fainter, by the grid loop below.
    g.drawHorizontalLine (juce::roundToInt (levelToY (a, 0.0)), a.x0, a.x0 + a.w);

    g.setFont (12.0f);
    for (const int level : { -24, -12, 0, 12, 24 })
    {
        const float y = levelToY (a, level);
        g.setColour (text.withAlpha (0.2f));
        g.drawHorizontalLine (juce::roundToInt (y), a.x0, a.x0 + a.w);
        g.setColour (text.withAlpha (0.6f));
        g.drawText (juce::String (level) + " dB", juce::Rectangle<float> (a.x0 + 2.0f, y - 10.0f, 50.0f, 14.0f),
                    juce::Justification::centredLeft, false);
    }

    const auto& eq = processor.monitorEq();
    const int points = eq.getMonitorEqAnalysisPointCount();
    // A log axis needs two points to have a range.
    if (points < 2)
        return;
    const double fLo = eq.getMonitorEqAnalysisFrequency (0);
    double fHi = eq.getMonitorEqAnalysisFrequency (points - 1);
    if (fLo <= 0.0) // no sweep frequencies yet: a log axis has nothing to start from
        return;
    // Same guard as frequencyToX, so the curve's log steps below also span a nonzero range.
    if (fHi <= fLo)
        fHi = fLo + 1.0;

    for (const int f : gridFrequencies (fLo, fHi))
    {
        const float x = frequencyToX (a, f, fLo, fHi);
        g.setColour (text.withAlpha (0.25f));
        g.drawVerticalLine (juce::roundToInt (x), a.y0, yb);
        g.setColour (text.withAlpha (0.7f));
        g.drawText (frequencyLabel (f), juce::Rectangle<float> (x - 14.0f, yb - 14.0f, 40.0f, 14.0f),
                    juce::Justification::centred, false);
    }

    // The EQ is read into contiguous vectors so measuredPoints can take them as spans.
    std::vector<float> measuredHz ((size_t) points), sweepHz ((size_t) points), levels ((size_t) points);
    for (int i = 0; i < points; ++i)
    {
        measuredHz[(size_t) i] = eq.getMonitorEqMeasuredFrequency (i);
        sweepHz[(size_t) i] = eq.getMonitorEqAnalysisFrequency (i);
        levels[(size_t) i] = eq.getMonitorEqAnalysisLevel (i);
    }
    juce::Path measured;
    const auto measuredAt = measuredPoints (a, fLo, fHi, measuredHz, sweepHz, levels);
    for (size_t i = 0; i < measuredAt.size(); ++i)
    {
        if (i == 0)
            measured.startNewSubPath (measuredAt[i]);
        else
            measured.lineTo (measuredAt[i]);
    }
    {
        // A measurement over a wider range than the current one runs past the axis: cut at its ends.
        juce::Graphics::ScopedSaveState clip (g);
        // The clip keeps 1 pixel spare on each side of the axis and the full height, so only the
        // horizontal overrun is cut.
        g.reduceClipRegion (juce::Rectangle<float> (a.x0 - 1.0f, 0.0f, a.w + 2.0f, (float) getHeight()).getSmallestIntegerContainer());
        g.setColour (measuredColour);
        g.strokePath (measured, juce::PathStrokeType (1.5f));
    }

    // Without a prepared sample rate, the curve is designed at 48 kHz.
    const double rate = processor.getCurrentSampleRate() > 0.0 ? processor.getCurrentSampleRate() : 48000.0;
    const auto bands = eq.getBands();
    juce::Path curve;
    // j 0 lands on fLo and j 199 on fHi, so the 200 samples are evenly spaced in log frequency.
    for (int j = 0; j < 200; ++j)
    {
        const double f = std::pow (10.0, std::log10 (fLo) + (std::log10 (fHi) - std::log10 (fLo)) * j / 199.0);
        const double magnitude = korvalune::monitoreq::eqMagnitude (bands, rate, f);
        const juce::Point<float> pt (frequencyToX (a, f, fLo, fHi),
                                     levelToY (a, 20.0 * std::log10 (juce::jmax (magnitude, 1.0e-6))));
        if (j == 0)
            curve.startNewSubPath (pt);
        else
            curve.lineTo (pt);
    }
    g.setColour (curveColour);
    g.strokePath (curve, juce::PathStrokeType (1.6f));
}
