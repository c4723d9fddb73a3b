// The layers over the band curves: the white shapes of saturation-only Bells, the summed
// response of the bands in focus (static, and with the current dynamic gain changes), and the
// band the solo sweep auditions with the plot darkened around it.

#include "ContentKey.h"
#include "Graph.h"
#include "ResponseEvaluation.h"

#include "dsp/saturation/SaturationBandRules.h"
#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
constexpr double lnAxisSpan = 8.006367567650246; // ln (30000 / 10)
constexpr double powerFloor = 1.0e-16;           // -160 dB
constexpr double magnitudeFloor = 1.0e-9;        // -180 dB
constexpr float zeroLineTolerance = 0.05f;       // px: a summed point this close to 0 dB is flat
// The summed curve is sampled at every fourth pixel column, the saturation shapes at every third.
constexpr int summedColumnStep = 4;
constexpr int regionColumnStep = 3;

bool darkTheme (int themeIndex) noexcept
{
    // Used for the saturation shapes alone: dark themes get a fainter fill and no outline under
    // the white line.
    return themeIndex >= 2 && themeIndex <= 4;
}

juce::Rectangle<int> outward (juce::Rectangle<float> r) noexcept
{
    // Rounds outwards, so partly covered pixels at the border stay inside the layer's area.
    return r.getSmallestIntegerContainer();
}

ChannelMatrix multiply (const ChannelMatrix& b, const ChannelMatrix& a) noexcept
{
    // Returns b times a, meaning that a acts on the signal first and b second. Matrix products do
    // not commute, so swapping the arguments changes the result when bands act on different
    // channels.
    return { b.m00 * a.m00 + b.m01 * a.m10, b.m00 * a.m01 + b.m01 * a.m11, b.m10 * a.m00 + b.m11 * a.m10,
             b.m10 * a.m01 + b.m11 * a.m11 };
}

// The magnitude a manual response view shows of the whole channel matrix (row = output).
double viewMagnitude (const ChannelMatrix& a, int view) noexcept
{
    // Views 1 and 2 take the response to equal and to opposite inputs, 3 and 4 one channel's path
    // to itself, and the default the root of the summed power over two inputs. A matrix that
    // changes nothing gives 1, or 0 dB, in all of them: (1 + 0 + 0 + 1) / 2 = 1 and sqrt (2 / 2) =
    // 1.
    switch (view)
    {
        case 1:
            return std::abs (a.m00 + a.m01 + a.m10 + a.m11) / 2.0;
        case 2:
            return std::abs (a.m00 - a.m01 - a.m10 + a.m11) / 2.0;
        case 3:
            return std::abs (a.m00);
        case 4:
            return std::abs (a.m11);
        default:
            return std::sqrt ((std::norm (a.m00) + std::norm (a.m01) + std::norm (a.m10) + std::norm (a.m11)) / 2.0);
    }
}
} // namespace

bool Graph::isSaturationOnlyBell (const BandSettings& b) noexcept
{
    return b.type == 0 && b.kestrum && b.only;
}

double Graph::totalDrive (const BandSettings& b) noexcept
{
    return saturationrules::totalDriveDb (b);
}

double Graph::summedPowerDb (double power) noexcept
{
    // Zero, negative, NaN and infinite powers all take the floor, so the path gets a finite y. A
    // power of 4 gives 6.02 dB and a power of 0 gives -160 dB.
    return 10.0 * std::log10 (power >= powerFloor && std::isfinite (power) ? power : powerFloor);
}

double Graph::summedMagnitudeDb (double magnitude) noexcept
{
    // The same rule for magnitudes, hence the factor 20: 2 gives 6.02 dB and 0 gives -180 dB.
    return 20.0 * std::log10 (magnitude >= magnitudeFloor && std::isfinite (magnitude) ? magnitude : magnitudeFloor);
}

//==============================================================================
bool Graph::saturationShapeShown (int band) const
{
    const auto& s = frame.snapshot.bands[(size_t) band];
    // In mono, bands on channels 2 and 4 have no shape. Both saturation passes ask this function,
    // so they agree on which bands take part.
    return s.enabled && !s.bypassed && isSaturationOnlyBell (s) && !(frame.mono && (s.channel == 2 || s.channel == 4));
}

