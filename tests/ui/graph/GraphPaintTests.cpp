/*
 * Paints a graph component off screen and checks both the pixels it leaves and the work it repeats
 * from one paint to the next. Tests write band settings through the fixture, paint, then read the
 * image or the graph's own cached paths, layer keys and counters. Counter tests paint first to
 * fill the caches, note the counters, change one thing and paint again, so an extra or missing
 * paint in between changes what they measure.
 */
#include "GraphTestSupport.h"

#include "ui/graph/CurveTable.h"

#include <cmath>
#include <limits>

using graphtest::BandSetup;
using graphtest::GraphFixture;

namespace
{
// Takes the largest of the three channel differences and leaves alpha out. For (10, 20, 30)
// against (12, 20, 25) the differences are 2, 0 and 5, so the result is 5.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

struct GraphPaint : GraphFixture, ::testing::Test
{
    GraphPaint()
    {
        set ("analyzer", 0.0f);
        processor->sampleRate = 48000.0;
    }

    // The image is the graph's size times the scale, while positions read from the graph are
    // unscaled. Multiply such a position by the scale before looking it up in the image.
    juce::Image render (float scale = 1.0f)
    {
        return graph->createComponentSnapshot (graph->getLocalBounds(), true, scale);
    }

    // One paint into a software image, through a clip of the graph's area.
    void paintArea (juce::Rectangle<int> clip)
    {
        // A zero-sized graph still gets one pixel, because a JUCE image needs a positive width and
        // height. The software type is named because the default type is the platform's native
        // one.
        juce::Image image (juce::Image::RGB, std::max (1, graph->getWidth()), std::max (1, graph->getHeight()), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        g.reduceClipRegion (clip);
        graph->paint (g);
    }

    void paintOnce() { paintArea (graph->getLocalBounds()); }

    // One paint through a renderer that is not JUCE's software renderer.
    void paintPostScript()
    {
        juce::MemoryOutputStream stream;
        juce::LowLevelGraphicsPostScriptRenderer context (stream, "graph", graph->getWidth(), graph->getHeight());
        juce::Graphics g (context);
        graph->paint (g);
    }

    // Four bands of different kinds, two of them dynamic.
    void enableMixedBands()
    {
        // The values run type, frequency, gain, Q, channel, dynamic, range. The two dynamic bands
        // have ranges of opposite sign.
        enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, 0, true, -6.0f });
        enableBand (1, { 1, 120.0f, -4.0f, 0.7f, 1 });
        enableBand (2, { 2, 6000.0f, 3.0f, 0.7f, 0, true, 4.0f });
        enableBand (3, { 3, 40.0f, 0.0f, 0.7f });
    }

    static bool allOpaque (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 255)
                    return false;
        return true;
    }
};

// The closest a pixel of the column just right of a node's badge comes to a colour, over the
// rows the band's curve can cross there; the badge itself covers the node.
int curveDistanceBesideNode (const juce::Image& image, juce::Point<float> node, float scale, juce::Colour colour)
{
    // The node is already in image pixels, the offsets 16 and 12 are not. For a node at (1000,
    // 400) and scale 2 the column is 1032 and the rows run from 376 to 424.
    const auto x = (int) (node.x + 16.0f * scale);
    int best = 255;
    for (auto y = (int) (node.y - 12.0f * scale); y <= (int) (node.y + 12.0f * scale); ++y)
        best = std::min (best, channelDistance (image.getPixelAt (x, y), colour));
    return best;
}

// An element with fewer than three points leaves the iterator's other coordinates at earlier
// values or zero, so testing all six rejects no finite path. An empty path passes.
bool pathIsFinite (const juce::Path& path)
{
    for (juce::Path::Iterator i (path); i.next();)
        for (const auto v : { i.x1, i.y1, i.x2, i.y2, i.x3, i.y3 })
            if (!std::isfinite (v))
                return false;
    return true;
}
} // namespace

