// The editor as the host opens it: every control with its kind, ID, text, tooltip, items,
// colours and binding, the order in which the children stack, the size limits, the tooltip
// delay, the running timer and the one mouse rule of the editor surface.

#include "EditorTestSupport.h"

#include "processor/FactoryPresets.h"
#include "processor/ParameterLayout.h"

#include <functional>
#include <vector>

namespace
{
// Compares a freshly opened editor with tables of expected values, then drives it and checks what
// changes. The fixture base supplies the processor and the editor; the rows hold pointers and
// references into that live editor, so a table must not outlast it. Small helpers read kind, text,
// tooltip, callback and items through casts, which lets one loop serve controls of different
// classes. Later tests resize the window, tick the tooltip timer, click the surface, select a band
// and write parameters, then read the result back from the editor, its graph or the processor.
// Loops over rows put a trace label on a failure, so it can be tied to its row.
class VorelEQEditorTreeDisplay : public EditorFixture
{
};

// Selects the class that kindMatches casts to, and also which checks a row gets: combo boxes skip
// the text comparison, while number controls and labels skip the callback comparison.
enum class Kind
{
    textButton,
    toggleButton,
    comboBox,
    numberControl,
    label
};

// One expected control. The rows are filled by position, so a field added or moved here shifts the
// values in the whole table below. The component pointer does not own anything and may be null
// until the test has asserted otherwise.
struct ControlRow
{
    // Used as the trace label of a failure, for example "bandSlotButtons[3]"; it plays no part in
    // the comparison.
    juce::String member;
    juce::Component* component;
    Kind kind;
    // Not a unique key: the three trace toggles share "trace" and the two gain controls share
    // "compactIO", so a lookup by ID cannot tell them apart. Many controls have an empty ID, and
    // that is checked too.
    juce::String id;
    juce::String text;    // button text, number control title, label text; none for combo boxes
    juce::String tooltip; // a number control's is its slider's
    bool visible;         // after the first layout: Compact, clip strip shown, inspector and options closed
    // Ignored for number controls and labels, whose rows carry false as a filler.
    bool hasCallback;     // onClick or onChange
};

// Succeeds for the named class or one derived from it. TextButton and ToggleButton are siblings
// under juce::Button, so taking one for the other fails here although textOf reads both alike. A
// null component gives false.
bool kindMatches (juce::Component* c, Kind kind)
{
    // There is no default label, which lets a compiler that checks enum switches point out a new
    // Kind without a case. The return after the switch covers a value outside the enum.
    switch (kind)
    {
        case Kind::textButton:
            return dynamic_cast<juce::TextButton*> (c) != nullptr;
        case Kind::toggleButton:
            return dynamic_cast<juce::ToggleButton*> (c) != nullptr;
        case Kind::comboBox:
            return dynamic_cast<juce::ComboBox*> (c) != nullptr;
        case Kind::numberControl:
            return dynamic_cast<vorelui::NumberControl*> (c) != nullptr;
        case Kind::label:
            return dynamic_cast<juce::Label*> (c) != nullptr;
    }
    return false;
}

// Builds the table in three steps: the controls that are direct members, then the arrays of
// placement buttons, band slots and inspector controls, where title and index are worked out in
// loops. Texts and visibility describe the state straight after opening, so the table must be
// built and compared before a test changes the editor.
std::vector<ControlRow> controlTable (VorelEQEditor& e)
{
    using K = Kind;
    // Nine buttons here have no onClick: linearPhase, satOrder, globalBypass, bandDynamicToggle,
    // analyzerToggle, maskingToggle and the three traces. They follow parameters instead, as
    // SelectBandBindsTheInspectorAndAttachments shows, and nine is also the number of button
    // attachments it expects.
    std::vector<ControlRow> rows {
        { "reportBug", &e.reportBug, K::textButton, "reportBug", "REPORT", "Report a bug on the VOREL website", true,
          true },
        { "themeSwitch", &e.themeSwitch, K::textButton, "themeSwitch", "Theme",
          "Theme: White / Light Gray / Dark Gray / Graphite / Sunset", true, true },
        { "abB", &e.abB, K::textButton, "abB", "B", "", true, true },
        { "analyzerOptions", &e.analyzerOptions, K::textButton, "analyzerOptions", "ANALYZER",
          "FFT, masking sensitivity, analyzer tilt and fall speed", true, true },
        // Texts a refresh sets show the default settings: the constructor selects band 0.
        { "linearPhase", &e.linearPhase, K::textButton, "linearPhase", "MIN PHASE",
          "OFF: Minimum Phase. ON: Linear Phase FIR; the DAW compensates its latency. Can introduce pre-ringing on "
          "sharp attacks.",
          true, false },
        { "bandComponent", &e.bandComponent, K::comboBox, "bandComponent", "",
          "Selected band: process the whole sound, its transient attacks, or its sustain/body. Independent of "
          "ST/M/S/L/R.",
          true, false },
        { "eqRange", &e.eqRange, K::comboBox, "eqRange", "",
          "EQ display range. Auto shows nominal curves up to 30 kHz; manual response views show the exact digital "
          "transfer up to Nyquist. Drag cut nodes vertically for resonance (12 dB/oct and steeper).",
          true, true },
        { "inputGainControl", &e.inputGainControl, K::numberControl, "compactIO", "IN", "Input gain before EQ.", false,
          false },
        { "outputGainControl", &e.outputGainControl, K::numberControl, "compactIO", "OUT",
          "Output gain after the clipper.", false, false },
        { "fallControl", &e.fallControl, K::numberControl, "", "FALL", "", false, false },
        { "maskControl", &e.maskControl, K::numberControl, "", "MASK",
          "Masking sensitivity: higher values require stronger relative spectral overlap.", false, false },
        { "globalMixControl", &e.globalMixControl, K::numberControl, "footerMix", "MIX",
          "Global dry/wet for the entire plugin. 0% = latency-aligned dry, 100% = full EQ + clipper processing.", true,
          false },
        { "eqAmountControl", &e.eqAmountControl, K::numberControl, "footerAmount", "EQ AMOUNT",
          "Scale gain-based EQ from 0 to 200% without changing band settings. Cuts and Notch retain their slopes.",
          true, false },
        { "bandTypeBox", &e.bandTypeBox, K::comboBox, "", "",
          "Bell and Notch use Q. Cuts use Butterworth slopes; shelves have separate steepness.", false, true },
        { "bandChannelBox", &e.bandChannelBox, K::comboBox, "", "",
          "M = (L+R)/sqrt(2), S = (L-R)/sqrt(2). Slots process in ascending order.", false, true },
        { "bandSlopeBox", &e.bandSlopeBox, K::comboBox, "", "",
          "Cut: 6 to 72 dB/oct. Shelf: 6 to 96 dB/oct. Original keeps the saved shelf sound.", false, true },
        { "bandDetectorBox", &e.bandDetectorBox, K::comboBox, "", "",
          "External uses the separate sidechain bus. No input: dynamic gain returns to 0 dB.", false, false },
        { "presets", &e.presets, K::comboBox, "presets", "",
          "Factory presets grouped by task, plus neutral workspaces and your saved presets.", true, true },
        { "compactBand", &e.compactBand, K::comboBox, "compactBand", "",
          "Select any of the 16 permanent band slots, including disabled bands.", false, true },
        { "bandBypassToggle", &e.bandBypassToggle, K::toggleButton, "", "Bypass",
          "Bypass this band without removing it. Alt-click its node to toggle.", false, true },
        { "bandDynamicToggle", &e.bandDynamicToggle, K::toggleButton, "", "Dynamic", "", false, false },
        { "bandSoloToggle", &e.bandSoloToggle, K::toggleButton, "", "Solo",
          "Solo this frequency region. Drag its node to sweep without changing the EQ. Turn off before export.", false,
          true },
        { "globalBypass", &e.globalBypass, K::toggleButton, "globalBypass", "Bypass", "", true, false },
        { "analyzerToggle", &e.analyzerToggle, K::toggleButton, "", "FFT", "", false, false },
        { "tracePreToggle", &e.tracePreToggle, K::toggleButton, "trace", "PRE", "", true, false },
        { "tracePostToggle", &e.tracePostToggle, K::toggleButton, "trace", "POST", "", true, false },
        { "traceScToggle", &e.traceScToggle, K::toggleButton, "trace", "SC", "", true, false },
        { "maskingToggle", &e.maskingToggle, K::toggleButton, "", "MASKING",
          "Connect the external sidechain bus to use Masking View.", false, false },
        { "analyzerTilt", &e.analyzerTilt, K::comboBox, "analyzerTilt", "",
          "Analyzer tilt: 0 / 1.5 / 3 / 4.5 / 6 dB per octave, referenced at 1 kHz. Display only.", false, true },
        { "displayQuality", &e.displayQuality, K::textButton, "displayQuality", "GFX HIGH",
          "LITE: soft detail, 20 Hz. NORMAL: 12k sample window, up to 60 Hz. HIGH: 16k sample window, up to 60 Hz. "
          "With multiple editors open, background animations run at up to 30 Hz. Window lengths at 44.1/48 kHz.",
          true, true },
        { "kestrumQuality", &e.kestrumQuality, K::textButton, "kestrumQuality", "KESTRUM 4x",
          "KESTRUM saturation oversampling for all bands: ECO 2x / STANDARD 4x / HIGH 8x. Independent of clipper "
          "oversampling. Saved in presets and projects.",
          true, true },
        { "satOrder", &e.satOrder, K::textButton, "satOrder", "SAT POST",
          "KESTRUM signal order: SAT POST (EQ -> SAT -> CLIP, classic) or SAT PRE (SAT -> EQ -> CLIP, shapes "
          "saturation with EQ and Dynamic/Spectral EQ). Saved in presets and projects.",
          true, false },
        { "headerUndo", &e.headerUndo, K::textButton, "headerUndo", "Undo", "", true, true },
        { "headerRedo", &e.headerRedo, K::textButton, "headerRedo", "Redo", "", true, true },
        { "resetAll", &e.resetAll, K::textButton, "resetAll", "RESET",
          "Reset all EQ and clipper settings. Undo restores the previous processing settings.", true, true },
        { "resetBandButton", &e.resetBandButton, K::textButton, "", "Reset band", "", false, true },
        { "removeBandButton", &e.removeBandButton, K::textButton, "", "Remove", "", false, true },
        { "abA", &e.abA, K::textButton, "abA", "A", "", true, true },
        { "abCopy", &e.abCopy, K::textButton, "", "Copy", "Copy A to B", false, true },
        { "eqDelta", &e.eqDelta, K::textButton, "eqDelta", "DELTA",
          "Hear what EQ removes or adds. Monitor is capped at 0 dBFS and is not saved.", true, true },
        { "gainMatch", &e.gainMatch, K::textButton, "gainMatch", "GAIN MATCH",
          "Slow level compensation for EQ and saturation before the clipper.", true, true },
        { "savePresetButton", &e.savePresetButton, K::textButton, "", "Save", "", false, true },
        { "loadPresetButton", &e.loadPresetButton, K::textButton, "", "Load", "", false, true },
        { "expandGraph", &e.expandGraph, K::textButton, "expandGraph", "Full controls",
          "Show all band and dynamics controls. No change to audio processing.", false, true },
        { "foldBand", &e.foldBand, K::textButton, "foldBand", "Edit band", "", true, true },
        { "layoutSize", &e.layoutSize, K::textButton, "layoutSize", "SIZE S",
          "Window size: Compact. Click to cycle Compact / Standard / Expanded.", true, true },
        { "presetPrev", &e.presetPrev, K::textButton, "presetPrev", "<", "Previous preset", true, true },
        { "presetNext", &e.presetNext, K::textButton, "presetNext", ">", "Next preset", true, true },
        { "sidechainDetector", &e.sidechainDetector, K::textButton, "sidechainDetector", "SC INT",
          "Selected dynamic band detector: OFF = internal signal, ON = external VST3 sidechain bus.", false, true },
        { "dynamicDirectionButton", &e.dynamicDirectionButton, K::textButton, "", "DOWN",
          "Selected dynamic band: DOWN attenuates; UP boosts. Range retains its magnitude.", false, true },
        { "infoButton", &e.infoButton, K::textButton, "infoButton", "i",
          "Plugin / engine information and graph shortcuts", true, true },
        { "outputMatch", &e.outputMatch, K::textButton, "outputMatch", "MATCH OUTPUT",
          "Play audio and click to measure the full chain for 2 seconds. The louder signal is attenuated by up to "
          "12 dB. Compare with the plugin's Bypass button. Click again to turn off.",
          true, true },
        { "closeInspector", &e.closeInspector, K::textButton, "closeInspector", "x",
          "Hide band inspector and give the graph more space", false, true },
        { "inspectorSummary", &e.inspectorSummary, K::label, "", "", "", false, false },
        { "clipToggle", &e.clipToggle, K::textButton, "clipToggle", "Hide clip", "", true, true },
        { "headerSettings", &e.headerSettings, K::textButton, "headerSettings", "Settings", "", true, true },
    };

    // Read by index, so it needs at least numPlacements entries in the order of the buttons. Index
    // 1 gives the ID "placement1" with the text "M".
    const char* const placements[] = { "ST", "M", "S", "L", "R" };
    for (int i = 0; i < VorelEQEditor::numPlacements; ++i)
        rows.push_back ({ "placementButtons[" + juce::String (i) + "]", &e.placementButtons[(size_t) i], K::textButton,
                          "placement" + juce::String (i), placements[i], "", true, true });

    // Slots count from 0 in the array but from 1 on screen: slot 0 must read "1 ST" and its
    // tooltip must end in 1. The buttons are held by pointer; a null one goes into the table and
    // is caught by the test's assertion.
    for (int slot = 0; slot < numBands; ++slot)
        rows.push_back ({ "bandSlotButtons[" + juce::String (slot) + "]", e.bandSlotButtons[(size_t) slot].get(),
                          K::textButton, "", juce::String (slot + 1) + " ST",
                          "Permanent automation slot " + juce::String (slot + 1), false, true });

    // Runs parallel to the tooltips below and to the parameter names in
    // NumberControlsAreBuiltAndBound. Index 3 is the threshold in all three, so reordering one
    // list means reordering the others.
    const char* const inspectorTitles[] = { "FREQUENCY", "GAIN",   "Q",       "THRESHOLD", "RANGE",
                                            "RATIO",     "ATTACK", "RELEASE", "KNEE" };
    // The empty entries hold the places of controls without a tooltip. Dropping one would move the
    // range text from index 4 and the attack text from index 6 onto their neighbours.
    const char* const inspectorTooltips[] = {
        "10 Hz to min(30 kHz, 0.475 x sample rate). Stored value is retained across sample rates.",
        "",
        "",
        "",
        "Negative range: attenuation. Positive range: boost above threshold. Added to static gain.",
        "",
        "Time constant for dynamic gain after the 5 ms RMS detector.",
        "",
        ""
    };
    // These controls belong to the inspector, which is closed after the first layout, so they are
    // expected to exist and be children of the editor while hidden.
    for (int i = 0; i < VorelEQEditor::numInspectorControls; ++i)
        rows.push_back ({ "inspectorControls[" + juce::String (i) + "]", e.inspectorControls[(size_t) i].get(),
                          K::numberControl, "", inspectorTitles[i], inspectorTooltips[i], false, false });
    return rows;
}

// The first cast that fits decides. The juce::Button base covers both button kinds, and a number
// control answers with its title rather than its value. A combo box falls through to the empty
// string, which is why the caller leaves its text out and ComboBoxesHoldTheirItems looks at its
// entries instead.
juce::String textOf (juce::Component* c)
{
    if (auto* button = dynamic_cast<juce::Button*> (c))
        return button->getButtonText();
    if (auto* control = dynamic_cast<vorelui::NumberControl*> (c))
        return control->titleLabel.getText();
    if (auto* label = dynamic_cast<juce::Label*> (c))
        return label->getText();
    return {};
}

// The number control has to be tried first because its tooltip sits on the inner slider, not on
// the control itself. Buttons, combo boxes and labels are tooltip clients in JUCE and take the
// second branch. A component that is neither yields an empty string, so it looks the same as one
// with no tooltip set.
juce::String tooltipOf (juce::Component* c)
{
    if (auto* control = dynamic_cast<vorelui::NumberControl*> (c))
        return control->slider.getTooltip();
    if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (c))
        return client->getTooltip();
    return {};
}

