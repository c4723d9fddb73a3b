/*
 * Calls the graph's operations one at a time, outside a paint, and checks the state, return value
 * or repaint request each leaves behind. The tests write spectra, parameters and hover fields
 * straight into the graph, so no audio, timer or real pointer is needed. Peak search and masking
 * read the spectra, while the animation tests replace the clock. Small repaints gather in
 * pendingRepaint until a flush or a larger repaint that covers them empties it. Many tests run
 * several steps on one graph, so the order of the steps matters.
 */
#include "GraphTestSupport.h"

#include <algorithm>
#include <cmath>

using graphtest::BandSetup;
using graphtest::GraphFixture;

namespace
{
struct GraphOperations : GraphFixture, ::testing::Test
{
    // A spectrum on a -90 dB floor with triangular peaks (3 dB per bin) at the given bins.
    void drawPeaks (int source, std::initializer_list<std::pair<int, float>> bins)
    {
        // source picks the spectrum: 0 is PRE, 1 is POST and 2 is SIDECHAIN. The fill that follows
        // wipes earlier peaks, so each call starts from the bare floor. A -20 dB peak sinks into
        // it after about 23 bins, since 70 / 3 = 23.3. Only the lower end is limited, so centre +
        // 30 must lie inside the spectrum.
        auto& spectrum = graph->spectrum.spectra[(size_t) source];
        std::fill (spectrum.begin(), spectrum.end(), -90.0f);
        for (const auto& [centre, level] : bins)
            for (int i = std::max (0, centre - 30); i <= centre + 30; ++i)
                spectrum[(size_t) i] = std::max (spectrum[(size_t) i], level - 3.0f * (float) std::abs (i - centre));
    }

    // The rate is fixed here, so a test that compares with this must set the processor to 48 kHz
    // too.
    double binHz (int bin) const { return bin * 48000.0 / graph->spectrum.fftSize; }
};
} // namespace

TEST_F (GraphOperations, PeaksAreFoundInOrderMergedWhenCloseAndLimitedToSix)
{
    processor->sampleRate = 48000.0;
    set ("analyzer", 1.0f);
    set ("spectrumPost", 1.0f);
    drawPeaks (1, { { 100, -20.0f },
                    { 200, -20.0f },
                    { 400, -20.0f },
                    { 800, -20.0f },
                    { 1600, -20.0f },
                    { 3200, -20.0f },
                    { 5000, -20.0f } });
    graph->findAnalyzerPeaks();
    ASSERT_EQ (graph->peakCount, 6);
    // Seven peaks of equal level were drawn, and the six lowest in frequency are kept in rising
    // order. The one at bin 5000 is dropped.
    const int firstSix[] = { 100, 200, 400, 800, 1600, 3200 };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR (graph->peaks[i].frequency, binHz (firstSix[i]), 1.0e-2) << i;
        EXPECT_FLOAT_EQ (graph->peaks[i].levelDb, -20.0f);
    }

    // Two maxima 9 % apart become one peak, at the higher of them.
    drawPeaks (1, { { 1000, -20.0f }, { 1090, -14.0f } });
    graph->findAnalyzerPeaks();
    ASSERT_EQ (graph->peakCount, 1);
    EXPECT_NEAR (graph->peaks[0].frequency, binHz (1090), 1.0e-2);

    // A peak between bins is placed by the parabola through its neighbours.
    drawPeaks (1, { { 700, -20.0f } });
    // Raises the upper neighbour from -23 to -21 dB. The parabola through -23, -20 and -21 has its
    // top a quarter of a bin above bin 700.
    graph->spectrum.spectra[1][701] = -21.0f;
    graph->findAnalyzerPeaks();
    ASSERT_EQ (graph->peakCount, 1);
    EXPECT_GT (graph->peaks[0].frequency, binHz (700));
    EXPECT_LT (graph->peaks[0].frequency, binHz (701));

    // Too low, or not standing out from its surroundings: no peak.
    drawPeaks (1, { { 500, -75.0f } });
    graph->findAnalyzerPeaks();
    EXPECT_EQ (graph->peakCount, 0);
    // A flat spectrum at -30 dB is loud enough but has nothing that stands out, so it tests the
    // other condition alone.
    std::fill (graph->spectrum.spectra[1].begin(), graph->spectrum.spectra[1].end(), -30.0f);
    graph->findAnalyzerPeaks();
    EXPECT_EQ (graph->peakCount, 0);

    // The PRE spectrum serves when POST is off.
    set ("spectrumPost", 0.0f);
    set ("spectrumPre", 1.0f);
    drawPeaks (0, { { 300, -10.0f } });
    graph->findAnalyzerPeaks();
    ASSERT_EQ (graph->peakCount, 1);
    EXPECT_NEAR (graph->peaks[0].frequency, binHz (300), 1.0e-2);
}

