#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <functional>

// A device's velocity curve as four knots on a small plot: the heights of all four and the positions
// of the two inner ones are dragged with the mouse; every movement is reported at once.
class MidiVelocityCurveComponent : public juce::Component
{
public:
    using Points = std::array<float, 4>;

    MidiVelocityCurveComponent();
    ~MidiVelocityCurveComponent() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // Called after every knot movement with the knots as they now are.
    std::function<void (const Points& x, const Points& y)> onCurveChanged;

    // Copies, normalises and repaints.
    void setPoints (const Points& x, const Points& y);
    void setColours (juce::Colour background, juce::Colour curve, juce::Colour point, juce::Colour grid);

    // The curve's output for v (0..1): the spline the MIDI input applies, over the stored knots.
    float evaluate (float v) const noexcept;
    // Outer knots at 0 and 1, inner knots 0.05 apart inside 0.05..0.95, heights in 0..1.
    void normalisePoints() noexcept;
    // Knot k to the position (inner knots also sideways), normalised and reported.
    void movePoint (int k, juce::Point<float> position);

    const Points& getX() const noexcept { return x; }
    const Points& getY() const noexcept { return y; }
    int getDragIndex() const noexcept { return dragIndex; }
    bool isDragging() const noexcept { return dragIndex >= 0; }
    // Where the knots are drawn; empty when the component is too small to show any plot.
    juce::Rectangle<float> getPlotArea() const noexcept;
    juce::Point<float> getKnotPosition (int k) const noexcept;

private:
    Points x { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f };
    Points y { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f };
    int dragIndex = -1;
    juce::Colour background { 30, 38, 38 }, curveColour { 90, 200, 255 }, pointColour { juce::Colours::white },
        gridColour { 58, 69, 69 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiVelocityCurveComponent)
};