// Tells whether a function is assigned, not what it does. Components other than buttons and combo
// boxes give false, and the caller does not use the answer for them.
bool hasCallback (juce::Component* c)
{
    if (auto* button = dynamic_cast<juce::Button*> (c))
        return button->onClick != nullptr;
    if (auto* box = dynamic_cast<juce::ComboBox*> (c))
        return box->onChange != nullptr;
    return false;
}

// Flattens a box to "id=text" strings, so one comparison covers IDs, texts and order together.
// JUCE does not count headings and separators as items, so grouping inside a menu leaves no trace
// in the result.
juce::StringArray itemsOf (const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (juce::String (box.getItemId (i)) + "=" + box.getItemText (i));
    return items;
}

// Writes expected entries in the format of itemsOf with IDs counting up from firstId. With 10 as
// the start, "Clean" becomes "10=Clean" and "16 Band" becomes "13=16 Band". The default starts at
// 1 because JUCE reserves 0 for no selection.
juce::StringArray numbered (std::initializer_list<const char*> texts, int firstId = 1)
{
    juce::StringArray items;
    for (const auto* text : texts)
        items.add (juce::String (firstId++) + "=" + text);
    return items;
}
} // namespace

TEST_F (VorelEQEditorTreeDisplay, CreateEditorReturnsTheEditor)
{
    ASSERT_NE (editor, nullptr);
    // The processor must know this very object as its active editor, not merely have some editor.
    EXPECT_EQ (processor->getActiveEditor(), editor.get());
    EXPECT_TRUE (processor->hasEditor());
    // An opaque component promises JUCE that it paints its whole area, so nothing behind it is
    // drawn first.
    EXPECT_TRUE (editor->isOpaque());
    EXPECT_TRUE (editor->getWantsKeyboardFocus());
    // Compares addresses: the editor must use the theme object it holds itself, not a default or
    // shared look-and-feel.
    EXPECT_EQ (&editor->getLookAndFeel(), &editor->theme);
}

