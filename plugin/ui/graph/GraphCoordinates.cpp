// The graph's coordinate system and hit tests: everything drawn or hit on the graph goes
// through these, so a node is hit where it is drawn at every size and scale.

#include "Graph.h"

#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
// The axis ends of 10 Hz and 30 kHz also stand in the clamps of frequencyToX, nodePosition and
// analyzerPeakAt, and as the ratio 3000 in xToFrequency. Change them all together, with the two
// fractions below, or drawing and hit tests drift apart.
constexpr double lnAxisSpan = 8.006367567650246;   // ln (30000 / 10)
constexpr float lowCutZoneFraction = 0.086574487f; // x of 20 Hz: ln 2 / ln 3000
constexpr float highCutZoneFraction = 0.92148644f; // x of 16 kHz: ln 1600 / ln 3000

// Limits v to lo..hi, and to lo when the range is empty.
float clampInto (float v, float lo, float hi) noexcept
{
    // std::clamp is undefined when lo is above hi, which a very small plot can cause. With this
    // nesting lo wins, and a NaN v also ends up at lo.
    return std::max (lo, std::min (v, hi));
}
} // namespace

// The margins grow with the UI scale: 36 left, 80 right, 44 top and 52 bottom. At scale 1 a 1000 x
// 600 component gives an 884 x 504 plot at (36, 44). A small component gives a size of zero, never
// a negative one, so callers that divide by it must cope.
juce::Rectangle<float> Graph::plotArea() const
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto bounds = getLocalBounds().toFloat();
    const auto w = std::max (0.0f, std::max (0.0f, bounds.getWidth() - 36.0f * s) - 80.0f * s);
    const auto h = std::max (0.0f, std::max (0.0f, bounds.getHeight() - 44.0f * s) - 52.0f * s);
    return { bounds.getX() + 36.0f * s, bounds.getY() + 44.0f * s, w, h };
}

// Equal ratios take equal widths: 1 kHz lies at ln 100 / ln 3000, about 57.5 % across. Frequencies
// off the axis stick to its ends, and a non-finite one goes to the left edge.
float Graph::frequencyToX (double hz) const
{
    const auto plot = plotArea();
    const auto f = std::isfinite (hz) ? std::clamp (hz, 10.0, 30000.0) : 10.0;
    return (float) (plot.getX() + plot.getWidth() * std::log (f / 10.0) / lnAxisSpan);
}

// Inverse of frequencyToX. The middle of the plot gives 10 * sqrt (3000), about 548 Hz; points
// beside the plot give the nearer end of the axis.
double Graph::xToFrequency (float x) const
{
    const auto plot = plotArea();
    if (!std::isfinite (x) || plot.getWidth() <= 0.0f)
        return 10.0;
    const auto t = std::clamp ((double) (x - plot.getX()) / plot.getWidth(), 0.0, 1.0);
    return 10.0 * std::pow (3000.0, t);
}

// 0 dB lies at mid-height and the display range reaches to either edge. With a range of 12 dB, a
// top of 44 and a height of 504, +6 dB lands at 296 - 126 = 170. Nothing is clamped, so a larger
// gain falls outside the plot.
float Graph::gainToY (double dB) const
{
    const auto plot = plotArea();
    const auto r = (double) displayRangeDb();
    return (float) (plot.getY() + plot.getHeight() / 2.0 - dB * plot.getHeight() / (2.0 * r));
}

double Graph::yToGain (float y) const
{
    const auto plot = plotArea();
    const auto r = (double) displayRangeDb();
    const auto g = 2.0 * r * (plot.getY() + plot.getHeight() / 2.0 - y) / plot.getHeight();
    // A plot of zero height makes the division infinite or NaN, which becomes -48. The limit of 48
    // dB holds whatever the display range is.
    return std::isfinite (g) ? std::clamp (g, -48.0, 48.0) : -48.0;
}

// Turns drive into display decibels so that a drive of 36 sits 42 scaled pixels below the plot's
// top. With a height of 504, scale 1 and a 12 dB range, k is 12 * (1 - 84 / 504) = 10, and the
// factor 10 / 36. The floor of 0.2 takes over in low plots, and the factor never exceeds 1.
double Graph::driveDisplayScale() const
{
    const auto s = (double) Theme::forComponent (*this).uiScale;
    const auto ph = (double) plotArea().getHeight();
    const auto k = displayRangeDb() * std::max (0.2, 1.0 - 84.0 * s / std::max (1.0, ph));
    return std::min (k, 36.0) / 36.0;
}

