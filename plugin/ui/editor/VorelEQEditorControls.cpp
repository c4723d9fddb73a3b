// The band selection with its parameter bindings, the refresh that keeps the header, inspector
// and footer in step with the processor, and the control callbacks.

#include "VorelEQEditor.h"

#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"
#include "ui/widgets/NamedUndoStep.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace
{
// The order here is relied on by index elsewhere: refreshControls treats control 1 as gain, 2 as
// q, and 3 onwards as the dynamics group that it enables together. Moving a name means changing
// those indices too.
constexpr const char* inspectorParameterNames[VorelEQEditor::numInspectorControls] = { "frequency", "gain",    "q",
                                                                                       "threshold", "range",   "ratio",
                                                                                       "attack",    "release", "knee" };

// The order of these items is tied to cutItemIdForSlopeIndex and slopeIndexForCutItem, since the
// cut's stored index does not run in order of steepness.
const juce::StringArray cutSlopeItems { "6 dB/oct",  "12 dB/oct", "18 dB/oct", "24 dB/oct",
                                        "36 dB/oct", "48 dB/oct", "72 dB/oct" };
// Shelves need no lookup table: the position in this list is the stored shelfSlope value, and the
// item id is that value plus one.
const juce::StringArray shelfSlopeItems { "Original",  "6 dB/oct",  "12 dB/oct", "24 dB/oct",
                                          "36 dB/oct", "48 dB/oct", "72 dB/oct", "96 dB/oct" };

// The cut list's item id for each combined slope index (12, 24, 36, 48, 72, 6, 18 dB/oct), and
// the combined index for each item (6, 12, 18, 24, 36, 48, 72 dB/oct).
constexpr int cutItemIdForSlopeIndex[7] = { 2, 4, 5, 6, 7, 1, 3 };
// The two tables are inverses of each other, apart from item ids starting at 1 and item indices at
// 0. Slope index 5 gives id 1, which is item 0, "6 dB/oct", and slopeIndexForCutItem[0] gives 5
// again. Change them together.
constexpr int slopeIndexForCutItem[7] = { 5, 0, 6, 1, 2, 3, 4 };

// Indexed by a band's channel value, 0 to 4, the same numbering the placement buttons use.
constexpr const char* channelAbbreviations[5] = { "ST", "M", "S", "L", "R" };

// Every setter below compares first, so that a refresh with nothing new repaints nothing and
// never triggers a callback.
void showText (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

void showTooltip (juce::SettableTooltipClient& client, const juce::String& text)
{
    if (client.getTooltip() != text)
        client.setTooltip (text);
}

void showToggle (juce::Button& button, bool on)
{
    if (button.getToggleState() != on)
        button.setToggleState (on, juce::dontSendNotification);
}

void showEnabled (juce::Component& component, bool enabled)
{
    if (component.isEnabled() != enabled)
        component.setEnabled (enabled);
}

void showSelectedId (juce::ComboBox& box, int id)
{
    if (box.getSelectedId() != id)
        box.setSelectedId (id, juce::dontSendNotification);
}

// findColour falls back to the look and feel when the component has no colour of its own, so a
// matching inherited colour counts as already shown and no override is stored.
void showColour (juce::Component& component, int colourId, juce::Colour colour)
{
    if (component.findColour (colourId) != colour)
        component.setColour (colourId, colour);
}

// Cuts take their slope from slopeIndex through the two lookup tables, which is why they are told
// apart from shelves.
bool isCut (int type) noexcept
{
    return type == 3 || type == 4;
}

// Shelves take their slope from shelfSlope, a separate parameter with its own item list.
bool isShelf (int type) noexcept
{
    return type == 1 || type == 2;
}

// Whether the band's gain takes effect: not for cuts and notches, nor for a Bell that only
// saturates.
bool gainApplies (const BandSettings& band) noexcept
{
    // Types 3 and 4 are the cuts, 5 the notch.
    if (band.type >= 3 && band.type <= 5)
        return false;
    return !(band.type == 0 && band.kestrum && band.only);
}

// Builds the one-line inspector text from a zero-based band, so band 0 reads "BAND 01". Values are
// limited for display only; the settings themselves stay untouched.
juce::String inspectorSummaryText (int band, const BandSettings& settings, double sampleRate, float dynamicGainDb)
{
    // A frequency that is not finite would pass through the comparisons below unpredictably, so it
    // becomes the lower bound first.
    auto frequency = std::isfinite (settings.frequency) ? settings.frequency : 10.0;
    // The ceiling follows the sample rate up to a fixed 30 kHz: 48000 Hz gives 22800 Hz, while
    // 96000 Hz would give 45600 and is held at 30000. The ceiling is tested before the 10 Hz
    // floor, so it wins if a very low or zero rate puts it below that floor.
    const auto limit = std::min (0.475 * sampleRate, 30000.0);
    frequency = frequency > limit ? limit : std::max (10.0, frequency);

    // A channel outside the list leaves its place in the text empty instead of indexing past the
    // end.
    const auto channel = juce::isPositiveAndBelow (settings.channel, channelChoices.size())
                             ? channelChoices[settings.channel]
                             : juce::String();
    return "BAND " + juce::String (band + 1).paddedLeft ('0', 2) + "   " + channel + "   |   " +
           juce::String (frequency, 1) + " Hz   |   Dyn " + juce::String ((double) dynamicGainDb, 2) + " dB";
}
} // namespace

// Moves the whole editor to another band: selection state first, then the parameter bindings, then
// a refresh that reads the new selection. Choosing the current band again is allowed and simply
// rebuilds the bindings.
void VorelEQEditor::selectBand (int band)
{
    // Solo and sweep belong to the band being left, so they end when the selection really changes.
    // Selecting the same band again keeps its solo running, which is why the solo toggle is read
    // back from the processor below.
    if (band != selectedBand)
    {
        processor.soloBand.exchange (-1);
        processor.sweepFrequency.exchange (0.0);
        processor.sweepWidth.exchange (0.0);
    }

    // The combo attachments read the band from selectedBand.
    selectedBand = band;
    graph.selectedBand = band;
    processor.spectralViewBand.store (band);

    showSelectedId (compactBand, band + 1);
    showToggle (bandSoloToggle, processor.soloBand.load() == band);

    // The old attachments must go before new ones are made. A new attachment sets its control to
    // the new band's value with a notification, and an old one still listening would write that
    // value into the previous band's parameter.
    bandComboAttachments.clear();
    buttonAttachments.clear();

    // The inspector controls stay in place and are rebound by name to the new band's parameters.
    for (int i = 0; i < numInspectorControls; ++i)
        inspectorControls[(size_t) i]->bind (processor.parameters, bandParameterId (band, inspectorParameterNames[i]));

    // The type and slope boxes get no attachment here. refreshControls sets them silently and
    // controlAction writes their edits, because the slope list changes with the type and both
    // edits are named undo steps.
    attachBandComboBox ("channel", bandChannelBox);
    attachBandComboBox ("external", bandDetectorBox);
    attachBandComboBox ("component", bandComponent);

    bandBypassToggle.setTooltip ("Bypass this band without removing it. Alt-click its node to toggle.");

    attachButton (bandParameterId (band, "dynamic"), bandDynamicToggle);
    // The global buttons share their vector with the band's dynamic toggle, so the clear above
    // dropped them as well and they have to be attached again on each selection.
    attachButton ("bypass", globalBypass);
    attachButton ("linearPhase", linearPhase);
    attachButton ("kestrumPreEq", satOrder);
    attachButton ("analyzer", analyzerToggle);
    attachButton ("spectrumPre", tracePreToggle);
    attachButton ("spectrumPost", tracePostToggle);
    attachButton ("spectrumSC", traceScToggle);
    attachButton ("masking", maskingToggle);

    maskControl.bind (processor.parameters, "maskThreshold");
    maskControl.slider.setTooltip ("Masking sensitivity: higher values require stronger relative spectral overlap.");

    // Needed after the bindings, since they carry values but not the enabled states, slope list
    // and texts that depend on the band's type.
    refreshControls();

    graph.pendingRepaint = {};
    graph.repaint();
}

// The attachment refers to the box and removes itself from it when destroyed, so the box has to
// outlive the entry in bandComboAttachments.
void VorelEQEditor::attachBandComboBox (const juce::String& bandParameterName, juce::ComboBox& box)
{
    bandComboAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processor.parameters, bandParameterId (selectedBand, bandParameterName), box));
}