TEST_F (VorelEQEditorTreeDisplay, EveryControlHasItsKindIdTextTooltipAndCallback)
{
    for (const auto& row : controlTable (*editor))
    {
        SCOPED_TRACE (row.member);
        // Asserted rather than expected, because the lines after it dereference the pointer. The
        // remaining checks carry on after a failure, so one run reports the differences of the
        // whole table.
        ASSERT_NE (row.component, nullptr);
        EXPECT_TRUE (kindMatches (row.component, row.kind));
        // The parent has to be the editor itself; a control nested inside another component would
        // fail even if it showed in the right place.
        EXPECT_EQ (row.component->getParentComponent(), editor.get());
        EXPECT_EQ (row.component->getComponentID(), row.id);
        if (row.kind != Kind::comboBox)
        {
            EXPECT_EQ (textOf (row.component), row.text);
        }
        EXPECT_EQ (tooltipOf (row.component), row.tooltip);
        EXPECT_EQ (row.component->isVisible(), row.visible);
        // Number controls and labels have no onClick or onChange that hasCallback could read, so
        // comparing them would prove nothing.
        if (row.kind != Kind::numberControl && row.kind != Kind::label)
        {
            EXPECT_EQ (hasCallback (row.component), row.hasCallback);
        }
    }

    // The button shows just "x", so its accessible title has to say what it does.
    EXPECT_EQ (editor->closeInspector.getTitle(), "Hide band inspector");
    // Set before the first layout, at scale 1.
    EXPECT_FLOAT_EQ (editor->inspectorSummary.getFont().getHeight(), 12.0f);
}

