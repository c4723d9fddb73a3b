// The clip history drawing: its column grid, its two level scales, the ceiling badge, the
// gain-reduction row, and the pixels of the clipped parts in every theme.

#include "ClipTestSupport.h"

#include <functional>
#include <limits>

using cliptest::gainOf;
using vorelui::ClipHistoryDrawing;
using vorelui::ClipStripHistory;
using vorelui::Theme;

namespace
{
// A history whose display position stands at its newest record, `count` records of one level.
std::unique_ptr<ClipStripHistory> historyOf (int count, float pre, float post, float overDb = 0.0f)
{
    // Sequence numbers run from 1 to count, so the newest record's number equals count and the
    // position set below stands exactly on it. A count of 0 gives an empty history at position 0.
    auto history = std::make_unique<ClipStripHistory>();
    for (int i = 1; i <= count; ++i)
        history->take (cliptest::record ((uint64_t) i, pre, post, overDb));
    history->displayPosition = (double) count;
    history->started = true;
    return history;
}

// The largest of the red, green and blue differences. Alpha is left out, so the colours compared
// should be opaque.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

// The largest channel difference between two images over an area.
int largestDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int largest = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            largest = std::max (largest, channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));
    return largest;
}

juce::Colour over (juce::Colour under, juce::Colour top, float alpha)
{
    return under.overlaidWith (top.withAlpha (alpha));
}

const juce::Rectangle<float> plot400x80 { 0.0f, 0.0f, 400.0f, 80.0f };
} // namespace