void VorelEQEditor::attachButton (const juce::String& parameterId, juce::Button& button)
{
    buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, parameterId, button));
}

// Brings the controls in line with the processor from one snapshot of the parameters, so that the
// values taken from it agree with each other. It mostly reads, but it also ends a solo when the
// shown band is disabled.
void VorelEQEditor::refreshControls()
{
    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    // The clamped index is for array access, so a selection outside the range cannot read past the
    // snapshot. Comparisons that light a band's button still use selectedBand itself.
    const auto s = juce::jlimit (0, numBands - 1, selectedBand);
    const auto& band = snapshot.bands[(size_t) s];
    const auto& globals = snapshot.globals;

    // The shift turns quality 0, 1 and 2 into 2x, 4x and 8x.
    showText (kestrumQuality, "KESTRUM " + juce::String (2 << juce::jlimit (0, 2, (int) globals.kestrumQuality)) + "x");

    showToggle (satOrder, globals.kestrumPreEq);
    showText (satOrder, globals.kestrumPreEq ? "SAT PRE" : "SAT POST");

    showToggle (bandBypassToggle, band.bypassed);
    showEnabled (bandBypassToggle, band.enabled);

    const auto sidechain = processor.sidechainActive.load();
    showEnabled (maskingToggle, sidechain);
    // Sensitivity matters only while masking is switched on, so it needs both a live sidechain and
    // the masking parameter.
    showEnabled (maskControl, sidechain && processor.rawParameters.load (RawParameterTable::maskingSlot) > 0.5f);
    showTooltip (maskingToggle, sidechain ? "Show persistent frequency overlap between MAIN and external sidechain."
                                          : "Connect the external sidechain bus to use Masking View.");

    showToggle (gainMatch, globals.gainMatch);
    updateGainMatchButton();

    showToggle (linearPhase, globals.linearPhase);
    showText (linearPhase, globals.linearPhase ? "LINEAR PHASE" : "MIN PHASE");

    // Combo ids start at 1 because JUCE uses 0 for no selection, hence the plus one here and for
    // the boxes below.
    showSelectedId (bandComponent, band.component + 1);

    const auto listened = processor.listenBand.load();
    // Listening to a single band takes over the button: with listenBand 2 it reads "D 3". At -1 it
    // falls back to the general delta state, and either one lights it.
    showText (eqDelta, listened >= 0 ? "D " + juce::String (listened + 1) : juce::String ("DELTA"));
    showToggle (eqDelta, listened >= 0 || processor.deltaListen.load());

    showSelectedId (bandTypeBox, band.type + 1);
    showSelectedId (bandChannelBox, band.channel + 1);

    const auto gainTakesEffect = gainApplies (band);
    showEnabled (*inspectorControls[1], gainTakesEffect);
    // Q stays editable for the Bell (0) and the notch (5), even where the Bell's gain has no
    // effect.
    showEnabled (*inspectorControls[2], band.type == 0 || band.type == 5);

    // 0 means no slope, 1 a cut, 2 a shelf. With 0 the box is disabled but still filled with the
    // cut items.
    const auto slopeMode = isCut (band.type) ? 1 : (isShelf (band.type) ? 2 : 0);
    showEnabled (bandSlopeBox, slopeMode != 0);
    // The list is rebuilt only when its kind changes, since clearing also drops the selection. The
    // selection below therefore has to be set after this block.
    if (slopeMode != slopeListMode)
    {
        slopeListMode = slopeMode;
        bandSlopeBox.clear (juce::dontSendNotification);
        bandSlopeBox.addItemList (slopeMode == 2 ? shelfSlopeItems : cutSlopeItems, 1);
    }
    // The same slope is stored differently in the two modes: 24 dB/oct is shelfSlope 3 for a shelf
    // and slopeIndex 1 for a cut. Both end up at item id 4 of their own list. The limits keep a
    // stray value inside the list and the table.
    showSelectedId (bandSlopeBox, slopeMode == 2 ? juce::jlimit (0, 7, (int) band.shelfSlope) + 1
                                                 : cutItemIdForSlopeIndex[juce::jlimit (0, 6, (int) band.slopeIndex)]);

    showEnabled (bandDynamicToggle, gainTakesEffect);
    // Dynamics act on the gain, so a band whose gain has no effect shows its dynamic controls
    // disabled even if its dynamic flag is still set.
    const auto dynamicActive = gainTakesEffect && band.dynamic;
    for (size_t i = 3; i < inspectorControls.size(); ++i)
        showEnabled (*inspectorControls[i], dynamicActive);
    showEnabled (bandDetectorBox, dynamicActive);

    showEnabled (bandSoloToggle, band.enabled);
    showToggle (bandSoloToggle, processor.soloBand.load() == selectedBand);
    // A disabled band cannot be the one heard on its own, so the solo is released in the processor
    // as well as on the button.
    if (!band.enabled)
    {
        processor.soloBand.exchange (-1);
        showToggle (bandSoloToggle, false);
    }

    // Ids 3 and 5 are channel values 2 and 4, S and R, which a mono input cannot offer. An item
    // whose enabled state equals mono is in the wrong state and gets flipped.
    const auto mono = processor.monoInput.load();
    for (const auto item : { 3, 5 })
        if (bandChannelBox.isItemEnabled (item) == mono)
            bandChannelBox.setItemEnabled (item, !mono);

    if (inspectorVisible)
        inspectorSummary.setText (
            inspectorSummaryText (s, band, processor.sampleRate.load(), processor.bandGainMeters[s].load()),
            juce::dontSendNotification);

    for (int i = 0; i < numBands; ++i)
    {
        auto& slot = *bandSlotButtons[(size_t) i];
        const auto& slotBand = snapshot.bands[(size_t) i];
        showText (slot, juce::String (i + 1) + " " + channelAbbreviations[juce::jlimit (0, 4, (int) slotBand.channel)]);
        showToggle (slot, i == selectedBand);
        // A component keeps its opacity in eight bits: compare with the value it can hold.
        const auto alpha = slotBand.bypassed || !slotBand.enabled ? 0.55f : 1.0f;
        // An alpha of 0.55 is stored as 140 of 255 and reads back as about 0.549. Compared with
        // 0.55 directly, it would look changed on each refresh and be set again.
        const auto held = (float) juce::roundToInt (alpha * 255.0f) / 255.0f;
        if (std::abs (slot.getAlpha() - held) > 0.0001f)
            slot.setAlpha (alpha);
    }

    const auto darkText = theme.themeIndex >= vorelui::Theme::darkGray;
    for (int i = 0; i < numPlacements; ++i)
    {
        auto& button = placementButtons[(size_t) i];
        // Buttons 2 and 4 match the combo items disabled above for a mono input.
        const auto enabled = !(mono && (i == 2 || i == 4));
        const auto on = band.channel == i;
        if (button.isEnabled() != enabled || button.getToggleState() != on)
        {
            // The lit button's glow reaches past its bounds.
            repaint (button.getBounds().expanded (9));
            showEnabled (button, enabled);
            showToggle (button, on);
        }
        // Button 0 keeps white text in each theme, while the others switch to the background
        // colour from darkGray onwards.
        showColour (button, juce::TextButton::textColourOnId,
                    i > 0 && darkText ? theme.background : juce::Colours::white);
        showColour (button, juce::TextButton::buttonOnColourId, theme.channelColour (i));
    }

    showEnabled (sidechainDetector, dynamicActive);
    showEnabled (dynamicDirectionButton, dynamicActive);
    // A range of exactly 0 counts as DOWN, the same test that the dynamicDirection action uses to
    // decide which way to flip.
    showText (dynamicDirectionButton, band.range > 0.0 ? "UP" : "DOWN");
    // The text keeps showing the stored detector choice while the dynamics are inactive; only the
    // light goes out.
    showToggle (sidechainDetector, dynamicActive && band.external);
    showText (sidechainDetector, band.external ? "SC EXT" : "SC INT");

    const auto b = processor.activeB.load();
    showText (abA, "A");
    showToggle (abA, !b);
    showToggle (abB, b);
    showText (abCopy, "Copy");
    // The copy goes from the active side to the other one, so the tooltip has to follow the active
    // side.
    showTooltip (abCopy, b ? "Copy B to A" : "Copy A to B");

    showEnabled (headerUndo, processor.undoManager.canUndo());
    showEnabled (headerRedo, processor.undoManager.canRedo());
}