TEST_F (VorelEQEditorTreeDisplay, OwnedComponentsAreChildrenWithTheirOwnIds)
{
    struct Row
    {
        const char* name;
        juce::Component* component;
        const char* id;
        bool visible;
    };
    // The overlay is reached through a pointer and must already exist here although it is hidden.
    // The tooltip window is expected as a child of the editor, so tips are drawn inside the plugin
    // window instead of in a desktop window of their own.
    const Row rows[] = {
        { "graph", &editor->graph, "", true },
        { "clipStrip", &editor->clipStrip, "", true },
        { "clipOverlay", editor->clipOverlay.get(), "clipOverlay", false },
        { "updateAvailable", &editor->updateAvailable, "updateAvailable", false },
        { "tooltipWindow", &editor->tooltipWindow, "", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_NE (row.component, nullptr);
        EXPECT_EQ (row.component->getParentComponent(), editor.get());
        EXPECT_EQ (row.component->getComponentID(), row.id);
        EXPECT_EQ (row.component->isVisible(), row.visible);
    }
    // The strip and the graph report back to the editor through these functions; left unassigned,
    // expanding the strip or selecting a band in the graph would have no route to it.
    EXPECT_NE (editor->clipStrip.onExpand, nullptr);
    EXPECT_NE (editor->graph.onBandSelected, nullptr);
}

TEST_F (VorelEQEditorTreeDisplay, ComboBoxesHoldTheirItems)
{
    struct Row
    {
        const char* name;
        juce::ComboBox& box;
        juce::StringArray items;
        // An item ID, not an index. For presets it is 0, JUCE's value for no selection.
        int selectedId;
    };
    // The workspaces, then every factory preset in table order; no user files in a fresh folder.
    juce::StringArray presetItems = numbered ({ "Clean", "4 Band", "8 Band", "16 Band" }, 10);
    // Menu IDs come from factoryPresetMenuId instead of the position in the table, so the expected
    // list follows the same mapping from record to ID as the rest of the program, and a new
    // factory preset extends it without an edit here.
    for (const auto& record : factoryPresetTable())
        presetItems.add (juce::String (factoryPresetMenuId (record.id)) + "=" + record.name);
    juce::StringArray bands;
    // The ID is the plain slot number while the text is padded to two digits, so slot 7 gives
    // "7=Band 07".
    for (int band = 1; band <= numBands; ++band)
        bands.add (juce::String (band) + "=Band " + juce::String (band).paddedLeft ('0', 2));

    // The selected ID has to be read against the box's own list: 4 in analyzerTilt is 4.5 dB/oct
    // and 2 in bandSlopeBox is 12 dB/oct. The eqRange IDs are not running numbers but the range in
    // dB, so 24 selects "EQ +/-24". Array comparison is ordered, so moving an entry fails even
    // when its ID stays.
    const Row rows[] = {
        { "bandComponent", editor->bandComponent, numbered ({ "All", "Transient", "Sustain" }), 1 },
        { "eqRange", editor->eqRange, { "6=EQ +/-6", "24=EQ +/-24", "48=EQ +/-48" }, 24 },
        { "bandTypeBox", editor->bandTypeBox,
          numbered ({ "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" }), 1 },
        { "bandChannelBox", editor->bandChannelBox, numbered ({ "Stereo", "Mid", "Side", "Left", "Right" }), 1 },
        { "bandSlopeBox", editor->bandSlopeBox,
          numbered ({ "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct", "72 dB/oct" }), 2 },
        { "bandDetectorBox", editor->bandDetectorBox, numbered ({ "Internal detector", "External detector" }), 1 },
        { "responseViewBox", editor->responseViewBox, numbered ({ "Auto", "Energy", "Mid", "Side", "Left", "Right" }),
          1 },
        { "presets", editor->presets, presetItems, 0 },
        { "compactBand", editor->compactBand, bands, 1 },
        { "analyzerTilt", editor->analyzerTilt,
          numbered ({ "0.0 dB/oct", "1.5 dB/oct", "3.0 dB/oct", "4.5 dB/oct", "6.0 dB/oct" }), 4 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (itemsOf (row.box), row.items);
        EXPECT_EQ (row.box.getSelectedId(), row.selectedId);
    }
    // This is what the box displays while its selected ID is 0, as the row above expects after
    // opening.
    EXPECT_EQ (editor->presets.getTextWhenNothingSelected(), "Presets");
}

TEST_F (VorelEQEditorTreeDisplay, NumberControlsAreBuiltAndBound)
{
    struct Row
    {
        juce::String name;
        vorelui::NumberControl& control;
        // Two separate properties: the footer's MIX and EQ controls are compact without being
        // rotary, and the inspector's are rotary without being compact.
        bool rotary, compact;
        juce::String suffix, parameter;
    };
    std::vector<Row> rows {
        { "IN", editor->inputGainControl, true, true, " dB", "input" },
        { "OUT", editor->outputGainControl, true, true, " dB", "output" },
        { "Fall", editor->fallControl, false, false, " dB/s", "fall" },
        { "MASK", editor->maskControl, false, false, "", "maskThreshold" },
        // The footer lays these two out as horizontal sliders.
        { "MIX", editor->globalMixControl, false, true, "%", "globalMix" },
        { "EQ", editor->eqAmountControl, false, true, "%", "eqAmount" },
    };
    // Each name serves twice, as the trace label and as the parameter name handed to
    // bandParameterId for band 0, the band selected after opening.
    const char* const names[] = {
        "frequency", "gain", "q", "threshold", "range", "ratio", "attack", "release", "knee"
    };
    // The space belongs to the suffix, since JUCE appends it directly to the number. The ratio has
    // none so that it reads like "4:1", and Q has no unit at all.
    const char* const suffixes[] = { " Hz", " dB", "", " dBFS", " dB", ":1", " ms", " ms", " dB" };
    for (int i = 0; i < VorelEQEditor::numInspectorControls; ++i)
        rows.push_back ({ names[i], *editor->inspectorControls[(size_t) i], true, false, suffixes[i],
                          bandParameterId (0, names[i]) });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.control.slider.isRotary(), row.rotary);
        EXPECT_EQ (row.control.compactLayout, row.compact);
        EXPECT_EQ (row.control.slider.getTextValueSuffix(), row.suffix);
        EXPECT_EQ (row.control.getBoundParameterID(), row.parameter);
    }
}

