// The editor's construction, its one mouse rule and its teardown.

#include "VorelEQEditor.h"

#include "UiPreferences.h"

#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"
#include "updates/Checker.h"

#include <cmath>

namespace
{
// List ids start at 1 because JUCE keeps id 0 for "nothing selected", so the item at index i has
// id i + 1. A ComboBoxAttachment works by index scaled over the number of items, so a list tied to
// a choice parameter needs the parameter's choices in the same number and order.
void addItems (juce::ComboBox& box, const juce::StringArray& items)
{
    box.addItemList (items, 1);
}

// Five steps of 1.5 with one decimal: i = 0 gives "0.0 dB/oct", i = 3 gives "4.5 dB/oct" and i = 4
// gives "6.0 dB/oct". The tooltip set in the constructor names the same five values, so the two
// change together.
juce::StringArray analyzerTiltItems()
{
    juce::StringArray items;
    for (int i = 0; i < 5; ++i)
        items.add (juce::String (i * 1.5, 1) + " dB/oct");
    return items;
}

// The number is padded to two digits, so band 3 reads "Band 03" and band 12 "Band 12". Once
// addItems has numbered the list, an entry's id is its one-based band number, while slots
// elsewhere count from 0: slot 2 is id 3.
juce::StringArray compactBandItems()
{
    juce::StringArray items;
    for (int band = 1; band <= numBands; ++band)
        items.add ("Band " + juce::String (band).paddedLeft ('0', 2));
    return items;
}

// The steps are uneven after 36 dB/oct, so a slope can't be computed from its index: index 4 is
// 36, index 5 is 48 and index 6 is 72.
const juce::StringArray cutSlopeItems { "6 dB/oct",  "12 dB/oct", "18 dB/oct", "24 dB/oct",
                                        "36 dB/oct", "48 dB/oct", "72 dB/oct" };

// Both pointers refer to string literals, which live as long as the program, so nothing here owns
// or frees them.
struct InspectorControlSpec
{
    const char* title;
    const char* suffix;
};

// The row number is the index into inspectorControls, and the constructor addresses rows 0, 4 and
// 6 by number when it sets tooltips. The loop that builds the controls runs over the array's nine
// elements, not over this table, so a table with fewer rows would be read past its end.
constexpr InspectorControlSpec inspectorControlSpecs[] = {
    { "FREQUENCY", " Hz" }, { "GAIN", " dB" },   { "Q", "" },          { "THRESHOLD", " dBFS" }, { "RANGE", " dB" },
    { "RATIO", ":1" },      { "ATTACK", " ms" }, { "RELEASE", " ms" }, { "KNEE", " dB" }
};

// The input and output gains show one decimal place.
juce::String gainText (double value)
{
    // Gives the number only, for example -3.14 as "-3.1"; JUCE's slider appends its own suffix
    // after the text function's result.
    return juce::String (value, 1);
}
} // namespace

