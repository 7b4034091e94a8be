/*
 * Holds a four-knot velocity curve and edits it with the mouse. Both setPoints and movePoint pass
 * the knots through normalisePoints, which pins the outer knots to x 0 and 1, keeps the inner
 * knots apart and clamps every value; only movePoint reports the result through onCurveChanged. A
 * press picks the nearest knot within 10 pixels, drags and the release move it, and paint samples
 * the curve through the shared hermiteVelocityCurve helper.
 */
#include "ui/MidiVelocityCurveComponent.h"
#include "midi/KeyboardSplit.h"

#include <cmath>

MidiVelocityCurveComponent::MidiVelocityCurveComponent() = default;
MidiVelocityCurveComponent::~MidiVelocityCurveComponent() = default;

// Does not call onCurveChanged; only mouse edits report a change.
void MidiVelocityCurveComponent::setPoints (const Points& newX, const Points& newY)
{
    x = newX;
    y = newY;
    normalisePoints();
    repaint();
}

void MidiVelocityCurveComponent::setColours (juce::Colour bg, juce::Colour curve, juce::Colour point, juce::Colour grid)
{
    background = bg;
    curveColour = curve;
    pointColour = point;
    gridColour = grid;
    repaint();
}

void MidiVelocityCurveComponent::normalisePoints() noexcept
{
    // A value that is no number is taken as the low end, so the plot and the engine never see one.
    const auto clamp01 = [] (float v) { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f; };
    x[0] = 0.0f;
    x[3] = 1.0f;
    float a = clamp01 (x[1]);
    float b = clamp01 (x[2]);
    // Example: x1 0.9 and x2 0.5 give a = 0.45 and b = 0.5, so knot 1 gives way and knot 2 stays.
    if (a > b - 0.05f)
        a = b - 0.05f;
    b = std::max (b, a + 0.05f);
    x[1] = juce::jlimit (0.05f, 0.95f, a);
    x[2] = juce::jlimit (0.05f, 0.95f, b);
    for (auto& v : y)
        v = clamp01 (v);
}

float MidiVelocityCurveComponent::evaluate (float v) const noexcept
{
    const float knotsX[4] { x[0], x[1], x[2], x[3] };
    const float knotsY[4] { y[0], y[1], y[2], y[3] };
    return korvalune::hermiteVelocityCurve (v, knotsX, knotsY);
}

juce::Rectangle<float> MidiVelocityCurveComponent::getPlotArea() const noexcept
{
    const auto b = getLocalBounds();
    // Insets 8 px at each side and 6 px at top and bottom; width and height stop at 0, so a 20 by
    // 10 component gives a 4 by 0 plot, which isEmpty reports.
    return { (float) b.getX() + 8.0f, (float) b.getY() + 6.0f, (float) std::max (b.getWidth() - 16, 0),
             (float) std::max (b.getHeight() - 12, 0) };
}

juce::Point<float> MidiVelocityCurveComponent::getKnotPosition (int k) const noexcept
{
    const auto plot = getPlotArea();
    // Heights grow upward: y 0 sits on the plot's bottom edge, y 1 on its top.
    return { plot.getX() + x[(size_t) k] * plot.getWidth(), plot.getBottom() - y[(size_t) k] * plot.getHeight() };
}

void MidiVelocityCurveComponent::movePoint (int k, juce::Point<float> p)
{
    const auto plot = getPlotArea();
    // A squeezed window leaves no plot to measure against: the position would divide by zero.
    if (k < 0 || k > 3 || plot.isEmpty())
        return;
    // Example: a plot top at 6 with height 100 and the mouse at y 31 give 1 - 25/100 = 0.75. The
    // outer knots keep their x.
    y[(size_t) k] = juce::jlimit (0.0f, 1.0f, 1.0f - (p.y - plot.getY()) / plot.getHeight());
    if (k == 1 || k == 2)
        x[(size_t) k] = juce::jlimit (0.0f, 1.0f, (p.x - plot.getX()) / plot.getWidth());
    // The knot being dragged stops at its neighbour: knot 2 does not push knot 1 to the left (knot 1
    // already stops before knot 2 in normalisePoints).
    if (k == 2)
        x[2] = std::max (x[2], x[1] + 0.05f);
    normalisePoints();
    if (onCurveChanged)
        onCurveChanged (x, y);
    repaint();
}

void MidiVelocityCurveComponent::mouseDown (const juce::MouseEvent& e)
{
    dragIndex = -1;
    if (getPlotArea().isEmpty())
        return;
    const auto p = e.position;
    float best = 100.0f; // within 10 pixels
    for (int k = 0; k < 4; ++k)
    {
        const float d = getKnotPosition (k).getDistanceSquaredFrom (p);
        if (d <= best) // a later knot wins a tie
        {
            best = d;
            dragIndex = k;
        }
    }
    // A grabbed knot jumps to the press point at once, and that move is already reported.
    if (dragIndex >= 0)
        movePoint (dragIndex, p);
}

void MidiVelocityCurveComponent::mouseDrag (const juce::MouseEvent& e)
{
    // A press that grabbed no knot leaves dragIndex at -1, so its drags do nothing.
    if (dragIndex >= 0 && dragIndex <= 3)
        movePoint (dragIndex, e.position);
}

void MidiVelocityCurveComponent::mouseUp (const juce::MouseEvent& e)
{
    if (dragIndex >= 0 && dragIndex <= 3)
        movePoint (dragIndex, e.position);
    // Clearing the index and repainting draws the released knot at the normal radius again.
    dragIndex = -1;
    repaint();
}

void MidiVelocityCurveComponent::paint (juce::Graphics& g)
{
    const auto plot = getPlotArea();
    g.setColour (background);
    g.fillRect (plot);

    g.setColour (gridColour);
    g.drawRect (plot, 1.0f);
    g.fillRect (plot.getX(), plot.getY() + plot.getHeight() / 2.0f, plot.getWidth(), 1.0f);
    g.fillRect (plot.getX() + plot.getWidth() / 2.0f, plot.getY(), 1.0f, plot.getHeight());

    juce::Path curve;
    // 65 samples, v from 0 to 1 in steps of 1/64, joined by straight lines.
    for (int i = 0; i <= 64; ++i)
    {
        const float v = (float) i / 64.0f;
        const juce::Point<float> p { plot.getX() + v * plot.getWidth(), plot.getBottom() - evaluate (v) * plot.getHeight() };
        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }
    g.setColour (curveColour);
    g.strokePath (curve, juce::PathStrokeType (2.0f));

    g.setColour (pointColour);
    for (int k = 0; k < 4; ++k)
    {
        // The dragged knot is drawn with radius 5, the others with 4.
        const float r = k == dragIndex ? 5.0f : 4.0f;
        const auto c = getKnotPosition (k);
        g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
    }
}