TEST_F (VorelEQEditorTreeDisplay, GainAndAmountTextsFollowTheirOwnFormats)
{
    struct Row
    {
        const char* name;
        juce::Slider& slider;
        double value;
        const char* text;
    };
    // The gain 1.25 lies exactly between two one-decimal texts, and the row pins the result to
    // "1.2 dB". The amount slider stores a ratio: 1.0 reads "100%" without a decimal, while 0.875
    // keeps the one it needs and reads "87.5%".
    const Row rows[] = {
        { "input one decimal", editor->inputGainControl.slider, 1.25, "1.2 dB" },
        { "output one decimal", editor->outputGainControl.slider, -12.0, "-12.0 dB" },
        { "amount full", editor->eqAmountControl.slider, 1.0, "100%" },
        { "amount fraction", editor->eqAmountControl.slider, 0.875, "87.5%" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.slider.getTextFromValue (row.value), row.text);
    }
    // The way back from typed text: the percent sign is accepted and the number divided by 100, so
    // an entry of 75% does not arrive as the value 75.
    EXPECT_DOUBLE_EQ (editor->eqAmountControl.slider.getValueFromText ("75%"), 0.75);
    EXPECT_EQ (editor->inputGainControl.slider.getNumDecimalPlacesToDisplay(), 1);
}