// Builds the window in a fixed order: stored preferences and look-and-feel first, then the child
// controls with their callbacks and bindings, then the first band and the size limits. Only after
// that is the editor marked as constructed, and the saved view state, timer, layout, image caches
// and update check follow. Nearly all control callbacks are made by the action helper and end in
// controlAction.
VorelEQEditor::VorelEQEditor (VorelEQProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), graph (p), clipStrip (p)
{
    using Action = ControlAction;
    // Makes a callback that holds copies of the action and the index, so nothing refers to the
    // constructor's own variables once it returns. It also holds a raw pointer to the editor and
    // so must not run after the editor is gone. For example, action (Action::placement, 3) later
    // calls controlAction (Action::placement, 3); without an index it passes -1.
    const auto action = [this] (Action a, int index = -1) { return [this, a, index] { controlAction (a, index); }; };

    updateChecker = &vorelupdates::Checker::instance();
    // An opaque component promises JUCE that its paint covers every pixel, because nothing behind
    // it is drawn first.
    setOpaque (true);
    editorLayer.owner = this;
    editorLayer.opaque = true;

    // Read once; the file is closed again at once.
    const auto preferences = vorelui::UiPreferences::read();
    // The theme is chosen before any control is set up, because the setColour calls below copy
    // theme colours by value. A control coloured before this line would keep the colours of the
    // theme's initial state. The index has already been clamped to 0 to 4 by read.
    theme.setTheme (preferences.theme);
    // Only stored here; setDisplayQuality applies it further down, once its button has been set
    // up.
    displayQualityLevel = preferences.displayQuality;

    // JUCE does not take ownership of the look-and-feel. The theme is a member, so the destructor
    // has to take it off the editor again before the members go.
    setLookAndFeel (&theme);

    addAndMakeVisible (themeSwitch);
    themeSwitch.setComponentID ("themeSwitch");
    themeSwitch.setTooltip ("Theme: White / Light Gray / Dark Gray / Graphite / Sunset");
    themeSwitch.onClick = action (Action::themeSwitch);

    // Unlike addAndMakeVisible, addChildComponent leaves the child hidden, so a control added this
    // way shows only after other code makes it visible.
    addChildComponent (abB);
    abB.setComponentID ("abB");
    abA.setComponentID ("abA");
    abB.onClick = action (Action::abB);

    addChildComponent (analyzerOptions);
    analyzerOptions.setComponentID ("analyzerOptions");
    analyzerOptions.setTooltip ("FFT, masking sensitivity, analyzer tilt and fall speed");
    analyzerOptions.onClick = action (Action::analyzerOptions);

    globalBypass.setComponentID ("globalBypass");
    // The three toggles share one id, so a search by component id finds just the first of them;
    // code that needs a particular trace has to use the member.
    for (auto* trace : { &tracePreToggle, &tracePostToggle, &traceScToggle })
        trace->setComponentID ("trace");

    // Without this JUCE would not give the editor itself keyboard focus, which keyPressed relies
    // on for keys that no child takes.
    setWantsKeyboardFocus (true);

    // Added ahead of most controls because a later sibling is drawn in front of an earlier one and
    // gets the mouse first where they overlap.
    addAndMakeVisible (graph);
    addAndMakeVisible (clipStrip);

    addChildComponent (linearPhase);
    linearPhase.setComponentID ("linearPhase");
    linearPhase.setClickingTogglesState (true);
    linearPhase.setColour (juce::TextButton::buttonOnColourId, theme.accent);
    linearPhase.setColour (juce::TextButton::textColourOnId, theme.text);
    linearPhase.setTooltip ("OFF: Minimum Phase. ON: Linear Phase FIR; the DAW compensates its latency. Can "
                            "introduce pre-ringing on sharp attacks.");

    addChildComponent (bandComponent);
    bandComponent.setComponentID ("bandComponent");
    addItems (bandComponent, componentChoices);
    bandComponent.setTooltip ("Selected band: process the whole sound, its transient attacks, or its sustain/body. "
                              "Independent of ST/M/S/L/R.");

    // The processor, strip, graph and theme given to the overlay are declared before clipOverlay
    // in the class, so they are destroyed after it. Moving clipOverlay above them in the header
    // would break that.
    clipOverlay = std::make_unique<vorelui::ClipOverlay> (processor, clipStrip, graph, theme);
    addChildComponent (*clipOverlay);

    clipStrip.onExpand = action (Action::openClipOverlay);

    addChildComponent (eqRange);
    eqRange.setComponentID ("eqRange");
    eqRange.setTooltip ("EQ display range. Auto shows nominal curves up to 30 kHz; manual response views show the "
                        "exact digital transfer up to Nyquist. Drag cut nodes vertically for resonance (12 dB/oct "
                        "and steeper).");
    // These ids carry the range in dB rather than the position in the list: the second entry has
    // id 24, not 2. A new entry needs a non-zero id of its own.
    eqRange.addItem ("EQ +/-6", 6);
    eqRange.addItem ("EQ +/-24", 24);
    eqRange.addItem ("EQ +/-48", 48);
    eqRange.onChange = action (Action::eqRange);
    // Written out instead of using the action helper, because the band is known only when the
    // graph calls, whereas the helper fixes its index in advance.
    graph.onBandSelected = [this] (int band) { controlAction (Action::bandSelected, band); };

    addChildComponent (clipToggle);
    clipToggle.setComponentID ("clipToggle");
    clipToggle.onClick = action (Action::clipToggle);

    addChildComponent (headerSettings);
    headerSettings.setComponentID ("headerSettings");
    headerUndo.setComponentID ("headerUndo");
    headerRedo.setComponentID ("headerRedo");
    headerSettings.onClick = action (Action::headerSettings);

    // The position in this array serves as the button's index, its id and the index its callback
    // passes: "S" is entry 2, has the id "placement2" and reports 2. Reordering the texts
    // therefore changes what each label triggers.
    static const char* const placementTexts[numPlacements] = { "ST", "M", "S", "L", "R" };
    for (int i = 0; i < numPlacements; ++i)
    {
        auto& button = placementButtons[(size_t) i];
        addChildComponent (button);
        button.setButtonText (placementTexts[i]);
        button.setComponentID ("placement" + juce::String (i));
        button.onClick = action (Action::placement, i);
    }

    // Back to front.
    for (auto* child : std::initializer_list<juce::Component*> { &inputGainControl,
                                                                 &outputGainControl,
                                                                 &fallControl,
                                                                 &maskControl,
                                                                 &globalMixControl,
                                                                 &eqAmountControl,
                                                                 &bandTypeBox,
                                                                 &bandChannelBox,
                                                                 &bandSlopeBox,
                                                                 &bandDetectorBox,
                                                                 &presets,
                                                                 &bandBypassToggle,
                                                                 &bandDynamicToggle,
                                                                 &bandSoloToggle,
                                                                 &globalBypass,
                                                                 &analyzerToggle,
                                                                 &tracePreToggle,
                                                                 &tracePostToggle,
                                                                 &traceScToggle,
                                                                 &maskingToggle,
                                                                 &analyzerTilt,
                                                                 &headerUndo,
                                                                 &headerRedo,
                                                                 &resetAll,
                                                                 &resetBandButton,
                                                                 &removeBandButton,
                                                                 &abA,
                                                                 &abCopy,
                                                                 &eqDelta,
                                                                 &gainMatch,
                                                                 &outputMatch,
                                                                 &savePresetButton,
                                                                 &loadPresetButton,
                                                                 &inspectorSummary,
                                                                 &infoButton,
                                                                 &expandGraph,
                                                                 &compactBand,
                                                                 &foldBand,
                                                                 &layoutSize,
                                                                 &presetPrev,
                                                                 &presetNext,
                                                                 &sidechainDetector,
                                                                 &dynamicDirectionButton })
        addAndMakeVisible (child);

    expandGraph.setComponentID ("expandGraph");
    eqDelta.setComponentID ("eqDelta");
    gainMatch.setComponentID ("gainMatch");
    // With this set, JUCE flips the toggle state before it calls onClick, so the handler reads the
    // new state, not the one before the click.
    expandGraph.setClickingTogglesState (true);
    expandGraph.setTooltip ("Show all band and dynamics controls. No change to audio processing.");
    expandGraph.onClick = action (Action::expandGraph);

    foldBand.setComponentID ("foldBand");
    foldBand.onClick = action (Action::foldBand);

    addChildComponent (closeInspector);
    closeInspector.setComponentID ("closeInspector");
    closeInspector.setTitle ("Hide band inspector");
    closeInspector.setTooltip ("Hide band inspector and give the graph more space");
    closeInspector.onClick = action (Action::closeInspector);

    infoButton.setComponentID ("infoButton");
    infoButton.setTooltip ("Plugin / engine information and graph shortcuts");
    infoButton.setColour (juce::TextButton::buttonColourId, theme.background);
    infoButton.setColour (juce::TextButton::buttonOnColourId, theme.accent.withAlpha (0.12f));
    infoButton.setColour (juce::TextButton::textColourOffId, theme.textDim.brighter (0.08f));
    infoButton.onClick = action (Action::infoButton);

    layoutSize.setComponentID ("layoutSize");
    layoutSize.setTooltip ("Cycle window size: Compact / Standard / Expanded");
    layoutSize.onClick = action (Action::layoutSize);

    addChildComponent (displayQuality);
    displayQuality.setComponentID ("displayQuality");
    displayQuality.onClick = action (Action::displayQuality);
    // Passes false for save because the level has just come from the preferences; writing it back
    // would only rewrite the file each time a window opens.
    setDisplayQuality (displayQualityLevel, false);

    addChildComponent (kestrumQuality);
    kestrumQuality.setComponentID ("kestrumQuality");
    kestrumQuality.setTooltip ("KESTRUM saturation oversampling for all bands: ECO 2x / STANDARD 4x / HIGH 8x. "
                               "Independent of clipper oversampling. Saved in presets and projects.");
    kestrumQuality.onClick = action (Action::kestrumQuality);

    addChildComponent (satOrder);
    satOrder.setComponentID ("satOrder");
    satOrder.setClickingTogglesState (true);
    satOrder.setColour (juce::TextButton::buttonOnColourId, theme.accent);
    satOrder.setColour (juce::TextButton::textColourOnId, theme.text);
    satOrder.setTooltip ("KESTRUM signal order: SAT POST (EQ -> SAT -> CLIP, classic) or SAT PRE (SAT -> EQ -> CLIP, "
                         "shapes saturation with EQ and Dynamic/Spectral EQ). Saved in presets and projects.");

    presetPrev.setComponentID ("presetPrev");
    presetPrev.setTooltip ("Previous preset");
    presetPrev.onClick = action (Action::presetPrev);
    presetNext.setComponentID ("presetNext");
    presetNext.setTooltip ("Next preset");
    presetNext.onClick = action (Action::presetNext);

    addItems (compactBand, compactBandItems());
    compactBand.setComponentID ("compactBand");
    compactBand.setTooltip ("Select any of the 16 permanent band slots, including disabled bands.");
    compactBand.onChange = action (Action::compactBand);

    for (auto* io : { &inputGainControl, &outputGainControl })
    {
        io->compactLayout = true;
        io->setComponentID ("compactIO");
        io->slider.setColour (juce::Slider::thumbColourId, theme.accent);
    }
    inputGainControl.slider.setTooltip ("Input gain before EQ.");
    outputGainControl.slider.setTooltip ("Output gain after the clipper.");
    inputGainControl.bind (processor.parameters, "input");
    outputGainControl.bind (processor.parameters, "output");
    // This second pass follows bind, so the one-decimal text stays in force even if binding
    // installs a text function of its own. Assigning the function doesn't redraw anything by
    // itself, hence the call to updateText.
    for (auto* io : { &inputGainControl, &outputGainControl })
    {
        io->slider.setNumDecimalPlacesToDisplay (1);
        io->slider.textFromValueFunction = gainText;
        io->slider.updateText();
    }

    fallControl.bind (processor.parameters, "fall");

    globalMixControl.compactLayout = true;
    globalMixControl.setComponentID ("compactGlobalMix");
    globalMixControl.bind (processor.parameters, "globalMix");
    globalMixControl.slider.setTextValueSuffix ("%");
    globalMixControl.slider.updateText();
    globalMixControl.slider.setTooltip ("Global dry/wet for the entire plugin. 0% = latency-aligned dry, 100% = full "
                                        "EQ + clipper processing.");

    eqAmountControl.titleLabel.setText ("EQ AMOUNT", juce::dontSendNotification);
    eqAmountControl.compactLayout = true;
    eqAmountControl.setComponentID ("compactGlobalMix");
    // The parameter holds a factor while the box shows a percentage, so a factor of 1.25 reads as
    // 125. The two text functions below must stay inverses of each other, or typing back the
    // displayed text would move the value.
    eqAmountControl.bind (processor.parameters, "eqAmount");
    eqAmountControl.slider.setTextValueSuffix ("%");
    eqAmountControl.slider.textFromValueFunction = eqAmountText;
    // The slider's present value is read at the moment the text is parsed and serves as the
    // fallback: with the factor at 0.8, typing "abc" gives 0.8 back and the slider stays where it
    // is.
    eqAmountControl.slider.valueFromTextFunction = [this] (const juce::String& text)
    { return eqAmountFromText (text, eqAmountControl.slider.getValue()); };
    eqAmountControl.slider.updateText();
    eqAmountControl.slider.setTooltip ("Scale gain-based EQ from 0 to 200% without changing band settings. Cuts "
                                       "and Notch retain their slopes.");

    // The lists are filled before any attachment is made, because a ComboBoxAttachment picks its
    // first item by index as soon as it is created and would find nothing to select in an empty
    // box.
    addItems (bandTypeBox, filterTypeChoices);
    addItems (bandChannelBox, channelChoices);
    addItems (bandSlopeBox, cutSlopeItems);
    addItems (bandDetectorBox, { "Internal detector", "External detector" });
    addItems (responseViewBox, { "Auto", "Energy", "Mid", "Side", "Left", "Right" });
    responseViewBox.setSelectedId (1, juce::dontSendNotification);
    // Set by hand because the selection above sends no notification and the box has no handler
    // yet. List id 1, "Auto", goes with -1 in the graph.
    graph.responseView = -1;
    responseViewBox.onChange = action (Action::responseView);

    analyzerTilt.setComponentID ("analyzerTilt");
    addItems (analyzerTilt, analyzerTiltItems());
    analyzerTilt.setTooltip ("Analyzer tilt: 0 / 1.5 / 3 / 4.5 / 6 dB per octave, referenced at 1 kHz. Display only.");
    analyzerTilt.onChange = action (Action::analyzerTilt);

    // The list is filled while onChange is still empty, so building it cannot load a preset.
    refreshPresetList();
    presets.setComponentID ("presets");
    presets.setTooltip ("Factory presets grouped by task, plus neutral workspaces and your saved presets.");
    presets.setTextWhenNothingSelected ("Presets");
    presets.onChange = action (Action::presets);

    // The button shows the slot counted from 1, while the callback passes it counted from 0: the
    // button labelled "1" reports slot 0.
    for (int slot = 0; slot < numBands; ++slot)
    {
        auto& button = bandSlotButtons[(size_t) slot];
        button = std::make_unique<juce::TextButton> (juce::String (slot + 1));
        addChildComponent (*button);
        button->onClick = action (Action::bandSlot, slot);
        button->setTooltip ("Permanent automation slot " + juce::String (slot + 1));
    }

    for (size_t i = 0; i < inspectorControls.size(); ++i)
    {
        inspectorControls[i] = std::make_unique<vorelui::NumberControl> (inspectorControlSpecs[i].title,
                                                                         inspectorControlSpecs[i].suffix, true);
        addChildComponent (*inspectorControls[i]);
    }

    // The hard-coded indices follow the rows of inspectorControlSpecs: 0 is FREQUENCY, 4 is RANGE
    // and 6 is ATTACK. By the limit given in this text, 48 kHz allows up to 22.8 kHz (0.475 x
    // 48000), while at 96 kHz the product is 45.6 kHz and the 30 kHz bound applies.
    inspectorControls[0]->slider.setTooltip (
        "10 Hz to min(30 kHz, 0.475 x sample rate). Stored value is retained across sample rates.");
    inspectorControls[4]->slider.setTooltip (
        "Negative range: attenuation. Positive range: boost above threshold. Added to static gain.");
    inspectorControls[6]->slider.setTooltip ("Time constant for dynamic gain after the 5 ms RMS detector.");
    bandTypeBox.setTooltip ("Bell and Notch use Q. Cuts use Butterworth slopes; shelves have separate steepness.");
    bandChannelBox.setTooltip ("M = (L+R)/sqrt(2), S = (L-R)/sqrt(2). Slots process in ascending order.");
    bandTypeBox.onChange = action (Action::bandType);
    bandDetectorBox.setTooltip ("External uses the separate sidechain bus. No input: dynamic gain returns to 0 dB.");
    bandSlopeBox.setTooltip ("Cut: 6 to 72 dB/oct. Shelf: 6 to 96 dB/oct. Original keeps the saved shelf sound.");
    bandSlopeBox.onChange = action (Action::bandSlope);
    bandChannelBox.onChange = action (Action::bandChannel);

    sidechainDetector.setComponentID ("sidechainDetector");
    // A click leaves the toggle state alone and only runs the action, so the lit look changes only
    // when code sets it.
    sidechainDetector.setClickingTogglesState (false);
    sidechainDetector.setColour (juce::TextButton::buttonOnColourId, theme.accentLight);
    sidechainDetector.setColour (juce::TextButton::textColourOnId, theme.accentLight);
    sidechainDetector.setTooltip (
        "Selected dynamic band detector: OFF = internal signal, ON = external VST3 sidechain bus.");
    sidechainDetector.onClick = action (Action::sidechainDetector);
    dynamicDirectionButton.setTooltip (
        "Selected dynamic band: DOWN attenuates; UP boosts. Range retains its magnitude.");
    dynamicDirectionButton.onClick = action (Action::dynamicDirection);

    bandSoloToggle.setTooltip (
        "Solo this frequency region. Drag its node to sweep without changing the EQ. Turn off before export.");
    headerUndo.onClick = action (Action::headerUndo);
    headerRedo.onClick = action (Action::headerRedo);

    resetAll.setComponentID ("resetAll");
    resetAll.setButtonText ("RESET");
    resetAll.setTooltip ("Reset all EQ and clipper settings. Undo restores the previous processing settings.");
    resetAll.onClick = action (Action::resetAll);
    resetBandButton.onClick = action (Action::resetBand);
    removeBandButton.onClick = action (Action::removeBand);
    bandBypassToggle.onClick = action (Action::bandBypass);
    abA.onClick = action (Action::abA);
    abCopy.onClick = action (Action::abCopy);

    eqDelta.setClickingTogglesState (true);
    eqDelta.setTooltip ("Hear what EQ removes or adds. Monitor is capped at 0 dBFS and is not saved.");
    eqDelta.onClick = action (Action::eqDelta);
    gainMatch.setClickingTogglesState (true);
    gainMatch.setTooltip ("Slow level compensation for EQ and saturation before the clipper.");

    outputMatch.setComponentID ("outputMatch");
    outputMatch.setTooltip ("Play audio and click to measure the full chain for 2 seconds. The louder signal is "
                            "attenuated by up to 12 dB. Compare with the plugin's Bypass button. Click again to turn "
                            "off.");
    outputMatch.onClick = action (Action::outputMatch);
    gainMatch.onClick = action (Action::gainMatch);
    savePresetButton.onClick = action (Action::savePreset);
    loadPresetButton.onClick = action (Action::loadPreset);
    bandSoloToggle.onClick = action (Action::bandSolo);

    inspectorSummary.setFont (theme.font (12.0f));

    // Comes after the inspector controls exist and the lists are filled. Attaching a combo box can
    // change its selection with a synchronous notification, so the onChange handlers installed
    // above may already run while constructed is still false.
    selectBand (0);

    setResizable (true, true);
    // The sizes of the three layout modes, 940 x 640, 1060 x 740 and 1320 x 900, lie within these
    // limits. JUCE applies the limits to the current bounds at once, so resized can run here,
    // before the constructor has finished.
    setResizeLimits (900, 600, 1800, 1200);

    addChildComponent (updateAvailable);

    addChildComponent (reportBug);
    reportBug.setComponentID ("reportBug");
    reportBug.setTooltip ("Report a bug on the VOREL website");
    reportBug.setColour (juce::TextButton::textColourOffId, theme.textDim);
    reportBug.onClick = action (Action::reportBug);

    // Raised before the calls below, so that whatever they reach already sees a finished editor.
    constructed = true;
    // The look-and-feel was set before the controls were added. This round calls
    // lookAndFeelChanged on the editor and on the children it now has.
    sendLookAndFeelChange();
    applySavedUiState();
    // One call every 200 ms, far slower than the 20 to 60 frames per second that targetFrameRate
    // asks for, so the timer alone cannot deliver those rates.
    startTimerHz (5);
    updateRealtimeUiActivity (true);
    // JUCE calls resized only when the size really changes. The explicit call lays the controls
    // out even when applying the saved state left the bounds as they were.
    resized();
    // Runs once the children have been added, since it works on those present at the time of the
    // call.
    attachSoftwareCaches();
    updateChecker->request (false);
    refreshUpdateIndicator();
}

