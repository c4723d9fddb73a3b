// Each band's curve, fill, gain-reduction and range areas: the display copy of the band, its
// designs at the display rate (made only when the band's filter changed), the Paths built from
// them (only when a redesign emptied them), the keys that decide when a layer image is stale,
// and the painters and per-band layer passes.

#include "ContentKey.h"
#include "Graph.h"
#include "ResponseEvaluation.h"

#include "dsp/engine/SpectralDynamics.h"
#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorelui
{

namespace
{
constexpr double lnAxisSpan = 8.006367567650246; // ln (30000 / 10)
// Sizes a stack array in buildCurvePaths. With a sample at every third column it covers columns 0
// to 2097.
constexpr int maxCurvePoints = 700;
// buildGrArea samples every fourth column, so this reaches column 2044. buildRangeArea uses twice
// as many points.
constexpr int maxAreaPoints = 512;

// Needs both flags as well as type 0. makeDisplayBand turns such a band into a flat, static one.
bool isSaturationOnlyBell (const BandSettings& b) noexcept
{
    return b.type == 0 && b.kestrum && b.only;
}

// A band that passes this test gets no moving filter in updateBandDesigns and no area in
// buildGrArea, even when it is dynamic.
bool isPlainSpectralBell (const BandSettings& b) noexcept
{
    return b.spectral && b.type == 0 && b.component == 0 && !isSaturationOnlyBell (b);
}

// Only types 0 to 2 have their gain, range and mix scaled by the EQ amount, and only they can show
// a gain-reduction or range area.
bool isBellOrShelf (const BandSettings& b) noexcept
{
    return b.type >= 0 && b.type <= 2;
}

bool darkTheme (int themeIndex) noexcept
{
    return themeIndex >= 2 && themeIndex <= 4;
}

// Has to run before std::clamp, because clamping a NaN gives the NaN back.
double finiteOr (double v, double fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}

// The product of a designed set's sections and its first-order stage at one column.
std::complex<double> setResponse (const FilterSectionSet& set, std::complex<double> z1,
                                  std::complex<double> z2) noexcept
{
    // The clamp keeps the loop inside the section array whatever count the set holds; with no
    // sections the result is just the first-order stage.
    std::complex<double> h { 1.0 };
    const auto count = std::clamp (set.sectionCount, 0, FilterSectionSet::maxSections);
    for (int i = 0; i < count; ++i)
        h *= stateVariableResponse (set.sections[i], z1, z2);
    return h * firstOrderResponse (set, z1);
}

// x of each point of the spectral gain-reduction curve as a fraction of the plot width.
const std::array<float, SpectralDynamics::curvePoints>& spectralCurveX()
{
    // Built once, on the first call, and shared by all graphs. Storing fractions and not pixels
    // lets the table survive a resize. On the log axis 10 Hz gives 0, 1000 Hz gives 4.605 / 8.006
    // = 0.575 and 30000 Hz gives 1.
    static const auto table = []
    {
        std::array<float, SpectralDynamics::curvePoints> x {};
        for (int i = 0; i < SpectralDynamics::curvePoints; ++i)
        {
            const auto f = finiteOr (SpectralDynamics::displayFrequency (i), 10.0);
            x[(size_t) i] = (float) (std::log (std::clamp (f, 10.0, 30000.0) / 10.0) / lnAxisSpan);
        }
        return x;
    }();
    return table;
}

// Rounds away from the centre on each side, so partly covered pixels at the edges belong to the
// layer: a span from 10.2 to 20.5 becomes 10 to 21.
juce::Rectangle<int> outward (juce::Rectangle<float> r) noexcept
{
    return r.getSmallestIntegerContainer();
}
} // namespace

//==============================================================================
std::uint64_t Graph::hashBandSettings (std::uint64_t hash, const BandSettings& b) noexcept
{
    // A setting that changes how a curve or range area looks must enter the key here or in
    // bandCurveKey, or the old image stays on screen. The last entry joins three fields, so
    // switching b.only on a band where it has no effect does not force a repaint.
    return ContentKey (hash)
        .add (b.enabled)
        .add (b.bypassed)
        .add (b.type)
        .add (b.channel)
        .add (b.component)
        .add (b.frequency)
        .add (b.gain)
        .add (b.q)
        .add (b.cutResonance)
        .add (b.slopeIndex)
        .add (b.shelfShape)
        .add (b.shelfSlope)
        .add (b.dynamic)
        .add (b.spectral)
        .add (b.range)
        .add ((b.type == 0 && b.kestrum) ? b.only : false)
        .get();
}

// Serves both the curve layer and the range layer of a band. Besides the filter settings it takes
// in the size, the scales and the two states that change the colours and line widths, which are
// being selected and being apart from the active band.
std::uint64_t Graph::bandCurveKey (int band, const BandSettings& settings) const
{
    // Stays false while no band is active, matching paintBandCurve, which dims bands only when
    // there is an active one.
    bool apart = false;
    if (frame.activeBand >= 0)
    {
        const auto& active = frame.snapshot.bands[(size_t) frame.activeBand];
        apart = settings.channel != active.channel || settings.component != active.component;
    }
    return ContentKey (hashBandSettings (keyBasis, settings))
        .add (frame.realRate)
        .add ((std::int32_t) getWidth())
        .add ((std::int32_t) getHeight())
        .add (frame.eqRange)
        .add (frame.displayRate)
        .add (selectedBand == band)
        .add (apart)
        .get();
}

BandSettings Graph::makeDisplayBand (const BandSettings& s, const GlobalSettings& g, double rate)
{
    auto d = s;
    if (isBellOrShelf (s))
    {
        // A non-finite amount counts as 0, which flattens the band instead of spreading NaN into
        // its design.
        const auto amount = std::clamp (finiteOr (g.eqAmount, 0.0), 0.0, 2.0);
        d.gain = std::clamp (finiteOr (s.gain * amount, -48.0), -48.0, 48.0);
        d.range = std::clamp (finiteOr (s.range * amount, -24.0), -24.0, 24.0);
        d.mix = std::clamp (finiteOr (s.mix * amount, 0.0), 0.0, 1.0);
        if (isSaturationOnlyBell (s))
        {
            d.dynamic = false;
            d.gain = 0.0;
        }
    }
    // Folds bypass into the enabled flag, so code working on display bands has to test only that
    // one.
    d.enabled = s.enabled && !s.bypassed;
    return sanitizeBandSettings (d, rate);
}

// With a mono input, bands on channels 2 and 4 are hidden even though they are enabled and still
// get designed.
bool Graph::bandDrawn (int band) const
{
    const auto& d = frame.displayBands[(size_t) band];
    return d.enabled && !(frame.mono && (d.channel == 2 || d.channel == 4));
}

bool Graph::bandHasRange (int band) const
{
    const auto& d = frame.displayBands[(size_t) band];
    return bandDrawn (band) && d.dynamic && isBellOrShelf (d);
}

namespace
{
// Designs a band's filter at a gain; the design's own cache is dropped when the owner fields it
// does not compare itself have changed.
void designBand (FilterSectionSet& set, const BandSettings& d, double gainDb, double rate)
{
    // The comparison must come before the assignments below. Once they have run the fields always
    // match, and a design made for another type or slope would be kept.
    if (set.type != d.type || set.channel != d.channel || set.slopeIndex != d.slopeIndex ||
        set.shelfShape != d.shelfShape || set.shelfSlope != d.shelfSlope || set.cutResonance != d.cutResonance)
        set.valid = false;
    set.type = d.type;
    set.channel = d.channel;
    set.slopeIndex = d.slopeIndex;
    set.shelfShape = d.shelfShape;
    set.shelfSlope = d.shelfSlope;
    set.cutResonance = d.cutResonance;
    designBandFilter (set, d.frequency, gainDb, d.q, rate, d.shelfShape);
}

// The flag travels with the copy, so the filter design itself does not depend on the phase mode.
void copySet (ResponseSectionSet& to, const FilterSectionSet& from, bool magnitudeOnly)
{
    to.filter = from;
    to.magnitudeOnly = magnitudeOnly ? 1 : 0;
}
} // namespace

// Has to run before the path builders and painters of the same frame, since it fills the display
// bands they read, brings the designs up to date and empties the paths that no longer fit. A
// disabled band still gets its display copy but leaves its cache alone, so switching it back on
// unchanged costs no new design.
void Graph::updateBandDesigns()
{
    const auto linear = frame.snapshot.globals.linearPhase;
    for (int b = 0; b < numBands; ++b)
    {
        const auto d = makeDisplayBand (frame.snapshot.bands[(size_t) b], frame.snapshot.globals, frame.realRate);
        frame.displayBands[(size_t) b] = d;
        if (!d.enabled)
            continue;

        // Loaded once into a local, so the finite check and the value used come from the same
        // reading.
        const auto meter = processor.bandGainMeters[b].load();
        const auto gr = d.dynamic && std::isfinite (meter) ? (double) meter : 0.0;
        // The gain change applied to the moving filter. For plain spectral bells and for types
        // above 2 it stays 0, so their second design equals the static one.
        const auto u = (d.dynamic && isBellOrShelf (d) && !isPlainSpectralBell (d)) ? gr : 0.0;

        auto& cache = bandCaches[(size_t) b];
        // Plot and level range are compared although the filter does not depend on them, because
        // the cached paths hold pixel coordinates.
        const bool reusable = cache.valid && cache.designedRate == frame.displayRate &&
                              cache.designedPlot == frame.plotRect && cache.designedRange == frame.eqRange &&
                              cache.designedSettings.sameFilter (d);
        if (!reusable)
        {
            cache.designedSettings = d;
            cache.designedRate = frame.displayRate;
            cache.designedPlot = frame.plotRect;
            cache.designedRange = frame.eqRange;
            cache.valid = true;
            designBand (cache.staticDesign, d, d.gain, frame.displayRate);
            ++counters.designs;
            ++counters.bandDesigns[b];
            // The remembered gains belong to the old design and are reset with the paths. An empty
            // path is the signal that makes buildCurvePaths, buildRangeArea and buildGrArea work
            // again. Clearing the bounds as well makes the layer passes skip the band until its
            // path has been rebuilt.
            cache.designedGain = cache.grAreaGain = BandCurveCache::noGain;
            for (auto* path : { &cache.curveStroke, &cache.curveFill, &cache.rangeArea, &cache.grArea })
                path->clear();
            cache.staticY.clear();
            cache.curveBounds = {};
            cache.rangeBounds = {};
        }
        // Copied on each pass, because the linear phase setting can change without a redesign.
        copySet (cache.staticSet, cache.staticDesign, linear);

        // A moving meter redesigns only this second filter and leaves the static curve and its
        // paths in place. A gain of 6 with a meter of -2.5 is designed at 3.5 dB.
        if (u != cache.designedGain)
        {
            cache.designedGain = u;
            designBand (cache.grDesign, d, d.gain + u, frame.displayRate);
            ++counters.gainChangeDesigns;
            ++counters.bandDesigns[b];
        }
        copySet (cache.grSet, cache.grDesign, linear);
    }
}

//==============================================================================
namespace
{
// y of a set's level at a column; NaN when the response is not finite.
float columnY (const FilterSectionSet& set, const Graph& graph, int c, bool clampLevel)
{
    const auto h = setResponse (set, graph.columnZ1[(size_t) c], graph.columnZ2[(size_t) c]);
    const auto power = std::norm (h);
    if (!std::isfinite (power))
        return std::numeric_limits<float>::quiet_NaN();
    // Ten times the log of the squared magnitude equals twenty times the log of the magnitude. A
    // magnitude of 2 gives a power of 4 and 6.02 dB. The lower bound stops a total null at -160
    // dB, where the log of 0 would be minus infinity.
    auto level = 10.0 * std::log10 (std::max (power, 1.0e-16));
    if (clampLevel)
        level = std::clamp (level, -48.0, 48.0);
    return (float) (graph.frame.plotCentreY - level * graph.frame.pixelsPerDb);
}

// A sampled point with a finite y, or none.
struct CurvePoint
{
    float x, y;
};
} // namespace

// Can be called for each frame: it returns at once while the stroke path still holds points, and
// only a redesign empties it. It needs the column tables and the static design to be ready.
void Graph::buildCurvePaths (int band)
{
    auto& cache = bandCaches[(size_t) band];
    if (!bandDrawn (band) || !cache.curveStroke.isEmpty() || columnZ1.empty())
        return;
    ++counters.curvePathBuilds;

    const auto plot = frame.plotRect;
    const auto centre = frame.plotCentreY;
    const bool realRateView = frame.displayRate == frame.realRate;
    const auto nyquist = frame.realRate / 2.0;
    const int last = std::min (frame.lastColumn, (int) columnZ1.size() - 1);

    CurvePoint points[maxCurvePoints];
    int n = 0;
    for (int c = 0; c <= last && n < maxCurvePoints; c += 3)
    {
        // When the display rate is the real rate, the curve ends at half that rate, so 48000 Hz
        // stops it at 24000 Hz. At another display rate it runs on across the plot.
        if (realRateView && columnFrequencies[(size_t) c] >= nyquist)
            break;
        const auto y = columnY (cache.staticDesign, *this, c, true);
        if (std::isfinite (y)) // a column without a finite response is left out
            points[n++] = { plot.getX() + (float) c, y };
    }
    if (n == 0)
        return;

    // A JUCE path stores three floats for each line point, a marker and two coordinates, so this
    // avoids regrowing while points are added.
    cache.curveStroke.preallocateSpace (3 * n + 16);
    cache.curveFill.preallocateSpace (3 * n + 32);
    cache.curveStroke.startNewSubPath (points[0].x, points[0].y);
    // The fill starts and ends on the zero line at the plot's edges, which closes it against that
    // line, while the stroke holds only the curve itself.
    cache.curveFill.startNewSubPath (plot.getX(), centre);
    cache.curveFill.lineTo (points[0].x, points[0].y);

    const auto onZeroLine = [centre] (const CurvePoint& p) { return std::abs (p.y - centre) < 0.05f; };
    for (int t = 1; t < n; ++t)
    {
        // Drops points in the middle of a flat stretch. A point stays when either neighbour leaves
        // the zero line, so a bump keeps its exact foot: if only point 5 of a longer run is off
        // the line, 4 and 6 remain. Testing t < n - 1 first keeps the last point and avoids
        // reading past the filled part of the array.
        if (t < n - 1 && onZeroLine (points[t]) && onZeroLine (points[t - 1]) && onZeroLine (points[t + 1]))
            continue;
        cache.curveStroke.lineTo (points[t].x, points[t].y);
        cache.curveFill.lineTo (points[t].x, points[t].y);
    }
    cache.curveFill.lineTo (plot.getRight(), centre);
    cache.curveFill.closeSubPath();

    const auto united = cache.curveStroke.getBounds().getUnion (cache.curveFill.getBounds());
    // Path bounds do not include line width. The widest stroke in paintBandCurve is 9, which
    // reaches 4.5 past the path, so a margin of 6 keeps the halo from being cut off.
    cache.curveBounds = united.isEmpty() ? juce::Rectangle<float>() : united.expanded (6.0f);
}

// Rebuilds the area between the static and the moving curve when needed, then fills it straight
// into g. It has no layer image, because the gain reduction can change from frame to frame.
void Graph::buildGrArea (int band, juce::Graphics& g)
{
    const auto& d = frame.displayBands[(size_t) band];
    auto& cache = bandCaches[(size_t) band];
    if (!bandDrawn (band) || !d.dynamic || !isBellOrShelf (d) || isPlainSpectralBell (d) ||
        frame.snapshot.globals.bypass || processor.soloBand.load() >= 0 || columnZ1.empty())
        return;

    const auto gr = (double) frame.bandGainReduction[band];
    if (std::abs (gr) < 0.01)
        return;

    // Small movements reuse the old path: after building at -3.000 dB, -3.010 keeps it and -3.020
    // rebuilds it. An empty path is retried at any new value.
    if (gr != cache.grAreaGain && (cache.grArea.isEmpty() || std::abs (gr - cache.grAreaGain) >= 0.015))
    {
        ++counters.grAreaBuilds;
        cache.grArea.clear();
        cache.staticY.clear();

        const int last = std::min (frame.lastColumn, (int) columnZ1.size() - 1);
        // Counts the sample at column 0 too: a last column of 1000 gives 250 + 1 points.
        const int n = std::min (last / 4, maxAreaPoints - 1) + 1;
        float ys[maxAreaPoints], yd[maxAreaPoints];
        cache.staticY.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            ys[i] = columnY (cache.staticDesign, *this, 4 * i, false);
            yd[i] = columnY (cache.grDesign, *this, 4 * i, false);
            cache.staticY[(size_t) i] = ys[i];
        }

        // Finds the span in which the curves are at least a quarter of a pixel apart, so the path
        // does not carry long stretches with no visible area.
        int first = -1, lastApart = -1;
        for (int i = 0; i < n; ++i)
            if (std::abs (ys[i] - yd[i]) >= 0.25f) // false for NaN
            {
                if (first < 0)
                    first = i;
                lastApart = i;
            }

        if (first >= 0)
        {
            // One sample more on each side lets the area taper to where the curves nearly meet
            // instead of ending in a vertical edge.
            const int start = std::max (first - 1, 0), end = std::min (lastApart + 1, n - 1);
            const auto x0 = frame.plotRect.getX();
            cache.grArea.preallocateSpace (6 * (end - start) + 18);
            bool started = false;
            const auto add = [&] (int i, float y)
            {
                if (!std::isfinite (y))
                    return;
                const auto x = x0 + (float) (4 * i);
                if (started)
                    cache.grArea.lineTo (x, y);
                else
                    cache.grArea.startNewSubPath (x, y);
                started = true;
            };
            // Runs along the static curve from left to right and back along the moving one, so the
            // two form a single closed outline.
            for (int i = start; i <= end; ++i)
                add (i, ys[i]);
            for (int i = end; i >= start; --i)
                add (i, yd[i]);
            if (started)
                cache.grArea.closeSubPath();
        }
        // Stored even when no samples were far enough apart, so the same reading does not repeat
        // the search in the next frame.
        cache.grAreaGain = gr;
    }

    if (cache.grArea.isEmpty())
        return;
    auto colour = frame.theme->channelColour (d.channel);
    if (darkTheme (frame.themeIndex))
        colour = colour.brighter (0.1f);
    g.setColour (colour.withAlpha (band == selectedBand ? 0.62f : 0.403f));
    g.fillPath (cache.grArea);
}