TEST_F (GraphPaint, EveryThemePaintsEveryPixelAndItsMarginsOnThePanelGradient)
{
    enableMixedBands();
    for (int index = 0; index < vorelui::Theme::numThemes; ++index)
    {
        theme.setTheme (index);
        for (const auto scale : { 1.0f, 2.0f })
        {
            graph->invalidateCaches();
            const auto image = render (scale);
            ASSERT_EQ (image.getWidth(), (int) (1044 * scale));
            EXPECT_TRUE (allOpaque (image)) << index << " at " << scale;
        }

        graph->invalidateCaches();
        const auto image = render();
        for (const auto p : { juce::Point<int> (10, 290), juce::Point<int> (500, 525), juce::Point<int> (1040, 300) })
        {
            // The gradient goes from a slightly brighter panel colour at the top to a slightly
            // darker one at y 530. At y 290 the mix is 290 / 530, about 0.55 of the way.
            const auto expected =
                theme.panel.brighter (0.02f).interpolatedWith (theme.panel.darker (0.02f), (float) p.y / 530.0f);
            EXPECT_LE (channelDistance (image.getPixelAt (p.x, p.y), expected), 3)
                << "theme " << index << " at " << p.x << ", " << p.y;
        }
    }
}

// The expected colour comes from the pixel one row above the line, taken as the bare background,
// so the test needs no theme's plot colour.
TEST_F (GraphPaint, ZeroDecibelRowIsAccentOverThePlot)
{
    for (const int index : { 0, 3 })
    {
        theme.setTheme (index);
        graph->invalidateCaches();
        const auto image = render();
        const auto row = (int) graph->gainToY (0.0);
        const auto x = 300; // between the grid's vertical lines
        ASSERT_NE ((int) graph->frequencyToX (100.0), x);
        const auto above = image.getPixelAt (x, row - 1);
        const auto expected = above.overlaidWith (theme.accent.withAlpha (0.72f));
        EXPECT_LE (channelDistance (image.getPixelAt (x, row), expected), 3) << index;
    }
}

// The stroke is looked for 16 pixels right of the node, where a bell with Q 1 has dropped only
// slightly from its peak and still lies within the searched rows.
TEST_F (GraphPaint, BellStrokesThroughItsNodeInItsChannelColour)
{
    processor->editorUiState.eqRange = 24;
    // -1 selects the automatic view, 0 the manual one.
    graph->responseView = -1;
    enableBand (0, { 0, 1000.0f, 12.0f, 1.0f, 0 });
    enableBand (1, { 0, 100.0f, -12.0f, 1.0f, 1 });
    graph->selectedBand = 0;

    for (const auto scale : { 1.0f, 2.0f })
    {
        graph->invalidateCaches();
        const auto image = render (scale);
        const auto snapshot = snapshotBandSettings (processor->rawParameters);
        for (const int band : { 0, 1 })
        {
            const auto node = graph->nodePosition (snapshot.bands[(size_t) band]) * scale;
            const auto colour = theme.channelColour (snapshot.bands[(size_t) band].channel);
            EXPECT_LE (curveDistanceBesideNode (image, node, scale, colour), 40) << "band " << band << " at " << scale;
        }
    }
}

TEST_F (GraphPaint, ManualViewStopsAtHalfTheRateAndAutoDrawsToTheEdge)
{
    processor->sampleRate = 44100.0;
    // A high shelf at 1 kHz has settled at its gain near the right end, so both probe columns can
    // be read on the 12 dB row.
    enableBand (0, { 2, 1000.0f, 12.0f, 0.7f });
    const auto y = (int) graph->gainToY (12.0);
    const auto colour = theme.accent;

    graph->responseView = 0;
    auto image = render();
    // The axis runs from 10 Hz to 30 kHz, a ratio of 3000, over 928 columns. Half of 44100 is
    // 22050, which is 2205 times 10 Hz, and 928 * ln 2205 / ln 3000 is 892.3, so the curve ends at
    // column 892.
    EXPECT_EQ (graph->frame.lastColumn, (int) (928.0 * std::log (2205.0) / std::log (3000.0)));
    // Column 880 lies before that end and carries the stroke; column 910 lies after it and must
    // not. The 36 is the plot's left edge.
    EXPECT_LE (channelDistance (image.getPixelAt (36 + 880, y), colour), 40);
    EXPECT_GT (channelDistance (image.getPixelAt (36 + 910, y), colour), 60);

    graph->responseView = -1;
    image = render();
    EXPECT_EQ (graph->frame.lastColumn, 928);
    EXPECT_LE (channelDistance (image.getPixelAt (36 + 910, y), colour), 40);
}

