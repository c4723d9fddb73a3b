// The harmonics marker: while the open card's harmonics range is edited the graph marks the
// edge being set, with its frequency, and keeps it for a moment after each report.

#include "Graph.h"

#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
constexpr double markerShowMs = 450.0;

juce::String markerLabel (double frequency, bool isHigh)
{
    juce::String text (isHigh ? "HIGH  " : "LOW  ");
    if (isHigh && frequency >= 96000.0)
        return text + "FULL";
    if (frequency <= 0.0)
        return text + "OFF";
    if (frequency >= 1000.0)
        return text + juce::String (frequency / 1000.0, frequency >= 10000.0 ? 1 : 2) + " kHz";
    return text + juce::String (frequency) + " Hz";
}
} // namespace

void Graph::showHarmonicsMarker (double frequency, bool isHigh, bool dragging)
{
    const auto uniteDirty = [this] (juce::Rectangle<int> area)
    {
        if (!area.isEmpty())
            markerDirtyArea = markerDirtyArea.isEmpty() ? area : markerDirtyArea.getUnion (area);
    };

    // The card sends a negative frequency when its drawer closes.
    if (!std::isfinite (frequency) || frequency < 0.0)
    {
        if (markerBand >= 0)
        {
            uniteDirty (markerArea());
            markerBand = -1;
            markerDirty = true;
        }
        return;
    }

    const auto previousArea = markerArea();
    if (!(isMarkerActive() && frequency == markerFrequency && isHigh == markerIsHigh))
    {
        markerDirty = true;
        markerText = markerLabel (frequency, isHigh);
    }

    markerBand = cardBand;
    markerFrequency = frequency;
    markerIsHigh = isHigh;
    markerDragging = dragging;
    markerUntil = dragging ? 0.0 : nowMs() + markerShowMs;

    if (markerDirty)
    {
        uniteDirty (previousArea);
        uniteDirty (markerArea());
    }
}

bool Graph::isMarkerActive() const
{
    return markerBand >= 0 && markerBand == cardBand && visibleCard() != nullptr &&
           (markerDragging || nowMs() < markerUntil);
}

juce::Rectangle<int> Graph::markerArea() const
{
    if (markerBand < 0)
        return {};

    // The marker line over the plot's height with its label, kept inside the plot.
    const auto plot = plotArea();
    const auto s = Theme::forComponent (*this).uiScale;
    const auto x0 = frequencyToX (markerFrequency);
    const auto labelLeft = std::max (plot.getX() + 3.0f * s, std::min (x0 - 63.0f * s, plot.getRight() - 129.0f * s));
    const auto left = std::min (x0 - 3.0f * s, labelLeft);
    const auto right = std::max (x0 + 3.0f * s, labelLeft + 126.0f * s);
    return juce::Rectangle<float>::leftTopRightBottom (left, plot.getY(), right, plot.getBottom())
        .getSmallestIntegerContainer()
        .getIntersection (getLocalBounds());
}

} // namespace vorelui
