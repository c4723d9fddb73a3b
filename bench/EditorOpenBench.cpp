#include "processor/VorelEQProcessor.h"
#include "support/DisplayTestSupport.h"
#include "support/ScopedTestFolders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

// Opening the editor as a host does, at 1060 x 740: construct it through createEditor, put it
// on the desktop and render its first full frame into the window; and closing it. "first" is
// the first editor of the process (fonts, the fallback theme and the window-size store made on
// the way), so it runs one iteration and means something only when it is the first benchmark
// of the process: run it alone (--benchmark_filter=EditorOpen/first) in several processes and
// take the median. Needs a display server (Xvfb); skipped without one. The preferences live
// in a fresh folder, never the user's.
namespace
{
using Clock = std::chrono::steady_clock;

std::unique_ptr<juce::AudioProcessorEditor> openEditor (VorelEQProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    editor->setSize (1060, 740);
    editor->addToDesktop (0);
    editor->setVisible (true);
    if (auto* peer = editor->getPeer())
    {
        editor->repaint();
        peer->performAnyPendingRepaintsNow();
    }
    return editor;
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Each iteration opens and closes one editor and times one of the two.
void editorCycle (benchmark::State& state, bool timeClosing)
{
    if (!displaytest::displayAvailable())
    {
        state.SkipWithError ("no display");
        return;
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const ScopedTestFolders folders;
    VorelEQProcessor processor;
    if (timeClosing)
        openEditor (processor).reset(); // the process-wide objects exist before the first close

    for (auto _ : state)
    {
        auto start = Clock::now();
        auto editor = openEditor (processor);
        if (!timeClosing)
            state.SetIterationTime (secondsSince (start));
        displaytest::runMessagesFor (5);

        start = Clock::now();
        editor.reset();
        if (timeClosing)
            state.SetIterationTime (secondsSince (start));
        displaytest::runMessagesFor (5);
    }
}
} // namespace

BENCHMARK_CAPTURE (editorCycle, open, false)
    ->Name ("EditorOpen/first")
    ->UseManualTime()
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorCycle, open, false)
    ->Name ("EditorOpen/later")
    ->UseManualTime()
    ->Iterations (20)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorCycle, close, true)
    ->Name ("EditorClose")
    ->UseManualTime()
    ->Iterations (20)
    ->Unit (benchmark::kMillisecond);