//==============================================================================
TEST (ClipHistoryColumns, GroupRecordsInColumnsOfEqualCount)
{
    // The visible records end at position, and columns start at multiples of recordsPerColumn, not
    // at the plot's edge. For "between", records 7 to 3007 touch the columns from 0 to 3015, which
    // is 3015 / 15 = 201; for "aligned", 0 to 3000 is exactly 200.
    struct Case
    {
        const char* name;
        int visible;
        double position;
        juce::Rectangle<float> area;
        bool large;
        int64_t recordsPerColumn;
        size_t columns;
    };
    // The limit cases are wider than their columns need: at two pixels a column, 1000 pixels would
    // allow 500 columns and 2000 would allow 1000, but the expected counts stay at 8192 / 32 = 256
    // and 8192 / 11 = 744.7, rounded up to 745. A column holds at least one record, so the 50
    // columns of "fewRecords" are 8 pixels wide.
    const Case cases[] = {
        // 400 pixels give 200 columns; 3000 records, 15 each; one more column when the
        // position is not on a column boundary.
        { "aligned", 3000, 3000.0, plot400x80, false, 15, 200 },
        { "between", 3000, 3007.0, plot400x80, false, 15, 201 },
        { "fractional", 3000, 3000.5, plot400x80, false, 15, 201 },
        { "smallFormLimit", 8192, 8192.0, { 0, 0, 1000, 80 }, false, 32, 256 },
        { "largeFormLimit", 8192, 8192.0, { 0, 0, 2000, 400 }, true, 11, 745 },
        { "fewRecords", 50, 50.0, plot400x80, false, 1, 50 },
        { "justStarted", 3000, 0.0, plot400x80, false, 15, 200 },
        { "narrow", 3000, 3000.0, { 0, 0, 1, 80 }, false, 3000, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Rounding up supplies the record that a fractional position has partly entered: 3000.5
        // needs 3001 records. historyOf puts the position on the last record, so the exact one is
        // set afterwards. "justStarted" has no records at all, yet the full 200 columns are
        // expected.
        auto history = historyOf ((int) std::ceil (c.position), 0.5f, 0.5f);
        history->displayPosition = c.position;
        ClipHistoryDrawing drawing;
        drawing.buildColumns (*history, c.visible, c.area, c.large);

        ASSERT_EQ (drawing.columnY1.size(), c.columns);
        ASSERT_EQ (drawing.columnEdges.size(), c.columns + 1);
        const auto width = drawing.columnEdges[1] - drawing.columnEdges[0];
        EXPECT_NEAR (width, c.area.getWidth() * (float) c.recordsPerColumn / (float) c.visible, 1.0e-3f);
        // The columns must cover the plot without a gap at either side and start less than one
        // column before it. For "between", at 0.133 pixel a record, the first edge is 7 records or
        // 0.93 pixel left of the plot and the last 8 records or 1.07 pixels right of it.
        EXPECT_LE (drawing.columnEdges.front(), c.area.getX() + 1.0e-3f);
        EXPECT_GE (drawing.columnEdges.back(), c.area.getRight() - 1.0e-3f);
        EXPECT_GT (drawing.columnEdges.front(), c.area.getX() - width - 1.0e-3f);
    }
}

TEST (ClipHistoryColumns, RebuildOnlyWhenTheirKeysChange)
{
    auto history = historyOf (3000, 0.5f, 0.5f);
    ClipHistoryDrawing drawing;
    drawing.buildColumns (*history, 3000, plot400x80, false);
    drawing.columnY1[10] = -1.0f; // marks the data a rebuild would replace

    drawing.buildColumns (*history, 3000, plot400x80, false);
    EXPECT_EQ (drawing.columnY1[10], -1.0f) << "same generation, count, form and area";

    // The order matters, as each call is compared with the one before it. The last entry repeats
    // the arguments of the third, so the new generation is the sole reason left to rebuild.
    for (const auto& rebuild :
         std::initializer_list<std::function<void()>> {
             [&] { drawing.buildColumns (*history, 2999, plot400x80, false); },
             [&] { drawing.buildColumns (*history, 3000, plot400x80.withHeight (81.0f), false); },
             [&] { drawing.buildColumns (*history, 3000, plot400x80, true); },
             [&]
             {
                 ++history->generation;
                 drawing.buildColumns (*history, 3000, plot400x80, true);
             } })
    {
        // The mark is set anew each time, because the rebuild before has replaced it. The plot
        // starts at y 0, so a built column does not hold -1.
        drawing.columnY1[10] = -1.0f;
        rebuild();
        EXPECT_NE (drawing.columnY1[10], -1.0f);
    }
}

TEST (ClipHistoryColumns, MergeEqualRunsAndDropSpansTooThinToShow)
{
    const auto area = plot400x80;
    ClipHistoryDrawing drawing;

    // A steady level is one rectangle per shape and a step line without steps.
    auto steady = historyOf (3000, gainOf (3.0f), gainOf (-1.0f));
    // On this plot a level lies (dB + 48) / 60 x 35 pixels from the centre at y 40: +3 dB is 29.75
    // pixels above it, at 10.25, and -1 dB is 27.42 pixels above it, at 12.58. The clipped part on
    // top fills the rows between, and clippedRects reaches down to the mirrored +3 dB level at
    // 69.75.
    drawing.buildColumns (*steady, 3000, area, false);
    EXPECT_TRUE (drawing.anyClipped);
    for (const auto* list : { &drawing.preRects, &drawing.postRects, &drawing.clippedTopRects, &drawing.clippedRects })
        EXPECT_EQ (list->getNumRectangles(), 1);
    const auto top = drawing.clippedTopRects.getBounds();
    EXPECT_NEAR (top.getY(), ClipHistoryDrawing::levelToY (gainOf (3.0f), area), 1.0e-4f);
    EXPECT_NEAR (top.getBottom(), ClipHistoryDrawing::levelToY (gainOf (-1.0f), area), 1.0e-4f);
    EXPECT_NEAR (drawing.clippedRects.getBounds().getBottom(), ClipHistoryDrawing::levelToY (-gainOf (3.0f), area),
                 1.0e-4f);

    drawing.buildColumns (*steady, 3000, area, true);
    juce::Path::Iterator steps (drawing.prePeakPath);
    int elements = 0;
    while (steps.next())
        ++elements;
    EXPECT_EQ (elements, 2) << "a start and one line";

    // Before and after the same: no clipped part at all. (Each history starts at generation 1,
    // so each gets a drawing of its own.)
    auto unclipped = historyOf (3000, gainOf (-1.0f), gainOf (-1.0f));
    drawing = {};
    drawing.buildColumns (*unclipped, 3000, area, false);
    EXPECT_FALSE (drawing.anyClipped);
    EXPECT_TRUE (drawing.clippedTopRects.isEmpty());
    EXPECT_TRUE (drawing.clippedRects.isEmpty());

    // 0.0833 dB is 0.05 pixel on this plot (35 pixels for 60 dB): within 0.1 pixel, not clipping.
    auto barely = historyOf (3000, gainOf (-1.0f + 0.05f * 60.0f / 35.0f), gainOf (-1.0f));
    drawing = {};
    drawing.buildColumns (*barely, 3000, area, false);
    EXPECT_FALSE (drawing.anyClipped);

    // One clipped column among thin ones: only the clipped column adds a rectangle.
    const auto thin = gainOf (-1.0f + 0.04f * 60.0f / 35.0f);
    // Records 1501 to 1515 fill one column exactly, as 1500 and 1515 are both multiples of 15;
    // moved by one record they would spread over two columns. The others differ by 0.04 pixel,
    // below the 0.1 pixel that counts as clipping.
    ClipStripHistory mixed;
    for (uint64_t s = 1; s <= 3000; ++s)
        mixed.take (cliptest::record (s, s > 1500 && s <= 1515 ? gainOf (3.0f) : thin, gainOf (-1.0f)));
    mixed.displayPosition = 3000.0;
    drawing = {};
    drawing.buildColumns (mixed, 3000, area, false);
    EXPECT_TRUE (drawing.anyClipped);
    ASSERT_EQ (drawing.clippedTopRects.getNumRectangles(), 1);
    EXPECT_NEAR (drawing.clippedTopRects.getBounds().getWidth(), 2.0f, 1.0e-3f) << "one column of 15 records";
}

//==============================================================================
TEST (ClipHistoryScales, PlaceLevelsOnBothScales)
{
    const juce::Rectangle<float> area { 10.0f, 20.0f, 400.0f, 80.0f }; // centre 60, half less 5 is 35
    const juce::Rectangle<float> plot { 0.0f, 100.0f, 300.0f, 480.0f };
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        float level, small, large;
    };
    // The small scale runs from -48 dB at the centre to +12 dB at 35 pixels from it, so 0 dB lies
    // at 48 / 60 = 0.8 of the way, and a negative level is mirrored below. The large one runs from
    // +6 dB at the top to -42 dB at the bottom and ignores the sign: -1 dB is 7 / 48 down. Levels
    // past either end stop at the edge.
    const Case cases[] = {
        { "fullScale", 1.0f, 60.0f - 0.8f * 35.0f, 100.0f + 6.0f / 48.0f * 480.0f },
        { "fullScaleNegative", -1.0f, 60.0f + 0.8f * 35.0f, 100.0f + 6.0f / 48.0f * 480.0f },
        { "ceilingMinusOne", gainOf (-1.0f), 60.0f - 47.0f / 60.0f * 35.0f, 100.0f + 7.0f / 48.0f * 480.0f },
        { "plusTwelveAtTheEdge", gainOf (12.0f), 25.0f, 100.0f },
        { "beyondTheTop", gainOf (30.0f), 25.0f, 100.0f },
        { "minus48AtTheCentre", gainOf (-48.0f), 60.0f, 580.0f },
        { "silence", 0.0f, 60.0f, 580.0f },
        { "belowTheFloor", 0.0000009f, 60.0f, 580.0f },
        { "notANumber", nan, 60.0f, 580.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (ClipHistoryDrawing::levelToY (c.level, area), c.small, 1.0e-3f);
        EXPECT_NEAR (ClipHistoryDrawing::levelToYLarge (c.level, plot), c.large, 1.0e-3f);
    }
    EXPECT_EQ (ClipHistoryDrawing::decibelsToYLarge (nan, plot), plot.getBottom());
}

TEST (ClipHistoryScales, VisibleRecordsFollowScopeTimeAndZoom)
{
    ClipStripHistory history;
    struct Case
    {
        int seconds;
        float zoom;
        int records;
    };
    // A new history counts 1000 records a second, and the result is seconds x 1000 / zoom. Zoom is
    // held between 1 and 8, so 0.5 gives 6000 and 100 gives 6000 / 8 = 750; a NaN zoom counts as
    // 1. The result itself is held between 1 and 8192, which the last two cases reach.
    for (const auto& c :
         { Case { 3, 1.0f, 3000 }, Case { 6, 2.0f, 3000 }, Case { 1, 8.0f, 125 }, Case { 6, 0.5f, 6000 },
           Case { 6, 100.0f, 750 }, Case { 6, std::numeric_limits<float>::quiet_NaN(), 6000 }, Case { 60, 1.0f, 8192 },
           Case { 0, 1.0f, 1 } })
        EXPECT_EQ (ClipHistoryDrawing::visibleRecordCount (history, c.seconds, c.zoom), c.records)
            << c.seconds << " s at zoom " << c.zoom;

    // Comes after the loop because restart changes the record rate that the cases above rely on.
    // Here 132300 / 44 = 3006.8.
    history.restart (1, 44100.0f, 44);
    EXPECT_EQ (ClipHistoryDrawing::visibleRecordCount (history, 3, 1.0f), 3007) << "44100 x 3 / 44, rounded";
}

TEST (ClipHistoryScales, ClipColourAndCeilingBadge)
{
    for (int index = 0; index < Theme::numThemes; ++index)
    {
        Theme theme;
        theme.setTheme (index);
        EXPECT_EQ (ClipHistoryDrawing::clipColour (theme).getARGB(), index == 0 ? 0xff707987u : 0xffffffffu)
            << Theme::themeName (index);
    }

    EXPECT_EQ (ClipHistoryDrawing::ceilingBadgeText (-1.0f), "Ceiling  -1.0 dB");
    EXPECT_EQ (ClipHistoryDrawing::ceilingBadgeText (-12.34f), "Ceiling  -12.3 dB");
    EXPECT_EQ (ClipHistoryDrawing::ceilingBadgeText (std::numeric_limits<float>::infinity()), "Ceiling  -1.0 dB");

    // A plot 120 pixels high at scale 1: the 22-pixel badge centres on its line unless that
    // would leave the plot.
    const juce::Rectangle<float> plot { 30.0f, 200.0f, 600.0f, 120.0f };
    struct Case
    {
        const char* name;
        float lineY, badgeY;
    };
    for (const auto& c : { Case { "minusOne", 200.0f + 17.5f, 206.5f }, Case { "nearTheTop", 205.0f, 201.0f },
                           Case { "nearTheBottom", 315.0f, 297.0f }, Case { "middle", 260.0f, 249.0f } })
    {
        const auto badge = ClipHistoryDrawing::ceilingBadgeBounds (plot, c.lineY, 1.0f);
        EXPECT_FLOAT_EQ (badge.getY(), c.badgeY) << c.name;
        EXPECT_FLOAT_EQ (badge.getHeight(), 22.0f);
        EXPECT_FLOAT_EQ (badge.getWidth(), 154.0f);
        EXPECT_FLOAT_EQ (badge.getCentreX(), plot.getCentreX());
    }
    // The limits are 1 at the top and 10 - 22 - 1 = -13 at the bottom, so they cross and one of
    // them has to take precedence.
    EXPECT_FLOAT_EQ (ClipHistoryDrawing::ceilingBadgeBounds ({ 0, 0, 100, 10 }, 5.0f, 1.0f).getY(), -13.0f)
        << "on a plot too low for the badge the bottom limit wins";
}

//==============================================================================
// Rendering into images: the gain-reduction row, the forms that are not live, and, through the
// strip and the processor's ring, the clipped parts in every theme.
class ClipHistoryDrawingDisplay : public cliptest::ClipDisplayFixture
{
protected:
    static juce::Image render (const std::function<void (juce::Graphics&)>& paint, juce::Colour base)
    {
        juce::Image image (juce::Image::ARGB, 1000, 500, true);
        juce::Graphics g (image);
        g.fillAll (base);
        paint (g);
        return image;
    }
};

// Column rectangles are filled as outlines of abutting runs; the pixels must be those of JUCE's
// own rectangle-list fill.
TEST_F (ClipHistoryDrawingDisplay, ColumnOutlinesFillWhatTheRectangleListFills)
{
    juce::Random random (26);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        ClipHistoryDrawing drawing;
        drawing.columnsArea = { 3.3f, 7.0f, 700.0f, 300.0f };
        const auto columns = 20 + random.nextInt (300);
        drawing.columnEdges.resize ((size_t) columns + 1);
        std::vector<float> tops ((size_t) columns), bottoms ((size_t) columns);
        for (int i = 0; i <= columns; ++i)
            drawing.columnEdges[(size_t) i] = 3.3f + 700.0f * ((float) i - 0.37f) / (float) columns;
        for (size_t i = 0; i < tops.size(); ++i)
        {
            // Runs of equal extents, steps, thin columns and gaps.
            const auto kind = random.nextInt (6);
            // Kind 1 has no height and becomes a gap, kind 2 is 0.3 pixel thin, and kind 0 repeats
            // the top of the column before. Tops stay within 297 and bottoms within 447, inside
            // the 500-pixel image.
            tops[i] = i > 0 && kind == 0 ? tops[i - 1] : 7.0f + random.nextFloat() * 290.0f;
            bottoms[i] = kind == 1 ? tops[i] : (kind == 2 ? tops[i] + 0.3f : tops[i] + random.nextFloat() * 150.0f);
        }

        juce::RectangleList<float> list;
        for (size_t i = 0; i < tops.size(); ++i)
            if (bottoms[i] - tops[i] > 0.01f)
                list.addWithoutMerging ({ drawing.columnEdges[i], tops[i],
                                          drawing.columnEdges[i + 1] - drawing.columnEdges[i], bottoms[i] - tops[i] });

        // The colour is partly transparent so that a pixel filled twice, where two runs meet or
        // overlap, comes out darker than the reference. An opaque colour would hide that.
        const auto colour = juce::Colour (0xff2582ff).withAlpha (0.6f);
        const auto outlined = render (
            [&] (juce::Graphics& g)
            {
                g.setColour (colour);
                drawing.fillColumnRects (g, list);
            },
            juce::Colours::white);
        const auto reference = render (
            [&] (juce::Graphics& g)
            {
                g.setColour (colour);
                g.fillRectList (list);
            },
            juce::Colours::white);
        // Partly covered pixels may differ by the rasterisers' rounding, fully covered ones not.
        EXPECT_LE (largestDifference (outlined, reference, { 0, 0, 1000, 500 }), 2);
        // The tolerance of 2 would accept a small shift over the whole image, so the number of
        // differing pixels is limited too, to under one in fifty of those the reference covers. If
        // nothing were painted the check would fail, as 0 is not less than 0.
        int differing = 0, covered = 0;
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 1000; ++x)
            {
                const auto a = outlined.getPixelAt (x, y), b = reference.getPixelAt (x, y);
                differing += a != b ? 1 : 0;
                covered += b != juce::Colours::white ? 1 : 0;
            }
        EXPECT_LT (differing, covered / 50) << differing << " of " << covered;
    }
}

