// The header's menus, "Reset all", the output-match toggle, the keyboard shortcuts, the update
// messages and the one message box.

#include "VorelEQEditor.h"

#include "processor/VorelEQProcessor.h"
#include "ui/graph/AnalysisSizes.h"
#include "updates/Checker.h"

#include <cmath>

#ifndef VESK_REPORT_HOST
#error "VESK_REPORT_HOST comes from the build (CMakeLists.txt)"
#endif

namespace
{
// Shared by the version row of the settings menu and the up-to-date message, so both show the same
// number.
constexpr const char* versionText = "1.8.16";

// Two spaces, U+2022 and two spaces. JUCE reads a plain char literal as ASCII.
juce::String bullet()
{
    return juce::String::fromUTF8 ("  \xe2\x80\xa2  ");
}

// The two false arguments mean not enabled and not ticked. Such a row can be read but not chosen,
// so its id never reaches a result handler.
void addDisabled (juce::PopupMenu& menu, int id, const juce::String& text)
{
    menu.addItem (id, text, false, false);
}
} // namespace

juce::URL bugReportUrl (const juce::String& version)
{
    // The host is joined by literal concatenation, so the build must define it as a quoted string.
    // withParameter returns a new URL each time, which is why the calls are chained.
    return juce::URL ("https://" VESK_REPORT_HOST "/report/")
        .withParameter ("product", "eq")
        .withParameter ("version", version);
}

vorelupdates::UpdateStatus VorelEQEditor::readUpdateStatus() const
{
    // A status source, when set, takes precedence over the checker. With neither, a default status
    // is returned, so callers need no null test.
    if (updateStatusSource)
        return updateStatusSource();
    return updateChecker != nullptr ? updateChecker->getStatus() : vorelupdates::UpdateStatus {};
}

//==============================================================================
juce::PopupMenu VorelEQEditor::makeSettingsMenu()
{
    // Built afresh for each opening, so the ticks show the current state. The ids are a contract
    // with settingsMenuResult: change one here and its case there must follow. Id 0 must stay
    // unused, because JUCE reports a dismissed menu as 0.
    juce::PopupMenu menu;
    menu.setLookAndFeel (&theme);
    menu.addItem (1, "Reset all");
    menu.addItem (2, "Copy A/B");
    menu.addItem (3, "Load preset...");
    menu.addItem (4, "Save preset...");
    menu.addItem (6, "Refresh user presets");
    menu.addItem (7, "Open preset folder");
    menu.addItem (5, "Full controls", true, fullControls);
    menu.addItem (9, "Match output", true, outputMatch.getToggleState());

    juce::PopupMenu sizes;
    const char* const sizeNames[] = { "Compact", "Standard", "Expanded" };
    // Ids 20 to 22 carry layouts 0 to 2; the handler subtracts 20 again.
    for (int i = 0; i < 3; ++i)
        sizes.addItem (20 + i, sizeNames[i], true, layout == i);
    menu.addSubMenu ("Window size", sizes);

    juce::PopupMenu views;
    const char* const viewNames[] = { "Auto", "Energy", "Mid", "Side", "Left", "Right" };
    // responseView counts from -1 for "Auto", hence i - 1. "Left" is i = 4: id 34, ticked when
    // responseView is 3.
    for (int i = 0; i < 6; ++i)
        views.addItem (30 + i, viewNames[i], true, graph.responseView == i - 1);
    menu.addSubMenu ("Response view", views);

    juce::PopupMenu qualities;
    // Read once, so that all three labels give FFT sizes for the same rate.
    const auto rate = processor.sampleRate.load();
    const char* const qualityNames[] = { "LITE", "NORMAL", "HIGH" };
    for (int q = 0; q < 3; ++q)
        qualities.addItem (60 + q,
                           juce::String (qualityNames[q]) + " / " + juce::String (vorel::fftSizeFor (rate, q)) +
                               " FFT / " + (q == 0 ? "20 Hz" : "up to 60 Hz"),
                           true, displayQualityLevel == q);
    menu.addSubMenu ("Display quality", qualities);

    menu.addSeparator();
    addDisabled (menu, 49, juce::String ("Kestrum VESK v") + versionText);
    // Items 50 and 51 appear only when there is a checker and its endpoint is allowed.
    if (updateChecker != nullptr && updateChecker->isEndpointAllowed())
    {
        menu.addItem (50, "Check for updates...");
        menu.addItem (51, "Automatically check for updates", true, updateChecker->isAutomatic());
    }
    return menu;
}