// Outlines the region between the static curve and the curve at full range, and does nothing while
// a path is present. Only the outline is kept; the extra filter is designed locally and dropped.
void Graph::buildRangeArea (int band)
{
    auto& cache = bandCaches[(size_t) band];
    if (!bandHasRange (band) || !cache.rangeArea.isEmpty() || columnZ1.empty())
        return;
    ++counters.rangePathBuilds;

    const auto& d = frame.displayBands[(size_t) band];
    FilterSectionSet reach;
    // With a gain of 6 and a range of -8 the far edge is the curve at -2 dB.
    designBand (reach, d, d.gain + d.range, frame.displayRate);
    ++counters.designs;
    ++counters.bandDesigns[band];

    const int last = std::min (frame.lastColumn, (int) columnZ1.size() - 1);
    const auto x0 = frame.plotRect.getX();
    // Holds the far edge while the near one goes directly into the path, so a single pass over the
    // columns serves both.
    CurvePoint far[maxAreaPoints * 2];
    int farCount = 0;
    bool started = false;
    cache.rangeArea.preallocateSpace (3 * (int) frame.plotRect.getWidth() + 16);
    for (int c = 0; c <= last && farCount < maxAreaPoints * 2; c += 4)
    {
        const auto x = x0 + (float) c;
        const auto y = columnY (cache.staticDesign, *this, c, false);
        if (std::isfinite (y))
        {
            if (started)
                cache.rangeArea.lineTo (x, y);
            else
                cache.rangeArea.startNewSubPath (x, y);
            started = true;
        }
        const auto yr = columnY (reach, *this, c, false);
        if (std::isfinite (yr))
            far[farCount++] = { x, yr };
    }
    if (!started)
        return;
    // Added in reverse, because the near edge ended at the right and the outline has to return to
    // the left.
    for (int i = farCount - 1; i >= 0; --i)
        cache.rangeArea.lineTo (far[i].x, far[i].y);
    cache.rangeArea.closeSubPath();

    const auto bounds = cache.rangeArea.getBounds();
    // The margin of 2 makes room for the dashed outline, half of which lies outside the path.
    cache.rangeBounds = { bounds.getX() - 2.0f, bounds.getY() - 2.0f, std::max (0.0f, bounds.getWidth() + 4.0f),
                          std::max (0.0f, bounds.getHeight() + 4.0f) };
}