TEST_F (ClipHistoryDrawingDisplay, GainReductionRowDepthGrowsDownward)
{
    const juce::Rectangle<float> row { 20.0f, 10.0f, 600.0f, 52.0f }; // plot: 50 px of labels, 38 px high
    // The header takes 14 pixels of the row: 10 + 14 = 24 and 52 - 14 = 38. At a row height of 17,
    // used at the end, 3 pixels are left.
    const auto plotTop = 24.0f, plotHeight = 38.0f;
    Theme theme;

    // 24 dB spans the plot. 12 dB is half of it, 24 + 0.5 x 37 = 42.5; 30 dB is held at the lowest
    // row, 61; no reduction is the top. Taking one pixel off the height keeps the line inside the
    // plot.
    for (const auto& [depth, expectedY] : { std::pair<float, float> { 12.0f, plotTop + 0.5f * (plotHeight - 1.0f) },
                                            { 30.0f, plotTop + plotHeight - 1.0f },
                                            { 0.0f, plotTop } })
    {
        SCOPED_TRACE (depth);
        auto history = historyOf (3000, 1.0f, 0.5f, depth);
        ClipHistoryDrawing drawing;
        const ClipHistoryDrawing::View view { *history, 3000, true, depth, -1.0f, theme };
        render ([&] (juce::Graphics& g) { drawing.drawGainReductionRow (g, row, view); }, theme.panel);

        const auto bounds = drawing.grPath.getBounds();
        EXPECT_NEAR (bounds.getY(), expectedY, 1.0e-3f);
        EXPECT_NEAR (bounds.getHeight(), 0.0f, 1.0e-3f) << "a steady depth is one flat line";
        EXPECT_NEAR (bounds.getX(), row.getX() + 30.0f, 1.0e-3f);
        EXPECT_GE (bounds.getRight(), row.getRight() - 1.0e-3f);
    }

    // A row whose plot would be lower than 4 pixels draws nothing, not even its header.
    auto history = historyOf (3000, 1.0f, 0.5f, 12.0f);
    ClipHistoryDrawing drawing;
    const ClipHistoryDrawing::View view { *history, 3000, true, 12.0f, -1.0f, theme };
    const auto blank = render ([] (juce::Graphics&) {}, theme.panel);
    const auto flat = render (
        [&] (juce::Graphics& g) { drawing.drawGainReductionRow (g, row.withHeight (17.0f), view); }, theme.panel);
    EXPECT_EQ (largestDifference (blank, flat, { 0, 0, 700, 100 }), 0);
}