void Graph::drawSaturationLayer (juce::Graphics& g)
{
    const auto plot = frame.plotRect;
    // The key for the combined picture of all shapes. It starts with what concerns every band; the
    // loop below adds each visible band's own values. Anything new that changes the picture has to
    // enter the key, or an outdated image could be shown.
    auto key = ContentKey (keyBasis)
                   .add (frame.realRate)
                   .add ((std::int32_t) getWidth())
                   .add ((std::int32_t) getHeight())
                   .add (frame.eqRange)
                   .add (frame.uiScale)
                   .add ((std::int32_t) frame.themeIndex);

    juce::Rectangle<float> united;
    bool any = false;
    for (int b = 0; b < numBands; ++b)
    {
        auto& cache = bandCaches[(size_t) b];
        if (!saturationShapeShown (b))
        {
            // A hidden band gives up its image and its path, so showing it again starts from a
            // fresh build.
            cache.saturationLayer.invalidate();
            cache.regionValid = false;
            continue;
        }
        const auto& s = frame.snapshot.bands[(size_t) b];
        // The band index goes in as well, so equal settings on two different bands do not count as
        // the same picture. Mix and glow belong here because they change the opacity, though not
        // the outline.
        key.fold ((std::uint64_t) b).add (bandCurveKey (b, s)).add (totalDrive (s)).add (s.mix).add (saturationGlow[b]);

        // From the node down to the 0 dB line; a node under the line needs only its own strip.
        const auto nodeY = (float) (frame.plotCentreY - nodeDisplayGain (s) * frame.pixelsPerDb);
        // Pixel y grows downwards. With the 0 dB line at 200 and 10 px per dB, a node at +6 dB
        // lies at 140 and its strip runs from 137 to 203, the 3 px leaving room for the stroke.
        const auto top = nodeY - 3.0f;
        const auto bottom = nodeY > frame.plotCentreY ? nodeY + 3.0f : frame.plotCentreY + 3.0f;
        const juce::Rectangle<float> strip (plot.getX() - 3.0f, top, plot.getWidth() + 6.0f, bottom - top);
        united = any ? united.getUnion (strip) : strip;
        any = true;
    }

    if (!any)
    {
        // Without any shape the combined layer is dropped, so an old picture does not survive
        // until the next one appears.
        layers[6].invalidate();
        return;
    }
    // Direct drawing skips the combined layer; drawSaturationRegions then decides for each band
    // whether to paint it straight away or use its own layer.
    if (frame.directDraw)
    {
        drawSaturationRegions (g);
        return;
    }
    const auto area = outward (united).getIntersection (frame.plotPixelRect);
    if (area.isEmpty())
    {
        layers[6].invalidate();
        return;
    }
    layers[6].draw (g, area, key.get(), [this] (juce::Graphics& target) { drawSaturationRegions (target); });
}