TEST_F (VorelEQEditorTreeDisplay, ConstructorColoursAndClickToggles)
{
    // Light Gray, the theme without a preferences file. The look-and-feel change at the end of
    // the construction sets the palette's button colours over the constructor's first ones.
    const juce::Colour accent (0xff0064ffu), text (0xff11213eu), background (0xffcbd2dau), textDim (0xff54647bu),
        white (0xffffffffu);
    struct Row
    {
        const char* name;
        juce::Component& component;
        int colourId;
        juce::Colour expected;
    };
    // The info button is the exception among the "on" colours: it gets the accent at 0.12 opacity,
    // the others the solid accent.
    const Row rows[] = {
        { "linearPhase on", editor->linearPhase, juce::TextButton::buttonOnColourId, accent },
        { "linearPhase on text", editor->linearPhase, juce::TextButton::textColourOnId, white },
        { "satOrder on", editor->satOrder, juce::TextButton::buttonOnColourId, accent },
        { "satOrder on text", editor->satOrder, juce::TextButton::textColourOnId, white },
        { "sidechainDetector on", editor->sidechainDetector, juce::TextButton::buttonOnColourId, accent },
        { "sidechainDetector on text", editor->sidechainDetector, juce::TextButton::textColourOnId, white },
        { "infoButton", editor->infoButton, juce::TextButton::buttonColourId, background },
        { "infoButton on", editor->infoButton, juce::TextButton::buttonOnColourId, accent.withAlpha (0.12f) },
        { "infoButton text", editor->infoButton, juce::TextButton::textColourOffId, text },
        { "reportBug text", editor->reportBug, juce::TextButton::textColourOffId, textDim },
        { "IN thumb", editor->inputGainControl.slider, juce::Slider::thumbColourId, accent },
        { "OUT thumb", editor->outputGainControl.slider, juce::Slider::thumbColourId, accent },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // findColour returns a colour set on the component or, without one, that of its
        // look-and-feel. The check therefore covers the colour in effect, not where it was set.
        EXPECT_EQ (row.component.findColour (row.colourId), row.expected);
    }

    struct ToggleRow
    {
        const char* name;
        juce::Button& button;
        bool toggles;
    };
    // With the property on, a click flips the button's state by itself. That is how linearPhase
    // and satOrder change, as they have no onClick. The two rows with false keep their state on a
    // click, so it has to be set by code.
    const ToggleRow toggles[] = {
        { "linearPhase", editor->linearPhase, true },  { "satOrder", editor->satOrder, true },
        { "expandGraph", editor->expandGraph, true },  { "eqDelta", editor->eqDelta, true },
        { "gainMatch", editor->gainMatch, true },      { "sidechainDetector", editor->sidechainDetector, false },
        { "outputMatch", editor->outputMatch, false },
    };
    for (const auto& row : toggles)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.button.getClickingTogglesState(), row.toggles);
    }
}

TEST_F (VorelEQEditorTreeDisplay, ChildrenStackInConstructionOrder)
{
    // Lists neighbours in relative order only: other children may lie between two entries, so
    // inserting a control elsewhere does not break the test.
    const juce::Component* order[] = {
        &editor->inputGainControl,
        &editor->outputGainControl,
        &editor->fallControl,
        &editor->maskControl,
        &editor->globalMixControl,
        &editor->eqAmountControl,
        &editor->bandTypeBox,
        &editor->bandChannelBox,
        &editor->bandSlopeBox,
        &editor->bandDetectorBox,
        &editor->presets,
        &editor->bandBypassToggle,
        &editor->bandDynamicToggle,
        &editor->bandSoloToggle,
        &editor->globalBypass,
        &editor->analyzerToggle,
        &editor->tracePreToggle,
        &editor->tracePostToggle,
        &editor->traceScToggle,
        &editor->maskingToggle,
        &editor->analyzerTilt,
        &editor->headerUndo,
        &editor->headerRedo,
        &editor->resetAll,
        &editor->resetBandButton,
        &editor->removeBandButton,
        &editor->abA,
        &editor->abCopy,
        &editor->eqDelta,
        &editor->gainMatch,
        &editor->outputMatch,
        &editor->savePresetButton,
        &editor->loadPresetButton,
        &editor->inspectorSummary,
        &editor->infoButton,
        &editor->expandGraph,
        &editor->compactBand,
        &editor->foldBand,
        &editor->layoutSize,
        &editor->presetPrev,
        &editor->presetNext,
        &editor->sidechainDetector,
        &editor->dynamicDirectionButton,
    };
    // A component that is not a child has the index -1. Starting from -1 with a strict comparison
    // makes even the first entry fail if it was not added to the editor.
    int previous = -1;
    for (const auto* component : order)
    {
        const auto index = editor->getIndexOfChildComponent (component);
        SCOPED_TRACE (index);
        EXPECT_GT (index, previous) << "back-to-front order of the footer, header and inspector controls";
        // Taken over after a failure as well, so the next entry is measured against its direct
        // predecessor in the list.
        previous = index;
    }

    // Built earlier, so further back; the report button comes after them all, and the layout
    // brings the update badge in front of everything but the always-on-top tooltip window and
    // corner resizer.
    EXPECT_LT (editor->getIndexOfChildComponent (&editor->graph), editor->getIndexOfChildComponent (order[0]));
    EXPECT_LT (editor->getIndexOfChildComponent (editor->clipOverlay.get()),
               editor->getIndexOfChildComponent (order[0]));
    // After the loop, previous holds the index of the last entry, dynamicDirectionButton.
    EXPECT_GT (editor->getIndexOfChildComponent (&editor->reportBug), previous);
    for (auto* child : editor->getChildren())
    {
        // JUCE keeps always-on-top children in front of the rest, so they are left out of the
        // comparison, as is the badge itself, which cannot lie behind itself.
        if (child != &editor->updateAvailable && !child->isAlwaysOnTop())
        {
            EXPECT_LT (editor->getIndexOfChildComponent (child),
                       editor->getIndexOfChildComponent (&editor->updateAvailable));
        }
    }
}

TEST_F (VorelEQEditorTreeDisplay, ResponseViewBoxIsNeverAChild)
{
    EXPECT_EQ (editor->responseViewBox.getParentComponent(), nullptr);
    // Without a parent it could still show as a desktop window of its own; this rules that out as
    // well.
    EXPECT_FALSE (editor->responseViewBox.isShowing());
    EXPECT_EQ (editor->responseViewBox.getSelectedId(), 1);
    // Item 1 is "Auto" in this box, and the graph's value that goes with it after opening is -1,
    // not an item ID.
    EXPECT_EQ (editor->graph.responseView, -1);
    EXPECT_NE (editor->responseViewBox.onChange, nullptr);

    for (auto* child : editor->getChildren())
        EXPECT_NE (child, &editor->responseViewBox);
}

