/*
 * Paints the graph into a software image and checks the summed response curve and what is drawn
 * with it: gain reduction, the solo sweep band and the saturation shapes. A test sets band
 * parameters and processor or graph fields, paints, then reads the result back as path points
 * turned into decibels, as pixels, or as build counters. The paths, caches and counters belong to
 * the graph and change when it paints, so a reading describes the latest paint, and values to be
 * compared must be saved before the next one.
 */
#include "GraphTestSupport.h"

#include <cmath>
#include <limits>

using graphtest::BandSetup;
using graphtest::channelDistance;
using graphtest::GraphFixture;
using graphtest::paintGraph;
using graphtest::pathPoints;
using graphtest::pathYAt;

namespace
{
struct GraphSummedCurve : GraphFixture, ::testing::Test
{
    // Fixes the sample rate and the decibel range before a test adds bands, so positions and
    // pixels start from one baseline. A test that needs another rate overwrites it before its
    // first paint.
    GraphSummedCurve()
    {
        set ("analyzer", 0.0f);
        processor->sampleRate = 48000.0;
        processor->editorUiState.eqRange = 24;
    }

    juce::Image paint() { return paintGraph (*graph); }

    // The summed curve's level in dB at a frequency, read back from its Path.
    double summedDbAt (double hz)
    {
        // Interpolates between the two path points on either side of the frequency, so a paint has
        // to come first. pathYAt gives NaN when no segment spans that x.
        const auto y = pathYAt (graph->totalResponsePath, graph->frequencyToX (hz));
        return graph->yToGain (y);
    }

    void makeSaturationOnly (int band, float frequency, float drive)
    {
        // The Bell has 0 dB of gain, so the shape the saturation tests look for can't come from
        // the band's own equalisation.
        enableBand (band, { 0, frequency, 0.0f, 1.0f });
        setBand (band, "kestrum", 1.0f);
        setBand (band, "kestrumOnly", 1.0f);
        setBand (band, "kestrumDrive", drive);
        setBand (band, "kestrumMix", 100.0f);
    }
};

const char* viewName (int view)
{
    static const char* names[] = { "Auto", "Energy", "Mid", "Side", "Left", "Right" };
    // Views run from -1 to 4, hence the shift by one: -1 reads names[0], "Auto", and 4 reads
    // names[5], "Right". A value outside that range would read beyond the array.
    return names[view + 1];
}
} // namespace

TEST_F (GraphSummedCurve, FlatEqualiserIsOneStraightSegmentInEveryView)
{
    enableBand (0, { 0, 1000.0f, 0.0f, 1.0f });
    // A Low Shelf on the Left channel only, also at 0 dB, so the views that separate channels must
    // come out as flat as the others.
    enableBand (1, { 1, 200.0f, 0.0f, 0.7f, 3 });
    for (int view = -1; view <= 4; ++view)
    {
        graph->responseView = view;
        paint();
        const auto points = pathPoints (graph->totalResponsePath);
        // Two points mean one segment from end to end. This must be an ASSERT, because the next
        // check indexes points[0], which an empty path would not have.
        ASSERT_EQ (points.size(), 2u) << viewName (view);
        EXPECT_FLOAT_EQ (points[0].x, graph->plotArea().getX()) << viewName (view);
        for (const auto& p : points)
            EXPECT_NEAR (p.y, graph->gainToY (0.0), 0.05f) << viewName (view);
    }
}

TEST_F (GraphSummedCurve, ManualViewsShowTheChannelsTheyName)
{
    struct Case
    {
        int view, channel;
        double expectedDb;
    };
    // A +6 dB Bell at 1 kHz on the given channel (0 Stereo, 1 Mid, 2 Side, 3 Left, 4 Right).
    const Case cases[] = {
        { 4, 3, 0.0 }, // Right view, Left band: untouched
        { 3, 3, 6.0 }, // Left view, Left band
        { 2, 0, 6.0 }, // Side view, stereo band: the side signal is boosted too
        { 1, 2, 0.0 }, // Mid view, Side band
        { 0, 0, 6.0 }, // Energy, stereo band: its own gain
        { -1, 0, 6.0 },
    };
    for (const auto& c : cases)
    {
        // Each case overwrites band 0 completely, channel included, so nothing carries over from
        // the case before.
        enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, c.channel });
        graph->selectedBand = 0;
        graph->responseView = c.view;
        paint();
        EXPECT_NEAR (summedDbAt (1000.0), c.expectedDb, 0.15) << viewName (c.view) << " channel " << c.channel;
    }
}