double Graph::nodeDisplayGain (const BandSettings& band) const
{
    switch (band.type)
    {
        case 0:
        {
            // A Bell that only saturates is placed by its drive instead of its gain.
            if (!isSaturationOnlyBell (band))
                return band.gain;
            return driveDisplayScale() * totalDrive (band);
        }
        case 1:
        case 2:
            return band.gain;
        case 3:
        case 4:
            // A resonant cut sits at the level of its q: 2 gives about +6 dB. The floor of 1e-9
            // keeps the logarithm finite at a q of zero. Slope index 5, or no resonance, puts the
            // node on the 0 dB line.
            return (band.cutResonance && band.slopeIndex != 5)
                       ? 20.0 * std::log10 (std::max (std::abs (band.q), 1.0e-9))
                       : 0.0;
        default:
            return 0.0;
    }
}

juce::Point<float> Graph::nodePosition (const BandSettings& band) const
{
    // Nodes stop at 47.5 % of the sample rate, 22.8 kHz at 48 kHz, or at the axis end if that is
    // lower. The inner max below keeps the clamp's limits in order at very low rates.
    const auto top = std::min (0.475 * sampleRate(), 30000.0);
    const auto f = std::isfinite (band.frequency) ? std::clamp (band.frequency, 10.0, std::max (10.0, top)) : 10.0;
    return { frequencyToX (f), gainToY (nodeDisplayGain (band)) };
}

// A range-handle drag takes precedence over a node drag. A solo drag reports -1, as does no drag
// at all.
int Graph::activeBand() const
{
    const auto b = rangeDragBand >= 0 ? rangeDragBand : dragBand;
    return (b < 0 || b >= numBands || soloDrag) ? -1 : b;
}

juce::Rectangle<float> Graph::meterStripArea (int side) const
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto plot = plotArea();
    const auto x = plot.getRight() + (side == 0 ? 22.0f : 56.0f) * s;
    const auto y = plot.getY() - 12.0f * s;
    return { x, y, 10.0f * s, std::max (1.0f, (float) getHeight() - 18.0f * s - y) };
}

juce::Rectangle<float> Graph::meterFaderArea (int side) const
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto strip = meterStripArea (side);
    // The fader is a fixed 20 x 76 pixels whatever the scale, centred on the strip, whose
    // half-width is 5 * s, and aligned with its bottom.
    return { strip.getX() + 5.0f * s - 10.0f, strip.getBottom() - 76.0f, 20.0f, 76.0f };
}

float Graph::meterGainToY (float dB) const
{
    // Both strips share their vertical geometry; the IN strip's bottom serves.
    const auto g = std::isfinite (dB) ? std::clamp (dB, -24.0f, 24.0f) : -24.0f;
    // The 48 dB span covers 66 of the fader's 76 pixels, leaving 5 at each end, so 0 dB lies 38
    // pixels above the bottom, at the middle.
    return meterStripArea (0).getBottom() - 5.0f - (g + 24.0f) * 66.0f / 48.0f;
}

juce::Rectangle<int> Graph::readoutArea (float x) const
{
    const auto s = Theme::forComponent (*this).uiScale;
    const auto plot = plotArea();
    // The 196-pixel box is centred on x but held inside the plot: with a plot from 36 to 920, x =
    // 50 gives a left edge of 36. The strip just under the plot is then joined on, and the result
    // is padded by 4 pixels and cut to the component.
    const auto left = clampInto (x - 98.0f, plot.getX(), std::max (plot.getX(), plot.getRight() - 196.0f));
    auto area = juce::Rectangle<float> (left, plot.getBottom() - 24.0f, 196.0f, 24.0f);
    if (plot.getWidth() > 0.0f && s > 0.0f)
        area = area.getUnion ({ plot.getX(), plot.getBottom(), plot.getWidth(), 16.0f * s });
    return area.expanded (4.0f).getSmallestIntegerContainer().getIntersection (getLocalBounds());
}

juce::Point<float> Graph::rangeHandlePosition (int band) const
{
    if (band < 0 || band >= numBands)
        return {};
    return rangeHandlePosition (band, snapshotBandSettings (processor.rawParameters));
}

juce::Point<float> Graph::rangeHandlePosition (int band, const SettingsSnapshot& snapshot) const
{
    if (band < 0 || band >= numBands)
        return {};
    const auto& b = snapshot.bands[(size_t) band];
    const auto inner = plotArea().reduced (8.0f);
    // The handle stands 22 pixels right of the band's frequency, at gain plus range. Holding it 8
    // pixels inside the plot keeps it reachable when that sum exceeds the display range.
    return { clampInto (frequencyToX (b.frequency) + 22.0f, inner.getX(), inner.getRight()),
             clampInto (gainToY (b.gain + b.range), inner.getY(), inner.getBottom()) };
}

//==============================================================================
namespace
{
bool insidePlot (juce::Rectangle<float> plot, juce::Point<float> p) noexcept
{
    // The right and bottom edges are excluded, so an empty plot contains no point.
    return p.x >= plot.getX() && p.x < plot.getRight() && p.y >= plot.getY() && p.y < plot.getBottom();
}
} // namespace

