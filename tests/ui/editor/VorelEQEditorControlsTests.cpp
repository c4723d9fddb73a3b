// The band inspector and header follow the processor, and every control action writes what it
// names as one undo step that one undo takes back.

#include "EditorTestSupport.h"

#include "processor/ParameterLayout.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// Drives the editor without user input and compares its widgets with the processor's parameters,
// atomics and undo history. The fixture's helpers seed settings and then empty the history, so
// that a later undo step can come only from the action under test. Refresh cases change the
// processor, call refreshControls and read the widgets; action cases set a widget silently, call
// controlAction and read the processor. Tables of named cases feed the parameterised suites, and
// the remaining tests cover sequences that need several steps. Seeding has to come before the
// refresh or action that it is meant to influence.
class VorelEQEditorControlsDisplay : public EditorFixture
{
public:
    // A setting made before the case, outside the undo history.
    void set (const juce::String& id, float value)
    {
        processor->setParameterValue (id, value, false);
        // Called for its side effect: it flushes waiting parameter values into the state tree.
        // Clearing the history first would let that flush record the seeded value afterwards,
        // inside the step that a test wants to examine.
        processor->parameters.copyState();
        processor->undoManager.clearUndoHistory();
    }

    void setBand (int band, const char* name, float value) { set (bandParameterId (band, name), value); }

    BandSettings band (int index) const
    {
        return snapshotBandSettings (processor->rawParameters).bands[(size_t) index];
    }

    // Gives the value in the parameter's own units, such as dB, and not in the 0..1 form. The id
    // must exist, since the lookup returns a null pointer for an unknown one.
    float raw (const juce::String& id) const { return processor->parameters.getRawParameterValue (id)->load(); }

    // Values go through the parameter's 0..1 form: equal within its float rounding.
    static constexpr float tolerance = 1.0e-4f;

    // Writes the atomic behind a parameter and skips its range conversion, so a case can place
    // NaN, an exact 0 or a frequency above the allowed range. The parameter object and the state
    // tree are not told.
    void storeRaw (int slot, float value) { processor->rawParameters.slots[(size_t) slot]->store (value); }
};

// Counts every repaint a component asks for, in place of its cached image.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    // The counter belongs to the test and must outlive this object. A negative count means that
    // repaints are ignored; zero or more means that each one is counted and reported as a failure.
    RepaintCounter (int& counter, juce::Component& c) : count (counter), component (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        // Installing a cached image repaints its component once; only what follows counts.
        if (count >= 0)
        {
            ++count;
            // Fails at the moment of the repaint, so the message can name the component; the total
            // alone would not tell which one it was.
            ADD_FAILURE() << "repainted: " << describe();
        }
        // True lets JUCE pass the repaint on to the parent, so one child's repaint can also be
        // counted by the editor's own counter. The total is therefore useful as zero or not zero,
        // not as an exact number.
        return true;
    }
    // A partial repaint counts like a full one, because a refresh without changes must cause
    // neither.
    bool invalidate (const juce::Rectangle<int>&) override { return invalidateAll(); }
    std::string describe() const
    {
        if (auto* b = dynamic_cast<juce::Button*> (&component))
            return b->getButtonText().toStdString();
        return (component.getComponentID() + " " + component.getName()).toStdString();
    }
    void releaseResources() override {}

private:
    int& count;
    juce::Component& component;
};

TEST_F (VorelEQEditorControlsDisplay, SelectingAnotherBandEndsSoloAndSweepTheSameBandKeepsThem)
{
    setBand (0, "enabled", 1.0f);
    // The three atomics are set directly, as if a solo and a sweep were already running on the
    // band that is selected at the start.
    processor->soloBand = 0;
    processor->sweepFrequency = 500.0;
    processor->sweepWidth = 1.0;

    // Selecting the current band again must leave the monitoring alone; a click on the same band
    // would otherwise cut off the solo.
    editor->selectBand (0);
    EXPECT_EQ (processor->soloBand.load(), 0);
    EXPECT_EQ (processor->sweepFrequency.load(), 500.0);
    EXPECT_TRUE (editor->bandSoloToggle.getToggleState());

    editor->selectBand (4);
    // Solo uses -1 for no band, since 0 is a valid band, while the sweep uses a frequency and
    // width of 0 for off.
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_EQ (processor->sweepFrequency.load(), 0.0);
    EXPECT_EQ (processor->sweepWidth.load(), 0.0);
    EXPECT_EQ (editor->graph.selectedBand, 4);
    EXPECT_EQ (processor->spectralViewBand.load(), 4);
    // Combo box ids start at 1 because JUCE keeps 0 for no selection, so band 4 has id 5.
    EXPECT_EQ (editor->compactBand.getSelectedId(), 5);
    // The same control objects serve whichever band is selected; selection binds them to that
    // band's parameter ids.
    EXPECT_EQ (editor->inspectorControls[0]->getBoundParameterID(), bandParameterId (4, "frequency"));
    EXPECT_FALSE (editor->bandSoloToggle.getToggleState());
}

// One row of the refresh suite. The set-up runs before the refresh; the check runs after it and
// may change the processor and refresh again to test a transition.
struct RefreshCase
{
    const char* name;
    std::function<void (VorelEQEditorControlsDisplay&, VorelEQProcessor&)> setUp;
    std::function<void (VorelEQEditor&, VorelEQProcessor&)> check;
};

class VorelEQEditorRefreshDisplay : public VorelEQEditorControlsDisplay,
                                    public ::testing::WithParamInterface<RefreshCase>
{
};

