#include "processor/VorelEQProcessor.h"
#include "support/DisplayTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

// Opening the editor as a host does, at 1060 x 740: construct it through createEditor, put it
// on the desktop and render its first full frame into the window; and closing it. "First" is
// the first editor of the process (fonts, the fallback theme and the window-size store made on
// the way), so it runs one iteration and means something only when it is the first benchmark
// of the process: run it alone (--benchmark_filter=EditorOpen/first) in several processes and
// take the median. Needs a display server (Xvfb); skipped without one.
namespace
{
using Clock = std::chrono::steady_clock;

// The window-size store reads and writes its file here instead of the user's folder.
struct BenchPreferencesFolder
{
    BenchPreferencesFolder()
    {
        folder.createDirectory();
        setenv ("KESTRUM_UI_PREFS_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~BenchPreferencesFolder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("vesk-bench-prefs-", "", false);
};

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

void editorOpen (benchmark::State& state)
{
    if (!displaytest::displayAvailable())
    {
        state.SkipWithError ("no display");
        return;
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const BenchPreferencesFolder preferences;
    VorelEQProcessor processor;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto editor = openEditor (processor);
        state.SetIterationTime (secondsSince (start));
        editor.reset();
        displaytest::runMessagesFor (5);
    }
}

void editorClose (benchmark::State& state)
{
    if (!displaytest::displayAvailable())
    {
        state.SkipWithError ("no display");
        return;
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const BenchPreferencesFolder preferences;
    VorelEQProcessor processor;
    openEditor (processor).reset(); // the process-wide objects exist before the first close

    for (auto _ : state)
    {
        auto editor = openEditor (processor);
        displaytest::runMessagesFor (5);
        const auto start = Clock::now();
        editor.reset();
        state.SetIterationTime (secondsSince (start));
        displaytest::runMessagesFor (5);
    }
}
} // namespace

BENCHMARK (editorOpen)->Name ("EditorOpen/first")->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (editorOpen)->Name ("EditorOpen/later")->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (editorClose)->Name ("EditorClose")->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);
