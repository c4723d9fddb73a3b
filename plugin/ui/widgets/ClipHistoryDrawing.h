#pragma once

#include "ClipStripHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

class OverlayLayer;

namespace vorelui
{
class Theme;

// Turns the clipper strip's history into pictures: the strip's small mirrored waveform, the
// overlay's large one-sided dB plot and its gain-reduction row. The plot's right edge is the
// history's display position; records are grouped into columns of equal record count aligned
// to multiples of that count, so columns keep their content while the picture scrolls. Column
// data, rectangle lists and paths are members, reused from frame to frame and rebuilt only when
// the history's generation, the visible record count, the form or the area changes.
// Message thread only, inside paint calls.
class ClipHistoryDrawing
{
public:
    // What one picture shows.
    struct View
    {
        const ClipStripHistory& history;
        int visibleRecords = 1;
        bool live = false;
        float grHoldDb = 0.0f;
        float ceilingDb = -1.0f; // the raw "clipThreshold"; not finite draws at -1 dBFS
        const Theme& theme;
    };

    static constexpr int smallFormColumnLimit = 256;
    static constexpr int largeFormColumnLimit = 768;

    // Small form through the strip's two plot layers (background under, frame over), or the
    // large form; nothing for an area narrower than 2 or lower than 12 pixels.
    void drawHistory (juce::Graphics& g, juce::Rectangle<float> area, bool large, const View& view,
                      OverlayLayer& underLayer, OverlayLayer& overLayer);

    // The overlay's "CLIPPED / GR" row: clipping depth over time, 0 dB at the top, 24 dB at the
    // bottom; nothing when its plot would be narrower than 2 or lower than 4 pixels.
    void drawGainReductionRow (juce::Graphics& g, juce::Rectangle<float> area, const View& view);

    // Records across the plot: the scope time divided by the zoom (1..8), 1..8192 records.
    static int visibleRecordCount (const ClipStripHistory& history, int scopeSeconds, float scopeZoom) noexcept;

    // Small scale, mirrored and linear in dB: silence and -48 dBFS at the centre line, +12 dBFS
    // 5 pixels inside the top and bottom edges.
    static float levelToY (float level, juce::Rectangle<float> area) noexcept;
    // Large scale, one-sided: +6 dB at the top, -42 dB and below (and NaN) at the bottom.
    static float levelToYLarge (float level, juce::Rectangle<float> area) noexcept;
    // y of a dB value on the large scale and of a clip depth on the gain-reduction row.
    static float decibelsToYLarge (float decibels, juce::Rectangle<float> plot) noexcept;

    static juce::Colour clipColour (const Theme& theme) noexcept;
    static float ceilingOrDefault (float ceilingDb) noexcept;
    static juce::String ceilingBadgeText (float ceilingDb);
    // The overlay's badge box for a ceiling line at lineY: centred on it, kept inside the plot.
    static juce::Rectangle<float> ceilingBadgeBounds (juce::Rectangle<float> plot, float lineY, float uiScale) noexcept;

    static void paintPlotBackground (juce::Graphics& g, const Theme& theme, juce::Rectangle<float> area);
    static void paintPlotFrame (juce::Graphics& g, const Theme& theme, juce::Rectangle<float> area);

    // Fills column rectangles as built by the column machinery: each run of abutting columns as
    // one outline, which the renderer rasterises from its few edge crossings per row instead of
    // two edges per column. Covers the same pixels as juce::Graphics::fillRectList.
    void fillColumnRects (juce::Graphics& g, const juce::RectangleList<float>& list);

    // Rebuilds the column data for an area in one form when its keys changed.
    void buildColumns (const ClipStripHistory& history, int visibleRecords, juce::Rectangle<float> area, bool large);

    //==============================================================================
    std::vector<float> columnEdges;
    std::vector<float> columnY1, columnY2, columnY3, columnY4;
    juce::Path prePeakPath, postPeakPath;
    juce::RectangleList<float> preRects, postRects, clippedTopRects, clippedRects;
    bool anyClipped = false;
    uint64_t columnsGeneration = ~uint64_t (0);
    int columnsVisible = 0;
    bool columnsLarge = false;
    juce::Rectangle<float> columnsArea;
    juce::Path fillOutline; // reused by fillColumnRects
    juce::Path grPath;
    uint64_t grPathGeneration = ~uint64_t (0);
    int grPathVisible = 0;
    juce::Rectangle<float> grPathArea;

private:
    // Columns of r records aligned to multiples of r, from index first on, ending at or right of
    // the plot's right edge (the display position).
    struct ColumnGrid
    {
        int64_t first = 0;
        int count = 1;
        int64_t recordsPerColumn = 1;
        double position = 0.0;
        int visible = 1;

        float edge (int i, juce::Rectangle<float> area) const noexcept;
    };

    static ColumnGrid makeGrid (const ClipStripHistory& history, int visibleRecords, float width,
                                int columnLimit) noexcept;

    // Calls visit (record) for the records of column j that the history still holds.
    template <typename Visitor>
    static void forEachRecord (const ClipStripHistory& history, const ColumnGrid& grid, int j, Visitor&& visit);

    void drawSmallHistory (juce::Graphics& g, juce::Rectangle<float> area, const View& view, OverlayLayer& underLayer,
                           OverlayLayer& overLayer);
    void drawLargeHistory (juce::Graphics& g, juce::Rectangle<float> area, const View& view);
    void buildColumnRects (juce::RectangleList<float>& list, const std::vector<float>& tops,
                           const std::vector<float>& bottoms, float minSpan) const;
    void buildStepPath (juce::Path& path, const std::vector<float>& ys) const;
};

} // namespace vorelui
