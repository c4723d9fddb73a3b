// The view state the processor keeps for the editor: applied when the editor opens and after
// every host restore, written back after every layout and when the editor closes.

#include "VorelEQEditor.h"

#include "processor/EditorUiState.h"
#include "processor/VorelEQProcessor.h"

#include <cmath>

namespace
{
// The tilt as the view state holds it: 0 when switched off.
float storedTilt (bool enabled, float dbPerOct) noexcept
{
    return enabled ? quantiseTiltDbPerOct (dbPerOct) : 0.0f;
}
} // namespace

void VorelEQEditor::applySavedUiState()
{
    auto& ui = processor.editorUiState;

    // The resizes below are not the user's choice of size.
    windowSizePreferences.enabled = false;

    const auto serial = processor.editorStateSerial.load();
    kestrumui::WindowSizeEntry chosen { 940, 640, 0 };
    if (serial != 0)
        chosen = { ui.width.load(), ui.height.load(), ui.layout.load() };

    // The size last chosen in any editor of the process wins over the project's.
    kestrumui::WindowSizeEntry current;
    if (windowSizePreferences.getCurrentSize (current))
        chosen = current;

    layout = juce::jlimit (0, 2, chosen.mode);
    int width = juce::jlimit (900, 1800, chosen.width);
    int height = juce::jlimit (600, 1200, chosen.height);
    if (width * 100 < height * 115 || width * 100 > height * 185)
    {
        const auto size = defaultEditorSize (layout);
        width = size.width;
        height = size.height;
    }

    eqRange.setSelectedId (ui.eqRange.load(), juce::dontSendNotification);
    clipVisible = ui.clip.load();
    fullControls = ui.full.load();
    updateLayoutSizeButton();

    graph.analyzerTiltEnabled = ui.analyzerTilt.load();
    graph.analyzerTiltDbPerOct = ui.analyzerTiltDbPerOct.load();
    const auto tiltStep = (int) (storedTilt (graph.analyzerTiltEnabled, graph.analyzerTiltDbPerOct) / 1.5f);
    analyzerTilt.setSelectedId (tiltStep + 1, juce::dontSendNotification);

    const auto view = juce::jlimit (-1, 4, ui.responseView.load());
    graph.responseView = view;
    responseViewBox.setSelectedId (view + 2, juce::dontSendNotification);

    inspectorVisible = ui.inspector.load() || fullControls;
    appliedEditorStateSerial = serial;
    expandGraph.setToggleState (fullControls, juce::dontSendNotification);

    setSize (width, height);
    resized();
    repaint();

    windowSizePreferences.lastWidth = getWidth();
    windowSizePreferences.lastHeight = getHeight();
    windowSizePreferences.lastMode = layout;
    windowSizePreferences.enabled = true;
}

void VorelEQEditor::pushUiStateToProcessor (bool notifyHost)
{
    // A restored state the editor has not applied yet must not be overwritten.
    if (!constructed || appliedEditorStateSerial != processor.editorStateSerial.load())
        return;

    auto& ui = processor.editorUiState;
    const auto tilt = storedTilt (graph.analyzerTiltEnabled, graph.analyzerTiltDbPerOct);
    const bool unchanged = ui.width.load() == getWidth() && ui.height.load() == getHeight() &&
                           ui.layout.load() == layout && ui.clip.load() == clipVisible &&
                           ui.inspector.load() == inspectorVisible && ui.full.load() == fullControls &&
                           ui.analyzerTilt.load() == graph.analyzerTiltEnabled &&
                           ui.analyzerTiltDbPerOct.load() == tilt && ui.responseView.load() == graph.responseView;

    ui.width.exchange (getWidth());
    ui.height.exchange (getHeight());
    ui.layout.exchange (layout);
    ui.clip.exchange (clipVisible);
    ui.inspector.exchange (inspectorVisible);
    ui.full.exchange (fullControls);
    ui.analyzerTilt.exchange (graph.analyzerTiltEnabled);
    ui.responseView.exchange (graph.responseView);
    ui.analyzerTiltDbPerOct.exchange (tilt);

    if (notifyHost && !unchanged && !closing)
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}