TEST_F (GraphOperations, PeaksAreClearedWithTheAnalyzerOffAndTheHoverKept)
{
    set ("spectrumPost", 1.0f);
    set ("analyzer", 0.0f);
    graph->peakCount = 3;
    graph->hoverPeak = 2;
    graph->findAnalyzerPeaks();
    EXPECT_EQ (graph->peakCount, 0);
    // The hover outlives the peaks, so it can be an index beyond peakCount and has to be checked
    // against it before use.
    EXPECT_EQ (graph->hoverPeak, 2);
}

TEST_F (GraphOperations, MaskingFallsBackAndRisesByItsSteps)
{
    set ("masking", 0.0f);
    // Each update with masking off keeps 0.91 of the value: 1 becomes 0.91, then 0.91 x 0.91 =
    // 0.8281.
    graph->maskingAmount[5] = 1.0f;
    EXPECT_TRUE (graph->updateMaskingOverlap());
    EXPECT_NEAR (graph->maskingAmount[5], 0.91f, 1.0e-6f);
    EXPECT_TRUE (graph->updateMaskingOverlap());
    EXPECT_NEAR (graph->maskingAmount[5], 0.8281f, 1.0e-6f);

    // A step of 0.003 or less is no longer a change.
    std::fill (std::begin (graph->maskingAmount), std::end (graph->maskingAmount), 0.0f);
    // The fall from here is 0.03 x 0.09 = 0.0027, just under the limit. The other entries are
    // zeroed first because one larger step would make the call return true.
    graph->maskingAmount[9] = 0.03f;
    EXPECT_FALSE (graph->updateMaskingOverlap());

    // Masking on with an active sidechain: PRE and SIDECHAIN equally loud everywhere overlap fully.
    set ("masking", 1.0f);
    set ("maskThreshold", 0.5f);
    processor->sidechainActive = true;
    std::fill (std::begin (graph->maskingAmount), std::end (graph->maskingAmount), 0.0f);
    for (const int source : { 0, 2 })
        std::fill (graph->spectrum.spectra[(size_t) source].begin(), graph->spectrum.spectra[(size_t) source].end(),
                   -20.0f);
    EXPECT_TRUE (graph->updateMaskingOverlap());
    // A full overlap is approached by 0.23 of the remaining distance, so one update from 0 gives
    // 0.23. Rising is thus faster than falling.
    for (const int j : { 0, 31, 63 })
        EXPECT_NEAR (graph->maskingAmount[j], 0.23f, 1.0e-6f) << j;

    // A quiet sidechain lets the overlap fall again, by the falling step.
    std::fill (graph->spectrum.spectra[2].begin(), graph->spectrum.spectra[2].end(), -100.0f);
    EXPECT_TRUE (graph->updateMaskingOverlap());
    EXPECT_NEAR (graph->maskingAmount[31], 0.23f * 0.91f, 1.0e-6f);
}

TEST_F (GraphOperations, ReadoutKeepsAnimatingUntilOneFrameAfterItExpires)
{
    double now = 500.0;
    // now is captured by reference, so assigning to it moves the graph's clock.
    graph->clockMs = [&now] { return now; };
    EXPECT_FALSE (graph->updateAnimations());

    graph->readoutUntil = 1000.0;
    EXPECT_TRUE (graph->updateAnimations());
    now = 999.0;
    EXPECT_TRUE (graph->updateAnimations());
    // Reaching the end time counts as expired. That call still returns true and sets readoutUntil
    // to 0, which makes the next one return false.
    now = 1000.0;
    EXPECT_TRUE (graph->updateAnimations()) << "the frame on which it expires repaints once more";
    EXPECT_EQ (graph->readoutUntil, 0.0);
    EXPECT_FALSE (graph->updateAnimations());
}