TEST_F (ClipHistoryDrawingDisplay, NotLiveShowsOnlyBackgroundFrameAndCeiling)
{
    for (int index = 0; index < Theme::numThemes; ++index)
    {
        SCOPED_TRACE (Theme::themeName (index));
        Theme theme;
        theme.setTheme (index);
        auto loud = historyOf (3000, gainOf (3.0f), gainOf (-1.0f), 6.0f);
        ClipStripHistory empty;
        const juce::Rectangle<float> small { 40.0f, 20.0f, 400.0f, 80.0f };
        const juce::Rectangle<float> large { 40.0f, 120.0f, 900.0f, 300.0f };

        const auto paintBoth = [&] (const ClipStripHistory& history, bool live)
        {
            // New for each call: a drawing kept between them could go on showing the columns of
            // the other history, as its keys compare generations and not which history they come
            // from.
            ClipHistoryDrawing drawing;
            OverlayLayer under, overLayer;
            const ClipHistoryDrawing::View view { history, 3000, live, 0.0f, -1.0f, theme };
            return render (
                [&] (juce::Graphics& g)
                {
                    drawing.drawHistory (g, small, false, view, under, overLayer);
                    drawing.drawHistory (g, large, true, view, under, overLayer);
                },
                theme.panel);
        };

        // The loud history holds a clipped signal and 6 dB of reduction, so a match with an empty
        // one shows that none of it gets through when not live. The live rendering then has to
        // differ by more than 40, which proves that the history would be visible.
        const auto quiet = paintBoth (*loud, false);
        EXPECT_EQ (largestDifference (quiet, paintBoth (empty, false), { 0, 0, 1000, 500 }), 0);
        EXPECT_GT (largestDifference (quiet, paintBoth (*loud, true), { 0, 0, 1000, 500 }), 40);

        const auto reference = render (
            [&] (juce::Graphics& g)
            {
                ClipHistoryDrawing::paintPlotBackground (g, theme, small);
                ClipHistoryDrawing::paintPlotFrame (g, theme, small);
            },
            theme.panel);
        // One pixel more on each side takes in a frame edge that smoothing spreads past the plot.
        // The large form is left out, as it also draws its ceiling.
        EXPECT_LE (largestDifference (quiet, reference, small.getSmallestIntegerContainer().expanded (1)), 2)
            << "the small form holds only its background and frame";
    }
}

