// The order of one paint of the graph: the frame values, the background and floor layers, the
// per-column tables, the analyzer section (masking bars, traces, peak markers), the band
// curves and range areas through their composite or per-band layers, then the saturation
// shapes, the summed curve and the sweep band (GraphSummedCurve.cpp), the nodes with their
// labels and range handles, the note strip and the harmonics marker (GraphNoteStrip.cpp), what
// follows the pointer (GraphReadouts.cpp) and the meter strips that end every paint.

#include "ContentKey.h"
#include "Graph.h"

#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
// The axis is logarithmic over a ratio of 3000, so a frequency's share of the width is ln (f / 10)
// divided by this.
constexpr double lnAxisSpan = 8.006367567650246; // ln (30000 / 10)

// fillAlpha is indexed like the traces: 0 before the processing, 1 after it, 2 the sidechain.
struct AnalyzerColours
{
    juce::Colour sidechain, fill, stroke;
    float fillAlpha[3];
};

AnalyzerColours analyzerColours (const Theme& theme)
{
    switch (theme.themeIndex)
    {
        case 2:
        case 3:
            return {
                juce::Colour (0xff3898ff), juce::Colour (0xff8faedc), juce::Colour (0xffa8bedc), { 0.14f, 0.24f, 0.18f }
            };
        case 4:
            return {
                juce::Colour (0xffff7eae), juce::Colour (0xff8faedc), juce::Colour (0xffa8bedc), { 0.14f, 0.24f, 0.18f }
            };
        default:
            return { juce::Colour (0xff1b82f5), theme.textDim, theme.textDim, { 0.10f, 0.18f, 0.15f } };
    }
}

juce::Rectangle<int> outward (juce::Rectangle<float> r) noexcept
{
    return r.getSmallestIntegerContainer();
}
} // namespace

// The order matters twice over. Later steps cover earlier ones, and many read what earlier ones
// stored: computeFrame fills the frame, computeListsAndKey adds the display key and the lists,
// trackDisplayChanges derives the focus band and curve keys from them, and the curves, range areas
// and nodes all rely on those.
void Graph::paint (juce::Graphics& g)
{
    OverlayLayer::beginPaint();
    computeFrame();

    // The background key holds everything the grid, labels and toolbar separators depend on.
    auto backgroundKey = ContentKey (keyBasis)
                             .add (frame.realRate)
                             .add (frame.eqRange)
                             .add ((std::int32_t) frame.themeIndex)
                             .add (frame.uiScale)
                             .add ((std::int32_t) getWidth())
                             .add ((std::int32_t) getHeight());
    // The separators come from the toolbar's layout, so they can move without a change of the
    // graph's own size.
    for (const auto x : toolbarSeparatorX)
        backgroundKey.add (x);
    backgroundKey.add (toolbarSeparatorTop).add (toolbarSeparatorBottom);
    layers[0].draw (g, getLocalBounds(), backgroundKey.get(),
                    [this] (juce::Graphics& target) { drawAxisLabels (target); });

    // A repaint of the right margin alone (the meters) needs nothing of the plot.
    if (g.getClipBounds().getX() > (int) frame.plotRect.getRight() + 8)
    {
        drawMeterStrips (g, frame.snapshot);
        return;
    }
    ++counters.plotPainterCalls;

    // Needs the plot rectangle and display rate from computeFrame, and must come before the code
    // that builds curves per column.
    updateColumnTables();
    computeListsAndKey();

    const bool analyzerOn = parameterOn (RawParameterTable::analyzerSlot);
    if (analyzerOn)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (frame.plotRect.toNearestInt());
        drawMaskingBars (g);
        drawAnalyzerTraces (g);
    }

    const auto plot = frame.plotRect;
    // The shade covers the lowest 42 percent of the plot: with a top of 40 and a height of 500 it
    // starts at 330 and ends at 540. It is drawn over the analyzer traces but under the peak
    // markers and curves.
    const auto floorArea = juce::Rectangle<int>::leftTopRightBottom (
        (int) std::floor (plot.getX()), (int) std::floor (plot.getY() + 0.58f * plot.getHeight()),
        (int) std::ceil (plot.getRight()), (int) std::ceil (plot.getBottom()));
    if (!floorArea.isEmpty())
        layers[1].draw (g, floorArea, (std::uint64_t) frame.themeIndex,
                        [this, plot] (juce::Graphics& target)
                        {
                            paintFloorShade (target, { plot.getX(), plot.getY() + 0.58f * plot.getHeight(),
                                                       plot.getWidth(), std::max (0.0f, 0.42f * plot.getHeight()) });
                        });

    if (analyzerOn)
        drawPeakMarkers (g);

    // Compares this paint's keys with those stored at the last drawing of each band, so it has to
    // run before drawBandCurves overwrites them.
    trackDisplayChanges();
    // All paths are built before any is drawn, because drawBandCurves first unites the bounds of
    // several bands.
    for (int b = 0; b < numBands; ++b)
        buildCurvePaths (b);
    drawBandCurves (g);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (frame.plotRect.toNearestInt());
        drawGainReductionAreas (g);
    }

    // The spectral curve data belongs to one band at a time; the lines appear only while that band
    // is the selected one.
    if (!frame.snapshot.globals.bypass && processor.spectralCurveBand.load() == selectedBand)
        drawSpectralGrLines (g);

    for (int b = 0; b < numBands; ++b)
        buildRangeArea (b);
    drawRangeAreas (g);

    drawSaturationLayer (g);
    buildSummedPaths();
    drawSummedCurve (g);
    drawSweepBand (g);

    // The layout uses the focus band chosen by trackDisplayChanges and is consumed by
    // drawNodeLabels right after.
    layOutNodes();
    drawNodeLabels (g);

    drawNoteStrip (g);
    drawNoteHighlight (g, highlightedNote (frame.snapshot));
    paintHarmonicsMarker (g);
    drawWheelMarker (g);
    drawZoneHint (g);
    drawValueReadout (g);

    drawMeterStrips (g, frame.snapshot);
}