// Each band is checked by pixel, by key and by path. A hidden band shows no stroke, has a key of
// zero and keeps an empty path; the Mid band is the opposite in all three.
TEST_F (GraphPaint, MonoInputHidesSideAndRightBands)
{
    processor->monoInput = true;
    enableBand (0, { 0, 300.0f, 12.0f, 1.0f, 2 });  // Side
    enableBand (1, { 0, 1000.0f, 12.0f, 1.0f, 4 }); // Right
    enableBand (2, { 0, 3000.0f, 12.0f, 1.0f, 1 }); // Mid
    const auto image = render();
    const auto snapshot = snapshotBandSettings (processor->rawParameters);
    for (const int band : { 0, 1, 2 })
    {
        const auto node = graph->nodePosition (snapshot.bands[(size_t) band]);
        const auto colour = theme.channelColour (snapshot.bands[(size_t) band].channel);
        const bool drawn = curveDistanceBesideNode (image, node, 1.0f, colour) <= 40;
        EXPECT_EQ (drawn, band == 2) << band;
        EXPECT_EQ (graph->frame.bandCurveKeys[band] != 0, band == 2) << band;
        EXPECT_EQ (graph->bandCaches[(size_t) band].curveStroke.isEmpty(), band != 2) << band;
    }
}

TEST_F (GraphPaint, MaskingBarsStartAtAnAmountOf022)
{
    set ("analyzer", 1.0f);
    set ("masking", 1.0f);
    processor->sidechainActive = true;
    const auto plot = graph->plotArea();
    // Sixty-four equal bars span the plot, and this is the middle of one. With the plot 928 wide
    // from x 36 a bar takes 14.5, so bar 10 is at 36 + 10.5 * 14.5, column 188.
    const auto barX = [&] (int i) { return (int) (plot.getX() + (i + 0.5f) * plot.getWidth() / 64.0f); };
    const auto y = (int) (plot.getY() + 40.0f);

    const auto plain = render();
    graph->maskingAmount[10] = 0.22f;
    graph->maskingAmount[20] = 0.21f;
    const auto masked = render();
    EXPECT_NE (masked.getPixelAt (barX (10), y), plain.getPixelAt (barX (10), y));
    EXPECT_EQ (masked.getPixelAt (barX (20), y), plain.getPixelAt (barX (20), y));

    // The 0.22 is still stored, so switching the parameter off must be enough to bring the plain
    // pixel back.
    set ("masking", 0.0f);
    EXPECT_EQ (render().getPixelAt (barX (10), y), plain.getPixelAt (barX (10), y));
}

TEST_F (GraphPaint, TracesDrawPostAloneWhenPreCoincidesAndNothingForSilence)
{
    set ("analyzer", 1.0f);
    set ("spectrumPre", 1.0f);
    set ("spectrumPost", 1.0f);
    auto& model = graph->spectrum;
    vorel::buildCurveTable (model.curveTable, 48000.0, 16384, 2);
    ASSERT_GE (model.curveTable.pointCount, 2);

    struct Case
    {
        const char* name;
        float pre, post;
        bool coincide, preDrawn, postDrawn;
    };
    // Rows two and three lie on either side of the limit for coinciding: 0.015 dB apart still
    // counts as equal, 0.5 dB does not. In the last row the traces coincide, yet neither is drawn
    // because both are silent.
    const Case cases[] = {
        { "equal traces", -40.0f, -40.0f, true, false, true },
        { "within 0.02 dB", -40.0f, -40.015f, true, false, true },
        { "apart", -40.0f, -40.5f, false, true, true },
        { "silent post", -40.0f, -120.0f, false, true, false },
        { "both silent", -120.0f, -120.0f, true, false, false },
    };
    for (const auto& c : cases)
    {
        std::fill (model.curves[0].begin(), model.curves[0].end(), c.pre);
        std::fill (model.curves[1].begin(), model.curves[1].end(), c.post);
        // A new serial marks the curves as changed. With the old one the graph could keep the
        // paths of the case before, as the end of this test shows.
        ++model.serial;
        paintOnce();
        EXPECT_EQ (graph->tracesCoincide, c.coincide) << c.name;
        EXPECT_EQ (graph->tracePathValid[0], c.preDrawn) << c.name;
        EXPECT_EQ (graph->tracePathValid[1], c.postDrawn) << c.name;
        EXPECT_FALSE (graph->tracePathValid[2]) << c.name;
        if (c.postDrawn)
        {
            EXPECT_TRUE (graph->plotArea().expanded (1.0f).contains (graph->traceFillPaths[1].getBounds())) << c.name;
        }
    }

    // Unchanged spectra build nothing again.
    const auto builds = graph->counters.tracePathBuilds;
    paintOnce();
    EXPECT_EQ (graph->counters.tracePathBuilds, builds);
}

