// The header's menus as built and as handled, "Reset all", the keyboard shortcuts, the update
// messages with their one message box, and the problem-report address.

#include "EditorTestSupport.h"

#include "processor/ParameterLayout.h"
#include "support/LoopbackHttpServer.h"
#include "updates/Checker.h"
#include "updates/UpdateTestSupport.h"

#include <map>
#include <vector>

namespace
{
// Values go through the parameter's 0..1 form: equal within its float rounding.
constexpr float tolerance = 1.0e-4f;

// Reads the value in the parameter's own range, not its 0..1 form. The id has to exist: for an
// unknown one the lookup returns null, and this dereferences it.
float valueOf (VorelEQProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// A plain copy of what a menu entry shows, so whole menus can be compared as vectors and a
// mismatch printed in readable form.
struct Item
{
    int id;
    juce::String text;
    bool enabled, ticked;
    bool operator== (const Item& other) const
    {
        return id == other.id && text == other.text && enabled == other.enabled && ticked == other.ticked;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Item. Without it a failed comparison would print raw bytes.
void PrintTo (const Item& item, std::ostream* os)
{
    *os << item.id << " \"" << item.text << "\" " << (item.enabled ? "enabled" : "disabled")
        << (item.ticked ? " ticked" : "");
}

// Every item with an id, in display order, sub-menus included; headings as id 0.
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    // The true makes the iterator descend into sub-menus, so their items come out in one flat
    // list.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        // Separators and the entries that merely open a sub-menu have id 0 and are no headings, so
        // they drop out here.
        if (item.itemID != 0 || item.isSectionHeader)
            items.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked });
    }
    return items;
}

// For looking up single items. Entries that share an id overwrite one another and the last one
// stays, so all headings collapse into one under id 0. Checks of order or count need itemsOf
// instead.
std::map<int, Item> byId (const juce::PopupMenu& menu)
{
    std::map<int, Item> items;
    for (const auto& item : itemsOf (menu))
        items[item.id] = item;
    return items;
}

class VorelEQEditorMenusDisplay : public EditorFixture
{
protected:
    // The checkers belong to the test bodies and are already destroyed when this runs. The
    // editor's pointer to one has to be cleared before the base teardown. The editor itself may be
    // gone too, as some tests reset it.
    void TearDown() override
    {
        if (editor != nullptr)
            editor->updateChecker = nullptr;
        EditorFixture::TearDown();
    }

    // A checker whose endpoint is not allowed (an empty host).
    std::unique_ptr<vorelupdates::Checker> checkerWithoutEndpoint() const
    {
        auto config = updatetests::testConfig ("http://", folders->folder());
        return std::make_unique<vorelupdates::Checker> (config);
    }

    juce::String messageBoxText() const
    {
        // Empty when no box is open. An AlertWindow's description is its title and message joined
        // by ". ", which is why the expected texts start with the title.
        return editor->messageBox != nullptr ? editor->messageBox->getDescription() : juce::String();
    }
};

TEST_F (VorelEQEditorMenusDisplay, SettingsMenuItemsWithoutUpdateEndpoint)
{
    auto checker = checkerWithoutEndpoint();
    ASSERT_FALSE (checker->isEndpointAllowed());
    editor->updateChecker = checker.get();
    // These three calls fix which item of each group is ticked: layout 1 is item 21, quality 1 is
    // item 61, and response view 3 is item 34. In the view group the id is the view plus 31, with
    // Auto stored as -1 and so item 30.
    editor->setLayout (1);
    editor->setDisplayQuality (1, false);
    editor->graph.responseView = 3;

    const std::vector<Item> expected {
        { 1, "Reset all", true, false },
        { 2, "Copy A/B", true, false },
        { 3, "Load preset...", true, false },
        { 4, "Save preset...", true, false },
        { 6, "Refresh user presets", true, false },
        { 7, "Open preset folder", true, false },
        { 5, "Full controls", true, false },
        { 9, "Match output", true, false },
        { 20, "Compact", true, false },
        { 21, "Standard", true, true },
        { 22, "Expanded", true, false },
        { 30, "Auto", true, false },
        { 31, "Energy", true, false },
        { 32, "Mid", true, false },
        { 33, "Side", true, false },
        { 34, "Left", true, true },
        { 35, "Right", true, false },
        { 60, "LITE / 8192 FFT / 20 Hz", true, false },
        { 61, "NORMAL / 16384 FFT / up to 60 Hz", true, true },
        { 62, "HIGH / 16384 FFT / up to 60 Hz", true, false },
        { 49, "Kestrum VESK v1.8.16", false, false },
    };
    EXPECT_EQ (itemsOf (editor->makeSettingsMenu()), expected);

    editor->fullControls = true;
    editor->outputMatch.setToggleState (true, juce::dontSendNotification);
    // The menu is built anew on each call and reads the editor's state at that moment, so the
    // earlier list would not show these changes.
    const auto items = byId (editor->makeSettingsMenu());
    EXPECT_TRUE (items.at (5).ticked);
    EXPECT_TRUE (items.at (9).ticked);
}