TEST_F (GraphSummedCurve, ManualViewEndsBelowNyquistWhileAutoReachesThePlotEdge)
{
    processor->sampleRate = 44100.0;
    // A High Shelf keeps the curve raised at the top of the range, where the two views differ in
    // how far they draw.
    enableBand (0, { 2, 8000.0f, 6.0f, 0.7f });
    const auto plot = graph->plotArea();

    graph->responseView = 0;
    paint();
    // Taken before the view changes, since the next paint replaces the path. At 44.1 kHz Nyquist
    // is 22050 Hz, so this end must fall between 20000 and 22050 Hz, while Auto must pass 28000
    // Hz.
    const auto manualRight = graph->totalResponsePath.getBounds().getRight();
    EXPECT_LT (graph->xToFrequency (manualRight), 22050.0);
    EXPECT_GT (graph->xToFrequency (manualRight), 20000.0);

    graph->responseView = -1;
    paint();
    EXPECT_NEAR (graph->totalResponsePath.getBounds().getRight(), plot.getRight(), 4.0f);
    EXPECT_GT (graph->xToFrequency (graph->totalResponsePath.getBounds().getRight()), 28000.0);
}

TEST_F (GraphSummedCurve, ExactNullsDrawAtTheFloorNeverAsNaN)
{
    // Each conversion has its own floor, and both zero and NaN land on it. The value 0.25 below
    // tells a power from a magnitude: 10 log10 (0.25) is -6.02 dB, whereas 20 log10 would give
    // -12.04 dB.
    EXPECT_DOUBLE_EQ (vorelui::Graph::summedPowerDb (0.0), -160.0);
    EXPECT_DOUBLE_EQ (vorelui::Graph::summedMagnitudeDb (0.0), -180.0);
    EXPECT_DOUBLE_EQ (vorelui::Graph::summedPowerDb (std::numeric_limits<double>::quiet_NaN()), -160.0);
    EXPECT_DOUBLE_EQ (vorelui::Graph::summedMagnitudeDb (std::numeric_limits<double>::quiet_NaN()), -180.0);
    EXPECT_NEAR (vorelui::Graph::summedPowerDb (0.25), -6.0206, 1.0e-3);

    // A Notch on every column's neighbourhood: every point of every view stays finite.
    enableBand (0, { 5, 1000.0f, 0.0f, 2.0f });
    for (int view = -1; view <= 4; ++view)
    {
        graph->responseView = view;
        paint();
        const auto points = pathPoints (graph->totalResponsePath);
        // More than two points shows that the Notch was drawn as a curve and not collapsed into
        // the flat segment, which would pass the finite check trivially.
        ASSERT_GT (points.size(), 2u) << viewName (view);
        for (const auto& p : points)
            ASSERT_TRUE (std::isfinite (p.x) && std::isfinite (p.y)) << viewName (view);
        // y grows downwards, so a bottom edge greater than the y of -15 dB means the curve dips
        // below -15 dB.
        EXPECT_GT (graph->totalResponsePath.getBounds().getBottom(), graph->gainToY (-15.0)) << viewName (view);
    }
}