TEST_P (VorelEQEditorRefreshDisplay, ShowsTheProcessorsSettings)
{
    editor->inspectorVisible = true;
    GetParam().setUp (*this, *processor);
    editor->refreshControls();
    GetParam().check (*editor, *processor);
}

using Fixture = VorelEQEditorControlsDisplay;
using P = VorelEQProcessor;
using E = VorelEQEditor;

bool enabledOf (const juce::Component& c)
{
    // JUCE also reports a component as disabled when one of its parents is, so these checks see
    // the effective state and not just the component's own flag.
    return c.isEnabled();
}

// Settings are floats that hold an index. As the cases use them, type 0 is a bell, 1 a shelf, 3
// and 4 are cuts and 5 is a notch; channel 0 is stereo, 2 side, 3 left and 4 right. Band 0 is the
// one shown in the inspector unless a case selects another.
const RefreshCase refreshCases[] = {
    { "soloedBandSwitchedOffLosesItsSolo",
      [] (Fixture& f, P& p)
      {
          f.setBand (0, "enabled", 1.0f);
          p.soloBand = 0;
          // Switching the band off leaves soloBand at 0; it is the refresh that notices the
          // disabled band and resets the solo to -1.
          f.setBand (0, "enabled", 0.0f);
      },
      [] (E& e, P& p)
      {
          EXPECT_EQ (p.soloBand.load(), -1);
          EXPECT_FALSE (e.bandSoloToggle.getToggleState());
          EXPECT_FALSE (enabledOf (e.bandSoloToggle));
          EXPECT_FALSE (enabledOf (e.bandBypassToggle));
      } },
    { "saturationOnlyBellDisablesGainAndEveryDynamicControl",
      [] (Fixture& f, P&)
      {
          f.setBand (0, "enabled", 1.0f);
          f.setBand (0, "dynamic", 1.0f);
          f.setBand (0, "kestrum", 1.0f);
          f.setBand (0, "kestrumOnly", 1.0f);
      },
      [] (E& e, P&)
      {
          // The control order matters here: index 0 is frequency, 1 gain, 2 Q, and those from 3 on
          // belong to the dynamics.
          EXPECT_FALSE (enabledOf (*e.inspectorControls[1])) << "gain";
          EXPECT_TRUE (enabledOf (*e.inspectorControls[2])) << "Q of a Bell";
          // The dynamic setting is still 1 in this case; saturation-only overrides it, so even the
          // toggle that would switch it off is disabled.
          EXPECT_FALSE (enabledOf (e.bandDynamicToggle));
          for (size_t i = 3; i < e.inspectorControls.size(); ++i)
              EXPECT_FALSE (enabledOf (*e.inspectorControls[i])) << i;
          EXPECT_FALSE (enabledOf (e.bandDetectorBox));
          EXPECT_FALSE (enabledOf (e.sidechainDetector));
          EXPECT_FALSE (enabledOf (e.dynamicDirectionButton));
      } },
    { "dynamicBellEnablesTheDynamicControls",
      [] (Fixture& f, P&)
      {
          f.setBand (0, "enabled", 1.0f);
          f.setBand (0, "dynamic", 1.0f);
          f.setBand (0, "range", 6.0f);
          f.setBand (0, "external", 1.0f);
      },
      [] (E& e, P&)
      {
          for (size_t i = 1; i < e.inspectorControls.size(); ++i)
              EXPECT_TRUE (enabledOf (*e.inspectorControls[i])) << i;
          // The label follows the sign of the range: +6 dB reads UP.
          EXPECT_EQ (e.dynamicDirectionButton.getButtonText(), "UP");
          EXPECT_EQ (e.sidechainDetector.getButtonText(), "SC EXT");
          EXPECT_TRUE (e.sidechainDetector.getToggleState());
      } },
    { "shelfReplacesTheCutListAndSelectsShelfSlopePlusOne",
      [] (Fixture& f, P&)
      {
          // The case begins on a cut so that the box first holds the seven cut slopes. The check
          // then changes to a shelf, which proves that the list is replaced and not just filled
          // once.
          f.setBand (0, "type", 3.0f);
          f.setBand (0, "shelfSlope", 4.0f);
      },
      [] (E& e, P& p)
      {
          EXPECT_EQ (e.bandSlopeBox.getNumItems(), 7);
          p.setParameterValue (bandParameterId (0, "type"), 1.0f, false);
          e.refreshControls();
          EXPECT_EQ (e.bandSlopeBox.getNumItems(), 8);
          EXPECT_EQ (e.bandSlopeBox.getItemText (0), "Original");
          EXPECT_EQ (e.bandSlopeBox.getItemText (7), "96 dB/oct");
          // The shelf list follows the parameter's order, so the stored 4 selects id 4 + 1 = 5.
          // Cuts need a separate mapping.
          EXPECT_EQ (e.bandSlopeBox.getSelectedId(), 5);
          EXPECT_TRUE (enabledOf (e.bandSlopeBox));
          EXPECT_FALSE (enabledOf (*e.inspectorControls[2])) << "no Q on a shelf";
      } },
    { "bellAndNotchKeepTheCutListDisabled", [] (Fixture& f, P&) { f.setBand (0, "type", 5.0f); },
      [] (E& e, P& p)
      {
          // The box keeps a list even though neither a notch nor a bell has a slope to choose; it
          // is disabled instead of emptied.
          EXPECT_EQ (e.bandSlopeBox.getNumItems(), 7);
          EXPECT_FALSE (enabledOf (e.bandSlopeBox));
          EXPECT_FALSE (enabledOf (*e.inspectorControls[1])) << "no gain on a notch";
          EXPECT_TRUE (enabledOf (*e.inspectorControls[2]));
          p.setParameterValue (bandParameterId (0, "type"), 0.0f, false);
          e.refreshControls();
          EXPECT_EQ (e.bandSlopeBox.getNumItems(), 7);
          EXPECT_EQ (e.bandSlopeBox.getItemText (0), "6 dB/oct");
          EXPECT_FALSE (enabledOf (e.bandSlopeBox));
      } },
    { "cutSelectsItsCombinedSlope",
      [] (Fixture& f, P& p)
      {
          f.setBand (0, "type", 4.0f);
          // Index 5 is the processor's number for 6 dB/oct, yet the box lists that slope first.
          // Using index + 1 as the id would select 6 where 1 is right.
          p.setBandSlopeIndex (0, 5, false);
      },
      [] (E& e, P&)
      {
          EXPECT_EQ (e.bandSlopeBox.getSelectedId(), 1) << "6 dB/oct";
          EXPECT_TRUE (enabledOf (e.bandSlopeBox));
      } },
    { "monoInputDisablesSideAndRight", [] (Fixture&, P& p) { p.monoInput = true; },
      [] (E& e, P&)
      {
          // Indexed by channel, so side (2) and right (4) are off. The combo box needs i + 1 for
          // its ids, while the button array uses i directly.
          const bool expected[] = { true, true, false, true, false };
          for (int i = 0; i < 5; ++i)
          {
              EXPECT_EQ (e.bandChannelBox.isItemEnabled (i + 1), expected[i]) << i;
              EXPECT_EQ (enabledOf (e.placementButtons[(size_t) i]), expected[i]) << i;
          }
      } },
    { "frequencyAboveTheRateLimitShowsTheLimit",
      [] (Fixture& f, P& p)
      {
          // The limit scales with the sample rate: the expected 22800 Hz is 0.475 times 48000. The
          // stored 50000 Hz goes in raw, past the parameter's own conversion.
          p.sampleRate = 48000.0;
          f.storeRaw (RawParameterTable::bandSlot (0, RawParameterTable::frequencyParam), 50000.0f);
      },
      [] (E& e, P&)
      { EXPECT_EQ (e.inspectorSummary.getText(), "BAND 01   Stereo   |   22800.0 Hz   |   Dyn 0.00 dB"); } },
    { "frequencyNotFiniteShowsTenHertz",
      [] (Fixture& f, P& p)
      {
          // NaN fails every ordered comparison, so a plain clamp could let it through to the text.
          // The summary must show 10.0 Hz instead.
          f.storeRaw (RawParameterTable::bandSlot (0, RawParameterTable::frequencyParam),
                      std::numeric_limits<float>::quiet_NaN());
          f.setBand (0, "channel", 2.0f);
          // The meter value is rounded for display, so -3.456 appears as -3.46 dB.
          p.bandGainMeters[0] = -3.456f;
      },
      [] (E& e, P&) { EXPECT_EQ (e.inspectorSummary.getText(), "BAND 01   Side   |   10.0 Hz   |   Dyn -3.46 dB"); } },
    { "deltaListenWithoutBandShowsDeltaOn", [] (Fixture&, P& p) { p.deltaListen = true; },
      [] (E& e, P&)
      {
          EXPECT_EQ (e.eqDelta.getButtonText(), "DELTA");
          EXPECT_TRUE (e.eqDelta.getToggleState());
      } },
    { "listenedBandShowsItsNumber", [] (Fixture&, P& p) { p.listenBand = 2; },
      [] (E& e, P&)
      {
          // The listened band is stored from 0 and shown from 1, so 2 reads "D 3". Without a band
          // the button shows the plain word DELTA.
          EXPECT_EQ (e.eqDelta.getButtonText(), "D 3");
          EXPECT_TRUE (e.eqDelta.getToggleState());
      } },
    { "headerTextsFollowTheGlobals",
      [] (Fixture& f, P& p)
      {
          f.set ("kestrumQuality", 2.0f);
          f.set ("kestrumPreEq", 1.0f);
          f.set ("linearPhase", 1.0f);
          f.set ("gainMatch", 1.0f);
          p.activeB = true;
          // The masking controls are expected to be enabled here with the sidechain marked active
          // and masking switched on.
          p.sidechainActive = true;
          f.set ("masking", 1.0f);
      },
      [] (E& e, P&)
      {
          EXPECT_EQ (e.kestrumQuality.getButtonText(), "KESTRUM 8x");
          EXPECT_EQ (e.satOrder.getButtonText(), "SAT PRE");
          EXPECT_EQ (e.linearPhase.getButtonText(), "LINEAR PHASE");
          EXPECT_TRUE (e.gainMatch.getToggleState());
          EXPECT_FALSE (e.abA.getToggleState());
          EXPECT_TRUE (e.abB.getToggleState());
          EXPECT_EQ (e.abCopy.getTooltip(), "Copy B to A");
          EXPECT_TRUE (enabledOf (e.maskingToggle));
          EXPECT_TRUE (enabledOf (e.maskControl));
          EXPECT_EQ (e.maskingToggle.getTooltip(),
                     "Show persistent frequency overlap between MAIN and external sidechain.");
      } },
    { "slotsShowChannelSelectionAndBypass",
      [] (Fixture& f, P&)
      {
          f.setBand (3, "enabled", 1.0f);
          // Channel 4 adds the letter R to the slot's number, which is counted from 1: band 3
          // becomes "4 R".
          f.setBand (3, "channel", 4.0f);
          f.setBand (5, "enabled", 1.0f);
          f.setBand (5, "bypassed", 1.0f);
      },
      [] (E& e, P&)
      {
          EXPECT_EQ (e.bandSlotButtons[3]->getButtonText(), "4 R");
          // JUCE keeps a component's alpha in 8 bits, hence the tolerance of one level. For
          // example, 0.55 is stored as 140 of 255 and reads back as about 0.549.
          EXPECT_NEAR (e.bandSlotButtons[3]->getAlpha(), 1.0f, 1.0f / 255);
          EXPECT_NEAR (e.bandSlotButtons[5]->getAlpha(), 0.55f, 1.0f / 255) << "bypassed";
          EXPECT_NEAR (e.bandSlotButtons[7]->getAlpha(), 0.55f, 1.0f / 255) << "not enabled";
          // The highlight marks the selected band, not an enabled one: slot 0 is on although this
          // case never enables it, and slot 3 is off although it is enabled.
          EXPECT_TRUE (e.bandSlotButtons[0]->getToggleState());
          EXPECT_FALSE (e.bandSlotButtons[3]->getToggleState());
      } },
    { "placementButtonsTakeTheChannelColours", [] (Fixture& f, P&) { f.setBand (0, "channel", 3.0f); },
      [] (E& e, P&)
      {
          for (int theme : { 0, 3 })
          {
              // The theme must change before the refresh, because the expected button colours are
              // taken from the theme then in force.
              e.setTheme (theme, false);
              e.refreshControls();
              for (int i = 0; i < 5; ++i)
              {
                  const auto& b = e.placementButtons[(size_t) i];
                  EXPECT_EQ (b.getToggleState(), i == 3);
                  EXPECT_EQ (b.findColour (juce::TextButton::buttonOnColourId), e.theme.channelColour (i));
                  // Text on a lit button is white, except under theme 3, where the buttons after
                  // the first take the theme's background colour. With theme 3, button 0 stays
                  // white and button 1 does not.
                  EXPECT_EQ (b.findColour (juce::TextButton::textColourOnId),
                             i > 0 && theme == 3 ? e.theme.background : juce::Colours::white)
                      << theme << " " << i;
              }
          }
      } },
};

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Cases, VorelEQEditorRefreshDisplay, ::testing::ValuesIn (refreshCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (VorelEQEditorControlsDisplay, RefreshWithNothingChangedRepaintsNothingAndRunsNoCallback)
{
    setBand (2, "enabled", 1.0f);
    setBand (2, "dynamic", 1.0f);
    editor->inspectorVisible = true;
    // The selection and a first refresh bring the widgets into their final state, so the refresh
    // measured below has nothing left to change.
    editor->selectBand (2);
    editor->refreshControls();

    // Starts at -1 so that putting the counters in place is not counted.
    int repaints = -1, callbacks = 0;
    // The component takes ownership of the counter, so nothing here deletes it.
    editor->setCachedComponentImage (new RepaintCounter (repaints, *editor));
    for (auto* child : editor->getChildren())
    {
        child->setCachedComponentImage (new RepaintCounter (repaints, *child));
        // Replaces the editor's own handlers. If the refresh set a button or box with
        // notification, the handler would run and write the shown value back as though the user
        // had chosen it.
        if (auto* button = dynamic_cast<juce::Button*> (child))
            button->onClick = [&callbacks] { ++callbacks; };
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            box->onChange = [&callbacks] { ++callbacks; };
    }

    // Counting starts here, after the last counter and handler are in place.
    repaints = 0;
    editor->refreshControls();
    editor->updateGainMatchButton();

    EXPECT_EQ (repaints, 0);
    EXPECT_EQ (callbacks, 0);

    // Closing the editor repaints its children; that is not the refresh's doing.
    repaints = -1;
    // The counters refer to the local count, so they have to be removed before this function
    // returns; the fixture's editor outlives it.
    editor->setCachedComponentImage (nullptr);
    for (auto* child : editor->getChildren())
        child->setCachedComponentImage (nullptr);
}

// One row of the output match suite: the command last requested, the measured state, the measured
// difference in dB, and the text and toggle expected from them.
struct MatchCase
{
    const char* name;
    int command, state;
    float differenceDb;
    const char* text;
    bool on;
};

class VorelEQEditorOutputMatchDisplay : public EditorFixture, public ::testing::WithParamInterface<MatchCase>
{
};

TEST_P (VorelEQEditorOutputMatchDisplay, ButtonShowsTheMatchState)
{
    const auto& c = GetParam();
    // Command and state are set by hand, so no audio has to be measured, and updating this one
    // button is enough to show them.
    processor->outputMatchCommand = c.command;
    processor->outputMatchState = c.state;
    processor->differenceDb = c.differenceDb;
    editor->updateGainMatchButton();
    EXPECT_EQ (editor->outputMatch.getButtonText(), c.text);
    EXPECT_EQ (editor->outputMatch.getToggleState(), c.on);
}

// These two stand for a measurement that yields no usable number; neither may reach the button as
// text.
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

// A nonzero command wins over the state: 2 shows the idle text although state 2 holds a result,
// and 1 shows MEASURING before the state has moved. With command 0 the state decides. A result
// names the louder side and prints a reduction, so -2.26 gives "WET -2.3 dB" and +3.04 gives "DRY
// -3.0 dB", while 0.04 is near enough to count as matched.
INSTANTIATE_TEST_SUITE_P (Cases, VorelEQEditorOutputMatchDisplay,
                          ::testing::Values (MatchCase { "offCommand", 2, 2, 1.0f, "MATCH OUTPUT", false },
                                             MatchCase { "startCommand", 1, 0, 0.0f, "MEASURING", true },
                                             MatchCase { "noSignal", 0, 3, 0.0f, "PLAY & RETRY", false },
                                             MatchCase { "matchedWithinATwentieth", 0, 2, 0.04f, "MATCHED", true },
                                             MatchCase { "wetLouder", 0, 2, -2.26f, "WET -2.3 dB", true },
                                             MatchCase { "dryLouder", 0, 2, 3.04f, "DRY -3.0 dB", true },
                                             MatchCase { "notANumber", 0, 2, nan, "PLAY & RETRY", false },
                                             MatchCase { "infinite", 0, 2, -inf, "PLAY & RETRY", false },
                                             MatchCase { "measuring", 0, 1, 0.0f, "MEASURING", true },
                                             MatchCase { "idle", 0, 0, 0.0f, "MATCH OUTPUT", false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// One action of a control: what the case sets up, does, and which parameter it must move.
struct ActionCase
{
    const char* name;
    // May be null when an enabled band 0 is all that the case needs.
    std::function<void (VorelEQEditorControlsDisplay&)> setUp;
    std::function<void (VorelEQEditor&)> act;
    const char* step;    // the undo step's name; null when the action must open none
    juce::String id;     // the parameter read back
    float before, after; // its value before the action and after it
};

class VorelEQEditorActionDisplay : public VorelEQEditorControlsDisplay, public ::testing::WithParamInterface<ActionCase>
{
};

TEST_P (VorelEQEditorActionDisplay, IsOneNamedStepThatUndoTakesBack)
{
    const auto& c = GetParam();
    // Comes before the case's own set-up, so a row can still override it.
    setBand (0, "enabled", 1.0f);
    if (c.setUp)
        c.setUp (*this);
    editor->refreshControls();
    // The flush has to come before the clearing, and both after the refresh, so that the history
    // is empty and no value waits when the action runs.
    processor->parameters.copyState();
    processor->undoManager.clearUndoHistory();
    const auto stateBefore = processor->parameters.copyState().createCopy();
    // Confirms the starting point; without it an action that does nothing could pass because the
    // value was already the expected one.
    ASSERT_NEAR (raw (c.id), c.before, tolerance);

    c.act (*editor);

    // No wait for the parameter state's timer: the step is complete at once.
    EXPECT_NEAR (raw (c.id), c.after, tolerance);
    if (c.step == nullptr)
    {
        EXPECT_FALSE (processor->undoManager.canUndo());
        // Taking the state flushes waiting values first, so a parameter that was changed without
        // an undo step is caught here as well.
        EXPECT_TRUE (processor->parameters.copyState().isEquivalentTo (stateBefore));
        // Leaves early because there is no step to take back.
        return;
    }
    // Compares the whole list of undo steps, so a second step fails the case just as a wrong name
    // does.
    EXPECT_EQ (processor->undoManager.getUndoDescriptions(), juce::StringArray (c.step));

    processor->undoManager.undo();
    EXPECT_NEAR (raw (c.id), c.before, tolerance);
    // The whole tree is compared, not just the one parameter, to show that undo also restores any
    // other value the action wrote and touches nothing else.
    EXPECT_TRUE (processor->parameters.copyState().isEquivalentTo (stateBefore)) << "exactly that edit";
}

using AF = VorelEQEditorControlsDisplay;
using Action = VorelEQEditor::ControlAction;

// The rows act on band 0, which the test body enables before each of them.
const juce::String band0 (const char* name)
{
    return bandParameterId (0, name);
}

const ActionCase actionCases[] = {
    { "filterType", nullptr,
      [] (E& e)
      {
          // The box is set without notification so that its change handler does not run the action
          // too; the direct call below is then the single edit. Id 4 stands for type 3.
          e.bandTypeBox.setSelectedId (4, juce::dontSendNotification);
          e.controlAction (Action::bandType);
      },
      "Filter type", band0 ("type"), 0.0f, 3.0f },
    { "filterTypeWithoutSelection", nullptr,
      [] (E& e)
      {
          // Id 0 clears the selection. Taking id - 1 as the type would give -1, so the action must
          // write nothing and open no step.
          e.bandTypeBox.setSelectedId (0, juce::dontSendNotification);
          e.controlAction (Action::bandType);
      },
      nullptr, band0 ("type"), 0.0f, 0.0f },
    { "cutSlope72", [] (AF& f) { f.setBand (0, "type", 3.0f); },
      [] (E& e)
      {
          // Item 6 is the last of the seven cut slopes. It is stored in a parameter of its own,
          // slope72, and not as another value of slope.
          e.bandSlopeBox.setSelectedItemIndex (6, juce::dontSendNotification);
          e.controlAction (Action::bandSlope);
      },
      "Filter slope", band0 ("slope72"), 0.0f, 1.0f },
    { "cutSlope6", [] (AF& f) { f.setBand (0, "type", 4.0f); },
      [] (E& e)
      {
          // The first item also has its own parameter, cutSlopeExtra, so choosing a cut slope can
          // involve three different parameters.
          e.bandSlopeBox.setSelectedItemIndex (0, juce::dontSendNotification);
          e.controlAction (Action::bandSlope);
      },
      "Filter slope", band0 ("cutSlopeExtra"), 0.0f, 1.0f },
    { "shelfSlopeOriginal",
      [] (AF& f)
      {
          // On a shelf the same box writes shelfSlope, with the item index as the value: item 0,
          // Original, stores 0.
          f.setBand (0, "type", 1.0f);
          f.setBand (0, "shelfSlope", 3.0f);
      },
      [] (E& e)
      {
          e.bandSlopeBox.setSelectedItemIndex (0, juce::dontSendNotification);
          e.controlAction (Action::bandSlope);
      },
      "Filter slope", band0 ("shelfSlope"), 3.0f, 0.0f },
    { "slopeWithoutSelection", [] (AF& f) { f.setBand (0, "type", 3.0f); },
      [] (E& e)
      {
          e.bandSlopeBox.setSelectedId (0, juce::dontSendNotification);
          e.controlAction (Action::bandSlope);
      },
      nullptr, band0 ("slope"), 0.0f, 0.0f },
    { "placement", nullptr, [] (E& e) { e.controlAction (Action::placement, 3); }, "Channel placement",
      band0 ("channel"), 0.0f, 3.0f },
    { "sidechainDetectorOnDynamicBell", [] (AF& f) { f.setBand (0, "dynamic", 1.0f); },
      [] (E& e) { e.controlAction (Action::sidechainDetector); }, "Sidechain detector", band0 ("external"), 0.0f,
      1.0f },
    { "sidechainDetectorOnStaticBand", nullptr, [] (E& e) { e.controlAction (Action::sidechainDetector); }, nullptr,
      band0 ("external"), 0.0f, 0.0f },
    { "sidechainDetectorOnCut",
      [] (AF& f)
      {
          // The dynamic setting alone is not enough: a cut refuses the external detector even with
          // it on, so the type has to be checked too.
          f.setBand (0, "type", 3.0f);
          f.setBand (0, "dynamic", 1.0f);
      },
      [] (E& e) { e.controlAction (Action::sidechainDetector); }, nullptr, band0 ("external"), 0.0f, 0.0f },
    { "directionDownToUp", [] (AF& f) { f.setBand (0, "range", -6.0f); },
      [] (E& e) { e.controlAction (Action::dynamicDirection); }, "Dynamic direction", band0 ("range"), -6.0f, 6.0f },
    { "directionUpToDown", [] (AF& f) { f.setBand (0, "range", 6.0f); },
      [] (E& e) { e.controlAction (Action::dynamicDirection); }, "Dynamic direction", band0 ("range"), 6.0f, -6.0f },
    // Exactly 0: through the parameter's 0..1 form a written 0 comes back as 2e-6 dB.
    { "directionFromZero",
      [] (AF& f)
      {
          // Flipping the sign of 0 would change nothing, so the action is expected to move to +0.1
          // dB. The raw store follows the normal write because that write would put its rounded
          // value back.
          f.setBand (0, "range", 0.0f);
          f.storeRaw (RawParameterTable::bandSlot (0, RawParameterTable::rangeParam), 0.0f);
      },
      [] (E& e) { e.controlAction (Action::dynamicDirection); }, "Dynamic direction", band0 ("range"), 0.0f, 0.1f },
    { "removeBand", nullptr, [] (E& e) { e.controlAction (Action::removeBand); }, "Remove band", band0 ("enabled"),
      1.0f, 0.0f },
    { "bypassBand", nullptr,
      [] (E& e)
      {
          // The action reads the toggle's new state instead of flipping the parameter, so the
          // toggle has to be set first, as a real click would do.
          e.bandBypassToggle.setToggleState (true, juce::dontSendNotification);
          e.controlAction (Action::bandBypass);
      },
      "Bypass band", band0 ("bypassed"), 0.0f, 1.0f },
    { "gainMatch", nullptr,
      [] (E& e)
      {
          e.gainMatch.setToggleState (true, juce::dontSendNotification);
          e.controlAction (Action::gainMatch);
      },
      "Gain match", "gainMatch", 0.0f, 1.0f },
    { "resetBand", [] (AF& f) { f.setBand (0, "gain", 9.0f); }, [] (E& e) { e.controlAction (Action::resetBand); },
      "Reset band", band0 ("gain"), 9.0f, 0.0f },
};

INSTANTIATE_TEST_SUITE_P (Cases, VorelEQEditorActionDisplay, ::testing::ValuesIn (actionCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (VorelEQEditorControlsDisplay, NamedEditLeavesAnEarlierPendingValueInItsOwnStep)
{
    // Set but not yet flushed into the tree, as a slider leaves it for the 10 Hz timer.
    processor->undoManager.clearUndoHistory();
    // Opens the named step by hand, since setting a parameter does not name one.
    processor->undoManager.beginNewTransaction ("Earlier");
    processor->parameters.getParameter (bandParameterId (0, "gain"))->setValueNotifyingHost (0.75f);

    // The action must flush the waiting gain into "Earlier" before it opens its own step.
    // Otherwise the gain would be recorded under "Channel placement" and vanish with it on undo.
    editor->controlAction (Action::placement, 2);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Channel placement");

    processor->undoManager.undo();
    EXPECT_NEAR (raw (bandParameterId (0, "channel")), 0.0f, tolerance);
    EXPECT_NE (raw (bandParameterId (0, "gain")), 0.0f) << "the earlier edit is not part of the step";
    // With the placement undone, the gain's step is next in line and can still be taken back
    // separately.
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Earlier");
}

TEST_F (VorelEQEditorControlsDisplay, UndoTakesBackAValueStillWaitingForTheFlush)
{
    processor->undoManager.clearUndoHistory();
    processor->undoManager.beginNewTransaction ("Drag");
    // The parameter changes at once, but the undo history learns of it only when the value is
    // flushed into the tree.
    processor->parameters.getParameter (bandParameterId (0, "gain"))->setValueNotifyingHost (0.75f);
    ASSERT_NE (raw (bandParameterId (0, "gain")), 0.0f);

    // The action has to flush before it undoes; with the value still waiting, the history would
    // hold nothing to take back.
    editor->controlAction (Action::headerUndo);
    EXPECT_NEAR (raw (bandParameterId (0, "gain")), 0.0f, tolerance);

    // Redo works only if that flush recorded the value as a proper step.
    editor->controlAction (Action::headerRedo);
    EXPECT_NE (raw (bandParameterId (0, "gain")), 0.0f);
}

TEST_F (VorelEQEditorControlsDisplay, MonitoringActionsWriteTheAtomicsWithoutUndo)
{
    // A solo needs an enabled band, because a refresh drops the solo of a disabled one.
    setBand (0, "enabled", 1.0f);
    processor->undoManager.clearUndoHistory();
    processor->sweepFrequency = 300.0;

    editor->bandSoloToggle.setToggleState (true, juce::dontSendNotification);
    editor->controlAction (Action::bandSolo);
    EXPECT_EQ (processor->soloBand.load(), 0);
    // Starting a solo ends a running sweep, as the two would compete for what is heard.
    EXPECT_EQ (processor->sweepFrequency.load(), 0.0);

    editor->bandSoloToggle.setToggleState (false, juce::dontSendNotification);
    editor->controlAction (Action::bandSolo);
    EXPECT_EQ (processor->soloBand.load(), -1);

    // Delta listening to one band is active when the whole-EQ delta is switched on. The button
    // must end the former and start the latter, not leave both set.
    processor->listenBand = 4;
    editor->eqDelta.setToggleState (true, juce::dontSendNotification);
    editor->controlAction (Action::eqDelta);
    EXPECT_EQ (processor->listenBand.load(), -1);
    EXPECT_TRUE (processor->deltaListen.load());

    // One check at the end covers the three actions above, as none of them clears the history.
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (VorelEQEditorControlsDisplay, OutputMatchTogglesByCommandAndState)
{
    struct Row
    {
        int command, state, next;
    };
    // A pending command outranks the state: 1 turns to 2, and 2 turns to 1 even while state 1 or 2
    // remains. With no command, a running or finished match (1 or 2) is switched off with 2, and
    // an idle or failed one (0 or 3) is started with 1.
    const Row rows[] = { { 1, 0, 2 }, { 0, 1, 2 }, { 0, 2, 2 }, { 0, 0, 1 }, { 0, 3, 1 }, { 2, 2, 1 }, { 2, 1, 1 } };
    for (const auto& row : rows)
    {
        processor->outputMatchCommand = row.command;
        processor->outputMatchState = row.state;
        editor->controlAction (Action::outputMatch);
        EXPECT_EQ (processor->outputMatchCommand.load(), row.next) << row.command << " " << row.state;
    }
}

TEST_F (VorelEQEditorControlsDisplay, ASwitchesOnlyFromBButAlwaysRefreshes)
{
    // Gives the two settings different gains: the alternate keeps 3 dB and the current one goes to
    // -4 dB, so a swap can be told from no swap.
    setBand (0, "gain", 3.0f);
    processor->copyToAlternate();
    setBand (0, "gain", -4.0f);

    processor->activeB = false;
    // The toggle is put in the wrong position on purpose, as a click on an active A would leave
    // it; the refresh has to light it again.
    editor->abA.setToggleState (false, juce::dontSendNotification);
    editor->controlAction (Action::abA);
    EXPECT_NEAR (raw (bandParameterId (0, "gain")), -4.0f, tolerance) << "A was active: no swap";
    EXPECT_TRUE (editor->abA.getToggleState()) << "refreshed";

    // B was not active, so this one does swap, and the 3 dB copied away earlier comes back as the
    // current gain.
    editor->controlAction (Action::abB);
    EXPECT_TRUE (processor->activeB.load());
    EXPECT_NEAR (raw (bandParameterId (0, "gain")), 3.0f, tolerance);
    EXPECT_TRUE (editor->abB.getToggleState());
    EXPECT_EQ (editor->abCopy.getTooltip(), "Copy B to A");
}

TEST_F (VorelEQEditorControlsDisplay, InspectorViewActions)
{
    // Sets a known layout first, so the result does not depend on how the editor opened.
    editor->setLayout (1);
    editor->expandGraph.setToggleState (true, juce::dontSendNotification);
    editor->controlAction (Action::expandGraph);
    EXPECT_TRUE (editor->fullControls);
    // Full controls sit in the inspector, so asking for them has to open it as well.
    EXPECT_TRUE (editor->inspectorVisible);

    editor->controlAction (Action::foldBand);
    EXPECT_FALSE (editor->inspectorVisible);
    // Folding the inspector also ends full controls and clears their toggle; otherwise the toggle
    // would stay lit with nothing open.
    EXPECT_FALSE (editor->fullControls);
    EXPECT_FALSE (editor->expandGraph.getToggleState());

    editor->controlAction (Action::foldBand);
    EXPECT_TRUE (editor->inspectorVisible);
    // Full controls are opened again so that the close action has the same three things to reset
    // as folding did.
    editor->expandGraph.setToggleState (true, juce::dontSendNotification);
    editor->controlAction (Action::expandGraph);
    editor->controlAction (Action::closeInspector);
    EXPECT_FALSE (editor->inspectorVisible);
    EXPECT_FALSE (editor->fullControls);
    EXPECT_FALSE (editor->expandGraph.getToggleState());
}

TEST_F (VorelEQEditorControlsDisplay, AnalyzerTiltAndRangeReachTheViewState)
{
    struct Row
    {
        int id;
        float tilt;
        bool on;
    };
    // The rows fit a tilt of (id - 1) times 1.5 dB per octave: id 5 gives 6, id 3 gives 3 and id 1
    // gives 0, which also switches the tilt off. The off row sits in the middle to show that the
    // tilt comes back on afterwards.
    for (const auto& row : { Row { 5, 6.0f, true }, Row { 1, 0.0f, false }, Row { 3, 3.0f, true } })
    {
        editor->analyzerTilt.setSelectedId (row.id, juce::dontSendNotification);
        editor->controlAction (Action::analyzerTilt);
        EXPECT_FLOAT_EQ (editor->graph.analyzerTiltDbPerOct, row.tilt);
        EXPECT_EQ (editor->graph.analyzerTiltEnabled, row.on);
        // The tilt is stored in the processor's view state as well as in the graph, and the two
        // must agree.
        EXPECT_FLOAT_EQ (processor->editorUiState.analyzerTiltDbPerOct.load(), row.tilt);
        EXPECT_EQ (processor->editorUiState.analyzerTilt.load(), row.on);
    }

    // Here the id is itself the range that gets stored, unlike the tilt box, whose ids are
    // positions.
    editor->eqRange.setSelectedId (48, juce::dontSendNotification);
    editor->controlAction (Action::eqRange);
    EXPECT_EQ (processor->editorUiState.eqRange.load(), 48);
}

TEST_F (VorelEQEditorControlsDisplay, BandSelectionCallbacksSelectTheBand)
{
    editor->controlAction (Action::bandSlot, 6);
    EXPECT_EQ (editor->selectedBand, 6);
    editor->graph.onBandSelected (9);
    EXPECT_EQ (editor->selectedBand, 9);
    // The slot and the graph pass a band number counted from 0, but this box holds an id counted
    // from 1, so 3 selects band 2.
    editor->compactBand.setSelectedId (3, juce::dontSendNotification);
    editor->controlAction (Action::compactBand);
    EXPECT_EQ (editor->selectedBand, 2);

    // Id 4 is channel 3, and the placement buttons must follow the box so that both show the same
    // channel.
    editor->bandChannelBox.setSelectedId (4, juce::dontSendNotification);
    editor->controlAction (Action::bandChannel);
    for (int k = 0; k < VorelEQEditor::numPlacements; ++k)
        EXPECT_EQ (editor->placementButtons[(size_t) k].getToggleState(), k == 3) << k;
}

// The two conversions are static, so this test needs no editor. The amount is a factor and the
// text a percentage, so 1.0 is shown as 100.
TEST (VorelEQEditorTexts, EqAmountReadsAndWritesPercent)
{
    struct Row
    {
        const char* text;
        double current, expected;
    };
    EXPECT_EQ (VorelEQEditor::eqAmountText (1.0), "100");
    EXPECT_EQ (VorelEQEditor::eqAmountText (0.875), "87.5");
    EXPECT_EQ (VorelEQEditor::eqAmountText (0.0), "0");
    // Three decimals at most, with trailing zeros dropped: the factor gives 123.456789 and is
    // shown as 123.457, while 87.5 stays short.
    EXPECT_EQ (VorelEQEditor::eqAmountText (1.23456789), "123.457");

    // The whole text must be one finite number, with spaces and a percent sign allowed. Otherwise
    // the current amount comes back: "12abc" is not read as 12, and 1e400, too large for a double,
    // does not become infinity.
    const Row rows[] = { { "150", 1.0, 1.5 }, { "87.5%", 1.0, 0.875 }, { " 20 % ", 1.0, 0.2 },
                         { "abc", 0.6, 0.6 }, { "12abc", 0.6, 0.6 },   { "", 0.6, 0.6 },
                         { "%", 0.6, 0.6 },   { "nan", 0.6, 0.6 },     { "1e400", 0.6, 0.6 } };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ (VorelEQEditor::eqAmountFromText (row.text, row.current), row.expected) << row.text;
}

TEST_F (VorelEQEditorControlsDisplay, GainControlsShowOneDecimalAndEqAmountParsesStrictly)
{
    EXPECT_EQ (editor->inputGainControl.slider.getTextFromValue (-3.26), "-3.3 dB");
    EXPECT_EQ (editor->outputGainControl.slider.getTextFromValue (1.0), "1.0 dB");

    auto& amount = editor->eqAmountControl.slider;
    // Sets the value that rejected text must fall back to. It differs from the amounts 1.0 and 1.5
    // used elsewhere, so the result shows that the slider passes in its own current value.
    amount.setValue (0.7, juce::dontSendNotification);
    EXPECT_NEAR (amount.getValueFromText ("abc"), 0.7, 1.0e-6);
    EXPECT_NEAR (amount.getValueFromText ("150"), 1.5, 1.0e-6);
}
} // namespace