// Records at +3 dBFS before clipping and -1 dBFS after: the parts in between take the clip
// colour at alpha 0.92 above and below the centre; equal levels draw no clip colour at all.
TEST_F (ClipHistoryDrawingDisplay, ClippedPartsTakeTheClipColourInEveryTheme)
{
    for (int index = 0; index < Theme::numThemes; ++index)
    {
        SCOPED_TRACE (Theme::themeName (index));
        // The window refers to the processor and must go first. Both are made new so that no
        // history or parameter carries over from the theme before.
        window.reset();
        processor = std::make_unique<VorelEQProcessor>();
        window = std::make_unique<cliptest::ClipWindow> (*processor);
        window->addToDesktop (0);
        window->setVisible (true);
        window->useTheme (index);
        window->layOut (400);
        set ("clipThreshold", -20.0f); // the ceiling lines stay clear of the pixels read
        enableClip();
        strip().pullHistory (false, 0.0);

        const auto& plot = strip().plotArea;
        const auto x = (int) plot.getCentreX();
        const auto between = [&plot] (float a, float b) {
            return (int) std::floor (0.5f *
                                     (ClipHistoryDrawing::levelToY (a, plot) + ClipHistoryDrawing::levelToY (b, plot)));
        };
        const int yAbove = between (gainOf (3.0f), gainOf (-1.0f));
        const int yBelow = between (-gainOf (3.0f), -gainOf (-1.0f));
        // 4 of 60 dB must cover more than 8 pixels, which needs over 120 pixels of travel on each
        // side of the centre. On a lower plot the rows read could catch a smoothed edge.
        ASSERT_GT (ClipHistoryDrawing::levelToY (gainOf (-1.0f), plot) -
                       ClipHistoryDrawing::levelToY (gainOf (3.0f), plot),
                   8.0f);

        // Taken with the clipper on and before the records are filled in, so it gives the
        // background under each pixel read later.
        const auto silent = snapshot (strip());
        const auto& theme = window->theme;
        const auto grey = juce::Colour (0xffa2a7ad);
        const auto clip = juce::Colour (index == 0 ? 0xff707987u : 0xffffffffu);

        fillHistory (4000, gainOf (3.0f), gainOf (-1.0f));
        strip().pullHistory (true, 0.0);
        const auto clipped = snapshot (strip());

        for (const auto y : { yAbove, yBelow })
        {
            // Expected layers from bottom to top: the background, the level before clipping in
            // grey at 0.43, the clip colour at 0.92. Blending rounds at each layer, hence the
            // tolerance of 3.
            const auto underneath = over (silent.getPixelAt (x, y), grey, 0.43f);
            EXPECT_LE (channelDistance (clipped.getPixelAt (x, y), over (underneath, clip, 0.92f)), 3) << "row " << y;
        }

        fillHistory (4000, gainOf (3.0f), gainOf (3.0f));
        const auto equal = snapshot (strip());
        EXPECT_FALSE (strip().drawing.anyClipped);
        for (const auto y : { yAbove, yBelow })
        {
            // With equal levels the same rows lie inside the level after clipping too, so the
            // accent at 0.6 takes the place of the clip colour.
            const auto expected = over (over (silent.getPixelAt (x, y), grey, 0.43f), theme.accent, 0.6f);
            EXPECT_LE (channelDistance (equal.getPixelAt (x, y), expected), 3) << "row " << y;
        }
    }
}