TEST_F (GraphSummedCurve, FlatRunEndsWhereTheCurveLeavesZeroDecibels)
{
    // Steep and narrow features after long flat stretches: no segment may slant across a
    // stretch it skipped.
    enableBand (0, { 4, 9000.0f, 0.0f, 0.7f });
    setBand (0, "slope72", 1.0f);
    enableBand (1, { 5, 700.0f, 0.0f, 12.0f });
    enableBand (2, { 0, 3000.0f, 12.0f, 8.0f });
    const auto zero = graph->gainToY (0.0);
    for (const int view : { -1, 0 })
    {
        graph->responseView = view;
        paint();
        const auto points = pathPoints (graph->totalResponsePath);
        for (size_t i = 1; i < points.size(); ++i)
        {
            // A segment with both ends on the 0 dB line may have any length, as it skips nothing
            // but flat curve. Any other may span 4 pixels at most, plus a little for rounding. If
            // a flat run from x 100 to 300 lacked its end point, the next segment would slant from
            // 100 to 304 and fail at 204 pixels.
            const bool bothFlat = std::abs (points[i - 1].y - zero) < 0.05f && std::abs (points[i].y - zero) < 0.05f;
            if (!bothFlat)
            {
                EXPECT_LE (points[i].x - points[i - 1].x, 4.01f)
                    << viewName (view) << " segment to x " << points[i].x << " y " << points[i].y;
            }
        }
    }
}

TEST_F (GraphSummedCurve, GainReductionStrokeShowsFromAHundredthOfADecibel)
{
    enableBand (0, { 0, 1000.0f, 0.0f, 1.0f, 0, true, -6.0f });
    // The picture with the meter at rest is the reference for both later paints.
    processor->bandGainMeters[0] = 0.0f;
    const auto none = paint();

    processor->bandGainMeters[0] = -0.005f;
    // Dropping the caches makes the next paint draw afresh, so equal pixels can't come from a
    // layer kept from the reference paint.
    graph->invalidateCaches();
    const auto tiny = paint();
    EXPECT_TRUE (graph->gainReductionPath.isEmpty());
    const auto plot = graph->plotArea().toNearestInt();
    for (int y = plot.getY(); y < plot.getBottom(); ++y)
        for (int x = plot.getX(); x < plot.getRight(); x += 2)
            ASSERT_EQ (tiny.getPixelAt (x, y).getARGB(), none.getPixelAt (x, y).getARGB()) << x << ", " << y;

    processor->bandGainMeters[0] = -0.02f;
    // The caches are left alone this time: the change of the meter must be enough to bring the
    // stroke out.
    const auto shown = paint();
    EXPECT_FALSE (graph->gainReductionPath.isEmpty());
    // The stroke lies on the 0 dB line, where it darkens the accent line toward the text colour
    // (away from the band's node and label).
    const auto x = (int) graph->frequencyToX (200.0);
    const auto row = (int) graph->gainToY (0.0);
    // The cast to int drops the fraction of the line's y, so the stroke may show in a neighbouring
    // row. A change in one of the three rows is enough.
    bool changed = false;
    for (int y = row - 1; y <= row + 1; ++y)
        changed = changed || shown.getPixelAt (x, y) != none.getPixelAt (x, y);
    EXPECT_TRUE (changed);
}

TEST_F (GraphSummedCurve, GainReductionPathFollowsTheQuantisedMeters)
{
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f, 0, true, -6.0f });
    processor->bandGainMeters[0] = -3.0f;
    paint();
    const auto builds = graph->counters.gainReductionPathBuilds;
    ASSERT_GT (builds, 0);
    // The path shows the band's gain with the reduction applied: 6 dB less 3 dB reads 3 dB here,
    // and 6 dB less 4 dB reads 2 dB further down.
    EXPECT_NEAR (graph->yToGain (pathYAt (graph->gainReductionPath, graph->frequencyToX (1000.0))), 3.0, 0.2);

    // In steps of 1/64 dB, -3.0 is 192 steps and -3.004 is 192.256, so the path is kept. At -4.0
    // it is 256 steps, which forces one rebuild.
    processor->bandGainMeters[0] = -3.004f; // the same 1/64 dB step
    paint();
    EXPECT_EQ (graph->counters.gainReductionPathBuilds, builds);

    processor->bandGainMeters[0] = -4.0f;
    paint();
    EXPECT_EQ (graph->counters.gainReductionPathBuilds, builds + 1);
    EXPECT_NEAR (graph->yToGain (pathYAt (graph->gainReductionPath, graph->frequencyToX (1000.0))), 2.0, 0.2);

    // A manual view with a drained model follows the model on every paint.
    graph->responseView = 0;
    graph->responseModel.valid = 1;
    paint();
    paint();
    // One build came from the move to -4 dB and two from the paints just above, although the meter
    // stood still between them.
    EXPECT_EQ (graph->counters.gainReductionPathBuilds, builds + 3);
}