TEST_F (VorelEQEditorMenusDisplay, UpdateItemsExistOnlyForAnAllowedEndpoint)
{
    updatetests::CheckingEnabled checking;
    // Nothing listens on a closed port, but building the menu needs only an allowed address, not
    // an answer. The checker is declared after the checking guard and is therefore destroyed
    // before it.
    vorelupdates::Checker allowed (updatetests::testConfig (
        "http://127.0.0.1:" + juce::String (LoopbackHttpServer::closedPort()), folders->folder()));
    ASSERT_TRUE (allowed.isEndpointAllowed());
    editor->updateChecker = &allowed;

    auto items = byId (editor->makeSettingsMenu());
    // Asserted first, since at() throws for an id that is not in the map.
    ASSERT_EQ (items.count (50), 1u);
    EXPECT_EQ (items.at (50), (Item { 50, "Check for updates...", true, false }));
    EXPECT_EQ (items.at (51), (Item { 51, "Automatically check for updates", true, true }));

    // Choosing the item flips the setting in the checker, and the next menu takes its tick from
    // there.
    editor->settingsMenuResult (51);
    EXPECT_FALSE (allowed.isAutomatic());
    EXPECT_FALSE (byId (editor->makeSettingsMenu()).at (51).ticked);
}

TEST_F (VorelEQEditorMenusDisplay, InfoMenuReadsTheEngine)
{
    // The bullet is three UTF-8 bytes. A juce::String made from a plain literal expects ASCII, so
    // the conversion has to be asked for.
    const auto bullet = juce::String::fromUTF8 ("  \xe2\x80\xa2  ");
    auto items = byId (editor->makeInfoMenu());
    EXPECT_EQ (items.at (810).text, "Stereo" + bullet + "48.0 kHz") << "before the host prepares";
    EXPECT_EQ (items.at (813).text, "Phase: Minimum phase");
    EXPECT_EQ (items.at (816).text, "Signal flow: EQ -> SAT -> CLIP");
    EXPECT_EQ (items.at (812).text, "Sidechain bus: inactive");
    EXPECT_EQ (items.at (811).text, "Latency: " + juce::String (processor->getLatencySamples()) + " samples");
    // These entries only inform: none of them can be chosen or ticked.
    for (const auto& [id, item] : items)
    {
        if (id == 0)
            continue; // a heading
        EXPECT_FALSE (item.enabled) << id;
        EXPECT_FALSE (item.ticked) << id;
    }
    // The order is checked on the list, because a map would sort by id and hide that 816 stands
    // between 813 and 814. The zeros are the two headings.
    const std::vector<int> order { 0, 810, 811, 812, 813, 816, 814, 0, 820, 821, 822, 823 };
    std::vector<int> ids;
    for (const auto& item : itemsOf (editor->makeInfoMenu()))
        ids.push_back (item.id);
    EXPECT_EQ (ids, order);

    // Changes the inputs of the first five items checked below, so each has to show new text. The
    // stored clipOS value 3 appears as 8x.
    processor->sampleRate = 44100.0;
    processor->setParameterValue ("linearPhase", 1.0f, false);
    processor->setParameterValue ("kestrumPreEq", 1.0f, false);
    processor->setParameterValue ("clipEnabled", 1.0f, false);
    processor->setParameterValue ("clipOS", 3.0f, false);
    processor->sidechainActive = true;
    items = byId (editor->makeInfoMenu());
    EXPECT_EQ (items.at (810).text, "Stereo" + bullet + "44.1 kHz");
    EXPECT_EQ (items.at (813).text, "Phase: Linear phase");
    EXPECT_EQ (items.at (816).text, "Signal flow: SAT -> EQ -> CLIP");
    EXPECT_EQ (items.at (812).text, "Sidechain bus: active");
    EXPECT_EQ (items.at (814).text, "Clipper: ON" + bullet + "FIR 8x" + bullet + "not true-peak");

    // Linear phase is still on from above, so "Band solo" shows that a soloed band takes
    // precedence in this line.
    processor->soloBand = 2;
    processor->monoInput = true;
    // Values that make no sense must still give readable text: a rate of 0.5 Hz falls back to 48.0
    // kHz, and a clipOS that is not a number falls back to 4x.
    processor->sampleRate = 0.5;
    processor->rawParameters.slots[RawParameterTable::clipOsSlot]->store (std::numeric_limits<float>::quiet_NaN());
    items = byId (editor->makeInfoMenu());
    EXPECT_EQ (items.at (810).text, "Mono" + bullet + "48.0 kHz");
    EXPECT_EQ (items.at (813).text, "Phase: Band solo");
    EXPECT_EQ (items.at (814).text, "Clipper: ON" + bullet + "FIR 4x" + bullet + "not true-peak");
}