// The plot ends at x 964, which is 36 + 928. The first clip starts at 990 and lies wholly in the
// margin; the second covers 960 to 1000 and overlaps the plot by four columns.
TEST_F (GraphPaint, RightMarginRepaintRunsNoPlotPainter)
{
    enableMixedBands();
    paintOnce();
    const auto before = graph->counters;
    paintArea ({ 990, 200, 40, 100 });
    EXPECT_EQ (graph->counters.plotPainterCalls, before.plotPainterCalls);
    EXPECT_EQ (graph->counters.curvePainterCalls, before.curvePainterCalls);
    EXPECT_EQ (graph->counters.designs, before.designs);

    paintArea ({ 960, 200, 40, 100 }); // reaches into the plot region
    EXPECT_EQ (graph->counters.plotPainterCalls, before.plotPainterCalls + 1);
}

//==============================================================================
TEST_F (GraphPaint, UnchangedBandsDesignBuildAndPaintNothing)
{
    enableMixedBands();
    paintOnce();
    // Had the first paint done no work, the equal counters further down would prove nothing.
    EXPECT_GT (graph->counters.designs, 0);
    EXPECT_GT (graph->counters.curvePainterCalls, 0);
    // Layer 4 is the composite holding the band curves; the next paint can reuse it only if it is
    // valid.
    EXPECT_TRUE (graph->layers[4].valid);

    const auto before = graph->counters;
    paintOnce();
    EXPECT_EQ (graph->counters.designs, before.designs);
    EXPECT_EQ (graph->counters.curvePathBuilds, before.curvePathBuilds);
    EXPECT_EQ (graph->counters.rangePathBuilds, before.rangePathBuilds);
    EXPECT_EQ (graph->counters.curvePainterCalls, before.curvePainterCalls);
    EXPECT_EQ (graph->counters.rangePainterCalls, before.rangePainterCalls);
    EXPECT_EQ (graph->counters.backgroundPainterCalls, before.backgroundPainterCalls);
    EXPECT_EQ (graph->counters.columnTableBuilds, before.columnTableBuilds);
}

// If one of these dynamics or saturation settings entered the curve's key, changing it would
// repaint the curves although they look the same.
TEST_F (GraphPaint, SettingsOutsideTheCurveKeepItsKeyAndImage)
{
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, 0, true, -6.0f });
    setBand (0, "kestrum", 1.0f);
    setBand (0, "kestrumOnly", 0.0f);
    struct Case
    {
        const char* name;
        float value;
    };
    const Case cases[] = {
        { "threshold", -30.0f },
        { "ratio", 8.0f },
        { "attack", 40.0f },
        { "release", 600.0f },
        { "knee", 12.0f },
        { "kestrumDrive", 20.0f },
        { "kestrumMix", 80.0f },
        { "kestrumColor", 3.0f },
        { "kestrumHarmonicsLow", 200.0f },
        { "kestrumHarmonicsHigh", 5000.0f },
    };
    paintOnce();
    paintOnce();
    for (const auto& c : cases)
    {
        // Read anew for each case because the settings add up: a value set in one case stays for
        // the next.
        const auto key = graph->bandCaches[0].curveKey;
        const auto layerKey = graph->layers[4].contentKey;
        const auto painted = graph->counters.curvePainterCalls;
        setBand (0, c.name, c.value);
        paintOnce();
        EXPECT_EQ (graph->bandCaches[0].curveKey, key) << c.name;
        EXPECT_EQ (graph->layers[4].contentKey, layerKey) << c.name;
        EXPECT_EQ (graph->counters.curvePainterCalls, painted) << c.name;
    }

    // The gain does change it.
    const auto key = graph->bandCaches[0].curveKey;
    setBand (0, "gain", 3.0f);
    paintOnce();
    EXPECT_NE (graph->bandCaches[0].curveKey, key);
}

// The loop also covers the disabled bands. The comparison must be true for band 1 and false for
// the others, so a needless redesign fails as well.
TEST_F (GraphPaint, GainChangeRedesignsThatBandOnly)
{
    enableMixedBands();
    paintOnce();
    const auto before = graph->counters;
    setBand (1, "gain", 5.0f);
    paintOnce();
    for (int b = 0; b < numBands; ++b)
        EXPECT_EQ (graph->counters.bandDesigns[b] > before.bandDesigns[b], b == 1) << b;
    EXPECT_EQ (graph->counters.curvePathBuilds, before.curvePathBuilds + 1);
}