//==============================================================================
void Graph::computeFrame()
{
    auto& theme = Theme::forComponent (*this);
    frame.theme = &theme;
    frame.uiScale = theme.uiScale;
    frame.themeIndex = theme.themeIndex;
    frame.plotRect = plotArea();
    frame.eqRange = (float) displayRangeDb();
    frame.plotCentreY = frame.plotRect.getY() + frame.plotRect.getHeight() / 2.0f;
    // The plot shows eqRange above and below the centre line, hence the factor 2: 480 pixels at a
    // range of 12 dB give 20 pixels per dB.
    frame.pixelsPerDb = frame.plotRect.getHeight() / (2.0f * frame.eqRange);
    // The parameters are copied once per paint, so the curves, nodes and keys that use the
    // snapshot agree with each other even if a parameter moves meanwhile.
    snapshotBandSettings (processor.rawParameters, frame.snapshot);
    frame.mono = processor.monoInput.load();
    frame.activeBand = activeBand();
    frame.realRate = sampleRate();
    // The real rate is used only when a response view is chosen and no band is being dragged; in
    // the other cases the curves are computed at autoDisplayRate.
    frame.displayRate = (responseView < 0 || frame.activeBand >= 0) ? autoDisplayRate : frame.realRate;

    const auto w = frame.plotRect.getWidth();
    frame.lastColumn = (int) w;
    if (frame.displayRate == frame.realRate)
    {
        // At the real rate the curves end at half of it. With 48000 Hz and a plot 1000 pixels
        // wide, ln (2400) / 8.006 is 0.972, so the last column is 972. From 60000 Hz upwards the
        // clamp to 30000 gives the full width.
        const auto f = std::clamp (frame.realRate / 2.0, 10.0, 30000.0);
        frame.lastColumn = std::min ((int) (w * std::log (f / 10.0) / lnAxisSpan), (int) w);
    }
    frame.plotPixelRect = outward (frame.plotRect);
}

