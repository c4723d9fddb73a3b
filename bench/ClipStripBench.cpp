#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"
#include "ui/graph/OverlayLayer.h"
#include "ui/widgets/ClipHistoryDrawing.h"
#include "ui/widgets/ClipOverlay.h"
#include "ui/widgets/ClipStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

// The clipper strip's frame work, on the message thread as the editor's frame update runs it:
// draining a full clip-history ring (beside the bare copy of its 4096 records, the floor of any
// drain), an idle frame, the small form at 450 x 60 and the large form with its gain-reduction
// row at 1000 x 460, both with 8192 records kept and the columns rebuilt every frame (beside a
// plain JUCE path through every record), and one whole live frame of the strip at 60 frames a
// second, whose "coreShare" counter is its part of one core; also the whole overlay's paint. Records are pushed
// straight into the processor's ring; no audio runs. No display is needed: everything paints into images.
namespace
{
using Clock = std::chrono::steady_clock;
constexpr double frameSeconds = 1.0 / 60.0;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// A level that moves from record to record, clipped above the ceiling at -1 dBFS.
ClipHistoryRecord recordAt (uint64_t sequence, uint64_t epoch)
{
    const auto pre = 0.2f + 1.2f * (float) (0.5 + 0.5 * std::sin ((double) sequence * 0.013));
    const auto post = std::min (pre, 0.891f);
    ClipHistoryRecord r;
    r.inputMin = -pre;
    r.inputMax = pre;
    r.outputMin = -post;
    r.outputMax = post;
    r.overDb = pre > post ? 20.0f * std::log10 (pre / post) : 0.0f;
    r.sequence = sequence;
    r.epoch = epoch;
    r.sampleRate = 48000.0f;
    r.samplesPerRecord = 48;
    return r;
}

// A processor with the clipper on, and a strip that has taken its first look.
struct LiveStrip
{
    LiveStrip()
    {
        auto* enabled = processor.parameters.getParameter ("clipEnabled");
        enabled->setValueNotifyingHost (1.0f);
        strip = std::make_unique<vorelui::ClipStrip> (processor);
        strip->setBounds (0, 0, 1000, 98);
        strip->pullHistory (false, 0.0);
    }

    // Levels come from a table made once, so that the pushing costs little beside the pulling.
    void push (int count)
    {
        auto& ring = processor.clipHistory;
        const auto epoch = ring.epoch.load();
        for (int i = 0; i < count; ++i)
        {
            auto r = levels[(size_t) (next % levels.size())];
            r.sequence = ++next;
            r.epoch = epoch;
            ring.push (r);
        }
    }

    static std::vector<ClipHistoryRecord> makeLevels()
    {
        std::vector<ClipHistoryRecord> made;
        for (uint64_t s = 0; s < 4099; ++s)
            made.push_back (recordAt (s, 0));
        return made;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    VorelEQProcessor processor;
    std::unique_ptr<vorelui::ClipStrip> strip;
    uint64_t next = 0;
    const std::vector<ClipHistoryRecord> levels = makeLevels();
};

void pullFullRing (benchmark::State& state)
{
    LiveStrip live;
    for (auto _ : state)
    {
        live.push ((int) ClipHistoryRing::capacity);
        const auto start = Clock::now();
        live.strip->pullHistory (false, frameSeconds);
        state.SetIterationTime (secondsSince (start));
    }
}

void copyFullRing (benchmark::State& state)
{
    LiveStrip live;
    auto destination = std::make_unique<std::array<ClipHistoryRecord, ClipHistoryRing::capacity>>();
    for (auto _ : state)
    {
        live.push ((int) ClipHistoryRing::capacity);
        const auto start = Clock::now();
        std::memcpy (destination->data(), live.processor.clipHistory.records.data(), sizeof (*destination));
        benchmark::DoNotOptimize (destination->data());
        state.SetIterationTime (secondsSince (start));
        live.processor.clipHistory.readIndex = live.processor.clipHistory.writeIndex.load();
    }
}

void idleFrame (benchmark::State& state)
{
    LiveStrip live;
    live.push (3000);
    live.strip->pullHistory (false, 0.0);
    live.strip->pullHistory (false, 10.0); // at the newest record, where it stays without news
    for (auto _ : state)
        benchmark::DoNotOptimize (live.strip->pullHistory (true, frameSeconds));
}

// 8192 records kept and shown; the position moves a frame's worth each time, so the columns
// are rebuilt at every frame as they are while the picture scrolls.
struct KeptHistory
{
    KeptHistory()
    {
        for (uint64_t s = 1; s <= vorelui::ClipStripHistory::capacity; ++s)
            history->take (recordAt (s, 0));
        history->displayPosition = (double) vorelui::ClipStripHistory::capacity - 2000.0;
        history->started = true;
        theme.setTheme (vorelui::Theme::graphite);
    }

    void advance()
    {
        history->displayPosition += 16.6667;
        if (history->displayPosition > (double) history->newestSequence)
            history->displayPosition -= 2000.0;
        ++history->generation;
    }