TEST_F (VorelEQEditorTreeDisplay, ResizableByHostAndCornerWithinLimitsAndTimerRuns)
{
    EXPECT_TRUE (editor->isResizable());
    ASSERT_NE (editor->resizableCorner, nullptr);
    EXPECT_EQ (editor->resizableCorner->getParentComponent(), editor.get());

    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 900);
    EXPECT_EQ (limits->getMaximumWidth(), 1800);
    EXPECT_EQ (limits->getMinimumHeight(), 600);
    EXPECT_EQ (limits->getMaximumHeight(), 1200);

    struct Case
    {
        const char* name;
        int width, height, expectedWidth, expectedHeight;
    };
    // Width and height both leave the range in the last two cases, so 400 x 300 has to grow to 900
    // x 600 and 4000 x 3000 has to shrink to 1800 x 1200. The inside case shows that a permitted
    // size passes unchanged.
    const Case cases[] = {
        { "inside", 1060, 740, 1060, 740 },
        { "too small", 400, 300, 900, 600 },
        { "too large", 4000, 3000, 1800, 1200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Goes through the constrainer, which a plain setSize would bypass, leaving the limits
        // untested.
        editor->setBoundsConstrained ({ 0, 0, c.width, c.height });
        EXPECT_EQ (editor->getWidth(), c.expectedWidth);
        EXPECT_EQ (editor->getHeight(), c.expectedHeight);
    }

    EXPECT_TRUE (editor->isTimerRunning());
    // The interval is in whole milliseconds: 1000 / 30 is cut to 33, and 5 Hz is 200. Which one
    // applies depends on whether the window was counted as active when it opened, so both outcomes
    // are accepted.
    EXPECT_EQ (editor->getTimerInterval(), editor->countedActive ? 33 : 200) << "30 Hz while active, else 5 Hz";
    EXPECT_TRUE (editor->constructed);
    EXPECT_FALSE (editor->closing);
}

TEST_F (VorelEQEditorTreeDisplay, TooltipsShowAfter700Milliseconds)
{
    // The tooltip window's ticks are driven here, so neither a slow machine nor another
    // program's windows on the same display decide the result. A tick shows a tip only while
    // the process holds the input focus, which another test program may take at any time: an
    // attempt counts only when every one of its ticks ran in the foreground, checked with no
    // message dispatched between the check and the tick.
    editor->setTopLeftPosition (1810, 600);
    // Gives the switch a known place, x 20 to 80 and y 20 to 50. The point (40, 30) then lies on
    // it and (300, 300) does not, whatever the layout had chosen.
    editor->themeSwitch.setBounds (20, 20, 60, 30);
    const juce::Point<float> outside (300.0f, 300.0f), over (40.0f, 30.0f);
    // A C-style cast may convert to an inaccessible base, which static_cast refuses. Through the
    // Timer reference the public timerCallback can be called by hand.
    auto& tooltipTicks = (juce::Timer&) editor->tooltipWindow; // its base is private
    // A 32-bit unsigned millisecond count. The differences below stay correct even if it wraps
    // between two readings.
    const auto clock = [] { return juce::Time::getMillisecondCounter(); };

    // Asks for the focus up to 200 times with 20 ms of messages after each request, so about four
    // seconds at most, and returns the state as it is at the end.
    const auto takeForeground = [this]
    {
        for (int wait = 0; wait < 200 && !juce::Process::isForegroundProcess(); ++wait)
        {
            editor->toFront (true);
            displaytest::runMessagesFor (20);
        }
        return juce::Process::isForegroundProcess();
    };

    // Set once an attempt has reached a verdict, including the verdict that the tip came too late.
    // The expectation at the end thus fails just when the focus was lost in all the attempts.
    bool measured = false;
    for (int attempt = 0; attempt < 20 && !measured; ++attempt)
    {
        ASSERT_TRUE (takeForeground()) << "the editor never held the input focus";

        // A tick away from the switch, then the move onto it: the first tick over it starts
        // the delay.
        mouseAt (*editor, outside, {});
        tooltipTicks.timerCallback();
        ASSERT_FALSE (editor->tooltipWindow.isVisible());
        mouseAt (*editor, over, {});
        // The delay starts somewhere inside the tick below, so the clock is read on both sides of
        // it. Measured from moved, the elapsed time comes out too long rather than too short;
        // measured from delayStartedBy, too short rather than too long.
        const auto moved = clock();
        tooltipTicks.timerCallback();
        const auto delayStartedBy = clock();
        // The tick may have run without the focus and started no delay, so the attempt is dropped
        // and the outer loop tries again.
        if (!juce::Process::isForegroundProcess())
            continue;
        EXPECT_FALSE (editor->tooltipWindow.isVisible()) << "shown at once";

        for (;;)
        {
            // Blocks this thread without dispatching messages, so the tooltip window's own timer
            // cannot tick in between and the calls below remain the ones that count.
            juce::Thread::sleep (5);
            const auto before = clock();
            // Leaves the inner loop with measured still false, which sends the test into a new
            // attempt.
            if (!juce::Process::isForegroundProcess())
                break;
            tooltipTicks.timerCallback();
            const auto after = clock();
            if (editor->tooltipWindow.isVisible())
            {
                // Uses the longest possible elapsed time, so 700 ms or less means the tip was
                // certainly early, however slowly the ticks ran.
                EXPECT_GT (after - moved, 700u) << "shown before the delay";
                measured = true;
                break;
            }
            // Uses the shortest possible elapsed time, with one millisecond of slack for the
            // whole-number clock. If the delay had started by 1003, a tick at 1702 without a tip
            // gives 699 and goes on, while one at 1705 gives 702 and fails.
            if (before - delayStartedBy > 701u)
            {
                ADD_FAILURE() << "not shown " << (before - delayStartedBy) << " ms after the delay started";
                measured = true;
                break;
            }
        }
    }
    EXPECT_TRUE (measured) << "no attempt kept the input focus for its whole delay";
}