// Draws one vertical line per curve point from the zero line to its level. The points are loaded
// separately with relaxed order, so one picture may mix values from two updates.
void Graph::drawSpectralGrLines (juce::Graphics& g)
{
    // Keeps the array index valid when selectedBand is out of range, for example negative.
    const auto band = std::clamp (selectedBand, 0, numBands - 1);
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (frame.plotRect.toNearestInt());
    g.setColour (
        frame.theme->channelColour (frame.snapshot.bands[(size_t) band].channel).brighter (0.18f).withAlpha (0.62f));

    const auto& x = spectralCurveX();
    const auto plot = frame.plotRect;
    for (int i = 0; i < SpectralDynamics::curvePoints; ++i)
    {
        const auto v = processor.spectralCurve[i].load (std::memory_order_relaxed);
        if (!std::isfinite (v) || std::abs (v) < 0.05f)
            continue;
        const auto px = plot.getX() + x[(size_t) i] * plot.getWidth();
        g.drawLine (px, frame.plotCentreY, px, frame.plotCentreY - std::clamp (v, -48.0f, 48.0f) * frame.pixelsPerDb,
                    2.0f);
    }
}

//==============================================================================
void Graph::paintBandCurve (int band, juce::Graphics& g)
{
    ++counters.curvePainterCalls;
    auto& cache = bandCaches[(size_t) band];
    if (cache.curveStroke.isEmpty())
        return;

    const auto& d = frame.displayBands[(size_t) band];
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (frame.plotRect.toNearestInt());

    const auto base = frame.theme->channelColour (d.channel);
    const bool dark = darkTheme (frame.themeIndex);
    const auto tint = dark ? base.brighter (0.04f) : base;
    // Dimming scales the alphas of the fill, the halo and the line by 0.18, so the band's inner
    // contrast stays the same.
    const bool dimmed =
        frame.activeBand >= 0 && (d.channel != frame.focusChannel || d.component != frame.focusComponent);
    const auto b = dimmed ? 0.18f : 1.0f;
    const bool leftOrRight = d.channel == 3 || d.channel == 4;
    const bool selected = band == selectedBand;

    // Opacity of the fill at its far edge and at the zero line. Type is tested before channel, and
    // channel before theme, so a type 3 band on channel 4 gets the values for its type.
    float edge = 0.52f, zero = 0.16f;
    if (d.type == 3 || d.type == 4)
    {
        edge = 0.46f;
        zero = 0.08f;
    }
    else if (leftOrRight)
    {
        edge = 0.68f;
        zero = 0.24f;
    }
    else if (dark)
    {
        edge = 0.57f;
        zero = 0.2f;
    }
    // The cap only bites on channels 3 and 4, where 0.68 would become 0.78; the default 0.52
    // simply becomes 0.62.
    if (selected)
        edge = std::min (edge + 0.1f, 0.76f);

    const auto fillBounds = cache.curveFill.getBounds();
    // The gradient runs from the curve's far side to the zero line: from the top of the fill for a
    // boosting band of types 0 to 2, otherwise from the bottom.
    const auto y1 = (d.gain > 0.0 && isBellOrShelf (d)) ? fillBounds.getY() : fillBounds.getBottom();
    const auto x = frame.plotRect.getX();
    juce::ColourGradient gradient (tint.withAlpha (edge * b * 0.65f), x, y1, base.withAlpha (zero * b * 0.65f), x,
                                   frame.plotCentreY, false);
    gradient.addColour (0.42, tint.withAlpha ((leftOrRight ? 0.5f : 0.38f) * b * 0.65f));
    g.setGradientFill (gradient);
    g.fillPath (cache.curveFill);

    const auto stroke = [&g, &cache] (float width)
    {
        g.strokePath (cache.curveStroke,
                      juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    // The halo goes down before the line, wide and faint first, so the sharp stroke ends up on
    // top.
    if (selected)
    {
        g.setColour (base.withAlpha (0.055f * b));
        stroke (9.0f);
        g.setColour (base.withAlpha (0.16f * b));
        stroke (4.0f);
    }
    g.setColour (base.withAlpha (selected ? b : 0.95f * b));
    stroke ((selected ? 2.0f : 1.5f) * frame.uiScale);
}

// Fills the area, then adds a dashed outline. The dashes are turned into a path of their own and
// filled, and their lengths follow the UI scale like the line width.
void Graph::paintRangeArea (int band, juce::Graphics& g)
{
    ++counters.rangePainterCalls;
    auto& cache = bandCaches[(size_t) band];
    if (cache.rangeArea.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (frame.plotRect.toNearestInt());
    const auto c = band == selectedBand ? 1.0f : 0.6f;
    const auto colour = frame.theme->channelColour (frame.displayBands[(size_t) band].channel);
    g.setColour (colour.withAlpha (0.3f * c));
    g.fillPath (cache.rangeArea);

    const float dashes[] { 3.0f * frame.uiScale, 2.5f * frame.uiScale };
    juce::Path outline;
    juce::PathStrokeType (1.1f * frame.uiScale, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createDashedStroke (outline, cache.rangeArea, dashes, 2);
    g.setColour (colour.withAlpha (0.95f * c));
    g.fillPath (outline);
}

void Graph::paintSummedCurve (juce::Graphics& g, const juce::Path& summed)
{
    const auto colour = frame.activeBand < 0 ? frame.theme->accent : frame.theme->channelColour (frame.focusChannel);
    // Widest and faintest first, so the three strokes build a glow that brightens towards the 2
    // pixel core.
    for (const auto& [width, alpha] : { std::pair { 10.0f, 0.055f }, { 4.5f, 0.18f }, { 2.0f, 0.96f } })
    {
        g.setColour (colour.withAlpha (alpha));
        g.strokePath (summed,
                      juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

// Fades from fully transparent at the top to the theme's strength at the bottom. The inner stops
// are fractions of that strength, so all themes share one curve: theme 1 has 0.06 at the bottom
// and about 0.029 at 64% of the height.
void Graph::paintFloorShade (juce::Graphics& g, juce::Rectangle<float> area)
{
    juce::Colour colour (0xff000000);
    float strength = 0.055f;
    switch (frame.themeIndex)
    {
        case 1:
            strength = 0.06f;
            break;
        case 2:
            colour = frame.theme->panel.darker (0.2f);
            strength = 0.496f;
            break;
        case 3:
            colour = juce::Colour (0xff0a0e14);
            strength = 0.688f;
            break;
        case 4:
            colour = juce::Colour (0xff211627);
            strength = 0.64f;
            break;
        default:
            break;
    }
    juce::ColourGradient gradient (colour.withAlpha (0.0f), area.getX(), area.getY(), colour.withAlpha (strength),
                                   area.getX(), area.getBottom(), false);
    gradient.addColour (0.24, colour.withAlpha (0.095238f * strength));
    gradient.addColour (0.64, colour.withAlpha (0.47619f * strength));
    g.setGradientFill (gradient);
    g.fillRect (area);
}

//==============================================================================
void Graph::drawCurveLayers (juce::Graphics& g, juce::Rectangle<int> clip)
{
    // No band has the index -1, so none is skipped.
    drawCurveLayersExcept (g, clip, -1);
}

// Bands are drawn in index order, so a later one covers an earlier one where they overlap.
void Graph::drawCurveLayersExcept (juce::Graphics& g, juce::Rectangle<int> clip, int skipBand)
{
    for (int b = 0; b < numBands; ++b)
    {
        if (b == skipBand || !bandDrawn (b))
            continue;
        auto& cache = bandCaches[(size_t) b];
        cache.curveKey = frame.bandCurveKeys[b];
        // Bounds that are still empty, or that lie outside the clip, give an empty area, and the
        // band's layer is left untouched.
        const auto area = outward (cache.curveBounds).getIntersection (clip);
        if (area.isEmpty())
            continue;
        // The painter is handed over as a callback, so the layer can run it when the image for
        // this key has to be made.
        cache.curveLayer.draw (g, area, cache.curveKey,
                               [this, b] (juce::Graphics& target) { paintBandCurve (b, target); });
    }
}

void Graph::drawRangeLayers (juce::Graphics& g, juce::Rectangle<int> clip)
{
    drawRangeLayersExcept (g, clip, -1);
}

void Graph::drawRangeLayersExcept (juce::Graphics& g, juce::Rectangle<int> clip, int skipBand)
{
    for (int b = 0; b < numBands; ++b)
    {
        if (b == skipBand || !bandHasRange (b))
            continue;
        auto& cache = bandCaches[(size_t) b];
        // The same key as for the curve: whatever makes a band's curve image stale does so for its
        // range image too.
        cache.rangeKey = frame.bandCurveKeys[b];
        const auto area = outward (cache.rangeBounds).getIntersection (clip);
        if (area.isEmpty())
            continue;
        cache.rangeLayer.draw (g, area, cache.rangeKey,
                               [this, b] (juce::Graphics& target) { paintRangeArea (b, target); });
    }
}

//==============================================================================
std::complex<double> Graph::cachedSetsResponse (bool gainChange, std::complex<double> z1, std::complex<double> z2) const
{
    if (frame.mono && (frame.focusChannel == 2 || frame.focusChannel == 4))
        return 1.0;
    std::complex<double> h { 1.0 };
    // The bands act in series, so their complex responses multiply. With no summed bands the
    // result is 1, which is 0 dB.
    for (int i = 0; i < frame.summedCount; ++i)
    {
        const auto& cache = bandCaches[(size_t) frame.summedBands[i]];
        h *= setResponse (gainChange ? cache.grDesign : cache.staticDesign, z1, z2);
    }
    return h;
}

// Works without the frame and the band caches: it reads the parameters afresh and designs each
// filter it needs, so it costs far more than a cached lookup.
float Graph::responseDbAt (double frequency) const
{
    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    const auto rate = sampleRate();
    const bool mono = processor.monoInput.load();
    const auto active = activeBand();
    double magnitude = 1.0;

    // An active band, or a negative view, gives the product of the bands that share one channel
    // and component. Otherwise all bands go through the channel matrices, and the view picks what
    // is read from the result.
    if (responseView < 0 || active >= 0)
    {
        const auto focus = active >= 0 ? active : std::clamp (selectedBand, 0, numBands - 1);
        const auto channel = std::clamp (snapshot.bands[(size_t) focus].channel, 0, 4);
        const auto component = snapshot.bands[(size_t) focus].component;
        if (mono && (channel == 2 || channel == 4))
            return 0.0f;

        std::complex<double> h { 1.0 };
        for (int b = 0; b < numBands; ++b)
        {
            const auto d = makeDisplayBand (snapshot.bands[(size_t) b], snapshot.globals, rate);
            if (!d.enabled || (mono && (d.channel == 2 || d.channel == 4)))
                continue;
            // While no band is active, bands on channel 0 count towards each channel. With an
            // active band only exact matches do; the component test below follows the same rule.
            if (!(d.channel == channel || (active < 0 && d.channel == 0)))
                continue;
            if (!(d.component == component || (active < 0 && d.component == 0)))
                continue;
            FilterSectionSet set;
            // The settings were sanitized at the real rate, but design and evaluation both use
            // autoDisplayRate. Those two have to agree, or the response would be read at the wrong
            // frequency.
            designBand (set, d, d.gain, autoDisplayRate);
            h *= bandFilterResponse (set, frequency, autoDisplayRate);
        }
        magnitude = std::abs (h);
    }
    else
    {
        auto unscaled = snapshot.globals;
        // The matrix views take the bands at their full settings, leaving the EQ amount out of
        // gain, range and mix.
        unscaled.eqAmount = 1.0;
        ChannelMatrix a;
        for (int b = 0; b < numBands; ++b)
        {
            const auto d = makeDisplayBand (snapshot.bands[(size_t) b], unscaled, rate);
            const auto m = evaluateModelDefault (d, frequency, rate, mono);
            // Puts the new band's matrix on the left of the product, so bands apply in index
            // order. The order matters, since matrix products do not commute.
            a = { m.m00 * a.m00 + m.m01 * a.m10, m.m00 * a.m01 + m.m01 * a.m11, m.m10 * a.m00 + m.m11 * a.m10,
                  m.m10 * a.m01 + m.m11 * a.m11 };
        }
        switch (responseView)
        {
            case 1:
                // The response of the two channels' sum; case 2 is that of their difference. An
                // identity matrix gives (1 + 0 + 0 + 1) / 2 = 1 in both, which is 0 dB.
                magnitude = std::abs ((a.m00 + a.m01 + a.m10 + a.m11) / 2.0);
                break;
            case 2:
                magnitude = std::abs ((a.m00 - a.m01 - a.m10 + a.m11) / 2.0);
                break;
            case 3:
                magnitude = std::abs (a.m00);
                break;
            case 4:
                magnitude = std::abs (a.m11);
                break;
            default:
                // Root of half the summed powers of the four entries, so an identity matrix again
                // gives 1.
                magnitude =
                    std::sqrt ((std::norm (a.m00) + std::norm (a.m01) + std::norm (a.m10) + std::norm (a.m11)) / 2.0);
                break;
        }
    }
    // The lower bound limits the result to -180 dB and keeps the log finite when the magnitude is
    // 0.
    return (float) (20.0 * std::log10 (std::max (magnitude, 1.0e-9)));
}

} // namespace vorelui
