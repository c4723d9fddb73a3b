#include "processor/VorelEQProcessor.h"
#include "support/DisplayTestSupport.h"
#include "support/ScopedTestFolders.h"
#include "ui/editor/VorelEQEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <memory>

// The editor's layout and a window-drag step, on an editor opened as a host opens it (on the
// desktop, preferences in a fresh folder). Needs a display server (Xvfb); skipped without one.
//   EditorLayout/resized    one layout at 1060 x 740 with the inspector, full controls and
//                           analyzer options open (nothing changed since the last one);
//   EditorLayout/resizedNewHeight  the same with the height moving by a pixel each time (the
//                           scale stays 1): the graph, strip, footer and inspector all move;
//                           timed inside a host-sized window of its own;
//   EditorLayout/dragStep   one step of a window drag at 1320 x 900, display scale 1: the size
//                           moves by a pixel, so the interface scale changes and every cache
//                           is dropped, then the whole editor is rendered;
//   EditorLayout/snapshot   the same render with every cache valid, for the ratio.
namespace
{
struct OpenEditor
{
    explicit OpenEditor (bool inHostWindow)
    {
        editor.reset (dynamic_cast<VorelEQEditor*> (processor.createEditorIfNeeded()));
        if (inHostWindow)
        {
            hostWindow.setBounds (0, 0, 1800, 1200);
            hostWindow.addAndMakeVisible (*editor);
            hostWindow.addToDesktop (0);
            hostWindow.setVisible (true);
        }
        else
        {
            editor->addToDesktop (0);
        }
        editor->setVisible (true);
        displaytest::runMessagesFor (20);
    }

    ~OpenEditor() { editor.reset(); }

    void layOut (int width, int height, bool everythingOpen)
    {
        editor->inspectorVisible = editor->fullControls = editor->analyzerOptionsOpen = everythingOpen;
        editor->setSize (width, height);
        editor->resized();
    }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    const ScopedTestFolders folders;
    VorelEQProcessor processor;
    juce::Component hostWindow;
    std::unique_ptr<VorelEQEditor> editor;
};

void editorLayout (benchmark::State& state, int what)
{
    if (!displaytest::displayAvailable())
    {
        state.SkipWithError ("no display");
        return;
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    // The layout alone is timed on an editor inside a larger window, as a host holds it: on the
    // desktop itself every step would also resize an X window.
    OpenEditor open (what == 3);

    if (what == 0 || what == 3)
    {
        open.layOut (1060, 740, true);
        int step = 0;
        for (auto _ : state)
        {
            if (what == 3)
                open.editor->setBounds (0, 0, 1060, 740 + (++step & 1)); // runs resized
            else
                open.editor->resized();
        }
    }
    else
    {
        open.layOut (1320, 900, false);
        open.snapshot();
        int step = 0;
        for (auto _ : state)
        {
            if (what == 1)
            {
                ++step;
                open.editor->setSize (1320 + (step & 1), 900 + (step & 1));
            }
            benchmark::DoNotOptimize (open.snapshot());
        }
        state.counters["cacheBytes"] = (double) open.editor->softwareCacheBytes();
    }
    displaytest::runMessagesFor (5);
}
} // namespace

BENCHMARK_CAPTURE (editorLayout, resized, 0)->Name ("EditorLayout/resized")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (editorLayout, resizedNewHeight, 3)
    ->Name ("EditorLayout/resizedNewHeight")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (editorLayout, dragStep, 1)->Name ("EditorLayout/dragStep")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorLayout, snapshot, 2)->Name ("EditorLayout/snapshot")->Unit (benchmark::kMillisecond);
