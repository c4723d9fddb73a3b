#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"
#include "support/DisplayTestSupport.h"
#include "support/ScopedTestFolders.h"
#include "ui/editor/VorelEQEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <memory>

// The editor's control upkeep on an editor opened as a host opens it (on the desktop,
// preferences in a fresh folder). Needs a display server (Xvfb); skipped without one.
//   EditorControls/refreshUnchanged   refreshControls with nothing changed since the last one,
//                                     the inspector showing (target: at most 20 us);
//   EditorControls/snapshotOnly       the settings snapshot that refresh takes first, for the
//                                     ratio;
//   EditorControls/selectBand         selecting another band: every attachment re-made, then
//                                     a refresh (target: at most 1 ms);
//   EditorControls/refreshPresetList  the preset list rebuilt with 500 user presets in the
//                                     folder (target: at most 20 ms).
namespace
{
void editorControls (benchmark::State& state, int what)
{
    if (!displaytest::displayAvailable())
    {
        state.SkipWithError ("no display");
        return;
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const ScopedTestFolders folders;
    VorelEQProcessor processor;

    if (what == 3)
    {
        const auto presetFolder = VorelEQEditor::presetFolder();
        presetFolder.createDirectory();
        const auto file = presetFolder.getChildFile ("Preset 000.voreleq");
        processor.savePresetFile (file);
        for (int i = 1; i < 500; ++i)
            file.copyFileTo (presetFolder.getChildFile ("Preset " + juce::String (i).paddedLeft ('0', 3) + ".voreleq"));
    }

    std::unique_ptr<VorelEQEditor> editor (dynamic_cast<VorelEQEditor*> (processor.createEditorIfNeeded()));
    editor->addToDesktop (0);
    editor->setVisible (true);
    displaytest::runMessagesFor (20);

    for (int band = 0; band < 4; ++band)
        processor.setParameterValue (bandParameterId (band, "enabled"), 1.0f, false);
    editor->inspectorVisible = true;
    editor->refreshControls();

    int step = 0;
    for (auto _ : state)
    {
        switch (what)
        {
            case 0:
                editor->refreshControls();
                break;
            case 1:
                benchmark::DoNotOptimize (snapshotBandSettings (processor.rawParameters));
                break;
            case 2:
                editor->selectBand (++step & 3);
                break;
            default:
                editor->refreshPresetList();
                break;
        }
    }
    if (what == 3)
        state.counters["userPresets"] = (double) editor->userPresetFiles.size();

    editor.reset();
    displaytest::runMessagesFor (5);
}
} // namespace

BENCHMARK_CAPTURE (editorControls, refreshUnchanged, 0)
    ->Name ("EditorControls/refreshUnchanged")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (editorControls, snapshotOnly, 1)
    ->Name ("EditorControls/snapshotOnly")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (editorControls, selectBand, 2)->Name ("EditorControls/selectBand")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (editorControls, refreshPresetList, 3)
    ->Name ("EditorControls/refreshPresetList")
    ->Unit (benchmark::kMillisecond);