TEST_F (VorelEQEditorTreeDisplay, PressInTheBottom31RowsClearsTheOverFlags)
{
    const auto height = editor->getHeight();
    // A control in the zone; the presses on the surface fall in the left margin.
    editor->layoutSize.setBounds (300, height - 31, 100, 31);

    struct Case
    {
        const char* name;
        float x, y;
        bool cleared;
    };
    // With a height of 740 the zone is rows 709 to 739. A press at 708.5 belongs to row 708 and
    // must keep the flags, so the position has to be cut down, not rounded. The child case lands
    // at x 350 on layoutSize, which spans 300 to 400; the press goes to that button and the
    // editor's own rule does not apply.
    const Case cases[] = {
        { "row H - 32 keeps", 4.0f, (float) (height - 32), false },
        { "fraction inside row H - 32 keeps", 4.0f, (float) height - 31.5f, false },
        { "row H - 31 clears", 4.0f, (float) (height - 31), true },
        { "bottom row clears", 4.0f, (float) (height - 1), true },
        { "above the zone keeps", 4.0f, 10.0f, false },
        { "a child in the zone keeps", 350.0f, (float) (height - 10), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both flags are raised again for each case, so a clear from the case before cannot pass
        // for one of this case.
        processor->inputOver = true;
        processor->outputOver = true;
        clickAt (*editor, { c.x, c.y });
        EXPECT_EQ (processor->inputOver.load(), !c.cleared);
        EXPECT_EQ (processor->outputOver.load(), !c.cleared);
    }
}

TEST_F (VorelEQEditorTreeDisplay, SelectBandBindsTheInspectorAndAttachments)
{
    EXPECT_EQ (editor->bandComboAttachments.size(), 3u);
    EXPECT_EQ (editor->buttonAttachments.size(), 9u);

    // Takes the host's 0 to 1 range, where 1 is the last choice of a list. The ID must exist,
    // since the returned parameter is used without a check.
    const auto setNormalised = [this] (const juce::String& id, float normalised)
    { processor->parameters.getParameter (id)->setValueNotifyingHost (normalised); };

    // Pairs a parameter write for a given band with a reading of the control that should follow
    // it, so the same check can be made for a bound and an unbound band.
    struct Binding
    {
        const char* name;
        std::function<void (int band)> change;
        std::function<bool()> shown;
    };
    // A normalised 1 picks the last item, hence the expected IDs: 5 is "Right" in the channel box,
    // 2 "External detector" and 3 "Sustain".
    const Binding bindings[] = {
        { "channel", [&] (int b) { setNormalised (bandParameterId (b, "channel"), 1.0f); },
          [&] { return editor->bandChannelBox.getSelectedId() == 5; } },
        { "external", [&] (int b) { setNormalised (bandParameterId (b, "external"), 1.0f); },
          [&] { return editor->bandDetectorBox.getSelectedId() == 2; } },
        { "component", [&] (int b) { setNormalised (bandParameterId (b, "component"), 1.0f); },
          [&] { return editor->bandComponent.getSelectedId() == 3; } },
        { "dynamic", [&] (int b) { setNormalised (bandParameterId (b, "dynamic"), 1.0f); },
          [&] { return editor->bandDynamicToggle.getToggleState(); } },
    };

    // Bands count from 0 here but from 1 in parameter IDs, so band 5 goes with the prefix
    // "band06_".
    editor->selectBand (5);
    EXPECT_EQ (editor->selectedBand, 5);
    EXPECT_EQ (editor->graph.selectedBand, 5);
    for (int i = 0; i < VorelEQEditor::numInspectorControls; ++i)
        EXPECT_TRUE (editor->inspectorControls[(size_t) i]->getBoundParameterID().startsWith ("band06_"));
    // The masking control belongs to the whole plugin, so selecting a band must not rebind it.
    EXPECT_EQ (editor->maskControl.getBoundParameterID(), "maskThreshold");
    EXPECT_EQ (editor->bandComboAttachments.size(), 3u) << "the earlier band's attachments are gone";
    EXPECT_EQ (editor->buttonAttachments.size(), 9u);

    for (const auto& binding : bindings)
    {
        SCOPED_TRACE (binding.name);
        // The old band has to be written first. Once band 5 has switched the control on, the
        // expectation that band 0 leaves it alone could no longer hold. No messages are dispatched
        // between a write and its check, so the control must follow within the call.
        binding.change (0);
        EXPECT_FALSE (binding.shown()) << "band 1 is no longer bound";
        binding.change (5);
        EXPECT_TRUE (binding.shown());
    }

    struct GlobalRow
    {
        const char* parameter;
        juce::Button& button;
    };
    // Parameter and member names differ in places: kestrumPreEq drives satOrder and spectrumSC
    // drives traceScToggle.
    const GlobalRow globals[] = {
        { "bypass", editor->globalBypass },        { "linearPhase", editor->linearPhase },
        { "kestrumPreEq", editor->satOrder },      { "analyzer", editor->analyzerToggle },
        { "spectrumPre", editor->tracePreToggle }, { "spectrumPost", editor->tracePostToggle },
        { "spectrumSC", editor->traceScToggle },   { "masking", editor->maskingToggle },
    };
    for (const auto& row : globals)
    {
        SCOPED_TRACE (row.parameter);
        // Both directions are tried, so a button that already stood in one state on opening still
        // has to move for the other.
        for (const bool on : { true, false })
        {
            setNormalised (row.parameter, on ? 1.0f : 0.0f);
            EXPECT_EQ (row.button.getToggleState(), on);
        }
    }
}