// Prepares, for every pixel column, the frequency and the two delay terms needed to evaluate a
// filter there, so that the sines and cosines are not computed again at each paint.
void Graph::updateColumnTables()
{
    const auto plot = frame.plotRect;
    const auto& geometry = columnTableGeometry;
    // The tables depend on the geometry and the display rate alone, so changes to bands leave them
    // as they are.
    if (!columnFrequencies.empty() && geometry.x == plot.getX() && geometry.y == plot.getY() &&
        geometry.w == plot.getWidth() && geometry.h == plot.getHeight() && geometry.rate == frame.displayRate)
        return;

    ++counters.columnTableBuilds;
    columnTableGeometry = { plot.getX(), plot.getY(), plot.getWidth(), plot.getHeight(), frame.displayRate };
    // One entry more than whole columns, so that both ends of the plot have one: a width of 800
    // gives 801 entries. A plot without width still gets a single entry.
    const auto n = (size_t) std::max (0, (int) plot.getWidth()) + 1;
    columnFrequencies.assign (n, 0.0);
    columnZ1.assign (n, {});
    columnZ2.assign (n, {});
    for (size_t c = 0; c < n; ++c)
    {
        const auto t = plot.getWidth() > 0.0f ? std::clamp ((double) c / plot.getWidth(), 0.0, 1.0) : 0.0;
        // Equal steps in x are equal frequency ratios: t = 0 is 10 Hz, 0.5 is about 548 Hz and 1
        // is 30000 Hz.
        const auto f = 10.0 * std::pow (3000.0, t);
        // The angle is negative because the table holds z to the power -1 on the unit circle. At a
        // quarter of the rate it is -pi / 2, so the first term is -i and its square, the second
        // delay, is -1.
        const auto a = -2.0 * juce::MathConstants<double>::pi * f / frame.displayRate;
        columnFrequencies[c] = f;
        columnZ1[c] = { std::cos (a), std::sin (a) };
        columnZ2[c] = columnZ1[c] * columnZ1[c];
    }
}

// Turns the snapshot into the display key, the list of enabled bands and the list of bands that
// make up the summed curve.
void Graph::computeListsAndKey()
{
    auto key = ContentKey (keyBasis)
                   .add (frame.realRate)
                   .add ((std::int32_t) getWidth())
                   .add ((std::int32_t) getHeight())
                   .add (frame.eqRange)
                   .add (frame.mono)
                   .add (frame.snapshot.globals.eqAmount)
                   .add (frame.snapshot.globals.linearPhase)
                   .add ((std::int32_t) responseView)
                   .add ((std::int32_t) frame.activeBand)
                   .add ((std::int32_t) selectedBand)
                   .get();
    // Each band's settings are chained into the same key, so changing a single band alters the
    // whole.
    for (const auto& band : frame.snapshot.bands)
        key = hashBandSettings (key, band);
    frame.displayKey = key;

    updateBandDesigns();

    frame.listedCount = 0;
    frame.anyDynamicBand = false;
    for (int b = 0; b < numBands; ++b)
    {
        const auto& d = frame.displayBands[(size_t) b];
        frame.bandGainReduction[b] = 0.0f;
        if (!d.enabled)
            continue;
        frame.listedBands[frame.listedCount++] = b;
        if (d.dynamic)
        {
            // Meter values are read after the key is finished and are not part of it, so moving
            // gain reduction does not count as a change of the display. A value that is not finite
            // is replaced by 0 to keep it out of the paths.
            const auto meter = processor.bandGainMeters[b].load();
            frame.bandGainReduction[b] = std::isfinite (meter) ? meter : 0.0f;
            frame.anyDynamicBand = true;
        }
    }

    // The dragged band leads, otherwise the selected one. The clamp turns a selection of -1 into
    // band 0, so the index below is valid.
    const auto focus = frame.activeBand >= 0 ? frame.activeBand : std::clamp (selectedBand, 0, numBands - 1);
    const auto& focusSettings = frame.snapshot.bands[(size_t) focus];
    // A chosen response view replaces the band's own channel, but a drag overrides the view.
    frame.focusChannel = (frame.activeBand < 0 && responseView >= 0) ? std::clamp (responseView, 0, 4)
                                                                     : std::clamp (focusSettings.channel, 0, 4);
    frame.focusComponent = focusSettings.component;

    const bool dragging = frame.activeBand >= 0;
    frame.summedCount = 0;
    for (int i = 0; i < frame.listedCount; ++i)
    {
        const auto b = frame.listedBands[i];
        const auto& d = frame.displayBands[(size_t) b];
        if (!bandDrawn (b))
            continue;
        // At rest, bands on channel 0 are added to those of the focus channel, and likewise for
        // component 0 below. With the focus on channel 1, a sum at rest takes channels 0 and 1;
        // during a drag it takes channel 1 alone.
        if (!(d.channel == frame.focusChannel || (!dragging && d.channel == 0)))
            continue;
        if (!(d.component == frame.focusComponent || (!dragging && d.component == 0)))
            continue;
        frame.summedBands[frame.summedCount++] = b;
    }
}