    vorelui::ClipHistoryDrawing::View view() const
    {
        return { *history, (int) vorelui::ClipStripHistory::capacity, true, 6.0f, -1.0f, theme };
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    std::unique_ptr<vorelui::ClipStripHistory> history = std::make_unique<vorelui::ClipStripHistory>();
    vorelui::Theme theme;
};

void smallForm (benchmark::State& state)
{
    KeptHistory kept;
    vorelui::ClipHistoryDrawing drawing;
    OverlayLayer under, over;
    juce::Image image (juce::Image::RGB, 460, 70, true);
    const juce::Rectangle<float> area { 5.0f, 5.0f, 450.0f, 60.0f };

    for (auto _ : state)
    {
        kept.advance();
        juce::Graphics g (image);
        OverlayLayer::beginPaint();
        drawing.drawHistory (g, area, false, kept.view(), under, over);
    }
}

// The same records as one JUCE path through every record's extent, filled each frame.
void smallFormPlainPath (benchmark::State& state)
{
    KeptHistory kept;
    juce::Image image (juce::Image::RGB, 460, 70, true);
    const juce::Rectangle<float> area { 5.0f, 5.0f, 450.0f, 60.0f };
    juce::Path path;

    for (auto _ : state)
    {
        kept.advance();
        juce::Graphics g (image);
        g.fillAll (kept.theme.background);
        path.clear();
        const auto n = (int) vorelui::ClipStripHistory::capacity;
        const auto first = kept.history->displayPosition - n;
        for (int i = 0; i < n; ++i)
        {
            const auto* r = kept.history->find ((uint64_t) std::max (1.0, first + i));
            const auto x = area.getX() + area.getWidth() * (float) i / (float) n;
            const auto top = vorelui::ClipHistoryDrawing::levelToY (r != nullptr ? r->inputMax : 0.0f, area);
            const auto bottom = vorelui::ClipHistoryDrawing::levelToY (r != nullptr ? r->inputMin : 0.0f, area);
            path.addRectangle (x, top, area.getWidth() / (float) n, std::max (bottom - top, 0.01f));
        }
        g.setColour (kept.theme.accent.withAlpha (0.6f));
        g.fillPath (path);
    }
}

// The overlay's content at 1000 x 460: its gain-reduction row and the large plot (the frame
// update's repaint), and the whole overlay with its panel, title and footer.
void largeForm (benchmark::State& state, bool wholeOverlay)
{
    LiveStrip live;
    live.strip->history.restart (live.processor.clipHistory.epoch.load(), 48000.0f, 48);
    for (uint64_t s = 1; s <= vorelui::ClipStripHistory::capacity; ++s)
        live.strip->history.take (recordAt (s, live.strip->history.epoch));
    live.strip->history.displayPosition = (double) vorelui::ClipStripHistory::capacity - 2000.0;
    // 6 s of records of 35 samples: every one of the 8192 kept records is on the plot.
    live.strip->history.samplesPerRecord = 35;
    live.processor.editorUiState.scopeSeconds = 6;

    vorelui::Theme theme;
    juce::Component graph;
    vorelui::ClipOverlay overlay (live.processor, *live.strip, graph, theme);
    overlay.setBounds (0, 0, 1000, 460);
    juce::Image image (juce::Image::RGB, 1000, 460, true); // an opaque window's pixels

    for (auto _ : state)
    {
        auto& position = live.strip->history.displayPosition;
        position += 16.6667;
        if (position > (double) live.strip->history.newestSequence)
            position -= 2000.0;
        ++live.strip->history.generation;

        juce::Graphics g (image);
        if (wholeOverlay)
        {
            overlay.paint (g);
        }
        else
        {
            live.strip->drawGainReductionRow (g, overlay.rowArea());
            live.strip->drawHistory (g, overlay.plotArea(), true);
        }
    }
}

// The floor of any translucent drawing: one alpha fill over the whole area.
void translucentFill (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::Image image (juce::Image::RGB, (int) state.range (0), (int) state.range (1), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.setColour (juce::Colour (0x8c25282d));
        g.fillRect (juce::Rectangle<float> (0.5f, 0.0f, (float) image.getWidth() - 1.0f, (float) image.getHeight()));
    }
}

// One frame of a live strip: a frame's worth of records arrives, pullHistory runs, and the
// plot and read-out it asked to repaint are painted.
void liveFrame (benchmark::State& state)
{
    LiveStrip live;
    live.push (3000);
    live.strip->pullHistory (false, 0.0);
    juce::Image image (juce::Image::RGB, live.strip->getWidth(), live.strip->getHeight(), true);
    const auto dirty = live.strip->plotArea.toNearestInt().expanded (1).getUnion (live.strip->meterArea.toNearestInt());

    int frame = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        live.push (frame++ % 3 == 0 ? 16 : 17);
        live.processor.clipHistory.raiseOverDbMax (3.0f);
        const auto start = Clock::now();
        live.strip->pullHistory (true, frameSeconds);
        juce::Graphics g (image);
        g.reduceClipRegion (dirty);
        live.strip->paint (g);
        const auto elapsed = secondsSince (start);
        seconds += elapsed;
        state.SetIterationTime (elapsed);
    }
    state.counters["coreShare"] = benchmark::Counter (seconds / ((double) state.iterations() * frameSeconds));
}
} // namespace

BENCHMARK (pullFullRing)->Name ("ClipStrip/pullFullRing")->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (copyFullRing)->Name ("ClipStrip/copyFullRing")->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (idleFrame)->Name ("ClipStrip/idleFrame")->Unit (benchmark::kNanosecond);
BENCHMARK (smallForm)->Name ("ClipStrip/smallForm450x60")->Unit (benchmark::kMicrosecond);
BENCHMARK (smallFormPlainPath)->Name ("ClipStrip/smallForm450x60PlainPath")->Unit (benchmark::kMicrosecond);
BENCHMARK (translucentFill)
    ->Name ("ClipStrip/translucentFill")
    ->Args ({ 450, 60 })
    ->Args ({ 1000, 460 })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (largeForm, rowAndPlot, false)->Name ("ClipStrip/largeForm1000x460")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (largeForm, overlay, true)->Name ("ClipStrip/overlayPaint1000x460")->Unit (benchmark::kMicrosecond);
BENCHMARK (liveFrame)->Name ("ClipStrip/liveFrame")->UseManualTime()->Unit (benchmark::kMicrosecond);