TEST_F (GraphSummedCurve, StillGraphReusesTheSummedLayer)
{
    enableBand (0, { 0, 1000.0f, 6.0f, 1.0f });
    enableBand (1, { 3, 40.0f, 0.0f, 0.7f });
    paint();
    paint();
    // The counters are read after two paints, so building the layer for the first time isn't
    // counted. The later checks compare against these values, not against fixed totals.
    const auto builds = graph->counters.summedPathBuilds;
    const auto painted = graph->counters.summedPainterCalls;
    paint();
    paint();
    EXPECT_EQ (graph->counters.summedPathBuilds, builds);
    EXPECT_EQ (graph->counters.summedPainterCalls, painted);

    setBand (0, "gain", 3.0f);
    paint();
    // One parameter change costs exactly one rebuild. The Low Cut at 40 Hz hardly touches 1 kHz,
    // so the reading there is the Bell's new gain.
    EXPECT_EQ (graph->counters.summedPathBuilds, builds + 1);
    EXPECT_NEAR (summedDbAt (1000.0), 3.0, 0.15);
}

TEST_F (GraphSummedCurve, SummedCurveIsDrawnInTheAccentOverItsPath)
{
    enableBand (0, { 0, 1000.0f, 12.0f, 1.0f });
    for (const auto scale : { 1.0f, 2.0f })
    {
        graph->invalidateCaches();
        const auto image = paintGraph (*graph, {}, scale);
        const auto x = graph->frequencyToX (600.0); // beside the node and its label
        const auto y = pathYAt (graph->totalResponsePath, x);
        // The path is in graph coordinates and the image in pixels, so both are multiplied by the
        // scale: a point at x 300 is in column 600 at scale 2. The tolerance leaves room for the
        // blended edge of a thin line.
        EXPECT_LE (channelDistance (image.getPixelAt ((int) (x * scale), (int) std::round (y * scale)), theme.accent),
                   40)
            << scale;
    }
}