//==============================================================================
void Graph::drawMaskingBars (juce::Graphics& g)
{
    if (!(parameterOn (RawParameterTable::maskingSlot) && processor.sidechainActive.load()))
        return;
    const auto plot = frame.plotRect;
    const auto colour = analyzerColours (*frame.theme).sidechain;
    for (int i = 0; i < numMaskingBands; ++i)
    {
        const auto amount = maskingAmount[i];
        // The negated comparison skips NaN together with weak masking.
        if (!(amount >= 0.22f))
            continue;
        // The tint grows with the amount, 0.5 giving an alpha of 0.0475, and stops at 0.12 so that
        // what lies behind the bars stays readable.
        g.setColour (colour.withAlpha (std::min (0.095f * amount, 0.12f)));
        // Each bar is one pixel wider than its share, so that no gaps open where fractional edges
        // meet.
        g.fillRect (juce::Rectangle<float> (plot.getX() + (float) i * plot.getWidth() / numMaskingBands, plot.getY(),
                                            plot.getWidth() / numMaskingBands + 1.0f, plot.getHeight()));
    }
}

// Rebuilds the three traces only when the spectrum, the plot, the tilt or the choice of traces
// changes. Colours are left out of the key because they are applied at every paint, after the
// paths.
void Graph::drawAnalyzerTraces (juce::Graphics& g)
{
    const bool shown[3] = { parameterOn (RawParameterTable::spectrumPreSlot),
                            parameterOn (RawParameterTable::spectrumPostSlot),
                            parameterOn (RawParameterTable::spectrumScSlot) && processor.sidechainActive.load() };
    const auto& table = spectrum.curveTable;
    const int n = table.pointCount;
    const auto plot = frame.plotRect;
    const auto tilt = effectiveTilt();

    const auto key = ContentKey (keyBasis)
                         .add (spectrum.serial)
                         .add ((std::int32_t) n)
                         .add (plot.getX())
                         .add (plot.getY())
                         .add (plot.getWidth())
                         .add (plot.getHeight())
                         .add (tilt)
                         .add (shown[0])
                         .add (shown[1])
                         .add (shown[2])
                         .get();

    // The separate flag forces the first build, whatever value the stored key happens to have.
    if (!traceKeyValid || key != traceKey)
    {
        traceKey = key;
        traceKeyValid = true;
        ++counters.tracePathBuilds;

        tracesCoincide = shown[0] && shown[1] && n >= 2;
        // Traces 0 and 1 count as one when they differ by less than 0.02 at every point. Then
        // trace 0 is skipped, and trace 1 is drawn stronger to stand for both.
        for (int k = 0; tracesCoincide && k < n; ++k)
            tracesCoincide = std::abs (spectrum.curves[0][(size_t) k] - spectrum.curves[1][(size_t) k]) < 0.02f;

        const auto bottom = plot.getBottom();
        for (int t = 0; t < 3; ++t)
        {
            tracePathValid[t] = false;
            if (!shown[t] || (t == 0 && tracesCoincide) || n < 2)
                continue;
            const auto& curve = spectrum.curves[(size_t) t];
            // A curve that nowhere rises above the bottom level would only draw a line along the
            // floor, so it gets no path.
            if (*std::max_element (curve.begin(), curve.begin() + n) <= -119.98f)
                continue;

            auto& fill = traceFillPaths[t];
            auto& stroke = traceStrokePaths[t];
            fill.clear();
            stroke.clear();
            // A JUCE path stores about three floats per line segment. The fill reserves a little
            // more for the corners that close it at the bottom.
            fill.preallocateSpace (3 * n + 24);
            stroke.preallocateSpace (3 * n + 16);

            const auto pointAt = [&] (int k)
            {
                const auto& p = table.points[(size_t) k];
                // The tilt turns the curve around the point where octaves is 0: at -45 dB, a tilt
                // of 3 and one octave up, the level is -42.
                const auto level = curve[(size_t) k] + tilt * p.octaves;
                // Levels are limited to -90 to 0 dB and become a height of 0 to 90, so -42 dB
                // reaches 48 / 90 of the plot. A NaN passes through std::max and is put on the
                // floor by the isfinite test in the next line.
                const auto height = level > 0.0f ? 90.0f : std::max (level, -90.0f) + 90.0f;
                const auto y = bottom - (std::isfinite (height) ? height : 0.0f) * plot.getHeight() / 90.0f;
                return juce::Point<float> (plot.getX() + p.x * plot.getWidth(), y);
            };

            auto lastAdded = pointAt (0);
            fill.startNewSubPath (lastAdded);
            stroke.startNewSubPath (lastAdded);
            const auto floorLine = bottom - 0.05f;
            for (int k = 1; k < n; ++k)
            {
                const auto p = pointAt (k);
                if (k < n - 1)
                {
                    const auto next = pointAt (k + 1);
                    // Points along the floor are dropped only if the next one is on the floor too.
                    // The last one before a rise is kept, otherwise the rise would start too early
                    // as a long slope.
                    const bool onFloor = p.y >= floorLine && lastAdded.y >= floorLine && next.y >= floorLine;
                    // Distances are measured from the last point kept, not from the previous one,
                    // so small steps add up: on a flat stretch with points 1 pixel apart, every
                    // third is kept.
                    const bool close = std::abs (p.x - lastAdded.x) < 2.4f && std::abs (p.y - lastAdded.y) < 1.6f;
                    if (onFloor || close)
                        continue;
                }
                fill.lineTo (p);
                stroke.lineTo (p);
                lastAdded = p;
            }
            // The fill is closed along the bottom edge; the stroke stays open, so no line is drawn
            // down the sides.
            fill.lineTo (lastAdded.x, bottom);
            fill.lineTo (plot.getX(), bottom);
            fill.closeSubPath();
            tracePathValid[t] = true;
        }
    }

    const auto colours = analyzerColours (*frame.theme);
    for (int t = 0; t < 3; ++t)
    {
        if (!tracePathValid[t])
            continue;
        auto fillAlpha = colours.fillAlpha[t];
        // The alpha that two fills on top of each other would give. With 0.10 and 0.18 it is 1 -
        // 0.90 * 0.82 = 0.262, so the picture does not jump when the two traces meet or part.
        if (t == 1 && tracesCoincide)
            fillAlpha = 1.0f - (1.0f - colours.fillAlpha[0]) * (1.0f - colours.fillAlpha[1]);
        g.setColour ((t == 2 ? colours.sidechain : colours.fill).withAlpha (fillAlpha));
        g.fillPath (traceFillPaths[t]);

        const auto strokeColour = t == 2 ? colours.sidechain : colours.stroke;
        const auto alpha = t == 0 ? 0.45f : t == 1 ? (tracesCoincide ? 0.68f : 0.42f) : 0.58f;
        g.setColour (strokeColour.withAlpha (alpha));
        g.strokePath (traceStrokePaths[t], juce::PathStrokeType (t == 1 ? 1.0f : 0.8f));
    }
}