// The graph counts consecutive paints whose displayed state changed. From the second one it draws
// directly instead of through the composite, and a paint without a change sets the count back to
// 0.
TEST_F (GraphPaint, ChangeCountingSelectsDirectDrawAndTheFocusBand)
{
    enableMixedBands();
    paintOnce();
    EXPECT_FALSE (graph->frame.directDraw);

    setBand (2, "gain", 4.0f);
    paintOnce();
    EXPECT_EQ (graph->displayChangeFrames, 1);
    EXPECT_FALSE (graph->frame.directDraw) << "a single change still goes through the composite";

    setBand (2, "gain", 5.0f);
    paintOnce();
    EXPECT_EQ (graph->displayChangeFrames, 2);
    EXPECT_TRUE (graph->frame.directDraw);
    EXPECT_EQ (graph->frame.focusBand, 2);

    setBand (1, "gain", 1.0f);
    setBand (2, "gain", 6.0f);
    paintOnce();
    EXPECT_TRUE (graph->frame.directDraw);
    EXPECT_EQ (graph->frame.focusBand, -1) << "two changing bands have no focus";

    paintOnce();
    EXPECT_EQ (graph->displayChangeFrames, 0);
    EXPECT_FALSE (graph->frame.directDraw);

    // The first paint after the caches were dropped counts no change.
    setBand (2, "gain", 2.0f);
    paintOnce();
    // This is the second change in a row and would select direct drawing if the caches were not
    // dropped before the paint.
    setBand (2, "gain", 1.0f);
    graph->invalidateCaches();
    paintOnce();
    EXPECT_EQ (graph->displayChangeFrames, 0);
    EXPECT_FALSE (graph->frame.directDraw);
}

// During a drag layer 4 holds the other bands and the dragged one is drawn separately, so the
// layer's key must not depend on the dragged band's settings.
TEST_F (GraphPaint, DragRendersTheOtherBandsOnceAndTheDraggedBandLive)
{
    enableMixedBands();
    graph->dragBand = 1;
    paintOnce();
    EXPECT_TRUE (graph->frame.directDraw);
    EXPECT_EQ (graph->frame.focusBand, 1);
    const auto layerKey = graph->layers[4].contentKey;
    ASSERT_TRUE (graph->layers[4].valid);

    for (const float hz : { 150.0f, 180.0f, 220.0f })
    {
        const auto painted = graph->counters.curvePainterCalls;
        setBand (1, "frequency", hz);
        paintOnce();
        EXPECT_EQ (graph->layers[4].contentKey, layerKey) << hz;
        // More than one call would mean that the layer with the other bands was painted again.
        EXPECT_EQ (graph->counters.curvePainterCalls, painted + 1) << "only the dragged band at " << hz;
    }
}

// The column tables belong to one display rate. The automatic view has a fixed rate and the manual
// view takes the processor's, so switching makes the tables and the enabled bands' designs out of
// date.
TEST_F (GraphPaint, AutoToManualViewRebuildsTheColumnTablesAndRedesigns)
{
    enableMixedBands();
    paintOnce();
    EXPECT_EQ (graph->columnTableGeometry.rate, vorelui::Graph::autoDisplayRate);
    const auto before = graph->counters;

    graph->responseView = 0;
    paintOnce();
    EXPECT_EQ (graph->counters.columnTableBuilds, before.columnTableBuilds + 1);
    EXPECT_EQ (graph->columnTableGeometry.rate, 48000.0);
    // Both ends have an entry: columns 0 to 928 make 929.
    EXPECT_EQ (graph->columnFrequencies.size(), 929u);
    for (int b = 0; b < 4; ++b)
        EXPECT_GT (graph->counters.bandDesigns[b], before.bandDesigns[b]) << b;
    EXPECT_EQ (graph->bandCaches[0].designedRate, 48000.0);
}

// With such a renderer a new composite is cached only once the same state has been painted twice.
// After a change the key of layer 4 therefore lags behind the frame's display key for one paint.
TEST_F (GraphPaint, OtherRenderersCacheAStableCompositeFromTheNextPaint)
{
    enableMixedBands();
    for (int i = 0; i < 4; ++i) // the background and the floor take the first rebuilds
        paintPostScript();
    ASSERT_TRUE (graph->layers[0].valid);
    ASSERT_TRUE (graph->layers[1].valid);
    ASSERT_TRUE (graph->layers[4].valid);
    ASSERT_FALSE (graph->layers[4].softwareImage);

    setBand (0, "gain", 2.0f);
    paintPostScript();
    EXPECT_NE (graph->layers[4].contentKey, graph->frame.displayKey) << "a new state is drawn directly first";
    paintPostScript();
    EXPECT_EQ (graph->layers[4].contentKey, graph->frame.displayKey) << "and cached once it held for a paint";
}