int Graph::nodeAt (juce::Point<float> p) const
{
    if (!insidePlot (plotArea(), p))
        return -1;

    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    int best = -1;
    // Starting from the pick radius means a node must be closer than that to count at all;
    // otherwise the result stays -1.
    auto bestDistance = nodePickPixels;
    for (int i = 0; i < numBands; ++i)
    {
        const auto& band = snapshot.bands[(size_t) i];
        if (!band.enabled)
            continue;
        const auto d = p.getDistanceFrom (nodePosition (band));
        if (d < bestDistance || (d < nodePickPixels && i == selectedBand))
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

int Graph::rangeHandleAt (juce::Point<float> p) const
{
    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    for (int i = 0; i < numBands; ++i)
    {
        const auto& band = snapshot.bands[(size_t) i];
        // Only the selected or hovered band can offer a handle, and only under the conditions in
        // which buildBandMenu enables and ticks Dynamic.
        if ((i != selectedBand && i != hoverBand) || !band.enabled || !band.dynamic || band.type < 0 || band.type > 2 ||
            isSaturationOnlyBell (band))
            continue;
        if (p.getDistanceFrom (rangeHandlePosition (i)) < rangeHandlePickPixels)
            return i;
    }
    return -1;
}

int Graph::outerEdgeZoneAt (juce::Point<float> p) const
{
    const auto plot = plotArea();
    if (!insidePlot (plot, p))
        return 0;
    // The zone ends at 20 Hz or after cutZonePixels, whichever is narrower; the right side does
    // the same with 16 kHz. The result is -1 for left, 1 for right and 0 for neither.
    if (p.x < std::min (plot.getX() + lowCutZoneFraction * plot.getWidth(), plot.getX() + cutZonePixels))
        return -1;
    if (p.x > std::max (plot.getX() + highCutZoneFraction * plot.getWidth(), plot.getRight() - cutZonePixels))
        return 1;
    return 0;
}

int Graph::innerEdgeZoneAt (juce::Point<float> p) const
{
    if (!insidePlot (plotArea(), p) || outerEdgeZoneAt (p) != 0)
        return 0;
    const auto f = xToFrequency (p.x);
    // The limits are 20 Hz and 15 kHz with a little slack, so a point exactly on one still counts
    // after rounding in the pixel conversion. The outer zones were ruled out above, so the two
    // tests never claim the same point.
    if (f <= 20.001)
        return -1;
    if (f >= 14999.85)
        return 1;
    return 0;
}

int Graph::meterStripAt (juce::Point<float> p) const
{
    for (int side = 0; side < 2; ++side)
        if (meterFaderArea (side).expanded (2.0f, 1.0f).contains (p))
            return side;
    return -1;
}

int Graph::meterValueAt (juce::Point<float> p) const
{
    if (!(p.y >= 21.0f && p.y < 46.0f))
        return -1;
    const auto s = Theme::forComponent (*this).uiScale;
    const auto right = plotArea().getRight();
    for (int side = 0; side < 2; ++side)
    {
        // These offsets repeat those in meterStripArea and must move with them. The hit box itself
        // stays 30 x 25 pixels at every scale.
        const auto x = right + (side == 0 ? 22.0f : 56.0f) * s;
        if (p.x >= x - 11.0f && p.x < x + 19.0f)
            return side;
    }
    return -1;
}

int Graph::analyzerPeakAt (juce::Point<float> p) const
{
    const auto plot = plotArea();
    if (!insidePlot (plot, p))
        return -1;

    const auto tilt = effectiveTilt();
    const int source = processor.rawParameters.load (RawParameterTable::spectrumPostSlot) > 0.5f ? 1 : 0;
    for (int i = 0; i < peakCount; ++i)
    {
        const auto f = (double) peaks[i].frequency;
        // The level is read from the spectrum now; the peak supplies only its frequency. Tilt is
        // applied per octave around 1 kHz, so a peak at 2 kHz is raised by exactly the tilt value.
        auto level = spectrum.valueAt (source, f) + tilt * (float) std::log2 (std::clamp (f, 10.0, 30000.0) / 1000.0);
        // The plot's height spans -90 to 0 dB here, apart from the gain scale of gainToY: -45 dB
        // lies at mid-height.
        const auto y = plot.getBottom() -
                       std::clamp ((std::clamp (level, -90.0f, 0.0f) + 90.0f) / 90.0f, 0.0f, 1.0f) * plot.getHeight();
        const auto x = frequencyToX (f);
        if (std::abs (x - p.x) < 11.0f && std::abs (y - p.y) < 17.0f)
            return i;
    }
    return -1;
}

} // namespace vorelui
