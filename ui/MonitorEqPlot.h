#pragma once
#include "base/JuceIncludes.h"

#include <span>
#include <vector>

class RaduzOruvAdiduzProcessor;

// Mappings of the monitor EQ plot, shared by its paint and its tests.
namespace korvalune::eqplot
{
// The drawing area inside a plot of `bounds`: 6 pixels in from every side; spans -36..+36 dB.
struct Area
{
    float x0 = 0, y0 = 0, w = 0, h = 0;
    float bottom() const noexcept { return y0 + h; }
};
Area areaOf (juce::Rectangle<int> bounds) noexcept;
float levelToY (const Area& a, double db) noexcept;
// Log-frequency axis from fLo to fHi (fHi taken as fLo + 1 when not above it); fLo must be above 0.
float frequencyToX (const Area& a, double f, double fLo, double fHi) noexcept;
// The measured response's points on the axis fLo..fHi of the current range: each level at the
// frequency it was measured at (a range changed since moves the axis, not the measurement). A point
// with no measured frequency (0 before any measurement) sits at the current sweep's frequency.
// The three spans are read up to the shortest.
std::vector<juce::Point<float>> measuredPoints (const Area& a, double fLo, double fHi, std::span<const float> measuredHz,
                                                std::span<const float> sweepHz, std::span<const float> levelsDb);
// The grid frequencies (20 Hz .. 20 kHz in 1-2-5 steps) within fLo..fHi.
std::vector<int> gridFrequencies (double fLo, double fHi);
// "500" below 1000, "1.0k" from there.
juce::String frequencyLabel (int hz);
} // namespace korvalune::eqplot

// The measured room response (light blue) and the equaliser curve of the band values (orange) over
// the sweep's frequency range.
class MonitorEqPlot : public juce::Component
{
public:
    MonitorEqPlot (RaduzOruvAdiduzProcessor& processor, juce::Colour textColour);
    void paint (juce::Graphics& g) override;

    static const juce::Colour measuredColour, curveColour;

private:
    RaduzOruvAdiduzProcessor& processor;
    juce::Colour text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorEqPlot)
};
