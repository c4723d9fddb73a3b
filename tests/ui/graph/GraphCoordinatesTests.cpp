/*
 * Checks how the EQ graph converts between pixels and values, and which element a point hits. The
 * plot is the component's area less scaled margins; frequency maps to x on a logarithmic axis and
 * gain to y on a linear one, and the node, zone, peak and handle tests build on those mappings.
 * Tests set parameters, size, selection and hover on the fixture's processor and graph, then query
 * the graph directly. Answers follow the state at the time of the call, so it has to be set first.
 * The expected pixels hold only for the size in use.
 */
#include "GraphTestSupport.h"

#include <cmath>
#include <limits>

using graphtest::BandSetup;
using graphtest::GraphFixture;

namespace
{
// The natural logarithm of 30000 / 10, the whole span of the frequency axis.
constexpr double lnSpan = 8.006367567650246;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

struct CoordinateTest : GraphFixture, ::testing::Test
{
};
} // namespace

// The margins at scale 1 are 36 left, 44 top, 80 right and 52 bottom: 1044 - 36 - 80 = 928 and 530
// - 44 - 52 = 434. Scale 2 doubles them, which leaves 1044 - 72 - 160 = 812. A negative remainder
// becomes 0, while the corner stays at the margins.
TEST_F (CoordinateTest, PlotIsInsetBySidesOfTheScaledMargins)
{
    struct Case
    {
        int w, h;
        float scale;
        juce::Rectangle<float> plot;
    };
    const Case cases[] = {
        { 1044, 530, 1.0f, { 36.0f, 44.0f, 928.0f, 434.0f } },
        { 1060, 700, 1.0f, { 36.0f, 44.0f, 944.0f, 604.0f } },
        { 1044, 530, 2.0f, { 72.0f, 88.0f, 812.0f, 338.0f } },
        { 100, 80, 1.0f, { 36.0f, 44.0f, 0.0f, 0.0f } }, // smaller than the margins: an empty plot
        { 0, 0, 1.0f, { 36.0f, 44.0f, 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
    {
        setScale (c.scale);
        graph->setSize (c.w, c.h);
        EXPECT_EQ (graph->plotArea(), c.plot) << c.w << " x " << c.h << " at " << c.scale;
    }
}

TEST_F (CoordinateTest, FrequencyAxisClampsToTenHertzAndThirtyKilohertz)
{
    graph->setSize (1060, 700); // plot 36, 44, 944, 604
    struct Case
    {
        double hz;
        float x;
    };
    // Frequencies outside the axis stop at its ends, but infinity goes to the left end together
    // with NaN, not to the right one like 40 kHz.
    const Case cases[] = {
        { 10.0, 36.0f },
        { 30000.0, 980.0f },
        { 1000.0, (float) (36.0 + 944.0 * std::log (100.0) / lnSpan) },
        { 0.0, 36.0f },
        { -250.0, 36.0f },
        { notANumber, 36.0f },
        { std::numeric_limits<double>::infinity(), 36.0f },
        { 40000.0, 980.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (graph->frequencyToX (c.hz), c.x, 1.0e-3f) << c.hz;

    EXPECT_NEAR (graph->frequencyToX (1000.0), 579.0f, 0.1f);
    // The tolerance is relative because a small error in x on a logarithmic axis shifts the
    // frequency by a constant ratio.
    for (const double hz : { 10.0, 37.5, 1000.0, 12345.0, 30000.0 })
        EXPECT_NEAR (graph->xToFrequency (graph->frequencyToX (hz)), hz, hz * 1.0e-5);
    EXPECT_DOUBLE_EQ (graph->xToFrequency (0.0f), 10.0);
    EXPECT_DOUBLE_EQ (graph->xToFrequency (5000.0f), 30000.0);
    EXPECT_DOUBLE_EQ (graph->xToFrequency (std::numeric_limits<float>::quiet_NaN()), 10.0);
}

TEST_F (CoordinateTest, GainAxisFollowsTheStoredRange)
{
    graph->setSize (1060, 700); // plot height 604
    struct Case
    {
        int stored;
        int shown;
    };
    // A stored value that is not an offered range, here 7, 0 and -24, is shown as 24.
    const Case cases[] = { { 6, 6 }, { 24, 24 }, { 48, 48 }, { 7, 24 }, { 0, 24 }, { -24, 24 } };
    for (const auto& c : cases)
    {
        processor->editorUiState.eqRange = c.stored;
        EXPECT_EQ (graph->displayRangeDb(), c.shown) << c.stored;
        // The shown range fills the plot from 44 to 648, so 0 dB sits in the middle at 346 for
        // each range.
        EXPECT_FLOAT_EQ (graph->gainToY (c.shown), 44.0f) << c.stored;
        EXPECT_FLOAT_EQ (graph->gainToY (0.0), 44.0f + 302.0f) << c.stored;
        EXPECT_FLOAT_EQ (graph->gainToY (-c.shown), 648.0f) << c.stored;
    }

    processor->editorUiState.eqRange = 24;
    // 34 is 10 px above the plot, and a pixel is worth 48 / 604 dB. Gains may run past the shown
    // 24 dB and are limited only at 48 dB either way, as the next two lines check.
    EXPECT_NEAR (graph->yToGain (34.0f), 24.0 + 10.0 * 48.0 / 604.0, 1.0e-4); // about 24.8: no clamp yet
    EXPECT_DOUBLE_EQ (graph->yToGain (-5000.0f), 48.0);
    EXPECT_DOUBLE_EQ (graph->yToGain (5000.0f), -48.0);
}

TEST_F (CoordinateTest, ZeroSizePlotAnswersTenHertzMinus48DecibelsAndNoHits)
{
    enableBand (0, { 0, 1000.0f, 0.0f });
    graph->selectedBand = 0;
    graph->setSize (0, 0);
    // The plot's corner at scale 1, where the empty plot has collapsed to a point. The enabled and
    // selected band must not be hit even there, and the conversions must not divide by the zero
    // size.
    const juce::Point<float> corner { 36.0f, 44.0f };
    EXPECT_DOUBLE_EQ (graph->xToFrequency (36.0f), 10.0);
    EXPECT_DOUBLE_EQ (graph->xToFrequency (900.0f), 10.0);
    EXPECT_DOUBLE_EQ (graph->yToGain (44.0f), -48.0);
    EXPECT_EQ (graph->nodeAt (corner), -1);
    EXPECT_EQ (graph->outerEdgeZoneAt (corner), 0);
    EXPECT_EQ (graph->innerEdgeZoneAt (corner), 0);
    EXPECT_EQ (graph->analyzerPeakAt (corner), -1);
}

TEST_F (CoordinateTest, NodeValuesFollowTheBandType)
{
    graph->setSize (1060, 700); // plot height 604, range 24, scale 1
    BandSettings bell;
    bell.gain = 7.5;
    BandSettings resonantCut;
    resonantCut.type = 3;
    resonantCut.cutResonance = true;
    resonantCut.q = 2.0;
    BandSettings gentleCut = resonantCut;
    // Still has resonance switched on and a q of 2, so the slope alone must bring the node down to
    // 0 dB.
    gentleCut.slopeIndex = 5; // 6 dB/oct: no resonance
    BandSettings plainCut = resonantCut;
    plainCut.cutResonance = false;
    BandSettings shelf;
    shelf.type = 2;
    shelf.gain = -9.0;
    BandSettings notch;
    notch.type = 5;
    notch.gain = 12.0;
    BandSettings saturation;
    saturation.kestrum = saturation.only = true;
    saturation.gain = 10.0;
    saturation.drive = 24.0;
    saturation.driveExtra = 6.0;
    saturation.driveBoost = 6.0;
    BandSettings brokenDrive = saturation;
    // A NaN or negative part counts as 0, so of the three drive parts only the 24 dB remain.
    brokenDrive.driveExtra = notANumber;
    brokenDrive.driveBoost = -3.0;

    // The height of the node at a full drive of 36 dB. The parts 24 + 6 + 6 reach it, giving
    // 20.66, while 24 dB alone gives 24 / 36 of it, about 13.77.
    const auto k = 24.0 * (1.0 - 84.0 / 604.0); // about 20.66
    struct Case
    {
        const char* name;
        BandSettings band;
        double gain;
    };
    // A cut takes its height from its resonance, 20 log10 (2) or about 6.02 dB, and the notch
    // ignores its stored gain of 12 dB.
    const Case cases[] = {
        { "bell", bell, 7.5 },
        { "resonant cut", resonantCut, 20.0 * std::log10 (2.0) },
        { "6 dB cut", gentleCut, 0.0 },
        { "cut without resonance", plainCut, 0.0 },
        { "shelf", shelf, -9.0 },
        { "notch", notch, 0.0 },
        { "saturation-only bell at 36 dB", saturation, 36.0 * std::min (k, 36.0) / 36.0 },
        { "saturation-only bell, broken parts", brokenDrive, 24.0 * std::min (k, 36.0) / 36.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (graph->nodeDisplayGain (c.band), c.gain, 1.0e-9) << c.name;
    EXPECT_NEAR (graph->nodeDisplayGain (saturation), 20.7, 0.05);
    EXPECT_NEAR (graph->nodeDisplayGain (resonantCut), 6.02, 0.005);
}

TEST_F (CoordinateTest, NodeFrequencyStopsAtNearlyHalfTheRate)
{
    struct Case
    {
        double rate, hz, shownHz;
    };
    // The limit is 0.475 of the sample rate: 48000 gives 22800 and 44100 gives 20947.5. At 96 kHz
    // it would be 45600, so the axis end at 30 kHz applies first. NaN and negative values go to 10
    // Hz.
    const Case cases[] = {
        { 48000.0, 30000.0, 22800.0 }, { 44100.0, 25000.0, 20947.5 }, { 96000.0, 30000.0, 30000.0 },
        { 48000.0, notANumber, 10.0 }, { 48000.0, -40.0, 10.0 },
    };
    for (const auto& c : cases)
    {
        processor->sampleRate = c.rate;
        BandSettings band;
        band.frequency = c.hz;
        EXPECT_NEAR (graph->nodePosition (band).x, graph->frequencyToX (c.shownHz), 1.0e-3f) << c.rate << " " << c.hz;
    }
}

TEST_F (CoordinateTest, NodePickTakesTheNearestWithinNineteenPixelsAndPrefersTheSelectedBand)
{
    enableBand (2, { 0, 1000.0f, 0.0f });
    enableBand (5, { 0, 1000.0f, 0.0f });
    const auto y = graph->gainToY (0.0);
    const auto x2 = graph->frequencyToX (1000.0);
    // Band 5 sits 10 px right of band 2.
    setBand (5, "frequency", (float) graph->xToFrequency (x2 + 10.0f));
    // Reads the position back from the parameters, since the stored frequency may differ slightly
    // from the one asked for.
    const auto x5 = graph->nodePosition (snapshotBandSettings (processor->rawParameters).bands[5]).x;
    ASSERT_NEAR (x5 - x2, 10.0f, 0.05f);

    struct Case
    {
        const char* name;
        float x;
        int selected;
        int picked;
    };
    // Band 2 is at offset 0 and band 5 at 10. At offset 3 a selected band 5 wins from 7 px away
    // over band 2 at 3 px, but at offset 7 a selected band 2 does not hold off the nearer band 5.
    // Selection 9 stands for neither band, and a distance of exactly 19 px is already a miss,
    // selected or not.
    const Case cases[] = {
        { "nearer later band", x2 + 7.0f, 9, 5 },
        { "nearer earlier band", x2 + 3.0f, 9, 2 },
        { "selected later band beats a nearer one", x2 + 3.0f, 5, 5 },
        { "nearer later band beats the selected one", x2 + 7.0f, 2, 5 },
        { "just inside the tolerance", x2 - 18.9f, 9, 2 },
        { "at the tolerance", x2 - 19.0f, 9, -1 },
        { "selected band at the tolerance", x2 - 19.0f, 2, -1 },
    };
    for (const auto& c : cases)
    {
        graph->selectedBand = c.selected;
        EXPECT_EQ (graph->nodeAt ({ c.x, y }), c.picked) << c.name;
    }

    setBand (5, "enabled", 0.0f);
    graph->selectedBand = 5;
    // The point lies exactly on band 5, yet band 2, 10 px away, is the answer.
    EXPECT_EQ (graph->nodeAt ({ x5, y }), 2) << "a disabled band is never picked";
    EXPECT_EQ (graph->nodeAt ({ x2, graph->plotArea().getY() - 1.0f }), -1) << "outside the plot";
}

// -1 is the low side, 1 the high side and 0 no zone. The outer zone is 32 px wide unless 20 Hz or
// 16 kHz lies closer to the plot's edge, in which case it ends there. The inner zone lies next to
// it, reaching to 20 Hz on the low side and 15 kHz on the high side. At width 1044 both borders,
// 68 and 932, belong to the inner zones.
TEST_F (CoordinateTest, AddZonesEndAtTheirBorders)
{
    struct Case
    {
        int width;
        float x;
        int outer, inner;
    };
    // Width 1044: plot 36..964; 20 Hz at 116.3, 16 kHz at 891.1, 15 kHz at 883.6.
    // Width 416: plot 36..336 (300 wide), 20 Hz at 62.0 left of 36 + 32: no low shelf zone;
    // 16 kHz at 312.4 left of 336 - 32.
    const Case cases[] = {
        { 1044, 36.0f, -1, 0 }, { 1044, 67.9f, -1, 0 }, { 1044, 68.0f, 0, -1 }, { 1044, 116.0f, 0, -1 },
        { 1044, 117.0f, 0, 0 }, { 1044, 500.0f, 0, 0 }, { 1044, 883.0f, 0, 0 }, { 1044, 884.0f, 0, 1 },
        { 1044, 932.0f, 0, 1 }, { 1044, 932.1f, 1, 0 }, { 1044, 963.9f, 1, 0 }, { 1044, 964.0f, 0, 0 },
        { 1044, 35.9f, 0, 0 },  { 416, 61.9f, -1, 0 },  { 416, 62.1f, 0, 0 },   { 416, 300.0f, 0, 0 },
        { 416, 312.3f, 0, 1 },  { 416, 312.5f, 1, 0 },
    };
    for (const auto& c : cases)
    {
        graph->setSize (c.width, 530);
        const juce::Point<float> p { c.x, 200.0f };
        EXPECT_EQ (graph->outerEdgeZoneAt (p), c.outer) << c.width << " at " << c.x;
        EXPECT_EQ (graph->innerEdgeZoneAt (p), c.inner) << c.width << " at " << c.x;
    }
    EXPECT_EQ (graph->outerEdgeZoneAt ({ 40.0f, 20.0f }), 0) << "above the plot";
}

TEST_F (CoordinateTest, MeterHitsCoverTheFadersAndTheValueLabels)
{
    // Plot right 964: IN strip at 986, OUT at 1020; strips end at 512.
    struct Case
    {
        float x, y;
        int fader, label;
    };
    // Left and top borders belong to a target and right and bottom ones do not: the IN fader takes
    // x from 979 up to but not including 1003, and the labels take y from 21 up to 46. Between the
    // two labels, from 1005 to 1009, nothing is hit.
    const Case cases[] = {
        { 979.0f, 435.0f, 0, -1 },  { 1002.9f, 512.9f, 0, -1 }, { 978.9f, 480.0f, -1, -1 },  { 990.0f, 434.9f, -1, -1 },
        { 1013.0f, 480.0f, 1, -1 }, { 1036.9f, 480.0f, 1, -1 }, { 1037.0f, 480.0f, -1, -1 }, { 975.0f, 21.0f, -1, 0 },
        { 1004.9f, 45.9f, -1, 0 },  { 1005.0f, 30.0f, -1, -1 }, { 1009.0f, 30.0f, -1, 1 },   { 1038.9f, 30.0f, -1, 1 },
        { 990.0f, 46.0f, -1, -1 },  { 990.0f, 20.9f, -1, -1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (graph->meterStripAt ({ c.x, c.y }), c.fader) << c.x << ", " << c.y;
        EXPECT_EQ (graph->meterValueAt ({ c.x, c.y }), c.label) << c.x << ", " << c.y;
    }
    // The range of 48 dB spans 66 px, from 507 up to 441, and a gain below -24 dB stays at the
    // lower end.
    EXPECT_FLOAT_EQ (graph->meterGainToY (-24.0f), 507.0f);
    EXPECT_FLOAT_EQ (graph->meterGainToY (24.0f), 441.0f);
    EXPECT_FLOAT_EQ (graph->meterGainToY (-80.0f), 507.0f);
}

TEST_F (CoordinateTest, PeakLabelHitsAroundTheTiltedLevel)
{
    // Spectra and peak entries hold the same -30 dB, so the expected height does not depend on
    // which of them is read.
    for (auto& spectrum : graph->spectrum.spectra)
        std::fill (spectrum.begin(), spectrum.end(), -30.0f);
    graph->peaks[0] = { 1000.0f, -30.0f };
    graph->peaks[1] = { 4000.0f, -30.0f };
    graph->peakCount = 2;

    const auto plot = graph->plotArea();
    const auto x = graph->frequencyToX (1000.0);
    // The level axis covers 90 dB up to 0 dB at the top, so -30 dB stands 60 / 90 of the height
    // above the bottom. A hit must be less than 11 px away sideways and less than 17 px up or
    // down.
    const auto y = plot.getBottom() - (60.0f / 90.0f) * plot.getHeight();
    EXPECT_EQ (graph->analyzerPeakAt ({ x + 10.9f, y - 16.9f }), 0);
    EXPECT_EQ (graph->analyzerPeakAt ({ x - 11.0f, y }), -1);
    EXPECT_EQ (graph->analyzerPeakAt ({ x, y + 17.0f }), -1);

    // 4 kHz is two octaves up: with the 4.5 dB/oct tilt it draws 9 dB higher, without it not.
    const auto x4 = graph->frequencyToX (4000.0);
    const auto y4 = plot.getBottom() - (69.0f / 90.0f) * plot.getHeight();
    EXPECT_EQ (graph->analyzerPeakAt ({ x4, y4 }), 1);
    // 9 dB is about 43 px at this height, well beyond the 17 px reach, so the tilted and the flat
    // position cannot both hit.
    graph->analyzerTiltEnabled = false;
    EXPECT_EQ (graph->analyzerPeakAt ({ x4, y4 }), -1);
    EXPECT_EQ (graph->analyzerPeakAt ({ x4, y }), 1);

    graph->analyzerTiltEnabled = true;
    graph->analyzerTiltDbPerOct = std::numeric_limits<float>::quiet_NaN(); // counts as 4.5
    EXPECT_EQ (graph->analyzerPeakAt ({ x4, y4 }), 1);
}

TEST_F (CoordinateTest, RangeHandleIsHitOnlyForTheSelectedOrHoveredDynamicBand)
{
    enableBand (3, { 0, 1000.0f, 6.0f, 1.0f, 0, true, -6.0f });
    enableBand (4, { 5, 3000.0f, 0.0f, 1.0f, 0, true, -6.0f }); // a notch has no range handle
    // The handle marks the gain with the range added, 6 + -6 = 0 dB, and stands 22 px right of the
    // band's frequency. Its reach is just under 9 px.
    const auto handle = graph->rangeHandlePosition (3);
    EXPECT_NEAR (handle.x, graph->frequencyToX (1000.0) + 22.0f, 1.0e-3f);
    EXPECT_NEAR (handle.y, graph->gainToY (0.0), 1.0e-3f);

    graph->selectedBand = 0;
    EXPECT_EQ (graph->rangeHandleAt (handle), -1);
    graph->hoverBand = 3;
    EXPECT_EQ (graph->rangeHandleAt (handle.translated (8.9f, 0.0f)), 3);
    EXPECT_EQ (graph->rangeHandleAt (handle.translated (9.0f, 0.0f)), -1);
    graph->selectedBand = 4;
    // Clears the hover so that only the selected notch is left, and asks at its own handle
    // position, so distance cannot be the reason for the miss.
    graph->hoverBand = -1;
    EXPECT_EQ (graph->rangeHandleAt (graph->rangeHandlePosition (4)), -1);
}

TEST_F (CoordinateTest, ReadoutAreaStaysInsideThePlotAndCoversTheNoteStrip)
{
    const auto plot = graph->plotArea(); // 36, 44, 928, 434
    struct Case
    {
        float x;
        juce::Rectangle<int> area;
    };
    // The area is the same wherever the cursor is, even outside the plot, because the strip takes
    // the whole width: 4 px beyond the plot on each side, from 36 - 4 = 32 to 964 + 4 = 968.
    const Case cases[] = {
        { 500.0f, { 32, 450, 936, 48 } },
        { 0.0f, { 32, 450, 936, 48 } },
        { 2000.0f, { 32, 450, 936, 48 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (graph->readoutArea (c.x), c.area) << c.x;
    // Confirms the bottom edge that the expected areas assume; they run from 450 to 498, across
    // it.
    ASSERT_EQ ((int) plot.getBottom(), 478);

    graph->setSize (50, 60); // an empty plot: the read-out box alone, inside the bounds
    EXPECT_TRUE (graph->getLocalBounds().contains (graph->readoutArea (10.0f)));
}