// Derives the button's text and light from the pending command, the measurement state and the
// measured difference. In k, 0 is idle, 1 measuring, 2 a usable result and 3 a failed measurement.
void VorelEQEditor::updateGainMatchButton()
{
    const auto command = processor.outputMatchCommand.load();
    const auto state = processor.outputMatchState.load();
    const auto difference = processor.differenceDb.load();

    juce::String text ("MATCH OUTPUT");
    int k = state;
    // A pending command overrides the state, which may still describe the previous measurement.
    // Command 2 shows the idle text at once and command 1 shows "MEASURING".
    if (command == 2)
        k = 0;
    else if (command == 1)
    {
        text = "MEASURING";
        k = 1;
    }
    else if (state == 3 || (state == 2 && !std::isfinite (difference)))
    {
        // A difference that is not a number is no usable measurement either.
        text = "PLAY & RETRY";
        k = 3;
    }
    else if (state == 2)
    {
        // The sign picks the side named and the number is always a reduction: 1.5 reads "DRY -1.5
        // dB", -2 reads "WET -2.0 dB". Anything under 0.05 dB counts as matched.
        text = std::abs (difference) < 0.05f ? juce::String ("MATCHED")
                                             : juce::String (difference > 0.0f ? "DRY -" : "WET -") +
                                                   juce::String ((double) std::abs (difference), 1) + " dB";
        k = 2;
    }
    else if (state == 1)
    {
        text = "MEASURING";
        k = 1;
    }

    showText (outputMatch, text);
    // Lit while measuring and while a result holds; setting it here also corrects a toggle state
    // that no longer fits.
    showToggle (outputMatch, k == 1 || k == 2);
}