// Takes things down in the reverse sense of their use: first the sources of new frames, then
// cached images and the processor's editor flags, then open gestures, dialogs, callbacks and
// parameter bindings, and last the view state, look-and-feel and window size. The members are
// still alive throughout, so each step can use them.
VorelEQEditor::~VorelEQEditor()
{
    // Set first, so that a handler reached by any later step can tell that the editor is going
    // away.
    closing = true;

    // Frame callbacks and timer callbacks both arrive on the message thread, which is busy here,
    // so after these two calls neither can start again during the teardown.
    vblankAttachment.reset();
    stopTimer();

    graph.invalidateCaches();
    editorLayer.invalidate();
    clipStrip.releaseCachedImages();

    releaseSoftwareCaches();

    // The count is shared, so an editor takes back only what it added. With two active editors and
    // a third that is hidden, closing the hidden one has to leave the count at 2.
    if (countedActive)
        activeEditorCount().fetch_sub (1);
    // Records that the share has been given back before setVisible (false) at the end calls
    // visibilityChanged on this editor.
    countedActive = false;

    // The processor outlives its window. Solo, delta and band listening would otherwise stay
    // switched on with no window left to turn them off; -1 stands for no band. The previous values
    // that exchange returns are not needed.
    processor.editorActive.exchange (false);
    processor.clipCaptureEnabled.exchange (false);
    processor.soloBand.exchange (-1);
    processor.deltaListen.exchange (false);
    processor.listenBand.exchange (-1);

    // A drag still held ends here, so the host sees every gesture it was told of end.
    graph.endGestures();
    // Cleared only after endGestures, which may need them to tell which drag is still open.
    graph.dragBand = graph.hoverBand = graph.rangeDragBand = graph.meterDrag = graph.hoverMeter = -1;
    graph.justAdded = graph.driveDrag = graph.cutQDrag = false;
    graph.onBandSelected = nullptr;
    graph.card.reset();

    clipStrip.detachStrip();
    if (clipOverlay != nullptr)
        clipOverlay->detachOverlay();

    // An asynchronous file dialog lasts only as long as its FileChooser, so destroying it here
    // keeps a late result from arriving while the editor is being taken apart.
    fileChooser.reset();
    messageBox.reset();

    // Done before the attachments and bindings go, so that a control changing during that step
    // does not call back into controlAction through the callbacks cleared here.
    clearControlCallbacks();

    // An attachment listens to its control and its parameter and unregisters from both when
    // destroyed, so both must still exist. Clearing the lists here guarantees that whatever the
    // order of the member declarations, some of which place buttons after the attachments.
    bandComboAttachments.clear();
    buttonAttachments.clear();
    for (auto& control : inspectorControls)
        if (control != nullptr)
            control->unbind();
    for (auto* control :
         { &inputGainControl, &outputGainControl, &fallControl, &maskControl, &globalMixControl, &eqAmountControl })
        control->unbind();

    // Comes after unbinding but while the members still hold their values; false keeps the host
    // from being notified just because a window closes.
    pushUiStateToProcessor (false);

    // The Component base class outlives the theme member, so the editor must let go of it before
    // the members are destroyed.
    setLookAndFeel (nullptr);

    // The store is written before the members go, so a closing editor's last size is on disk
    // even when other editors keep the shared store alive.
    windowSizePreferences.save();

    // Children of a showing editor each leave with a fake mouse move, a repaint and a
    // children-changed round; hidden, the members go without them.
    setVisible (false);
}