TEST_F (VorelEQEditorMenusDisplay, QualityMenuTicksAndWritesWithoutAStepOfItsOwn)
{
    auto items = itemsOf (editor->makeKestrumQualityMenu());
    const std::vector<Item> expected { { 1, "ECO / 2x", true, false },
                                       { 2, "STANDARD / 4x", true, true },
                                       { 3, "HIGH / 8x", true, false } };
    EXPECT_EQ (items, expected);

    // The history is emptied and a placement change made first, so that an undo step exists by the
    // time the quality is written.
    processor->undoManager.clearUndoHistory();
    editor->controlAction (VorelEQEditor::ControlAction::placement, 2);
    // Item ids run from 1 and the stored values from 0, so item 3 writes 2.
    editor->kestrumQualityMenuResult (3);
    EXPECT_NEAR (valueOf (*processor, "kestrumQuality"), 2.0f, tolerance);
    EXPECT_EQ (editor->kestrumQuality.getButtonText(), "KESTRUM 8x");
    EXPECT_TRUE (byId (editor->makeKestrumQualityMenu()).at (3).ticked);

    // A single undo takes the quality back to 1, the value ticked as STANDARD at the start.
    editor->controlAction (VorelEQEditor::ControlAction::headerUndo);
    EXPECT_NEAR (valueOf (*processor, "kestrumQuality"), 1.0f, tolerance);
    // 0 is what a dismissed menu returns and 4 is one past the last item. Both have to leave the
    // value alone.
    editor->kestrumQualityMenuResult (0);
    editor->kestrumQualityMenuResult (4);
    EXPECT_NEAR (valueOf (*processor, "kestrumQuality"), 1.0f, tolerance);
}

TEST_F (VorelEQEditorMenusDisplay, SettingsResultsDoWhatTheyName)
{
    editor->setLayout (1);
    // Item 5 is a switch: the first call turns full controls on and opens the inspector for them,
    // the second turns them off.
    editor->settingsMenuResult (5);
    EXPECT_TRUE (editor->fullControls);
    EXPECT_TRUE (editor->inspectorVisible);
    editor->settingsMenuResult (5);
    EXPECT_FALSE (editor->fullControls);

    // 35 - 31 = 4. The view is stored twice, in the graph for drawing and in the processor's UI
    // state, and both have to agree.
    editor->settingsMenuResult (35);
    EXPECT_EQ (editor->graph.responseView, 4);
    EXPECT_EQ (processor->editorUiState.responseView.load(), 4);
    editor->settingsMenuResult (30);
    EXPECT_EQ (editor->graph.responseView, -1);
    EXPECT_EQ (processor->editorUiState.responseView.load(), -1);

    editor->settingsMenuResult (22);
    EXPECT_EQ (editor->layout, 2);
    editor->settingsMenuResult (60);
    EXPECT_EQ (editor->displayQualityLevel, 0);

    // Both fields are zeroed so that the 1 found afterwards can only come from this menu call.
    processor->outputMatchCommand = 0;
    processor->outputMatchState = 0;
    editor->settingsMenuResult (9);
    EXPECT_EQ (processor->outputMatchCommand.load(), 1);
    EXPECT_EQ (editor->outputMatch.getButtonText(), "MEASURING");
}