juce::PopupMenu VorelEQEditor::makeInfoMenu()
{
    // The phase and signal flow rows read this snapshot, while the two clipper values further down
    // come straight from the raw table.
    const auto snapshot = snapshotBandSettings (processor.rawParameters);
    const auto& raw = processor.rawParameters;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&theme);
    menu.addSectionHeader ("ENGINE");

    const auto rate = processor.sampleRate.load();
    // A rate of 1 or less, such as zero, is shown as 48.0 kHz; 44100 gives "44.1 kHz".
    addDisabled (menu, 810,
                 juce::String (processor.monoInput.load() ? "Mono" : "Stereo") + bullet() +
                     juce::String (rate > 1.0 ? rate / 1000.0 : 48.0, 1) + " kHz");
    addDisabled (menu, 811, "Latency: " + juce::String (processor.getLatencySamples()) + " samples");
    addDisabled (menu, 812,
                 juce::String ("Sidechain bus: ") + (processor.sidechainActive.load() ? "active" : "inactive"));

    // Solo is tested first, so a soloed band hides the linear or minimum phase setting in this
    // row.
    const auto phase = processor.soloBand.load() >= 0 ? "Band solo"
                       : snapshot.globals.linearPhase ? "Linear phase"
                                                      : "Minimum phase";
    addDisabled (menu, 813, juce::String ("Phase: ") + phase);
    addDisabled (menu, 816,
                 juce::String ("Signal flow: ") +
                     (snapshot.globals.kestrumPreEq ? "SAT -> EQ -> CLIP" : "EQ -> SAT -> CLIP"));

    const auto clipOn = raw.load (RawParameterTable::clipEnabledSlot);
    const auto clipOs = raw.load (RawParameterTable::clipOsSlot);
    // The finite test must come before the cast, since converting NaN to int is undefined. The
    // value is a power of two: 0 to 3 give 1x, 2x, 4x and 8x. 2.9 is cut to 2 and shows 4x, which
    // is also the fallback for a non-finite value.
    const auto osSteps = std::isfinite (clipOs) ? (int) juce::jlimit (0.0f, 3.0f, clipOs) : 2;
    addDisabled (menu, 814,
                 juce::String ("Clipper: ") + (std::isfinite (clipOn) && clipOn >= 0.5f ? "ON" : "OFF") + bullet() +
                     "FIR " + juce::String (1 << osSteps) + "x" + bullet() + "not true-peak");

    menu.addSeparator();
    menu.addSectionHeader ("GRAPH SHORTCUTS");
    addDisabled (menu, 820, "Double-click: add Bell");
    addDisabled (menu, 821, "Double right-click: add Dynamic Bell");
    addDisabled (menu, 822, "Wheel: Q / slope");
    addDisabled (menu, 823, "Shift: fine adjustment");
    return menu;
}

juce::PopupMenu VorelEQEditor::makeKestrumQualityMenu()
{
    // Quality counts from 0 but the ids from 1, as 0 means dismissed. Quality 1 therefore ticks id
    // 2, "STANDARD / 4x".
    const auto quality = snapshotBandSettings (processor.rawParameters).globals.kestrumQuality;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&theme);
    const char* const names[] = { "ECO / 2x", "STANDARD / 4x", "HIGH / 8x" };
    for (int k = 1; k <= 3; ++k)
        menu.addItem (k, names[k - 1], true, quality == k - 1);
    return menu;
}

std::function<void (int)> VorelEQEditor::makeMenuCallback (void (VorelEQEditor::*handler) (int))
{
    // The menu is asynchronous, so the editor may be gone or closing when the result arrives. The
    // safe pointer turns null on deletion and has to be tested before closing is read through it.
    return [safeThis = juce::Component::SafePointer<VorelEQEditor> (this), handler] (int result)
    {
        if (result == 0 || safeThis == nullptr || safeThis->closing)
            return;
        ((*safeThis).*handler) (result);
    };
}

