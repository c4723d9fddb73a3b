#include "processor/VorelEQProcessor.h"
#include "support/ScopedTestFolders.h"
#include "ui/editor/Theme.h"
#include "ui/graph/Graph.h"
#include "ui/widgets/BandCard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <memory>

// The open band card's costs, in the software renderer and without a window: a refresh of an
// unchanged band (beside the snapshot it reads, its floor); one idle frame of a saturating Bell
// with its drawer open as the editor runs it (refresh, harmonics sync and commit, the meter
// reading, the repaint of the bottom 30 pixels and the paint of that strip through the card's
// cache, beside the same frame through JUCE's own buffered image), with its share of one core
// at 60 frames a second; and a full paint of the card and its controls, and of the card alone, at
// uiScale 1 and 1.7, with its background from its image or drawn directly.
namespace
{
struct OpenCard
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    ScopedTestFolders folders;
    VorelEQProcessor processor;
    vorelui::Theme theme;
    juce::Component window;
    vorelui::Graph graph { processor };
    std::unique_ptr<vorelui::BandCard> card;
    juce::Image canvas;

    explicit OpenCard (float scale = 1.0f)
    {
        const std::pair<const char*, float> values[] = {
            { "enabled", 1.0f }, { "kestrum", 1.0f }, { "kestrumHarmonicsLow", 200.0f }, { "kestrumDrive", 18.0f }
        };
        for (const auto& [name, v] : values)
            if (auto* p = processor.parameters.getParameter (bandParameterId (0, name)))
                p->setValueNotifyingHost (p->convertTo0to1 (v));
        processor.editorUiState.harmonicsDrawer[0] = true;
        processor.bandGainMeters[0] = 0.0f;
        processor.bandSaturationMeters[0] = 0.4f;

        theme.uiScale = scale;
        window.setBounds (0, 0, 1060, 740);
        graph.setBounds (0, 0, 1060, 600);
        window.addAndMakeVisible (graph);
        card = std::make_unique<vorelui::BandCard> (processor, 0, graph, theme, [] (double, bool, bool) {});
        card->setTopLeftPosition (600, 60);
        window.addAndMakeVisible (*card);
        card->sendLookAndFeelChange();
        card->refreshCard();
        canvas = juce::Image (juce::Image::ARGB, card->getWidth(), card->getHeight(), true, juce::SoftwareImageType());
    }

    ~OpenCard() { card.reset(); }

    // What the editor does for the open card on one rendered frame, then the strip's paint.
    void frame()
    {
        auto& c = *card;
        c.refreshCard();
        c.repaint (0, c.getHeight() - 30, c.getWidth(), 30);
        c.syncHarmonicsIndicators();
        c.harmonicsDrawer.rangeControl.commitPendingValue();
        benchmark::DoNotOptimize (c.readMeter());

        juce::Graphics g (canvas);
        g.reduceClipRegion (0, c.getHeight() - 30, c.getWidth(), 30);
        c.getCachedComponentImage()->paint (g);
    }
};

void BM_BandCardRefreshUnchanged (benchmark::State& state)
{
    OpenCard open;
    for (auto _ : state)
        open.card->refreshCard();
}
BENCHMARK (BM_BandCardRefreshUnchanged);

void BM_BandSnapshotAlone (benchmark::State& state)
{
    OpenCard open;
    SettingsSnapshot snapshot;
    for (auto _ : state)
    {
        snapshotBandSettings (open.processor.rawParameters, snapshot);
        benchmark::DoNotOptimize (snapshot);
    }
}
BENCHMARK (BM_BandSnapshotAlone);

void reportFrameShare (benchmark::State& state)
{
    // Seconds per frame x 60 frames: the share of one core.
    state.counters["coreShareAt60fps"] = benchmark::Counter ((double) state.iterations() / 60.0,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BandCardIdleFrame (benchmark::State& state)
{
    OpenCard open;
    open.frame(); // the cache holds the whole card from here on
    for (auto _ : state)
        open.frame();
    reportFrameShare (state);
}
BENCHMARK (BM_BandCardIdleFrame);

void BM_BandCardIdleFrameJuceBufferedImage (benchmark::State& state)
{
    OpenCard open;
    open.card->setCachedComponentImage (nullptr);
    open.card->setBufferedToImage (true);
    open.frame();
    for (auto _ : state)
        open.frame();
    reportFrameShare (state);
}
BENCHMARK (BM_BandCardIdleFrameJuceBufferedImage);

// Arguments: uiScale x 100, and 1 to draw the background directly instead of from its image. The
// full paint draws the controls too; the own paint only the card's paint routine.
void paintCard (benchmark::State& state, bool withControls)
{
    OpenCard open ((float) state.range (0) / 100.0f);
    auto& card = *open.card;
    card.cacheBackground = state.range (1) == 0;
    for (auto _ : state)
    {
        open.canvas.clear (open.canvas.getBounds());
        juce::Graphics g (open.canvas);
        if (withControls)
            card.paintEntireComponent (g, true);
        else
            card.paint (g);
    }
}

void BM_BandCardFullPaint (benchmark::State& state)
{
    paintCard (state, true);
}

void BM_BandCardOwnPaint (benchmark::State& state)
{
    paintCard (state, false);
}

BENCHMARK (BM_BandCardFullPaint)
    ->Args ({ 100, 0 })
    ->Args ({ 170, 0 })
    ->Args ({ 100, 1 })
    ->Args ({ 170, 1 })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BandCardOwnPaint)
    ->Args ({ 100, 0 })
    ->Args ({ 170, 0 })
    ->Args ({ 100, 1 })
    ->Args ({ 170, 1 })
    ->Unit (benchmark::kMicrosecond);
} // namespace