TEST_F (VorelEQEditorMenusDisplay, ResultOfZeroOrAfterTheEditorIsGoneDoesNothing)
{
    // A gain other than the default makes an unwanted "Reset all" visible: if item 1 still worked
    // below, the 6 would be lost.
    processor->setParameterValue (bandParameterId (0, "gain"), 6.0f, false);
    auto callback = editor->makeMenuCallback (&VorelEQEditor::settingsMenuResult);
    callback (0);
    EXPECT_NEAR (valueOf (*processor, bandParameterId (0, "gain")), 6.0f, tolerance);

    // The callback outlives the editor, as it does when a menu is still open while the window
    // closes. It must notice this and not touch the destroyed object.
    editor.reset();
    callback (1);
    EXPECT_NEAR (valueOf (*processor, bandParameterId (0, "gain")), 6.0f, tolerance);
}

// Counts only the changes reported as non-parameter state, so the parameter changes that a reset
// also causes do not blur the number.
class NonParameterStateCounter : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++count;
    }
    int count = 0;
};

TEST_F (VorelEQEditorMenusDisplay, ResetAllIsOneStepAndOneNotification)
{
    processor->setParameterValue (bandParameterId (3, "enabled"), 1.0f, false);
    processor->setParameterValue (bandParameterId (3, "gain"), 6.0f, false);
    processor->setParameterValue ("output", -3.0f, false);
    // copyState first moves waiting parameter values into the state tree, where they are recorded
    // for undo. This has to come before the history is cleared, or the preparation above would
    // turn up in the undo step under test.
    processor->parameters.copyState();
    processor->undoManager.clearUndoHistory();
    processor->deltaListen = true;
    processor->sweepFrequency = 100.0;
    editor->eqDelta.setToggleState (true, juce::dontSendNotification);
    editor->selectBand (3);
    editor->clipOverlay->openOverlay();
    ASSERT_TRUE (editor->clipOverlay->isVisible());

    // The counter lives on the stack and is registered around the menu call alone, so the
    // preparation is not counted and the processor keeps no pointer to it afterwards.
    NonParameterStateCounter counter;
    processor->addListener (&counter);
    editor->settingsMenuResult (1);
    processor->removeListener (&counter);

    EXPECT_EQ (counter.count, 1);
    // The whole list is compared, so a second step beside "Reset EQ" would fail as well.
    EXPECT_EQ (processor->undoManager.getUndoDescriptions(), juce::StringArray ("Reset EQ"));
    EXPECT_NEAR (valueOf (*processor, "output"), 0.0f, tolerance);
    EXPECT_EQ (editor->selectedBand, 0);
    EXPECT_FALSE (editor->clipOverlay->isVisible());
    EXPECT_FALSE (editor->eqDelta.getToggleState());
    EXPECT_FALSE (processor->deltaListen.load());
    EXPECT_EQ (processor->sweepFrequency.load(), 0.0);

    // One undo brings back both the output and the band's gain and leaves nothing more to undo,
    // which shows that the reset was recorded as a single step.
    editor->controlAction (VorelEQEditor::ControlAction::headerUndo);
    EXPECT_NEAR (valueOf (*processor, "output"), -3.0f, tolerance);
    EXPECT_NEAR (valueOf (*processor, bandParameterId (3, "gain")), 6.0f, tolerance);
    EXPECT_FALSE (processor->undoManager.canUndo());
}

struct KeyCase
{
    const char* name;
    int keyCode;
    juce::ModifierKeys modifiers;
    bool used;
    int expectedGain; // band 0's gain after the key: 0 undone, 6 as edited, 9 redone
};

// A fixture of its own, because a value-parameterised test cannot share a test suite with the
// plain tests.
class VorelEQEditorKeysDisplay : public EditorFixture, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P (VorelEQEditorKeysDisplay, ShortcutsUndoAndRedo)
{
    const auto& c = GetParam();
    // History: gain 6, then gain 9 undone, so one step each way is open.
    const auto gainId = bandParameterId (0, "gain");
    processor->undoManager.clearUndoHistory();
    for (const auto value : { 6.0f, 9.0f })
    {
        // Moves the previous edit into the state tree before the next transaction opens. Otherwise
        // 6 and 9 could be recorded in the same step, and one undo would go back to 0.
        processor->parameters.copyState();
        processor->undoManager.beginNewTransaction ("Gain");
        processor->setParameterValue (gainId, value, true);
    }
    processor->parameters.copyState();
    // Undoes the edit to 9 and leaves 6, with one step open each way. That gives three distinct
    // outcomes: undo goes to 0, redo to 9, and an unused key stays at 6.
    processor->undoManager.undo();
    ASSERT_NEAR (valueOf (*processor, gainId), 6.0f, tolerance);

