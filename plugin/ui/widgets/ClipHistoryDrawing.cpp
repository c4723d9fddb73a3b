/*
 * Draws a scrolling history of signal peaks before and after clipping, as a small form mirrored
 * around a centre line or a large form on a decibel scale, plus a row for the depth of clipping.
 * The visible records, ending at the history's display position, are grouped into columns; each
 * column keeps the extremes of its records, which become y positions, then merged rectangles and
 * step paths, then fills and strokes. Both forms share one set of column members, so buildColumns
 * has to run before they are drawn. The gain reduction row keeps its own path under its own key. A
 * view that is not live gets the plot without its waveform.
 */
#include "ClipHistoryDrawing.h"

#include "../editor/Theme.h"
#include "../graph/ContentKey.h"
#include "../graph/OverlayLayer.h"

#include <algorithm>
#include <cmath>

namespace vorelui
{

namespace
{
// Equals -120 dB. Levels at or below it skip the logarithm, which would give minus infinity at
// zero.
constexpr float silentLevel = 0.000001f;
// The large scale runs from +6 dB at the top to 6 - 48 = -42 dB at the bottom. The label loop in
// drawLargeHistory spells out the same two ends, so they have to change together.
constexpr float largeTopDb = 6.0f;
constexpr float largeSpanDb = 48.0f;
constexpr float grSpanDb = 24.0f;
// Stands in for a ceiling that is NaN or infinite, so the line and its badge still have a place
// and a number.
constexpr float ceilingFallbackDb = -1.0f;

// The clipped parts stand out in white, except on the white theme, where white would vanish.
constexpr juce::uint32 clipArgb = 0xffffffff;
constexpr juce::uint32 clipArgbOnWhite = 0xff707987;
constexpr juce::uint32 preLevelArgb = 0xffa2a7ad;
constexpr juce::uint32 postAreaDarkArgb = 0xff8c9ba8;

// A range test on the theme's index: it depends on the dark themes lying next to each other in the
// enum, from darkGray to sunset.
bool isDarkTheme (const Theme& theme) noexcept
{
    return theme.themeIndex >= Theme::darkGray && theme.themeIndex <= Theme::sunset;
}

float plotFillAlpha (const Theme& theme) noexcept
{
    return isDarkTheme (theme) ? 0.72f : 0.55f;
}

// Cuts a label strip off the left and topOffset off the top. The strip is 15% of the width up to
// 30 scaled pixels: at scale 1 a width of 100 gives 15, a width of 400 gives 30. The large form
// and the gain reduction row both use it, so areas with the same x and width give plots that line
// up.
juce::Rectangle<float> labelledPlot (juce::Rectangle<float> area, float uiScale, float topOffset) noexcept
{
    const auto labelWidth = std::min (0.15f * area.getWidth(), 30.0f * uiScale);
    return { area.getX() + labelWidth, area.getY() + topOffset, std::max (area.getWidth() - labelWidth, 0.0f),
             std::max (area.getHeight() - topOffset, 0.0f) };
}

} // namespace

//==============================================================================
int ClipHistoryDrawing::visibleRecordCount (const ClipStripHistory& history, int scopeSeconds, float scopeZoom) noexcept
{
    // Zoom shortens the time shown. At a rate of 48000 with 256 samples per record, 10 seconds at
    // zoom 2 is 48000 * 5 / 256 = 937.5, rounded to 938 records. A zoom that is not finite counts
    // as 1.
    const auto zoom = std::isfinite (scopeZoom) ? std::clamp ((double) scopeZoom, 1.0, 8.0) : 1.0;
    const auto records = history.displayRate() * ((double) scopeSeconds / zoom) / (double) history.samplesPerRecord;
    // Written as a negated comparison so that NaN also ends up here, before the cast to int.
    if (!(records >= 1.0))
        return 1;
    // The limit is applied while the value is still a double, so a huge count cannot overflow the
    // int.
    return (int) std::min (std::round (records), (double) ClipStripHistory::capacity);
}

// Maps a signed sample level to the small form, with silence on the centre line and positive
// levels above it. The scale covers 60 dB per half, from -48 dB at the centre to +12 dB at the far
// end. In an area 110 high at y 0, level 1.0 gives t = 48 / 60 = 0.8 and y = 55 - 0.8 * 50 = 15,
// and level -1.0 gives 95.
float ClipHistoryDrawing::levelToY (float level, juce::Rectangle<float> area) noexcept
{
    const auto magnitude = std::abs (level);
    const auto decibels = magnitude > silentLevel ? 20.0f * std::log10 (magnitude) + 48.0f : -72.0f;
    const auto t = std::clamp (decibels / 60.0f, 0.0f, 1.0f);
    const auto sign = level > 0.0f ? 1.0f : (level < 0.0f ? -1.0f : 0.0f);
    const auto half = area.getHeight() * 0.5f;
    // Five pixels stay free at the top and bottom. The minimum height of 12 in drawHistory keeps
    // half - 5 positive; otherwise the two signs would swap sides.
    return area.getY() + half - sign * t * (half - 5.0f);
}

float ClipHistoryDrawing::decibelsToYLarge (float decibels, juce::Rectangle<float> plot) noexcept
{
    // Values off the scale stick to its ends, and NaN goes to the bottom like silence. 0 dB lands
    // at 6 / 48 = 0.125 of the height from the top.
    const auto t = std::isnan (decibels) ? 1.0f : std::clamp ((largeTopDb - decibels) / largeSpanDb, 0.0f, 1.0f);
    return plot.getY() + t * plot.getHeight();
}

// Takes the size of the level without its sign, since the large form has a single peak direction.
// Silence becomes -120 dB, which the clamp puts exactly on the plot's bottom edge;
// drawLargeHistory relies on that to detect an empty plot.
float ClipHistoryDrawing::levelToYLarge (float level, juce::Rectangle<float> area) noexcept
{
    const auto magnitude = std::abs (level);
    return decibelsToYLarge (magnitude > silentLevel ? 20.0f * std::log10 (magnitude) : -120.0f, area);
}

juce::Colour ClipHistoryDrawing::clipColour (const Theme& theme) noexcept
{
    return juce::Colour (theme.themeIndex == Theme::white ? clipArgbOnWhite : clipArgb);
}

float ClipHistoryDrawing::ceilingOrDefault (float ceilingDb) noexcept
{
    return std::isfinite (ceilingDb) ? ceilingDb : ceilingFallbackDb;
}

juce::String ClipHistoryDrawing::ceilingBadgeText (float ceilingDb)
{
    return "Ceiling  " + juce::String (ceilingOrDefault (ceilingDb), 1) + " dB";
}

// Centres the badge on the ceiling line, then moves it as needed to stay a pixel inside the plot.
// With the line at the very top of a tall plot at y 0, the badge starts at y 1 instead of -11.
juce::Rectangle<float> ClipHistoryDrawing::ceilingBadgeBounds (juce::Rectangle<float> plot, float lineY,
                                                               float uiScale) noexcept
{
    const auto width = std::max (std::min (plot.getWidth() - 8.0f * uiScale, 154.0f * uiScale), 0.0f);
    const auto height = 22.0f * uiScale;
    // Two separate limits rather than std::clamp, which is undefined when the lower limit exceeds
    // the upper one, as it would on a very low plot.
    auto y = std::max (lineY - height * 0.5f, plot.getY() + 1.0f);
    y = std::min (y, plot.getBottom() - height - 1.0f); // the bottom limit wins on a plot too low for both
    return { plot.getX() + plot.getWidth() * 0.5f - width * 0.5f, y, width, height };
}

//==============================================================================
float ClipHistoryDrawing::ColumnGrid::edge (int i, juce::Rectangle<float> area) const noexcept
{
    // The area's left edge stands for record position - visible and its right edge for position.
    // The difference is taken in double because sequence numbers can grow past what a float holds
    // exactly; only the final pixel value is narrowed.
    const auto recordsFromLeft = (double) ((first + i) * recordsPerColumn) - (position - (double) visible);
    return (float) ((double) area.getX() + (double) area.getWidth() * recordsFromLeft / (double) visible);
}

// Divides the visible span into columns that start at multiples of recordsPerColumn in the whole
// sequence, not at the left edge of the view. A column therefore keeps the same records while it
// scrolls, and its peak does not flicker. The outer columns may reach past the area, so the
// callers clip.
ClipHistoryDrawing::ColumnGrid ClipHistoryDrawing::makeGrid (const ClipStripHistory& history, int visibleRecords,
                                                             float width, int columnLimit) noexcept
{
    ColumnGrid grid;
    grid.visible = std::max (visibleRecords, 1);
    grid.position = history.displayPosition;

    // At most one column per two pixels, and never more columns than records.
    auto columns = std::isfinite (width) ? (int) std::clamp (width * 0.5f, 0.0f, (float) columnLimit) : 0;
    // Stays at 1 or more, so the division below is defined even for a width of zero or NaN.
    columns = std::max (1, std::min (std::max (columns, 1), grid.visible));
    // Rounds up, so the columns cover the whole span. 1000 records in 150 columns give 1149 / 150
    // = 7 records each.
    grid.recordsPerColumn = (grid.visible + columns - 1) / columns;

    const auto r = (double) grid.recordsPerColumn;
    // Uses floor, not a cast, because the value is negative while the history is shorter than the
    // view. With 1000 visible, 7 per column and position 2500.5, first is floor(1500.5 / 7) = 214
    // and count is ceil((2500.5 - 1498) / 7) = 144.
    grid.first = (int64_t) std::floor ((grid.position - (double) grid.visible) / r);
    grid.count = std::max (1, (int) std::ceil ((grid.position - (double) grid.first * r) / r));
    return grid;
}

// Visits the stored records of column j in rising sequence. A column owns the sequences after its
// start multiple up to and including the next one: with 7 per column, index 214 owns 1499 to 1505.
// A column without records makes no calls, so callers keep their starting values of zero and draw
// silence.
template <typename Visitor>
void ClipHistoryDrawing::forEachRecord (const ClipStripHistory& history, const ColumnGrid& grid, int j, Visitor&& visit)
{
    // Made signed, so that subtracting the capacity early in a history gives a negative number
    // instead of wrapping round.
    const auto newest = (int64_t) history.newestSequence;
    const auto lo = std::max ({ (int64_t) 0, (grid.first + j) * grid.recordsPerColumn,
                                newest - (int64_t) ClipStripHistory::capacity, (int64_t) history.baseSequence });
    // Records newer than the display position are held back until the scroll reaches them.
    const auto hi = std::min ((grid.first + j + 1) * grid.recordsPerColumn, (int64_t) std::floor (grid.position));

    for (auto sequence = lo + 1; sequence <= hi; ++sequence)
        if (const auto* record = history.find ((uint64_t) sequence))
            visit (*record);
}

// Refills the column members for one form unless they already match the request. The key does not
// contain the display position, so scrolling alone has no effect here until the history's
// generation changes. Since the form is part of the key, switching between small and large forces
// a rebuild, and neither form draws lists left over from the other.
void ClipHistoryDrawing::buildColumns (const ClipStripHistory& history, int visibleRecords, juce::Rectangle<float> area,
                                       bool large)
{
    if (history.generation == columnsGeneration && visibleRecords == columnsVisible && large == columnsLarge &&
        area == columnsArea)
        return;

    columnsGeneration = history.generation;
    columnsVisible = visibleRecords;
    columnsLarge = large;
    columnsArea = area;

    const auto grid =
        makeGrid (history, visibleRecords, area.getWidth(), large ? largeFormColumnLimit : smallFormColumnLimit);
    const auto k = (size_t) grid.count;

    // One more edge than columns: column i lies between edges i and i + 1, and neighbours share
    // the same value.
    columnEdges.resize (k + 1);
    for (auto& column : { &columnY1, &columnY2, &columnY3, &columnY4 })
        column->resize (k);

    for (int i = 0; i <= grid.count; ++i)
        columnEdges[(size_t) i] = grid.edge (i, area);

    anyClipped = false;
    for (int j = 0; j < grid.count; ++j)
    {
        // Starting from zero makes each extent include the zero level, so a column with only
        // positive peaks still reaches down to the centre line.
        float preMax = 0.0f, preMin = 0.0f, postMax = 0.0f, postMin = 0.0f;
        forEachRecord (history, grid, j,
                       [&] (const ClipHistoryRecord& record)
                       {
                           preMax = std::max (preMax, record.inputMax);
                           preMin = std::min (preMin, record.inputMin);
                           postMax = std::max (postMax, record.outputMax);
                           postMin = std::min (postMin, record.outputMin);
                       });

        const auto c = (size_t) j;
        if (large)
        {
            // In the large form Y1 is the peak before clipping, Y3 the peak after it, Y2 the
            // higher of the two on screen and Y4 the plot's bottom. The clipped part runs from Y2
            // to Y3, which has no height where the output is as loud as the input or louder.
            columnY1[c] = levelToYLarge (std::max (std::abs (preMax), std::abs (preMin)), area);
            columnY3[c] = levelToYLarge (std::max (std::abs (postMax), std::abs (postMin)), area);
            columnY2[c] = std::min (columnY1[c], columnY3[c]);
            columnY4[c] = area.getBottom();
            anyClipped = anyClipped || columnY3[c] - 0.1f > columnY1[c];
        }
        else
        {
            // In the small form Y1 and Y2 are the top and bottom before clipping, Y3 and Y4 those
            // after it. Since y grows downwards, clipping shows as Y3 below Y1 or Y2 below Y4, and
            // a tenth of a pixel is ignored.
            columnY1[c] = levelToY (preMax, area);
            columnY2[c] = levelToY (preMin, area);
            columnY3[c] = levelToY (postMax, area);
            columnY4[c] = levelToY (postMin, area);
            anyClipped = anyClipped || columnY3[c] - 0.1f > columnY1[c] || columnY2[c] > columnY4[c] + 0.1f;
        }
    }

    if (large)
    {
        buildStepPath (prePeakPath, columnY1);
        buildStepPath (postPeakPath, columnY3);
        buildColumnRects (postRects, columnY3, columnY4, 0.01f);
        buildColumnRects (clippedRects, columnY2, columnY3, 0.05f);
        return;
    }

    buildColumnRects (preRects, columnY1, columnY2, 0.01f);
    buildColumnRects (postRects, columnY3, columnY4, 0.01f);
    if (anyClipped)
    {
        buildColumnRects (clippedTopRects, columnY1, columnY3, 0.05f);
        buildColumnRects (clippedRects, columnY4, columnY2, 0.05f);
    }
    else
    {
        // Emptied because the lists may still hold rectangles from an earlier build.
        clippedTopRects.clear();
        clippedRects.clear();
    }
}

// Turns one top and bottom per column into rectangles, joining neighbours of nearly equal extent
// into one wide rectangle. Columns no taller than minSpan leave a gap. It reads columnEdges and
// columnsArea, so buildColumns sets those first.
void ClipHistoryDrawing::buildColumnRects (juce::RectangleList<float>& list, const std::vector<float>& tops,
                                           const std::vector<float>& bottoms, float minSpan) const
{
    list.clear();

    const auto areaTop = columnsArea.getY();
    // Never above areaTop, which keeps the limits of the clamp below in order on an area under one
    // pixel high.
    const auto lowestTop = std::max (areaTop + columnsArea.getHeight() - 1.0f, areaTop);

    juce::Rectangle<float> open;
    bool isOpen = false;
    const auto close = [&]
    {
        if (isOpen && open.getWidth() > 0.0f && open.getHeight() > 0.0f)
            list.addWithoutMerging (open); // columns never overlap, and fillRectList sums shared edges
        isOpen = false;
    };

    for (size_t i = 0; i < tops.size(); ++i)
    {
        auto t = tops[i];
        auto b = bottoms[i];
        if (b - t <= minSpan)
        {
            close();
            continue;
        }

        if (b - t < 1.0f) // a thin extent still shows as one pixel
        {
            // The pixel is centred on the thin extent: 50.2 to 50.6 becomes 49.9 to 50.9.
            t = std::clamp ((t + b) * 0.5f - 0.5f, areaTop, lowestTop);
            b = t + 1.0f;
        }

        const auto left = columnEdges[i];
        const auto right = columnEdges[i + 1];
        // Compared with the first column of the run, not the previous one, so a slow slope cannot
        // drift more than a quarter pixel away before a new rectangle starts.
        if (isOpen && std::abs (open.getY() - t) < 0.25f && std::abs (open.getBottom() - b) < 0.25f)
        {
            open.setRight (right);
            continue;
        }

        close();
        open = { left, t, right - left, b - t };
        isOpen = true;
    }
    close();
}

// Draws the values as a staircase, flat across each column with vertical steps at the edges. Needs
// at least one value, which makeGrid ensures, and one more edge than values.
void ClipHistoryDrawing::buildStepPath (juce::Path& path, const std::vector<float>& ys) const
{
    path.clear();
    const auto k = ys.size();
    // Up to two lines per column, each stored as a marker, x and y, plus room for the start and
    // the last line.
    path.preallocateSpace ((int) (6 * k + 12));

    auto y = ys[0];
    path.startNewSubPath (columnEdges[0], y);
    for (size_t i = 1; i < k; ++i)
    {
        // The comparison is with the last height drawn, so small changes add up: after 10.0, a
        // 10.2 is skipped but a following 10.4 makes a step.
        if (std::abs (ys[i] - y) < 0.25f) // steps under a quarter pixel are not drawn
            continue;
        path.lineTo (columnEdges[i], y);
        y = ys[i];
        path.lineTo (columnEdges[i], y);
    }
    path.lineTo (columnEdges[k], y);
}

// Fills the whole list as one path, so translucent colours are blended once along shared edges.
// Expects rectangles from left to right without overlap, as buildColumnRects makes them.
void ClipHistoryDrawing::fillColumnRects (juce::Graphics& g, const juce::RectangleList<float>& list)
{
    if (list.isEmpty())
        return;

    // The outline runs along the tops from left to right and back along the bottoms; where
    // two columns of a run differ in extent, its vertical steps sit on their shared edge.
    fillOutline.clear();
    const auto* rects = list.begin();
    const auto count = list.getNumRectangles();
    for (int start = 0; start < count;)
    {
        auto end = start + 1;
        // A run goes on only while the edges are exactly equal; any gap starts a new closed
        // outline.
        while (end < count && rects[end].getX() == rects[end - 1].getRight())
            ++end;

        fillOutline.startNewSubPath (rects[start].getX(), rects[start].getY());
        for (auto i = start; i < end; ++i)
        {
            fillOutline.lineTo (rects[i].getX(), rects[i].getY());
            fillOutline.lineTo (rects[i].getRight(), rects[i].getY());
        }
        for (auto i = end; --i >= start;)
        {
            fillOutline.lineTo (rects[i].getRight(), rects[i].getBottom());
            fillOutline.lineTo (rects[i].getX(), rects[i].getBottom());
        }
        fillOutline.closeSubPath();
        start = end;
    }
    g.fillPath (fillOutline);
}

//==============================================================================
void ClipHistoryDrawing::paintPlotBackground (juce::Graphics& g, const Theme& theme, juce::Rectangle<float> area)
{
    // Low plots get a stronger tint at the top than those over 80 pixels high.
    const auto topAlpha = area.getHeight() > 80.0f ? 0.06f : 0.40f;
    g.setGradientFill (juce::ColourGradient::vertical (theme.background.withAlpha (topAlpha), area.getY(),
                                                       theme.background.withAlpha (0.05f), area.getBottom()));
    g.fillRect (area);

    g.setColour (theme.outline.withAlpha (0.5f));
    // Marks the zero level, at the same height where levelToY puts silence.
    g.drawHorizontalLine ((int) (area.getY() + area.getHeight() * 0.5f), area.getX(), area.getRight());
}

void ClipHistoryDrawing::paintPlotFrame (juce::Graphics& g, const Theme& theme, juce::Rectangle<float> area)
{
    g.setColour (theme.outline.withAlpha (0.7f));
    g.drawRect (area, 0.8f);

    // The waveform fades into the panel at both ends.
    const auto fade = std::clamp (0.055f * area.getWidth(), 14.0f, 26.0f);
    const auto edge = theme.panel.withAlpha (0.94f);
    const auto middle = theme.panel.withAlpha (0.26f);
    const auto clear = theme.panel.withAlpha (0.0f);

    juce::ColourGradient left (edge, area.getX(), 0.0f, clear, area.getX() + fade, 0.0f, false);
    left.addColour (0.55, middle);
    g.setGradientFill (left);
    g.fillRect (area.withWidth (fade));

    juce::ColourGradient right (clear, area.getRight() - fade, 0.0f, edge, area.getRight(), 0.0f, false);
    right.addColour (0.45, middle);
    g.setGradientFill (right);
    g.fillRect (area.withLeft (area.getRight() - fade));
}

//==============================================================================
void ClipHistoryDrawing::drawHistory (juce::Graphics& g, juce::Rectangle<float> area, bool large, const View& view,
                                      OverlayLayer& underLayer, OverlayLayer& overLayer)
{
    // The negated test also turns away NaN sizes.
    if (!(area.getWidth() >= 2.0f && area.getHeight() >= 12.0f))
        return;

    if (large)
        drawLargeHistory (g, area, view);
    else
        drawSmallHistory (g, area, view, underLayer, overLayer);
}

void ClipHistoryDrawing::drawSmallHistory (juce::Graphics& g, juce::Rectangle<float> area, const View& view,
                                           OverlayLayer& underLayer, OverlayLayer& overLayer)
{
    const auto& theme = view.theme;
    const auto layerArea = area.getSmallestIntegerContainer().expanded (1);
    // Holds what the background and frame painters depend on: the theme, its scale and the exact
    // area. Anything further they come to read belongs here too. The waveform and the ceiling are
    // left out and are painted directly between the two layers.
    const auto key = ContentKey()
                         .add (theme.themeIndex)
                         .add (theme.uiScale)
                         .add (area.getX())
                         .add (area.getY())
                         .add (area.getWidth())
                         .add (area.getHeight())
                         .get();

    underLayer.draw (g, layerArea, key, [&] (juce::Graphics& lg) { paintPlotBackground (lg, theme, area); });

    if (view.live)
    {
        buildColumns (view.history, view.visibleRecords, area, false);
        {
            juce::Graphics::ScopedSaveState saved (g);
            // Needed because the first and last columns can extend beyond the area.
            g.reduceClipRegion (area.getSmallestIntegerContainer());
            g.setColour (juce::Colour (preLevelArgb).withAlpha (0.43f));
            fillColumnRects (g, preRects);
            g.setColour (theme.accent.withAlpha (0.6f));
            fillColumnRects (g, postRects);
            if (anyClipped)
            {
                g.setColour (clipColour (theme).withAlpha (0.92f));
                fillColumnRects (g, clippedTopRects);
                fillColumnRects (g, clippedRects);
            }
        }

        // levelToY takes a linear gain, so the ceiling is converted: -1 dB gives 10^(-0.05) =
        // 0.891, drawn once above and once below the centre line.
        const auto ceilingGain = std::pow (10.0f, ceilingOrDefault (view.ceilingDb) / 20.0f);
        g.setColour (theme.accent.withAlpha (0.52f));
        for (const auto level : { ceilingGain, -ceilingGain })
        {
            const auto y = levelToY (level, area);
            g.drawLine (area.getX(), y, area.getRight(), y, 0.85f);
        }
    }

    // Comes last so that its edge fades cover the waveform and the ceiling lines.
    overLayer.draw (g, layerArea, key, [&] (juce::Graphics& lg) { paintPlotFrame (lg, theme, area); });
}

void ClipHistoryDrawing::drawLargeHistory (juce::Graphics& g, juce::Rectangle<float> area, const View& view)
{
    const auto& theme = view.theme;
    const auto s = theme.uiScale;
    const auto plot = labelledPlot (area, s, 0.0f);

    g.setColour (theme.background.withAlpha (plotFillAlpha (theme)));
    g.fillRect (plot);

    g.setFont (theme.font (9.0f));
    const auto labelWidth = (int) (plot.getX() - area.getX() - 5.0f * s);
    for (int level = 6; level >= -42; level -= 6)
    {
        const auto y = decibelsToYLarge ((float) level, plot);
        g.setColour (theme.outline.withAlpha (level == 0 ? 0.65f : 0.28f));
        g.drawLine (plot.getX(), y, plot.getRight(), y, 0.6f);
        g.setColour (theme.textDim);
        g.drawText (juce::String (level), (int) area.getX(), (int) (y - 7.0f * s), labelWidth, (int) (14.0f * s),
                    juce::Justification::centredRight, true);
    }

    if (view.live)
    {
        buildColumns (view.history, view.visibleRecords, plot, true);
        // A silent column lies exactly on the bottom edge, so a y above this limit means some
        // column rises over -42 dB. Without the test, silence would be stroked as a flat line
        // along the bottom.
        const auto lowest = plot.getBottom() - 0.01f;
        const auto showsLevel = [lowest] (const std::vector<float>& ys)
        { return std::any_of (ys.begin(), ys.end(), [lowest] (float y) { return y < lowest; }); };

        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (plot.getSmallestIntegerContainer());
        if (showsLevel (columnY3))
        {
            g.setColour (isDarkTheme (theme) ? juce::Colour (postAreaDarkArgb).withAlpha (0.4f)
                                             : theme.text.withAlpha (0.15f));
            fillColumnRects (g, postRects);
            g.setColour (theme.text.withAlpha (0.3f));
            g.strokePath (postPeakPath, juce::PathStrokeType (0.8f));
        }
        // Clipped parts can be skipped together with the input line: they exist only where the
        // input peak is above the output peak, and so above the bottom.
        if (showsLevel (columnY1))
        {
            g.setColour (clipColour (theme).withAlpha (0.92f));
            fillColumnRects (g, clippedRects);
            g.setColour (theme.accent.withAlpha (0.94f));
            g.strokePath (prePeakPath, juce::PathStrokeType (1.1f));
        }
    }

    // From here on the drawing happens in a view that is not live as well, only with a fainter
    // line.
    const auto ceiling = ceilingOrDefault (view.ceilingDb);
    const auto lineY = decibelsToYLarge (ceiling, plot);
    g.setColour (theme.text.withAlpha (view.live ? 0.86f : 0.5f));
    g.drawLine (plot.getX(), lineY, plot.getRight(), lineY, 0.95f);

    const auto badge = ceilingBadgeBounds (plot, lineY, s);
    const auto radius = badge.getHeight() * 0.5f;
    g.setColour (theme.panel);
    g.fillRoundedRectangle (badge, radius);
    g.setColour (theme.text.withAlpha (0.7f));
    g.drawRoundedRectangle (badge, radius, 0.9f);
    g.setColour (theme.text);
    g.setFont (theme.font (10.5f, Theme::bold));
    g.drawText (ceilingBadgeText (ceiling), badge, juce::Justification::centred, true);
}

// Draws the overshoot of the records as a line hanging from 0 dB at the top to 24 dB at the
// bottom, below a header with the held reading. The frame and labels are drawn even when the view
// is not live.
void ClipHistoryDrawing::drawGainReductionRow (juce::Graphics& g, juce::Rectangle<float> area, const View& view)
{
    const auto& theme = view.theme;
    const auto s = theme.uiScale;
    const auto plot = labelledPlot (area, s, 14.0f);
    if (!(plot.getWidth() >= 2.0f && plot.getHeight() >= 4.0f))
        return;

    const juce::Rectangle<int> header ((int) plot.getX(), (int) area.getY(), (int) plot.getWidth(), 12);
    g.setColour (theme.textDim);
    g.setFont (theme.font (9.0f, Theme::bold));
    g.drawText ("CLIPPED / GR", header, juce::Justification::centredLeft, true);
    g.setColour (theme.accent);
    g.setFont (theme.font (9.5f));
    g.drawText ("GR " + juce::String (view.grHoldDb, 1) + " dB", header, juce::Justification::centredRight, true);

    g.setColour (theme.background.withAlpha (plotFillAlpha (theme)));
    g.fillRect (plot);
    g.setColour (theme.outline.withAlpha (0.45f));
    g.drawHorizontalLine ((int) plot.getY(), plot.getX(), plot.getRight());
    g.setColour (theme.outline.withAlpha (0.2f));
    g.drawHorizontalLine ((int) (plot.getY() + plot.getHeight() - 1.0f), plot.getX(), plot.getRight());

    g.setColour (theme.textDim);
    g.setFont (theme.font (8.0f));
    const auto scaleWidth = std::max (plot.getX() - area.getX() - 5.0f * s, 0.0f);
    g.drawText ("0", juce::Rectangle<float> (area.getX(), plot.getY() - 5.0f, scaleWidth, 12.0f),
                juce::Justification::centredRight, true);
    g.drawText ("-24", juce::Rectangle<float> (area.getX(), plot.getBottom() - 10.0f, scaleWidth, 12.0f),
                juce::Justification::centredRight, true);

    if (!view.live)
        return;

    const auto& history = view.history;
    // A separate key from that of buildColumns, as this row has its own plot area and would
    // otherwise keep replacing the cached columns.
    if (history.generation != grPathGeneration || view.visibleRecords != grPathVisible || plot != grPathArea)
    {
        grPathGeneration = history.generation;
        grPathVisible = view.visibleRecords;
        grPathArea = plot;

        const auto grid = makeGrid (history, view.visibleRecords, plot.getWidth(), largeFormColumnLimit);
        grPath.clear();
        grPath.preallocateSpace (6 * grid.count + 12);
        for (int j = 0; j < grid.count; ++j)
        {
            float depthDb = 0.0f;
            forEachRecord (history, grid, j,
                           [&] (const ClipHistoryRecord& record) { depthDb = std::max (depthDb, record.overDb); });

            // The deepest record of the column sets the line, and one pixel is kept back so that
            // full depth stays inside the plot. In a plot 41 high, 6 dB is 0.25 * 40 = 10 pixels
            // below the top.
            const auto y = plot.getY() + std::clamp (depthDb / grSpanDb, 0.0f, 1.0f) * (plot.getHeight() - 1.0f);
            const auto x0 = grid.edge (j, plot);
            if (j == 0)
                grPath.startNewSubPath (x0, y);
            else
                grPath.lineTo (x0, y);
            grPath.lineTo (grid.edge (j + 1, plot), y);
        }
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (plot.getSmallestIntegerContainer());
    g.setColour (clipColour (theme).withAlpha (0.92f));
    g.strokePath (grPath, juce::PathStrokeType (1.15f));
}

} // namespace vorelui