void Graph::drawPeakMarkers (juce::Graphics& g)
{
    const auto plot = frame.plotRect;
    const auto tilt = effectiveTilt();
    // Markers ride on the trace after the processing when that one is shown, otherwise on the one
    // before it.
    const int source = parameterOn (RawParameterTable::spectrumPostSlot) ? 1 : 0;
    g.setFont (frame.theme->font (9.0f));
    for (int i = 0; i < peakCount; ++i)
    {
        const auto f = (double) peaks[i].frequency;
        // The tilt is counted in octaves from 1 kHz: at 4000 Hz and a tilt of 3 it adds 6 dB.
        const auto level =
            spectrum.valueAt (source, f) + tilt * (float) std::log2 (std::clamp (f, 10.0, 30000.0) / 1000.0);
        const auto x = frequencyToX (f);
        const auto y = plot.getBottom() -
                       std::clamp ((std::clamp (level, -90.0f, 0.0f) + 90.0f) / 90.0f, 0.0f, 1.0f) * plot.getHeight();
        // Markers outside the plot are left out entirely; a NaN position fails these comparisons
        // and is left out too.
        if (!(x >= plot.getX() && x < plot.getRight() && y >= plot.getY() && y < plot.getBottom()))
            continue;

        const bool hovered = i == hoverPeak;
        g.setColour (frame.theme->accent.withAlpha (hovered ? 0.85f : 0.30f));
        g.drawEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f, hovered ? 1.4f : 0.8f);
        if (hovered)
            g.drawText (juce::String ((juce::int64) f) + " Hz", (int) (x - 31.0f), (int) (y - 21.0f), 62, 16,
                        juce::Justification::centred, true);
    }
}