    // The text character is 0, so a shortcut has to be recognised by key code and modifiers. The
    // return value matters to JUCE: false lets the key travel on to other components.
    EXPECT_EQ (editor->keyPressed (juce::KeyPress (c.keyCode, c.modifiers, 0)), c.used);
    EXPECT_NEAR (valueOf (*processor, gainId), (float) c.expectedGain, tolerance);
}

const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
const auto ctrlShift = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);

// Both letter cases are listed for the undo and redo shortcuts, since the key code may arrive
// either way. With Z it is shift, not the case of the letter, that turns undo into redo.
INSTANTIATE_TEST_SUITE_P (
    Cases, VorelEQEditorKeysDisplay,
    ::testing::Values (
        KeyCase { "ctrlLowerZUndoes", 'z', ctrl, true, 0 }, KeyCase { "ctrlUpperZUndoes", 'Z', ctrl, true, 0 },
        KeyCase { "ctrlShiftUpperZRedoes", 'Z', ctrlShift, true, 9 },
        KeyCase { "ctrlShiftLowerZRedoes", 'z', ctrlShift, true, 9 },
        KeyCase { "ctrlLowerYRedoes", 'y', ctrl, true, 9 }, KeyCase { "ctrlUpperYRedoes", 'Y', ctrl, true, 9 },
        KeyCase { "zAloneIsNotUsed", 'z', {}, false, 6 }, KeyCase { "ctrlOtherLetterIsNotUsed", 'x', ctrl, false, 6 },
        KeyCase { "escapeWithOverlayHiddenIsNotUsed", juce::KeyPress::escapeKey, {}, false, 6 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (VorelEQEditorMenusDisplay, DeleteRemovesOnlyAnEnabledBandAndEscapeClosesTheOverlay)
{
    processor->undoManager.clearUndoHistory();
    for (const auto key : { juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey })
        EXPECT_FALSE (editor->keyPressed (juce::KeyPress (key))) << "band 0 is not enabled";
    EXPECT_FALSE (processor->undoManager.canUndo());

    for (const auto key : { juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey })
    {
        // Enabled again in each pass, because the key tested in the pass before has removed the
        // band.
        processor->setParameterValue (bandParameterId (0, "enabled"), 1.0f, false);
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress (key)));
        EXPECT_NEAR (valueOf (*processor, bandParameterId (0, "enabled")), 0.0f, tolerance);
        EXPECT_EQ (processor->undoManager.getUndoDescription(), "Remove band");
    }

    // With the overlay open, Escape is used and closes it; the key cases above cover Escape with
    // the overlay hidden.
    editor->clipOverlay->openOverlay();
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (editor->clipOverlay->isVisible());
}

TEST_F (VorelEQEditorMenusDisplay, ManualCheckEndingUpToDateOrFailedShowsOneBoxAndClearsTheFlag)
{
    struct Row
    {
        vorelupdates::UpdateState state;
        const char* message;
    };
    const Row rows[] = { { vorelupdates::UpdateState::upToDate, "You're up to date - v1.8.16" },
                         { vorelupdates::UpdateState::failed, "Could not check for updates. Try again later." } };
    for (const auto& row : rows)
    {
        // The status source refers to this local, so each pass installs a new one, and the source
        // is cleared after the loop.
        vorelupdates::UpdateStatus status;
        status.state = row.state;
        status.changeCounter = 7;
        editor->updateStatusSource = [&status] { return status; };
        editor->manualUpdateCheck = true;
        // Called directly, so the second row gets its box although its counter is again 7, the
        // count already seen.
        editor->refreshUpdateIndicator();

        EXPECT_FALSE (editor->manualUpdateCheck);
        EXPECT_EQ (editor->lastUpdateChangeCount, 7u);
        ASSERT_NE (editor->messageBox, nullptr);
        EXPECT_EQ (editor->messageBox->getName(), "VOREL updates");
        EXPECT_EQ (messageBoxText(), juce::String ("VOREL updates. ") + row.message);
        // In the second pass the box from the first is still open when the new one appears, so a
        // count of 1 also proves that it was replaced.
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1) << "one box at a time";

        // Without the manual flag the same status shows nothing new.
        const auto* shown = editor->messageBox.get();
        editor->refreshUpdateIndicator();
        EXPECT_EQ (editor->messageBox.get(), shown);
    }
    editor->updateStatusSource = nullptr;
}