//==============================================================================
TEST_F (GraphPaint, NonFiniteHostValuesDrawNothingOutsideThePlot)
{
    const auto plain = render();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    auto& raw = processor->rawParameters;
    // Type follows b % 3 while frequency and gain follow b % 2, so six bands give each type both
    // combinations. Band 0 has an infinite frequency and a gain that is not a number; band 3 has
    // the same type with the two swapped.
    for (int b = 0; b < 6; ++b)
    {
        raw.slots[(size_t) RawParameterTable::bandSlot (b, RawParameterTable::enabledParam)]->store (1.0f);
        raw.slots[(size_t) RawParameterTable::bandSlot (b, RawParameterTable::typeParam)]->store ((float) (b % 3));
        raw.slots[(size_t) RawParameterTable::bandSlot (b, RawParameterTable::dynamicParam)]->store (1.0f);
        raw.slots[(size_t) RawParameterTable::bandSlot (b, RawParameterTable::frequencyParam)]->store (b % 2 ? nan
                                                                                                             : inf);
        raw.slots[(size_t) RawParameterTable::bandSlot (b, RawParameterTable::gainParam)]->store (b % 2 ? inf : nan);
        raw.slots[(size_t) RawParameterTable::bandSlot (b, RawParameterTable::qParam)]->store (b % 3 ? -inf : nan);
        raw.slots[(size_t) RawParameterTable::bandSlot (b, RawParameterTable::rangeParam)]->store (nan);
        processor->bandGainMeters[b] = b % 2 ? nan : -3.0f;
    }
    raw.slots[(size_t) RawParameterTable::eqAmountSlot]->store (nan);

    const auto image = render();
    const auto plot = graph->plotArea().getSmallestIntegerContainer();
    // A frequency that is not a number puts the node at 10 Hz, on the plot's left edge, where
    // its badge and label reach past the plot as at any 10 Hz node; they stay in their boxes.
    const auto& layout = graph->nodeLayout;
    const auto nearNode = [&layout] (int x, int y)
    {
        for (int b = 0; b < numBands; ++b)
            if (layout.labelRect[b].contains (x, y))
                return true;
        return false;
    };
    for (int b = 0; b < 6; ++b)
    {
        EXPECT_TRUE (std::isfinite (layout.node[b].x) && std::isfinite (layout.node[b].y)) << b;
        EXPECT_TRUE (plot.contains (layout.handleRect[b]) || layout.handleRect[b].isEmpty()) << b;
    }
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            if (!plot.contains (x, y) && !nearNode (x, y))
            {
                ASSERT_EQ (image.getPixelAt (x, y), plain.getPixelAt (x, y)) << x << ", " << y;
            }
        }

    // Covers the caches of disabled bands too; a path that was not built is empty and passes.
    for (const auto& cache : graph->bandCaches)
        for (const auto* path : { &cache.curveStroke, &cache.curveFill, &cache.rangeArea, &cache.grArea })
            EXPECT_TRUE (pathIsFinite (*path));
}

// A stored 7 must fall back to 24. Without dropping the caches the second image could reuse layers
// of the first and match for the wrong reason.
TEST_F (GraphPaint, StoredRangeOutsideTheChoicesDrawsAs24)
{
    enableMixedBands();
    processor->editorUiState.eqRange = 24;
    const auto normal = render();
    processor->editorUiState.eqRange = 7;
    graph->invalidateCaches();
    const auto odd = render();
    ASSERT_EQ (normal.getWidth(), odd.getWidth());
    for (int y = 0; y < normal.getHeight(); ++y)
        for (int x = 0; x < normal.getWidth(); ++x)
            ASSERT_EQ (normal.getPixelAt (x, y), odd.getPixelAt (x, y)) << x << ", " << y;
}

// At the usual size the side margins take 116 of 1044 pixels, so the smaller sizes may leave the
// plot no width. The paint must still cover every pixel.
TEST_F (GraphPaint, TinyAndEmptyGraphsPaint)
{
    enableMixedBands();
    for (const auto size :
         { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (60, 40), juce::Point<int> (130, 110) })
    {
        graph->setSize (size.x, size.y);
        paintOnce();
        if (size.x > 0)
        {
            EXPECT_TRUE (allOpaque (render())) << size.x;
        }
    }
}
