#include "processor/VorelEQProcessor.h"
#include "support/DisplayTestSupport.h"
#include "support/ScopedTestFolders.h"
#include "ui/editor/HeaderArtwork.h"
#include "ui/editor/VorelEQEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// The live editor on a display server (Xvfb), opened as a host opens it with its preferences in
// a fresh folder; skipped without a display.
//   EditorFrame/repaintWarm/1|2   a full repaint at 1060 x 740 (the editor and every child, as
//                                 they stand) at scale 1 or 2 with every cache warm;
//   EditorFrame/repaintAfterTheme a full repaint at scale 1 right after a theme change (every
//                                 cache cold; the change itself is not timed);
//   EditorFrame/frameUpdate       one frame update of an open, visible, idle editor at 60 Hz;
//   EditorFrame/onScreenTest      one on-screen test (X round trips);
//   EditorFrame/messageThreadLoad/0|1|2  the message thread's CPU time over 3 s of an idle
//                                 editor, shown (0) or hidden (1), or of a plain shown window of
//                                 the same size (2, the framework's own share), as a percentage
//                                 of one core;
//   EditorFrame/artworkDecode     the one-time decode of the header artwork.
namespace
{
double fakeNowMs = 1.0e7;
double fakeClock()
{
    return fakeNowMs;
}

struct LiveEditor
{
    LiveEditor()
    {
        editor.reset (dynamic_cast<VorelEQEditor*> (processor.createEditorIfNeeded()));
        editor->addToDesktop (0);
        editor->setTopLeftPosition (0, 0);
        editor->setVisible (true);
        editor->setSize (1060, 740);
        displaytest::runMessagesFor (50);
    }
    ~LiveEditor() { editor.reset(); }

    const ScopedTestFolders folders;
    VorelEQProcessor processor;
    std::unique_ptr<VorelEQEditor> editor;
};

bool needDisplay (benchmark::State& state)
{
    if (displaytest::displayAvailable())
        return true;
    state.SkipWithError ("no display");
    return false;
}

void paintWhole (VorelEQEditor& editor, juce::Image& image, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    editor.paintEntireComponent (g, false);
}

void repaintWarm (benchmark::State& state)
{
    if (!needDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    LiveEditor live;
    const auto scale = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, (int) (1060 * scale), (int) (740 * scale), true, juce::SoftwareImageType());
    paintWhole (*live.editor, image, scale);
    for (auto _ : state)
    {
        paintWhole (*live.editor, image, scale);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (repaintWarm)->Name ("EditorFrame/repaintWarm")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void repaintAfterTheme (benchmark::State& state)
{
    if (!needDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    LiveEditor live;
    juce::Image image (juce::Image::ARGB, 1060, 740, true, juce::SoftwareImageType());
    int index = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        index = (index + 1) % vorelui::Theme::numThemes;
        live.editor->setTheme (index, false);
        state.ResumeTiming();
        paintWhole (*live.editor, image, 1.0f);
    }
}
BENCHMARK (repaintAfterTheme)->Name ("EditorFrame/repaintAfterTheme")->Unit (benchmark::kMillisecond);

void frameUpdate (benchmark::State& state)
{
    if (!needDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    LiveEditor live;
    VorelEQEditor::frameClock = &fakeClock;
    auto& editor = *live.editor;
    editor.timerCallback();
    for (int i = 0; i < 120; ++i)
    {
        fakeNowMs += 1000.0 / 60.0;
        editor.updateFrame (true, fakeNowMs / 1000.0);
    }
    for (auto _ : state)
    {
        fakeNowMs += 1000.0 / 60.0;
        editor.updateFrame (true, fakeNowMs / 1000.0);
    }
    state.counters["active"] = editor.countedActive ? 1 : 0;
    VorelEQEditor::frameClock = &juce::Time::getMillisecondCounterHiRes;
}
BENCHMARK (frameUpdate)->Name ("EditorFrame/frameUpdate")->Unit (benchmark::kMicrosecond);

void onScreenTest (benchmark::State& state)
{
    if (!needDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    LiveEditor live;
    bool shown = false;
    for (auto _ : state)
        benchmark::DoNotOptimize (shown = live.editor->isWindowVisibleOnScreen());
    state.counters["onScreen"] = shown ? 1 : 0;
}
BENCHMARK (onScreenTest)->Name ("EditorFrame/onScreenTest")->Unit (benchmark::kMicrosecond);

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void messageThreadLoad (benchmark::State& state)
{
    if (!needDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    // 2: a plain window of the same size, the framework's own cost for the ratio.
    std::unique_ptr<LiveEditor> live;
    juce::Component plain;
    if (state.range (0) == 2)
    {
        plain.setBounds (0, 0, 1060, 740);
        plain.addToDesktop (0);
        plain.setVisible (true);
    }
    else
    {
        live = std::make_unique<LiveEditor>();
        if (state.range (0) == 1)
            live->editor->setVisible (false);
    }
    displaytest::runMessagesFor (500);

    double percent = 0.0;
    for (auto _ : state)
    {
        // The loop sleeps in the event wait between messages, as a host's loop does.
        const auto cpu = threadCpuSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() - start < 3000.0)
            juce::dispatchNextMessageOnSystemQueue (false);
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        percent = 100.0 * (threadCpuSeconds() - cpu) / wall;
        state.SetIterationTime (wall);
    }
    state.counters["corePercent"] = percent;
    state.counters["active"] = live != nullptr && live->editor->countedActive ? 1 : 0;
}
BENCHMARK (messageThreadLoad)
    ->Name ("EditorFrame/messageThreadLoad")
    ->Arg (0)
    ->Arg (1)
    ->Arg (2)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

void artworkDecode (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto artwork = vorelui::decodeHeaderArtwork (vorelui::headerArtworkBlock, vorelui::headerArtworkBlockSize);
        benchmark::DoNotOptimize (artwork.full.getWidth());
    }
}
BENCHMARK (artworkDecode)->Name ("EditorFrame/artworkDecode")->Unit (benchmark::kMillisecond);
} // namespace