// Empties the callbacks that hold a raw pointer to the editor: onClick for buttons, onChange for
// boxes. The lists are kept by hand, so a control that gains a callback in the constructor has to
// be considered here as well.
void VorelEQEditor::clearControlCallbacks()
{
    // bandTypeBox, bandSlopeBox, bandBypassToggle, infoButton and outputMatch keep theirs
    // until they are destroyed.
    for (auto* button : std::initializer_list<juce::Button*> { &themeSwitch,
                                                               &abB,
                                                               &analyzerOptions,
                                                               &clipToggle,
                                                               &headerSettings,
                                                               &expandGraph,
                                                               &foldBand,
                                                               &closeInspector,
                                                               &layoutSize,
                                                               &displayQuality,
                                                               &kestrumQuality,
                                                               &presetPrev,
                                                               &presetNext,
                                                               &sidechainDetector,
                                                               &dynamicDirectionButton,
                                                               &headerUndo,
                                                               &headerRedo,
                                                               &resetAll,
                                                               &resetBandButton,
                                                               &removeBandButton,
                                                               &abA,
                                                               &abCopy,
                                                               &eqDelta,
                                                               &gainMatch,
                                                               &savePresetButton,
                                                               &loadPresetButton,
                                                               &bandSoloToggle,
                                                               &reportBug })
        button->onClick = nullptr;
    for (auto& button : placementButtons)
        button.onClick = nullptr;
    for (auto& button : bandSlotButtons)
        if (button != nullptr)
            button->onClick = nullptr;
    for (auto* box : { &eqRange, &compactBand, &responseViewBox, &analyzerTilt, &presets, &bandChannelBox })
        box->onChange = nullptr;
}

// Returns a reference so that callers change the shared counter itself. The local static is
// created on the first call, which C++ makes thread-safe, and it exists once per loaded copy of
// the plug-in: a host that runs instances in separate processes has a separate count in each.
std::atomic<int>& VorelEQEditor::activeEditorCount() noexcept
{
    static std::atomic<int> count { 0 };
    return count;
}

void VorelEQEditor::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;

    // Whole pixel rows: the press lies in row floor(y), and the zone is the rows below H - 32.
    if ((int) std::floor (e.position.y) > getHeight() - 32)
    {
        processor.inputOver.exchange (false);
        processor.outputOver.exchange (false);
    }
}