void VorelEQEditor::settingsMenu()
{
    makeSettingsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&headerSettings),
                                      makeMenuCallback (&VorelEQEditor::settingsMenuResult));
}

void VorelEQEditor::showInfoMenu()
{
    // Every item is a read-out; nothing to do with a result.
    makeInfoMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&infoButton));
}

void VorelEQEditor::kestrumQualityMenu()
{
    makeKestrumQualityMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&kestrumQuality),
                                            makeMenuCallback (&VorelEQEditor::kestrumQualityMenuResult));
}

void VorelEQEditor::settingsMenuResult (int itemId)
{
    switch (itemId)
    {
        case 1:
            resetAllSettings();
            break;
        case 2:
            processor.copyToAlternate();
            break;
        case 3:
            choosePreset (false);
            break;
        case 4:
            choosePreset (true);
            break;
        case 5:
            // The button is flipped silently because the action is called by hand on the next
            // line; a notification here could run it a second time.
            expandGraph.setToggleState (!fullControls, juce::dontSendNotification);
            controlAction (ControlAction::expandGraph);
            break;
        case 6:
            refreshPresetList();
            break;
        case 7:
            // Created first so that there is a folder to reveal. An existing one is left as it is.
            presetFolder().createDirectory();
            presetFolder().revealToUser();
            break;
        case 9:
            toggleGainMatchMode();
            break;
        case 20:
        case 21:
        case 22:
            setLayout (itemId - 20);
            break;
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 35:
            // Goes through the combo box, so its own change handling applies the view before this
            // call returns. The box's ids start at 1: item 34, "Left", selects id 5.
            responseViewBox.setSelectedId (itemId - 29, juce::sendNotificationSync);
            break;
        case 60:
        case 61:
        case 62:
            setDisplayQuality (itemId - 60, true);
            break;
        case 50:
            if (updateChecker == nullptr)
                break;
            // Must be set before refreshUpdateIndicator, which reads it to show the indicator even
            // with automatic checks off and to report the outcome in a message.
            manualUpdateCheck = true;
            updateChecker->request (true);
            refreshUpdateIndicator();
            break;
        case 51:
            if (updateChecker == nullptr)
                break;
            updateChecker->setAutomatic (!updateChecker->isAutomatic());
            // Turning the option on asks for a check at once. Turning it off makes the refresh
            // below hide the indicator, unless a manual check is still pending.
            if (updateChecker->isAutomatic())
                updateChecker->request (false);
            refreshUpdateIndicator();
            break;
        default:
            break;
    }
}

void VorelEQEditor::kestrumQualityMenuResult (int itemId)
{
    // Only ids 1 to 3 map to a quality, 0 to 2; anything else leaves the parameter alone.
    if (itemId < 1 || itemId > 3)
        return;
    // Inside a gesture but in no step of its own: it joins the step that is open.
    processor.setParameterValue ("kestrumQuality", (float) (itemId - 1), true);
    refreshControls();
}

//==============================================================================
void VorelEQEditor::resetAllSettings()
{
    // The returned copy is dropped. The call is made because copyState first flushes pending
    // parameter values into the state tree, so earlier edits are there before the reset.
    processor.parameters.copyState();
    if (clipOverlay != nullptr)
        clipOverlay->closeOverlay();
    // These three are set on the processor directly, apart from the parameter reset. The old
    // values that exchange returns are not needed.
    processor.deltaListen.exchange (false);
    processor.sweepFrequency.exchange (0.0);
    processor.sweepWidth.exchange (0.0);

    processor.resetAllParameters();

    // Flushes the reset values into the tree before the new transaction begins. In the other order
    // they could land in the undo step of the user's next edit.
    processor.parameters.copyState();
    processor.undoManager.beginNewTransaction();

    // Brings the button in line with deltaListen, cleared above, without triggering its handler.
    eqDelta.setToggleState (false, juce::dontSendNotification);
    syncPresetSelection();
    // Tells the host that state beyond single parameter values has changed.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    selectBand (0);
    graph.refreshOpenCard();

    graph.pendingRepaint = {};
    graph.repaint();
    repaint();
}