//==============================================================================
void Graph::trackDisplayChanges()
{
    // Counts successive paints whose display key changed, up to 8, and falls back to 0 at the
    // first paint without a change. A stored key of 0 stands for no earlier paint, so the first
    // one is not taken for a change.
    displayChangeFrames =
        (lastDisplayKey != 0 && lastDisplayKey != frame.displayKey) ? std::min (displayChangeFrames, 7) + 1 : 0;
    lastDisplayKey = frame.displayKey;
    // One isolated change still goes through the composite layers. From the second changed paint
    // in a row, or during any drag, filling those layers each time would be wasted, so the direct
    // mode begins.
    frame.directDraw = displayChangeFrames >= 2 || dragBand >= 0 || rangeDragBand >= 0;

    int changed = 0, changedBand = -1;
    for (int b = 0; b < numBands; ++b)
    {
        frame.bandCurveKeys[b] = 0;
        if (!bandDrawn (b))
            continue;
        frame.bandCurveKeys[b] = bandCurveKey (b, frame.displayBands[(size_t) b]);
        // Compared with the key under which the band was last recorded as drawn, so this finds the
        // bands that differ from the screen.
        if (frame.bandCurveKeys[b] != bandCaches[(size_t) b].curveKey)
        {
            ++changed;
            changedBand = b;
        }
    }

    frame.focusBand = -1;
    if (frame.directDraw)
    {
        // A drag decides the focus even if several bands change with it. Without a drag, exactly
        // one changed band becomes the focus; with more, it stays at -1 and each band is handled
        // by itself.
        if (dragBand >= 0)
            frame.focusBand = dragBand;
        else if (rangeDragBand >= 0)
            frame.focusBand = rangeDragBand;
        else if (changed == 1)
            frame.focusBand = changedBand;
    }
    if (frame.focusBand >= numBands)
        frame.focusBand = -1;
}

namespace
{
// The composite key of the bands around a focus band: everything that decides how they look.
std::uint64_t focusCompositeKey (const Graph& graph, bool rangeAreas)
{
    // The frame's display key would not do here: it covers the focus band's settings too and would
    // change at every paint of a drag. This key takes in the other bands only, so their layer can
    // be kept.
    const auto& f = graph.frame;
    auto key = ContentKey (Graph::keyBasis)
                   .add (f.realRate)
                   .add ((std::int32_t) graph.getWidth())
                   .add ((std::int32_t) graph.getHeight())
                   .add (f.eqRange)
                   .add (f.mono)
                   .add ((std::int32_t) graph.selectedBand)
                   .add ((std::int32_t) f.activeBand)
                   .add ((std::int32_t) f.focusBand)
                   .add ((std::int32_t) f.themeIndex)
                   .add (f.uiScale);
    for (int b = 0; b < numBands; ++b)
    {
        if (b == f.focusBand)
            continue;
        if (rangeAreas)
        {
            // For the range areas, bands without a range are passed over, so changing one of them
            // does not disturb that layer.
            const auto& d = f.displayBands[(size_t) b];
            if (d.enabled && d.dynamic && d.type >= 0 && d.type <= 2)
                key.add (f.bandCurveKeys[b]);
        }
        else
        {
            key.add (f.bandCurveKeys[b]);
        }
    }
    return key.get();
}
} // namespace