void Graph::drawSaturationRegions (juce::Graphics& g)
{
    const auto plot = frame.plotRect;
    const auto centre = frame.plotCentreY;
    const auto ppd = frame.pixelsPerDb;

    for (int b = 0; b < numBands; ++b)
    {
        auto& cache = bandCaches[(size_t) b];
        if (!saturationShapeShown (b))
        {
            cache.saturationLayer.invalidate();
            cache.regionValid = false;
            continue;
        }
        const auto& s = frame.snapshot.bands[(size_t) b];
        const auto height = nodeDisplayGain (s);
        // This key covers the geometry alone. Mix, glow and theme are left out on purpose: glow
        // can change from paint to paint, and then only the pixels are renewed while the sampled
        // path stays.
        const auto regionKey = ContentKey (keyBasis)
                                   .add (frame.realRate)
                                   .add ((std::int32_t) getWidth())
                                   .add ((std::int32_t) getHeight())
                                   .add (frame.eqRange)
                                   .add (frame.uiScale)
                                   .add (s.frequency)
                                   .add (s.q)
                                   .add (height)
                                   .get();

        if (!cache.regionValid || regionKey != cache.regionKey)
        {
            ++counters.saturationRegionBuilds;
            auto& stroke = cache.regionStroke;
            auto& fill = cache.regionFill;
            stroke.clear();
            fill.clear();
            const int columns = (int) plot.getWidth();
            stroke.preallocateSpace (2 * columns + 24);
            fill.preallocateSpace (2 * columns + 40);

            const auto top = std::min (0.475 * frame.realRate, 30000.0);
            // The inner max keeps the upper bound from falling below 10 at very low rates, where
            // std::clamp would be undefined. A frequency that is not finite becomes 10 Hz.
            const auto f = std::isfinite (s.frequency) ? std::clamp (s.frequency, 10.0, std::max (10.0, top)) : 10.0;
            const auto region = designStateVariableFilter (f, s.q, frame.realRate);
            const auto nyquist = frame.realRate / 2.0;

            const auto addPoint = [&] (float x, bool first)
            {
                const auto t = plot.getWidth() > 0.0f ? std::clamp ((double) (x - plot.getX()) / plot.getWidth(), 0.0, 1.0)
                                                      : 0.0;
                // The axis is logarithmic, so equal steps in x are equal frequency ratios: the
                // middle, t = 0.5, is 10 * sqrt (3000), about 548 Hz.
                const auto hz = 10.0 * std::exp (t * lnAxisSpan);
                // At and above the Nyquist frequency the response counts as 0, which puts the
                // outline on the 0 dB line.
                auto m = hz < nyquist ? std::abs (blendResponse (region, hz, frame.realRate)) : 0.0;
                // Limited to 0..1, so the hump does not pass the node's height and a failed
                // evaluation falls back to the 0 dB line.
                m = std::isfinite (m) ? std::clamp (m, 0.0, 1.0) : 0.0;
                // The response scales the node's height: with the line at 200, 10 px per dB, a
                // height of 6 dB and m = 0.5, the point lies at 170.
                const auto y = (float) (centre - m * height * ppd);
                if (first)
                    stroke.startNewSubPath (x, y);
                else
                    stroke.lineTo (x, y);
                fill.lineTo (x, y);
            };

            // The band's own column joins the samples, so the hump peaks where the node sits.
            const auto bandX = (float) (plot.getX() + plot.getWidth() * std::log (f / 10.0) / lnAxisSpan);
            // The fill must begin before the first addPoint, since that function only extends it
            // with lineTo. It starts on the 0 dB line, while the stroke starts on the curve
            // itself.
            fill.startNewSubPath (plot.getX(), centre);
            addPoint (plot.getX(), true);
            bool bandXAdded = false;
            auto lastX = plot.getX();
            for (int i = regionColumnStep; i < columns; i += regionColumnStep)
            {
                const auto x = plot.getX() + (float) i;
                // The extra point goes in just before the first sample to its right, so x keeps
                // rising along the path.
                if (!bandXAdded && x > bandX)
                {
                    addPoint (bandX, false);
                    bandXAdded = true;
                }
                addPoint (x, false);
                lastX = x;
            }
            // Covers a band that lies between the last sampled column and the right edge, where
            // the loop finds no sample beyond it.
            if (!bandXAdded && bandX > lastX && bandX < plot.getRight())
                addPoint (bandX, false);
            addPoint (plot.getRight(), false);
            // Back down to the 0 dB line before closing, so the closing edge runs along that line.
            // The stroke path stays open and has no base line.
            fill.lineTo (plot.getRight(), centre);
            fill.closeSubPath();

            cache.regionKey = regionKey;
            cache.regionValid = true;
        }

        // Adds to the geometry what affects only the pixels, so a change of glow, mix or theme
        // renews this band's image without sampling the filter again.
        const auto layerKey = ContentKey (bandCurveKey (b, s))
                                  .add (regionKey)
                                  .add (s.mix)
                                  .add (saturationGlow[b])
                                  .add ((std::int32_t) frame.themeIndex)
                                  .get();
        const bool changed = layerKey != cache.saturationKey;
        // Stored after the comparison. In direct drawing, a band that has just changed is
        // therefore painted straight once, and goes through its own layer on the next paint if the
        // key is still the same. The dragged band is painted straight throughout.
        cache.saturationKey = layerKey;
        if (frame.directDraw && (b == dragBand || changed))
        {
            paintSaturationRegion (g, b);
            continue;
        }
        // The path bounds do not include the line width, so 3 px are added before cutting the area
        // to the plot.
        const auto area = outward (cache.regionStroke.getBounds().getUnion (cache.regionFill.getBounds()).expanded (3.0f))
                              .getIntersection (frame.plotPixelRect);
        if (!area.isEmpty())
            cache.saturationLayer.draw (g, area, layerKey,
                                        [this, b] (juce::Graphics& target) { paintSaturationRegion (target, b); });
    }
}