//==============================================================================
TEST_F (GraphSummedCurve, SweepBandWidthFollowsTheBandOrTheProcessor)
{
    struct Case
    {
        const char* name;
        int type;
        float q;
        double sweepHz, sweepOctaves;
        double expectedOctaves, expectedCentre;
        const char* label;
    };
    const auto inf = std::numeric_limits<double>::infinity();
    // Zero for the processor's centre or width means the band decides. A Bell's width follows from
    // its Q, 1.388 octaves at Q 1, while the cut and shelf cases give 2. Widths are held to 0.15
    // to 6 octaves, so Q 30 gives 0.15 and a width of 8 gives 6. An infinite width falls to the
    // narrowest value, not the widest, and an infinite centre to 10 Hz. A centre of 40 kHz is held
    // at 22800 Hz, which is 0.475 of the 48 kHz rate.
    const Case cases[] = {
        { "low cut", 3, 0.7f, 0.0, 0.0, 2.0, 1000.0, "2.0 oct" },
        { "bell q 1", 0, 1.0f, 0.0, 0.0, 1.38848, 1000.0, "1.4 oct" },
        { "bell q 30 held", 0, 30.0f, 0.0, 0.0, 0.15, 1000.0, "0.1 oct" },
        { "notch q 0.1", 5, 0.1f, 0.0, 0.0, 6.0, 1000.0, "6.0 oct" },
        { "processor width 8", 0, 1.0f, 2500.0, 8.0, 6.0, 2500.0, "6.0 oct" },
        { "infinite centre and width", 0, 1.0f, inf, inf, 0.15, 10.0, "0.1 oct" },
        { "centre above the top", 1, 0.7f, 40000.0, 0.0, 2.0, 22800.0, "2.0 oct" },
    };
    for (const auto& c : cases)
    {
        enableBand (2, { c.type, 1000.0f, 0.0f, c.q });
        processor->soloBand = 2;
        processor->sweepFrequency = c.sweepHz;
        processor->sweepWidth = c.sweepOctaves;

        vorelui::Graph::SweepBand sweep;
        ASSERT_TRUE (graph->sweepBand (snapshotBandSettings (processor->rawParameters), sweep)) << c.name;
        EXPECT_NEAR (sweep.widthOctaves, c.expectedOctaves, 1.0e-4) << c.name;
        EXPECT_NEAR (sweep.centreHz, c.expectedCentre, 1.0e-4 * c.expectedCentre) << c.name;
        EXPECT_EQ (vorelui::Graph::sweepLabel (sweep.widthOctaves), juce::String (c.label)) << c.name;

        const auto plot = graph->plotArea();
        // The edges lie half the width either side of the centre on an octave scale: 2 octaves
        // around 1000 Hz start at 500 Hz, and 6 octaves around 2500 Hz at 312.5 Hz. The low edge
        // stops at the left of the plot.
        const auto expectedLow = std::max (plot.getX(), graph->frequencyToX (c.expectedCentre * std::exp2 (-c.expectedOctaves / 2)));
        EXPECT_NEAR (sweep.xLow, expectedLow, 0.01f) << c.name;
        EXPECT_GE (sweep.xLow, plot.getX()) << c.name;
        EXPECT_LE (sweep.xHigh, plot.getRight()) << c.name;
    }

    processor->soloBand = 16;
    vorelui::Graph::SweepBand sweep;
    EXPECT_FALSE (graph->sweepBand (snapshotBandSettings (processor->rawParameters), sweep));
    // Band 2 is still enabled from the loop, so the answer must depend on the soloed band and not
    // on whether some band is on.
    processor->soloBand = 3; // not enabled
    EXPECT_FALSE (graph->sweepBand (snapshotBandSettings (processor->rawParameters), sweep));
}

TEST_F (GraphSummedCurve, SoloDarkensThePlotOutsideTheSweepBand)
{
    enableBand (0, { 0, 1000.0f, 0.0f, 1.0f });
    for (const int index : { 1, 3 })
    {
        theme.setTheme (index);
        processor->soloBand = -1;
        graph->invalidateCaches();
        const auto plain = paint();

        processor->soloBand = 0;
        const auto soloed = paint();
        vorelui::Graph::SweepBand sweep;
        ASSERT_TRUE (graph->sweepBand (snapshotBandSettings (processor->rawParameters), sweep));

        // Sampling at +12 dB stays clear of the flat curve and the node on the 0 dB line, so a
        // pixel holds the backdrop and the solo shading alone.
        const auto y = (int) graph->gainToY (12.0);
        // With the width taken from Q 1, the sweep band runs from about 618 to 1618 Hz. These two
        // frequencies lie outside it, and 1300 Hz below lies inside.
        for (const auto x : { (int) graph->frequencyToX (60.0), (int) graph->frequencyToX (12000.0) })
        {
            // The shading is 60 percent background over the plain pixel: a channel of 200 over a
            // background of 100 becomes 0.4 * 200 + 0.6 * 100 = 140. The distance of 2 allows for
            // rounding.
            const auto expected = plain.getPixelAt (x, y).overlaidWith (theme.background.withAlpha (0.6f));
            EXPECT_LE (channelDistance (soloed.getPixelAt (x, y), expected), 2) << index << " at " << x;
        }
        const auto inside = (int) graph->frequencyToX (1300.0);
        const auto expected = plain.getPixelAt (inside, y).overlaidWith (theme.accentLight.withAlpha (0.07f));
        EXPECT_LE (channelDistance (soloed.getPixelAt (inside, y), expected), 2) << index;
        // The edges are accent lines over the whole plot height.
        EXPECT_LE (channelDistance (soloed.getPixelAt ((int) sweep.xLow, y), theme.accentLight), 40) << index;

        // Nothing outside the plot changes.
        const auto plot = graph->plotArea().toNearestInt();
        for (const auto p : { juce::Point<int> (plot.getX() - 3, y), juce::Point<int> (500, plot.getY() - 3),
                              juce::Point<int> (500, plot.getBottom() + 40) })
            EXPECT_EQ (soloed.getPixelAt (p.x, p.y), plain.getPixelAt (p.x, p.y)) << index;
    }
    processor->soloBand = -1;
}