TEST_F (GraphOperations, HoveredSaturationOnlyBellGlowsUpAndBackDown)
{
    graph->clockMs = [] { return 0.0; };
    enableBand (1, { 0, 800.0f, 0.0f });
    setBand (1, "kestrum", 1.0f);
    setBand (1, "kestrumOnly", 1.0f);
    graph->hoverBand = 1;
    EXPECT_TRUE (graph->updateAnimations());
    // One step covers 0.13 of the way from the resting 0.14 to 1: 0.14 + 0.13 x 0.86 = 0.2518.
    EXPECT_NEAR (graph->saturationGlow[1], 0.14f + 0.13f * 0.86f, 1.0e-6f);
    EXPECT_FLOAT_EQ (graph->saturationGlow[0], 0.14f);

    for (int i = 0; i < 200; ++i)
        graph->updateAnimations();
    // The glow has to land on its target and the animation report that it is over, or the graph
    // would keep repainting under a still pointer.
    EXPECT_FLOAT_EQ (graph->saturationGlow[1], 1.0f);
    EXPECT_FALSE (graph->updateAnimations());

    graph->hoverBand = -1;
    EXPECT_TRUE (graph->updateAnimations());
    EXPECT_LT (graph->saturationGlow[1], 1.0f);
}

TEST_F (GraphOperations, RemovingTheSelectedBandIsOneUndoStepAndOnlyForAnEnabledBand)
{
    processor->undoManager.clearUndoHistory();
    // Band 4 is still disabled, so the call must refuse and leave no empty undo step.
    graph->selectedBand = 4;
    EXPECT_FALSE (graph->removeSelectedBand());
    EXPECT_FALSE (processor->undoManager.canUndo());

    graph->selectedBand = 16;
    EXPECT_FALSE (graph->removeSelectedBand());
    graph->selectedBand = -1;
    EXPECT_FALSE (graph->removeSelectedBand());

    enableBand (4, { 0, 500.0f, 3.0f });
    // Cleared again after the band is enabled, so that the undo checked below can only be the
    // removal.
    processor->undoManager.clearUndoHistory();
    graph->selectedBand = 4;
    graph->hoverBand = 4;
    graph->dragBand = 4;
    // A card open on the removed band has to close with it, and the graph owns the card through
    // this pointer.
    graph->card = std::make_unique<vorelui::BandCard> (*processor, 4, *graph, theme, nullptr);
    EXPECT_TRUE (graph->removeSelectedBand());
    EXPECT_EQ (bandValue (4, "enabled"), 0.0f);
    EXPECT_EQ (graph->card, nullptr);
    EXPECT_EQ (graph->hoverBand, -1);
    EXPECT_EQ (graph->dragBand, -1);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Remove band");

    EXPECT_TRUE (processor->undoManager.undo());
    EXPECT_EQ (bandValue (4, "enabled"), 1.0f);
}