void VorelEQEditor::toggleGainMatchMode()
{
    const auto command = processor.outputMatchCommand.load();
    const auto state = processor.outputMatchState.load();
    // A command of 1 or 2 outranks the state, which may not have followed it yet. With command 2
    // and state 1 the match counts as stopped, so this click sends 1. With command 0 and state 2
    // it counts as running and the click sends 2.
    const auto running = command == 1 || (command != 2 && (state == 1 || state == 2));
    processor.outputMatchCommand.exchange (running ? 2 : 1);
    updateGainMatchButton();
}

bool VorelEQEditor::keyPressed (const juce::KeyPress& key)
{
    // Escape is consumed only while the overlay is visible; otherwise it falls through and is left
    // for others to handle.
    if (key.isKeyCode (juce::KeyPress::escapeKey) && clipOverlay != nullptr && clipOverlay->isVisible())
    {
        clipOverlay->closeOverlay();
        return true;
    }

    // The result is passed on: when it is false, JUCE offers the key to the parent component.
    if (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
        return graph.removeSelectedBand();

    const auto modifiers = key.getModifiers();
    if (!modifiers.isCtrlDown())
        return false;

    // X11 delivers the letter's own keysym: lowercase unless Shift is held.
    const auto letter = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    // Redo has to be tested before undo, since Ctrl+Shift+Z would also match the plain Z test
    // below.
    if (letter == 'Y' || (letter == 'Z' && modifiers.isShiftDown()))
    {
        controlAction (ControlAction::headerRedo);
        return true;
    }
    if (letter == 'Z')
    {
        controlAction (ControlAction::headerUndo);
        return true;
    }
    return false;
}

//==============================================================================
void VorelEQEditor::refreshUpdateIndicator()
{
    const auto status = readUpdateStatus();
    lastUpdateChangeCount = status.changeCounter;

    if (manualUpdateCheck || (updateChecker != nullptr && updateChecker->isAutomatic()))
        updateAvailable.update (status);
    else
        updateAvailable.setVisible (false);

    // A manual check reports only once it ends as up to date or failed. Any other state leaves the
    // flag set, so a later call can still report and the indicator keeps following the status.
    if (manualUpdateCheck &&
        (status.state == vorelupdates::UpdateState::upToDate || status.state == vorelupdates::UpdateState::failed))
    {
        // Cleared before the box opens, so one check gives one message.
        manualUpdateCheck = false;
        showMessageAsync (juce::MessageBoxIconType::InfoIcon, "VOREL updates",
                          status.state == vorelupdates::UpdateState::upToDate
                              ? juce::String ("You're up to date - v") + versionText
                              : juce::String ("Could not check for updates. Try again later."));
    }
    repaint();
}

void VorelEQEditor::showMessageAsync (juce::MessageBoxIconType icon, const juce::String& title,
                                      const juce::String& message)
{
    if (closing)
        return;

    // The old box goes first, so that only one is ever modal.
    messageBox.reset();

    auto box = std::make_unique<juce::AlertWindow> (title, message, icon, this);
    box->setLookAndFeel (&theme);
    box->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    // As a child, the box lies inside the editor instead of being a desktop window of its own.
    addAndMakeVisible (*box);
    box->setCentrePosition (getLocalBounds().getCentre());

    // Kept because box is empty after the move. messageBox is the owner, which is why
    // enterModalState is told not to delete the box on dismissal.
    auto* shown = box.get();
    messageBox = std::move (box);
    // The callback also comes, later, for a box deleted while open; the weak pointer to the box
    // keeps it from taking a newer box made at the same address for this one.
    shown->enterModalState (true,
                            juce::ModalCallbackFunction::create (
                                [safeThis = juce::Component::SafePointer<VorelEQEditor> (this),
                                 safeBox = juce::Component::SafePointer<juce::AlertWindow> (shown)] (int)
                                {
                                    // Does nothing if the editor or the box is already gone, or if
                                    // messageBox now holds another box.
                                    if (safeThis != nullptr && safeBox != nullptr &&
                                        safeThis->messageBox.get() == safeBox.getComponent())
                                        safeThis->messageBox.reset();
                                }),
                            false);
}