//==============================================================================
TEST_F (GraphSummedCurve, SaturationOnlyBellShowsAWhiteHumpUpToItsNode)
{
    makeSaturationOnly (0, 1000.0f, 24.0f);
    const auto snapshot = snapshotBandSettings (processor->rawParameters);
    const auto node = graph->nodePosition (snapshot.bands[0]);
    // The node must stand more than 40 pixels above the 0 dB line, or there would be too little
    // hump to sample halfway up.
    ASSERT_LT (node.y, graph->gainToY (0.0) - 40.0f);

    const juce::Colour white (0xffffffff);
    for (const int index : { 1, 3 })
    {
        theme.setTheme (index);
        graph->saturationGlow[0] = 1.0f;
        // The reference is painted with the band disabled and the same glow, so the difference
        // between the two pictures is what the band draws.
        setBand (0, "enabled", 0.0f);
        graph->invalidateCaches();
        const auto plain = paint();
        setBand (0, "enabled", 1.0f);
        const auto image = paint();

        // Inside the hump, halfway between the node and the 0 dB line, the fill whitens the plot.
        const juce::Point<int> inside ((int) node.x, (int) ((node.y + graph->gainToY (0.0)) / 2));
        // Compares thirds in whole numbers: the distance to white must shrink by more than a
        // third. If the plain pixel is 90 away, the filled one must be less than 60 away.
        EXPECT_LT (3 * channelDistance (image.getPixelAt (inside.x, inside.y), white),
                   2 * channelDistance (plain.getPixelAt (inside.x, inside.y), white))
            << index;
        // Far from the band the shape has fallen back to the 0 dB line.
        const juce::Point<int> far ((int) graph->frequencyToX (40.0), (int) node.y + 4);
        EXPECT_LE (channelDistance (image.getPixelAt (far.x, far.y), plain.getPixelAt (far.x, far.y)), 2) << index;
    }

    // The stroke passes through the node.
    const auto stroke = graph->bandCaches[0].regionStroke;
    EXPECT_NEAR (pathYAt (stroke, node.x), node.y, 1.0f);
}

TEST_F (GraphSummedCurve, SaturationShapeIsBuiltOnceAndDroppedWhenTheBandChanges)
{
    makeSaturationOnly (0, 1000.0f, 18.0f);
    makeSaturationOnly (1, 4000.0f, 12.0f);
    paint();
    paint();
    const auto builds = graph->counters.saturationRegionBuilds;
    const auto painted = graph->counters.saturationPainterCalls;
    // One build for each band after two paints, so the second paint reused both shapes.
    EXPECT_EQ (builds, 2);
    paint();
    EXPECT_EQ (graph->counters.saturationRegionBuilds, builds);
    EXPECT_EQ (graph->counters.saturationPainterCalls, painted);

    // The saturation leaves band 1 a plain Bell: its shape goes, band 0's stays.
    setBand (1, "kestrumOnly", 0.0f);
    paint();
    EXPECT_FALSE (graph->bandCaches[1].regionValid);
    EXPECT_FALSE (graph->bandCaches[1].saturationLayer.valid);
    EXPECT_TRUE (graph->bandCaches[0].regionValid);
    // Dropping band 1's shape costs no build, and band 0's shape is kept without being built
    // again.
    EXPECT_EQ (graph->counters.saturationRegionBuilds, builds);

    // A mono input hides a Side band's shape.
    setBand (0, "channel", 2.0f);
    processor->monoInput = true;
    paint();
    EXPECT_FALSE (graph->bandCaches[0].regionValid);
    EXPECT_FALSE (graph->layers[6].valid);
}