// Uses one of three ways: each band by itself while several change, one composite at rest, or a
// composite of the others with the focus band drawn live on top.
void Graph::drawBandCurves (juce::Graphics& g)
{
    const auto clip = frame.plotPixelRect;
    if (frame.focusBand < 0 && frame.directDraw)
    {
        for (int b = 0; b < numBands; ++b)
        {
            if (!bandDrawn (b))
                continue;
            auto& cache = bandCaches[(size_t) b];
            // The comparison must come before the new key is stored in the next line, or no band
            // would ever count as changed.
            const bool changed = frame.bandCurveKeys[b] != cache.curveKey;
            cache.curveKey = frame.bandCurveKeys[b];
            if (changed)
            {
                paintBandCurve (b, g);
                continue;
            }
            // The area is rounded outwards and cut to the plot; a curve entirely outside it needs
            // no layer.
            const auto area = outward (cache.curveBounds).getIntersection (clip);
            if (!area.isEmpty())
                cache.curveLayer.draw (g, area, cache.curveKey,
                                       [this, b] (juce::Graphics& target) { paintBandCurve (b, target); });
        }
        return;
    }

    juce::Rectangle<float> united;
    for (int b = 0; b < numBands; ++b)
        if (b != frame.focusBand && bandDrawn (b))
            united = united.getUnion (bandCaches[(size_t) b].curveBounds);
    const auto area = outward (united).getIntersection (clip);

    if (frame.focusBand < 0)
    {
        if (!area.isEmpty())
            layers[4].draw (g, area, frame.displayKey,
                            [this, clip] (juce::Graphics& target) { drawCurveLayers (target, clip); });
        return;
    }

    const auto focus = frame.focusBand;
    if (!area.isEmpty())
        layers[4].draw (g, area, focusCompositeKey (*this, false),
                        [this, clip, focus] (juce::Graphics& target) { drawCurveLayersExcept (target, clip, focus); });
    if (bandDrawn (focus))
    {
        // Recording the key keeps the focus band from being taken for a changed one when the
        // movement stops.
        bandCaches[(size_t) focus].curveKey = frame.bandCurveKeys[focus];
        paintBandCurve (focus, g);
    }
}

// Drawn afresh at every paint of the plot, without a layer, because the gain reduction moves with
// the signal while the settings stand still.
void Graph::drawGainReductionAreas (juce::Graphics& g)
{
    for (int i = 0; i < frame.listedCount; ++i)
        buildGrArea (frame.listedBands[i], g);
}

void Graph::drawRangeAreas (juce::Graphics& g)
{
    const auto clip = frame.plotPixelRect;
    if (frame.focusBand < 0 && frame.directDraw)
    {
        for (int b = 0; b < numBands; ++b)
        {
            if (!bandHasRange (b))
                continue;
            auto& cache = bandCaches[(size_t) b];
            // The range has a key of its own, since drawBandCurves has already stored this paint's
            // curve key. Compared with that one, every band would look unchanged here.
            const bool changed = frame.bandCurveKeys[b] != cache.rangeKey;
            cache.rangeKey = frame.bandCurveKeys[b];
            if (changed)
            {
                paintRangeArea (b, g);
                continue;
            }
            const auto area = outward (cache.rangeBounds).getIntersection (clip);
            if (!area.isEmpty())
                cache.rangeLayer.draw (g, area, cache.rangeKey,
                                       [this, b] (juce::Graphics& target) { paintRangeArea (b, target); });
        }
        return;
    }

    juce::Rectangle<float> united;
    // The focus band's bounds are left out of the union as well, so the layer's area does not
    // change with its movement.
    for (int b = 0; b < numBands; ++b)
        if (b != frame.focusBand && bandHasRange (b))
            united = united.getUnion (bandCaches[(size_t) b].rangeBounds);
    const auto area = outward (united).getIntersection (clip);

    if (frame.focusBand < 0)
    {
        if (!area.isEmpty())
            layers[5].draw (g, area, frame.displayKey,
                            [this, clip] (juce::Graphics& target) { drawRangeLayers (target, clip); });
        return;
    }

    const auto focus = frame.focusBand;
    if (!area.isEmpty())
        layers[5].draw (g, area, focusCompositeKey (*this, true),
                        [this, clip, focus] (juce::Graphics& target) { drawRangeLayersExcept (target, clip, focus); });
    // The focus band may have no range at all; then only the composite of the others is drawn.
    if (bandHasRange (focus))
    {
        bandCaches[(size_t) focus].rangeKey = frame.bandCurveKeys[focus];
        paintRangeArea (focus, g);
    }
}

} // namespace vorelui