// Turns a factor into a percentage without the sign: 0.5 gives "50", and a third gives "33.3333"
// because of the six significant digits.
juce::String VorelEQEditor::eqAmountText (double amount)
{
    // The general format of a C library in the "C" locale, whatever locale the host set.
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.precision (6);
    out << amount * 100.0;
    return juce::String (out.str());
}

// The reverse of eqAmountText, with an optional percent sign: "75 %" gives 0.75. Text that cannot
// be read returns the current amount. The result is not limited to a range here, so "250" gives
// 2.5.
double VorelEQEditor::eqAmountFromText (const juce::String& text, double current)
{
    auto number = text.trim();
    if (number.endsWithChar ('%'))
        number = number.dropLastCharacters (1).trimEnd();
    if (number.isEmpty())
        return current;

    std::istringstream in (number.toStdString());
    in.imbue (std::locale::classic());
    double value = 0.0;
    in >> value;
    // The whole text has to be the number. "50 dB" stops before the end and is refused, as is
    // "1,5", since the classic locale takes only a point as decimal mark.
    if (in.fail() || !in.eof() || !std::isfinite (value))
        return current;
    return value * 0.01;
}

// Single entry point for the controls' callbacks. Only the placement, bandSelected and bandSlot
// actions use index; the others read their control or the current state.
void VorelEQEditor::controlAction (ControlAction action, int index)
{
    using Action = ControlAction;
    const auto s = selectedBand;
    const auto bandId = [s] (const char* name) { return bandParameterId (s, name); };
    const auto repaintGraph = [this]
    {
        graph.pendingRepaint = {};
        graph.repaint();
    };
    // A parameter edit that is one named step of the undo history.
    const auto namedEdit = [this] (const char* name, const juce::String& id, float value)
    {
        // The step object has to stay alive while the value is set, so the edit falls inside it,
        // and it ends with the lambda, before any refresh that follows.
        const vorelui::NamedUndoStep step (processor, name);
        processor.setParameterValue (id, value, true);
    };

    switch (action)
    {
        case Action::bandType:
        {
            const auto id = bandTypeBox.getSelectedId();
            // Id 0 means nothing is selected, and subtracting one would write -1 as the type.
            if (id <= 0)
                return;
            namedEdit ("Filter type", bandId ("type"), (float) (id - 1));
            refreshControls();
            repaintGraph();
            return;
        }

        case Action::bandSlope:
        {
            const auto item = bandSlopeBox.getSelectedItemIndex();
            if (item < 0 || s < 0)
                return;
            // The type decides how the item is read. Item 3 is "24 dB/oct" in both lists, but is
            // written as slopeIndex 1 for a cut and as shelfSlope 3 for a shelf. Other types write
            // nothing.
            const auto type = snapshotBandSettings (processor.rawParameters).bands[(size_t) s].type;
            {
                const vorelui::NamedUndoStep step (processor, "Filter slope");
                if (isCut (type))
                    processor.setBandSlopeIndex (s, slopeIndexForCutItem[std::min (item, 6)], true);
                else if (isShelf (type))
                    processor.setParameterValue (bandId ("shelfSlope"), (float) std::min (item, 7), true);
            }
            repaintGraph();
            return;
        }

        case Action::placement:
            namedEdit ("Channel placement", bandId ("channel"), (float) index);
            refreshControls();
            repaintGraph();
            return;

        case Action::sidechainDetector:
        {
            const auto band = snapshotBandSettings (processor.rawParameters).bands[(size_t) s];
            // The detector can be switched only for a Bell or shelf (types 0 to 2) with dynamics
            // on.
            if (band.type < 0 || band.type > 2 || !band.dynamic)
                return;
            namedEdit ("Sidechain detector", bandId ("external"), band.external ? 0.0f : 1.0f);
            refreshControls();
            repaintGraph();
            return;
        }

        case Action::dynamicDirection:
        {
            const auto range = snapshotBandSettings (processor.rawParameters).bands[(size_t) s].range;
            // A sign flip of 0 would change nothing, so the magnitude is at least 0.1: a range of
            // 4 becomes -4, -6 becomes 6, and 0 becomes 0.1.
            const auto magnitude = std::max (std::abs (range), 0.1);
            namedEdit ("Dynamic direction", bandId ("range"), (float) (range > 0.0 ? -magnitude : magnitude));
            refreshControls();
            repaintGraph();
            return;
        }

        case Action::removeBand:
            // Removing clears only the enabled flag here; no other parameter is written by this
            // action.
            namedEdit ("Remove band", bandId ("enabled"), 0.0f);
            return;

        case Action::bandBypass:
            namedEdit ("Bypass band", bandId ("bypassed"), bandBypassToggle.getToggleState() ? 1.0f : 0.0f);
            return;

        case Action::gainMatch:
            namedEdit ("Gain match", "gainMatch", gainMatch.getToggleState() ? 1.0f : 0.0f);
            return;

        case Action::resetBand:
            // The service names the step; the flushes keep the edits around it out.
            processor.parameters.copyState();
            // The flush before this writes waiting edits to the state ahead of the reset, and the
            // one after writes the reset's own values before a new transaction begins.
            processor.resetBand (s, true);
            processor.parameters.copyState();
            processor.undoManager.beginNewTransaction();
            return;

        case Action::bandSolo:
            // A running sweep is ended before the solo changes, whichever way the toggle went.
            processor.sweepFrequency.exchange (0.0);
            processor.sweepWidth.exchange (0.0);
            processor.soloBand.exchange (bandSoloToggle.getToggleState() ? s : -1);
            return;

        case Action::eqDelta:
            // The button is lit for a single listened band too, so clicking it then ends that
            // listening, and the toggle's new state alone decides the general delta.
            processor.listenBand.exchange (-1);
            processor.deltaListen.exchange (eqDelta.getToggleState());
            return;

        case Action::outputMatch:
            toggleGainMatchMode();
            return;

        case Action::abA:
        case Action::abB:
            // True only when the other side was clicked: A while B is active, or B while A is. A
            // click on the active side skips the swap, and the refresh restores both toggles.
            if (processor.activeB.load() == (action == Action::abA))
                processor.swapAB();
            refreshControls();
            syncPresetSelection();
            return;

        case Action::abCopy:
            processor.copyToAlternate();
            return;

        case Action::themeSwitch:
            setTheme ((theme.themeIndex + 1) % vorelui::Theme::numThemes, true);
            return;

        case Action::analyzerOptions:
            analyzerOptionsOpen = !analyzerOptionsOpen;
            resized();
            repaint();
            return;

        case Action::eqRange:
            // The range is editor state, not a parameter, so the host has to be told separately
            // that there is something new to save.
            processor.editorUiState.eqRange.exchange (eqRange.getSelectedId());
            processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
            repaintGraph();
            return;

        case Action::responseView:
        {
            const auto id = responseViewBox.getSelectedId();
            // Ids 1 to 6 become -1 to 4, and no selection also gives -1.
            graph.responseView = id <= 0 ? -1 : std::min (id, 6) - 2;
            repaintGraph();
            pushUiStateToProcessor (true);
            return;
        }

        case Action::analyzerTilt:
        {
            const auto id = analyzerTilt.getSelectedId();
            // Steps of 1.5 dB per octave start at the second item: id 2 gives 1.5, id 3 gives 3.
            // Id 1 or no selection gives 0, which also switches the tilt off.
            const auto tilt = id >= 2 ? 1.5f * (float) (id - 1) : 0.0f;
            graph.analyzerTiltDbPerOct = tilt;
            graph.analyzerTiltEnabled = tilt > 0.0f;
            processor.editorUiState.analyzerTiltDbPerOct.exchange (tilt);
            processor.editorUiState.analyzerTilt.exchange (tilt > 0.0f);
            processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
            repaintGraph();
            return;
        }

        case Action::clipToggle:
        {
            // The old state is kept because an open overlay must be closed only when the clip view
            // is being hidden.
            const auto wasVisible = clipVisible;
            clipVisible = !clipVisible;
            if (wasVisible && clipOverlay != nullptr)
                clipOverlay->closeOverlay();
            resized();
            updateRealtimeUiActivity (true);
            repaint();
            return;
        }

        case Action::expandGraph:
            fullControls = expandGraph.getToggleState();
            // fullControls requires a visible inspector. foldBand and closeInspector keep the same
            // rule by clearing fullControls and its toggle when they hide it.
            if (fullControls)
                inspectorVisible = true;
            resized();
            repaint();
            return;

        case Action::foldBand:
            inspectorVisible = !inspectorVisible;
            if (!inspectorVisible)
            {
                fullControls = false;
                expandGraph.setToggleState (false, juce::dontSendNotification);
            }
            resized();
            repaint();
            return;

        case Action::closeInspector:
            fullControls = false;
            inspectorVisible = false;
            expandGraph.setToggleState (false, juce::dontSendNotification);
            resized();
            repaint();
            return;

        case Action::layoutSize:
            cycleLayout();
            return;

        case Action::displayQuality:
            // Adding 2 modulo 3 steps down by one and wraps: 2, 1, 0, then 2 again.
            setDisplayQuality ((displayQualityLevel + 2) % 3, true);
            return;

        case Action::bandSelected:
        case Action::bandSlot:
            selectBand (index);
            return;

        case Action::compactBand:
            if (compactBand.getSelectedId() > 0)
                selectBand (compactBand.getSelectedId() - 1);
            return;

        case Action::bandChannel:
        {
            // The box's attachment writes the parameter, so this only brings the placement buttons
            // along. An item index of -1 is treated as channel 0.
            const auto channel = juce::jlimit (0, 4, bandChannelBox.getSelectedItemIndex());
            for (int k = 0; k < numPlacements; ++k)
            {
                auto& button = placementButtons[(size_t) k];
                if (button.getToggleState() != (k == channel))
                {
                    repaint (button.getBounds().expanded (9));
                    button.setToggleState (k == channel, juce::dontSendNotification);
                }
            }
            repaintGraph();
            return;
        }

        case Action::openClipOverlay:
            if (clipOverlay != nullptr)
                clipOverlay->openOverlay();
            return;

        case Action::headerSettings:
            settingsMenu();
            return;

        case Action::infoButton:
            showInfoMenu();
            return;

        case Action::kestrumQuality:
            kestrumQualityMenu();
            return;

        case Action::presetPrev:
            stepPreset (-1);
            return;

        case Action::presetNext:
            stepPreset (1);
            return;

        case Action::presets:
            loadPresetEntry (presets.getSelectedId());
            return;

        case Action::savePreset:
            choosePreset (true);
            return;

        case Action::loadPreset:
            choosePreset (false);
            return;

        case Action::headerUndo:
        case Action::headerRedo:
            // A value still waiting for the parameter state's flush belongs to the step undone.
            processor.parameters.copyState();
            if (action == Action::headerUndo)
                processor.undoManager.undo();
            else
                processor.undoManager.redo();
            return;

        case Action::resetAll:
            resetAllSettings();
            return;

        case Action::reportBug:
            bugReportUrl ("1.8.16").launchInDefaultBrowser();
            return;
    }
}