TEST_F (GraphOperations, MeterRepaintsCoverThePlotOrTheMarginRegions)
{
    // 1044 x 530 at scale 1: plot 36, 44, 928, 434; the plot region ends 12 px into the margin.
    const juce::Rectangle<int> plotRegion { 0, 43, 976, 439 };
    const juce::Rectangle<int> meterRegion { 976, 30, 68, 500 };
    const juce::Rectangle<int> plotColumn { 0, 0, 976, 530 };
    struct Case
    {
        const char* name;
        bool plot, meters, full;
        std::vector<juce::Rectangle<int>> areas;
        int whole;
    };
    // The full flag widens the plot's area to the whole height but leaves the meter region as it
    // is. With both parts changed, it becomes one repaint of the whole graph.
    const Case cases[] = {
        { "nothing changed", false, false, false, {}, 0 },
        { "nothing changed, full height", false, false, true, {}, 0 },
        { "plot", true, false, false, { plotRegion }, 0 },
        { "meters", false, true, false, { meterRegion }, 0 },
        { "both", true, true, false, { plotRegion, meterRegion }, 0 },
        { "plot, full height", true, false, true, { plotColumn }, 0 },
        { "meters, full height", false, true, true, { meterRegion }, 0 },
        { "both, full height", true, true, true, {}, 1 },
    };
    for (const auto& c : cases)
    {
        auto& recorder = recordRepaints();
        graph->repaintMeters (c.plot, c.meters, c.full);
        EXPECT_EQ (recorder.areas, c.areas) << c.name;
        EXPECT_EQ (recorder.wholeRepaints, c.whole) << c.name;
    }

    // A pending area inside the repainted region is dropped; one outside it is kept.
    recordRepaints();
    // This area lies in the plot, left of x = 976, so the meter repaint must keep it and the plot
    // repaint drop it.
    graph->addDirtyArea ({ 100, 100, 20, 20 });
    graph->repaintMeters (false, true, false);
    EXPECT_EQ (graph->pendingRepaint, juce::Rectangle<int> (100, 100, 20, 20));
    graph->repaintMeters (true, false, false);
    EXPECT_TRUE (graph->pendingRepaint.isEmpty());
    graph->addDirtyArea ({ 990, 300, 10, 10 });
    graph->repaintMeters (false, true, false);
    EXPECT_TRUE (graph->pendingRepaint.isEmpty());
}

TEST_F (GraphOperations, DirtyAreasUniteInsideTheBoundsUntilFlushed)
{
    auto& recorder = recordRepaints();
    graph->addDirtyArea ({ -10, -10, 5, 5 }); // wholly outside: ignored
    graph->addDirtyArea ({ 10, 10, 0, 30 });  // no width: ignored
    EXPECT_TRUE (graph->pendingRepaint.isEmpty());
    // Clipping at the left edge leaves 0, 20, 10, 10. United with the next area it spans x 0 to
    // 110 and y 20 to 210.
    graph->addDirtyArea ({ -5, 20, 15, 10 });
    graph->addDirtyArea ({ 100, 200, 10, 10 });
    EXPECT_EQ (graph->pendingRepaint, juce::Rectangle<int> (0, 20, 110, 190));
    graph->flushDirtyArea();
    EXPECT_TRUE (graph->pendingRepaint.isEmpty());
    ASSERT_EQ (recorder.areas.size(), 1u);
    EXPECT_EQ (recorder.areas[0], juce::Rectangle<int> (0, 20, 110, 190));
    // With nothing pending, a flush must not ask for a repaint.
    graph->flushDirtyArea();
    EXPECT_EQ (recorder.areas.size(), 1u);
}

TEST_F (GraphOperations, ResizeAndMouseExitDropTheirState)
{
    graph->markerBand = 3;
    graph->card = std::make_unique<vorelui::BandCard> (*processor, 3, *graph, theme, nullptr);
    // A value other than 0 makes the reset visible.
    graph->lastDisplayKey = 77;
    // The size has to differ from the current one, because JUCE calls resized() only on a real
    // change.
    graph->setSize (900, 500);
    EXPECT_EQ (graph->card, nullptr);
    EXPECT_EQ (graph->markerBand, -1);
    EXPECT_EQ (graph->lastDisplayKey, 0u);

    graph->hoverBand = 2;
    graph->hoverPeak = 1;
    // The resting value of hoverZone is 0, unlike the other hover fields, which rest at -1.
    // Starting at -1 lets the reset be seen.
    graph->hoverZone = -1;
    graph->hoverMeter = 0;
    graph->hasMousePos = true;
    graph->addDirtyArea ({ 1, 1, 5, 5 });
    // The event is built by hand with the graph as its component, so mouseExit() can be called
    // directly without a message loop.
    const juce::MouseEvent exit (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, graph.get(), graph.get(), juce::Time(), {}, juce::Time(), 0, false);
    graph->mouseExit (exit);
    EXPECT_EQ (graph->hoverBand, -1);
    EXPECT_EQ (graph->hoverPeak, -1);
    EXPECT_EQ (graph->hoverZone, 0);
    EXPECT_EQ (graph->hoverMeter, -1);
    EXPECT_FALSE (graph->hasMousePos);
    EXPECT_TRUE (graph->pendingRepaint.isEmpty());
}