TEST_F (VorelEQEditorMenusDisplay, ManualCheckFindingAnUpdateShowsNoBoxAndKeepsTheFlag)
{
    vorelupdates::UpdateStatus status;
    status.state = vorelupdates::UpdateState::updateAvailable;
    status.latestVersion = "1.8.17";
    status.downloadUrl = "https://updates.kestrum.invalid/downloads/Setup-1.8.17.zip";
    editor->updateStatusSource = [&status] { return status; };
    editor->manualUpdateCheck = true;
    editor->refreshUpdateIndicator();
    EXPECT_EQ (editor->messageBox, nullptr);
    // The flag is cleared when a box reports the outcome. An available update shows no box, so the
    // flag stays, as it does below while a check is still running.
    EXPECT_TRUE (editor->manualUpdateCheck);

    status.state = vorelupdates::UpdateState::checking;
    editor->refreshUpdateIndicator();
    EXPECT_TRUE (editor->manualUpdateCheck);
    editor->updateStatusSource = nullptr;
}

TEST_F (VorelEQEditorMenusDisplay, NewBoxReplacesTheOpenOneAndTheBoxClosesWithTheEditor)
{
    editor->showMessageAsync (juce::MessageBoxIconType::WarningIcon, "Kestrum VESK", "First");
    // A SafePointer turns null when its component is deleted, so the test can ask about a box that
    // no longer exists.
    const juce::Component::SafePointer<juce::AlertWindow> first (editor->messageBox.get());
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getNumButtons(), 1);
    EXPECT_EQ (first->getParentComponent(), editor.get());

    editor->showMessageAsync (juce::MessageBoxIconType::WarningIcon, "Kestrum VESK", "Second");
    // The first box is deleted within the call itself, before any message has run.
    EXPECT_EQ (first.getComponent(), nullptr);
    displaytest::runMessagesFor (20); // the first box's late callback must not take the second
    ASSERT_NE (editor->messageBox, nullptr);
    EXPECT_EQ (messageBoxText(), "Kestrum VESK. Second");
    const juce::Component::SafePointer<juce::AlertWindow> second (editor->messageBox.get());

    // The user's "OK" closes the box.
    second->exitModalState (1);
    displaytest::runMessagesFor (20);
    EXPECT_EQ (editor->messageBox, nullptr);

    editor->showMessageAsync (juce::MessageBoxIconType::InfoIcon, "VOREL updates", "Third");
    const juce::Component::SafePointer<juce::AlertWindow> third (editor->messageBox.get());
    editor.reset();
    EXPECT_EQ (third.getComponent(), nullptr);
    // Lets callbacks still waiting for the third box run after the editor is gone; they must not
    // reach it, and no modal component may be left behind.
    displaytest::runMessagesFor (20);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (VorelEQEditorMenusDisplay, ManualCheckAgainstAClosedPortReportsTheFailure)
{
    updatetests::CheckingEnabled checking;
    vorelupdates::Checker checker (updatetests::testConfig (
        "http://127.0.0.1:" + juce::String (LoopbackHttpServer::closedPort()), folders->folder()));
    editor->updateChecker = &checker;

    editor->settingsMenuResult (50);
    // The check may end at once or still be running, so either a waiting flag or a box already
    // shown is accepted here.
    EXPECT_TRUE (editor->manualUpdateCheck || editor->messageBox != nullptr);

    // The checker works on its own, so the test waits for the end of the check before it reads the
    // outcome.
    updatetests::waitForCheckEnd (checker);
    // The frame loop calls this once the change counter moves.
    editor->refreshUpdateIndicator();
    EXPECT_FALSE (editor->manualUpdateCheck);
    EXPECT_EQ (messageBoxText(), "VOREL updates. Could not check for updates. Try again later.");
    EXPECT_FALSE (editor->updateAvailable.isVisible());
}

// Needs no editor or fixture, as the address is built from the version string alone.
TEST (VorelEQEditorReport, AddressIsSecureWithPathProductAndVersion)
{
    const auto url = bugReportUrl ("1.8.16");
    // toString (false) leaves the parameters out and toString (true) appends them. Names and
    // values are parallel lists, so the first value, "eq", belongs to "product".
    EXPECT_TRUE (url.toString (false).startsWith ("https://"));
    EXPECT_EQ (url.getSubPath(), "report/");
    EXPECT_EQ (url.getParameterNames(), juce::StringArray ({ "product", "version" }));
    EXPECT_EQ (url.getParameterValues(), juce::StringArray ({ "eq", "1.8.16" }));
    EXPECT_TRUE (url.toString (true).endsWith ("/report/?product=eq&version=1.8.16"));
}
} // namespace