void Graph::paintSaturationRegion (juce::Graphics& g, int band)
{
    ++counters.saturationPainterCalls;
    const auto& cache = bandCaches[(size_t) band];
    const auto& s = frame.snapshot.bands[(size_t) band];
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (frame.plotRect.toNearestInt());

    // The two reductions multiply: a band outside the focus with no mix is drawn at 0.35 * 0.28 =
    // 0.098 of full strength. The focus counts only while a band is active.
    auto v = 1.0f;
    if (frame.activeBand >= 0 && !(s.channel == frame.focusChannel && s.component == frame.focusComponent))
        v = 0.35f;
    // The negated test also dims a band whose mix is NaN.
    if (!(s.mix > 0.0))
        v *= 0.28f;
    const auto glow = saturationGlow[band];
    const auto strength = glow * v;
    const bool dark = darkTheme (frame.themeIndex);
    const auto height = nodeDisplayGain (s);
    const juce::Colour white (0xffffffff);

    // The gradient runs from the node's height down to the 0 dB line and needs two distinct ends,
    // so a height of zero gets no fill.
    if (height > 0.0)
    {
        const auto x = frame.plotRect.getX();
        g.setGradientFill (juce::ColourGradient (
            white.withAlpha (strength * (dark ? 0.88f : 0.98f)), x, (float) (frame.plotCentreY - height * frame.pixelsPerDb),
            white.withAlpha (strength * (dark ? 0.25f : 0.55f)), x, frame.plotCentreY, false));
        g.fillPath (cache.regionFill);
    }
    // A white line would hardly show on a light background, so a wider line in the text colour
    // goes underneath. At scale 1 it leaves a rim of (3.1 - 1.8) / 2 = 0.65 px on each side.
    if (!dark)
    {
        g.setColour (frame.theme->text.withAlpha (0.65f * v));
        g.strokePath (cache.regionStroke, juce::PathStrokeType (3.1f * frame.uiScale, juce::PathStrokeType::mitered,
                                                                juce::PathStrokeType::butt));
    }
    // The line keeps a base opacity of 0.38 * 0.98 = 0.37 when glow is 0 and reaches 0.98 when it
    // is 1, whereas the fill fades out completely.
    g.setColour (white.withAlpha ((0.38f + 0.62f * glow) * v * 0.98f));
    g.strokePath (cache.regionStroke,
                  juce::PathStrokeType (1.8f * frame.uiScale, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
void Graph::buildSummedPaths()
{
    // Builds up to two paths in one walk over the columns: the static sum, keyed by the display
    // settings, and the sum with the current gain changes, keyed by these as well. Each is rebuilt
    // only when its own key demands it, so moving gain reduction leaves the static path alone.
    std::uint64_t grKey = 0;
    // Set before any early return, because drawSummedCurve reads it to decide whether the second
    // curve is drawn.
    frame.anyGainChange = false;
    if (frame.anyDynamicBand)
    {
        auto key = ContentKey (keyBasis).add (frame.displayKey).add (responseModel.valid);
        for (int b = 0; b < numBands; ++b)
        {
            const auto& d = frame.displayBands[(size_t) b];
            if (!(d.enabled && d.dynamic))
                continue;
            // The limit keeps the scaled value within 32 bits: 64 * 1.0e6 is 6.4e7.
            const auto gr = std::clamp (frame.bandGainReduction[b], -1.0e6f, 1.0e6f);
            // Gain changes enter the key in steps of 1/64 dB, so 3.10 dB counts as 198 and smaller
            // movements within that step do not cause a rebuild.
            key.add ((std::int32_t) std::lroundf (64.0f * gr));
            frame.anyGainChange = frame.anyGainChange || std::abs (gr) > 0.01f;
        }
        grKey = key.get();
    }
    if (frame.lastColumn < 0 || columnZ1.empty())
        return;

    const bool rebuildSummed = !totalResponsePathValid || totalResponsePathKey != frame.displayKey;
    // The key records only whether the response model is valid, not its contents. In a manual view
    // with a valid model the path is therefore rebuilt on each call, as the key cannot show that
    // the model has moved on.
    const bool rebuildGr = frame.anyDynamicBand && frame.anyGainChange &&
                           (!gainReductionPathValid || grKey != gainReductionPathKey ||
                            (responseView >= 0 && responseModel.valid != 0));
    if (!rebuildSummed && !rebuildGr)
        return;

    const auto plot = frame.plotRect;
    const auto centre = frame.plotCentreY;
    const auto ppd = frame.pixelsPerDb;
    if (rebuildSummed)
    {
        ++counters.summedPathBuilds;
        totalResponsePath.clear();
        totalResponsePath.preallocateSpace (3 * ((int) plot.getWidth() / summedColumnStep) + 16);
    }
    if (rebuildGr)
    {
        ++counters.gainReductionPathBuilds;
        gainReductionPath.clear();
        gainReductionPath.preallocateSpace ((int) plot.getWidth() + 16);
    }

    // A manual view applies only while no band is active; an active band switches the curve to the
    // response of the cached filter sets.
    const bool manual = responseView >= 0 && frame.activeBand < 0;
    // The walk stops at the real Nyquist frequency only if the display uses the real rate. With a
    // different display rate all columns up to the last are drawn.
    const bool realRateView = frame.displayRate == frame.realRate;
    const auto nyquist = frame.realRate / 2.0;
    // Bounded by the z tables too, so an outdated column count cannot index past their end.
    const int last = std::min (frame.lastColumn, (int) columnZ1.size() - 1);
    const bool modelValid = responseModel.valid != 0;

    const auto manualY = [&] (bool gainChange, int c)
    {
        ChannelMatrix a;
        // With a valid model, the gain-change curve takes the whole matrix from it. The static
        // curve, and the fallback without a model, multiply the matrices of the listed bands.
        if (gainChange && modelValid)
        {
            a = evaluateResponse (responseModel, columnFrequencies[(size_t) c], frame.focusComponent);
        }
        else
        {
            for (int i = 0; i < frame.listedCount; ++i)
            {
                const auto b = frame.listedBands[i];
                const auto component = frame.displayBands[(size_t) b].component;
                // Component 0 takes part in every focus; any other component only in its own.
                if (component != 0 && component != frame.focusComponent)
                    continue;
                const auto& cache = bandCaches[(size_t) b];
                // The new band goes on the left of the product, so the bands act in the order of
                // the list.
                a = multiply (bandChannelMatrix (gainChange ? cache.grSet : cache.staticSet, columnZ1[(size_t) c],
                                                 columnZ2[(size_t) c], frame.mono),
                              a);
            }
        }
        return (float) (centre - summedMagnitudeDb (viewMagnitude (a, responseView)) * ppd);
    };
    const auto autoY = [&] (bool gainChange, int c)
    {
        const auto h = cachedSetsResponse (gainChange, columnZ1[(size_t) c], columnZ2[(size_t) c]);
        // std::norm is the squared magnitude, which is why this goes through the power conversion
        // with its factor of 10.
        return (float) (centre - summedPowerDb (std::norm (h)) * ppd);
    };

    // A flat run along 0 dB becomes one segment; it ends where the curve leaves the line, so a
    // steep feature after a flat stretch does not start with a slanted line from far left.
    const auto onZeroLine = [centre] (float y) { return std::abs (y - centre) < zeroLineTolerance; };
    // previous is the last sampled point and lastAdded the last one in the path; during a flat run
    // they drift apart.
    juce::Point<float> previous, lastAdded;
    bool previousSkipped = false;

    for (int c = 0; c <= last; c += summedColumnStep)
    {
        if (realRateView && columnFrequencies[(size_t) c] >= nyquist)
            break;
        const auto x = plot.getX() + (float) c;
        // True for the last column the step can reach: with last = 10 and a step of 4 that is c =
        // 8. Such a point is added even on a flat run, so the curve reaches its end.
        const bool isLast = c + summedColumnStep > last;

        if (rebuildSummed)
        {
            const juce::Point<float> p (x, manual ? manualY (false, c) : autoY (false, c));
            if (c == 0)
            {
                totalResponsePath.startNewSubPath (p);
                lastAdded = p;
            }
            else if (!isLast && onZeroLine (p.y) && onZeroLine (previous.y) && onZeroLine (lastAdded.y))
            {
                previousSkipped = true;
            }
            else
            {
                // Ends the flat run at its last point before the curve rises. Samples at 0, 0, 0,
                // 0 and 5 dB give three path points: the first zero, the fourth zero and the 5. If
                // the run is still flat at the last column, a single line to p is enough.
                if (previousSkipped && !onZeroLine (p.y))
                    totalResponsePath.lineTo (previous);
                totalResponsePath.lineTo (p);
                lastAdded = p;
                previousSkipped = false;
            }
            previous = p;
        }

        if (rebuildGr)
        {
            // This path keeps every sample; flat stretches are not merged here.
            const auto y = manual ? manualY (true, c) : autoY (true, c);
            if (c == 0)
                gainReductionPath.startNewSubPath (x, y);
            else
                gainReductionPath.lineTo (x, y);
        }
    }

    if (rebuildSummed)
    {
        // A walk that stopped short of the last column at the Nyquist frequency still ends there.
        if (previousSkipped)
            totalResponsePath.lineTo (previous);
        // The key is stored together with the finished path, so the early return above can rely on
        // the two matching.
        totalResponsePathKey = frame.displayKey;
        totalResponsePathValid = true;
    }
    if (rebuildGr)
    {
        gainReductionPathKey = grKey;
        gainReductionPathValid = true;
    }
}

void Graph::drawSummedCurve (juce::Graphics& g)
{
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (frame.plotRect.toNearestInt());

    const auto painter = [this] (juce::Graphics& target)
    {
        ++counters.summedPainterCalls;
        paintSummedCurve (target, totalResponsePath);
    };
    if (!totalResponsePath.isEmpty())
    {
        if (frame.directDraw)
        {
            painter (g);
        }
        else
        {
            // 6 px of margin leave room for the line width, which the path bounds do not include.
            const auto area = outward (totalResponsePath.getBounds().expanded (6.0f)).getIntersection (frame.plotPixelRect);
            if (!area.isEmpty())
                layers[2].draw (g, area, frame.displayKey, painter);
        }
    }

    // The gain-change curve is stroked straight onto g, over the summed curve and without a layer.
    // The flag is needed besides the path test, since the path from an earlier gain change stays
    // in memory after the change has gone.
    if (frame.anyDynamicBand && frame.anyGainChange && !gainReductionPath.isEmpty())
    {
        g.setColour (frame.theme->text.withAlpha (0.88f));
        g.strokePath (gainReductionPath, juce::PathStrokeType (1.35f * frame.uiScale));
    }
}

//==============================================================================
bool Graph::sweepBand (const SettingsSnapshot& snapshot, SweepBand& result) const
{
    // The value is loaded once, so the range check and the array index below use the same number
    // even if another thread changes it meanwhile.
    const auto solo = processor.soloBand.load();
    if (solo < 0 || solo >= numBands)
        return false;
    const auto& band = snapshot.bands[(size_t) solo];
    if (!band.enabled)
        return false;

    const auto top = std::min (0.475 * sampleRate(), 30000.0);
    const auto sweepHz = processor.sweepFrequency.load();
    // A sweep frequency above 0 takes precedence; otherwise the audition sits at the band's own
    // frequency.
    auto f = sweepHz > 0.0 ? sweepHz : band.frequency;
    f = std::isfinite (f) ? std::clamp (f, 10.0, std::max (10.0, top)) : 10.0;

    const auto sweepOctaves = processor.sweepWidth.load();
    // Two octaves apply when no sweep width is set and the band's type is neither 0 nor 5, the
    // types whose width follows from Q.
    double w = 2.0;
    if (sweepOctaves > 0.0)
    {
        w = sweepOctaves;
    }
    else if (band.type == 0 || band.type == 5)
    {
        const auto q = std::isfinite (band.q) ? band.q : 0.1;
        // Turns Q into a width in octaves, 2 * asinh (1 / (2Q)) / ln 2: Q = 1 gives about 1.39.
        // Above 20 the half inverse stays at 0.025, its value for Q = 20.
        const auto halfInverse = q > 20.0 ? 0.025 : 1.0 / (2.0 * std::max (0.1, q));
        w = 2.0 * std::asinh (halfInverse) / std::log (2.0);
    }
    // The limits often decide for extreme Q: 0.1 works out at about 6.67 octaves and becomes 6,
    // while a Q above about 9.6 ends at 0.15.
    w = std::isfinite (w) ? std::clamp (w, 0.15, 6.0) : 0.15;

    const auto plot = plotArea();
    const auto edge = [&] (double hz) { return std::clamp (frequencyToX (hz), plot.getX(), plot.getRight()); };
    result.centreHz = f;
    result.widthOctaves = w;
    // Half the width goes to each side as a frequency ratio: 1000 Hz with 2 octaves spans 500 to
    // 2000 Hz. Both edges are held inside the plot, so xLow and xHigh can lie closer together than
    // the width suggests.
    result.xLow = edge (f * std::exp2 (-w / 2.0));
    result.xHigh = edge (f * std::exp2 (w / 2.0));
    return true;
}

juce::String Graph::sweepLabel (double widthOctaves)
{
    return juce::String (widthOctaves, 1) + " oct";
}

void Graph::drawSweepBand (juce::Graphics& g)
{
    SweepBand sweep;
    if (!sweepBand (frame.snapshot, sweep))
        return;

    const auto& theme = *frame.theme;
    const auto plot = frame.plotRect;
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (plot.toNearestInt());

    // The plot is darkened in two pieces, left and right of the band, and the band itself gets a
    // light tint. An edge on the plot's border makes its piece zero wide.
    g.setColour (theme.background.withAlpha (0.6f));
    g.fillRect (juce::Rectangle<float> (plot.getX(), plot.getY(), std::max (0.0f, sweep.xLow - plot.getX()),
                                        plot.getHeight()));
    g.fillRect (juce::Rectangle<float> (sweep.xHigh, plot.getY(), std::max (0.0f, plot.getRight() - sweep.xHigh),
                                        plot.getHeight()));
    g.setColour (theme.accentLight.withAlpha (0.07f));
    g.fillRect (juce::Rectangle<float> (sweep.xLow, plot.getY(), std::max (0.0f, sweep.xHigh - sweep.xLow),
                                        plot.getHeight()));

    const auto edgeColour = theme.accentLight.withAlpha (0.85f);
    g.setColour (edgeColour);
    for (const auto x : { sweep.xLow, sweep.xHigh })
    {
        // The line starts on a whole pixel and is 1 px wide, which keeps it sharp, while the grips
        // around it keep the exact position. They lie 8 px from the top and from the bottom of the
        // plot.
        g.fillRect (juce::Rectangle<float> ((float) (int) x, plot.getY(), 1.0f, plot.getHeight()));
        g.fillRoundedRectangle (x - 2.0f, plot.getY() + 8.0f, 4.0f, 13.0f, 1.5f);
        g.fillRoundedRectangle (x - 2.0f, plot.getBottom() - 21.0f, 4.0f, 13.0f, 1.5f);
    }

    g.setFont (theme.font (9.0f));
    // The label box is 54 px wide, so starting 27 px left of the midpoint centres it between the
    // visible edges.
    g.drawText (sweepLabel (sweep.widthOctaves), (int) ((sweep.xLow + sweep.xHigh) / 2.0f) - 27,
                (int) (plot.getY() + 7.0f), 54, 14, juce::Justification::centred, true);
}

} // namespace vorelui
