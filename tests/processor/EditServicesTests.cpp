// The edit services: parameter writes in their fixed order, named undo transactions that
// neither absorb nor get absorbed by neighbouring edits, and the A/B slots.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// The processor setup sits in its own base class, so a test can also create it directly, several
// times in one body, as EditTransactions does.
class EditServices : public ::testing::Test, public ProcessorFixtureBase
{
};

// Records which of a set of parameters changed, in order.
class WriteRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    WriteRecorder (VorelEQProcessor& p, std::initializer_list<juce::String> ids) : processor (p)
    {
        for (const auto& id : ids)
        {
            // Each id must name an existing parameter, since the pointer is used straight away.
            auto* parameter = processor.parameters.getParameter (id);
            parameter->addListener (this);
            watched.add ({ parameter, id });
        }
    }

    // The parameters hold a raw pointer to this listener, so it has to unregister before it goes,
    // and the processor must outlive it.
    ~WriteRecorder() override
    {
        for (auto& w : watched)
            w.first->removeListener (this);
    }

    juce::StringArray writes;

private:
    // The callback brings only the parameter index, so the id is looked up in the watched list. It
    // is stored without its band prefix: "band01_kestrumDrive" becomes "kestrumDrive". Calls
    // arrive during the write itself, which makes the list order the write order, and a parameter
    // written twice would appear twice.
    void parameterValueChanged (int index, float) override
    {
        for (auto& w : watched)
            if (w.first->getParameterIndex() == index)
                writes.add (w.second.fromFirstOccurrenceOf ("_", false, false));
    }

    // The listener interface declares this as pure virtual, so it needs a body even though
    // gestures are not recorded.
    void parameterGestureChanged (int, bool) override {}

    VorelEQProcessor& processor;
    juce::Array<std::pair<juce::RangedAudioParameter*, juce::String>> watched;
};
} // namespace

TEST_F (EditServices, SetBandDriveSplitsTheTotalOverThreeParameters)
{
    struct Case
    {
        float total, drive, extra, boost;
    };
    // The base part fills first up to 24, then the extra part up to 6, then the boost up to 6. So
    // 33 splits into 24 + 6 + 3, and 40 stops at the ceiling of 36. Infinity is expected to end at
    // 0, not at that ceiling.
    const Case cases[] = { { 30.0f, 24.0f, 6.0f, 0.0f },
                           { 33.0f, 24.0f, 6.0f, 3.0f },
                           { 40.0f, 24.0f, 6.0f, 6.0f },
                           { 12.5f, 12.5f, 0.0f, 0.0f },
                           { -5.0f, 0.0f, 0.0f, 0.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f },
                           { std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.total);
        // The same band is used for each row without a reset, so a row starts from the values of
        // the one before. Going from 40 to 12.5 therefore shows that the two upper parts are
        // cleared as well.
        processor->setBandDrive (4, c.total, true);
        EXPECT_NEAR (bandValue (4, "kestrumDrive"), c.drive, 1.0e-3f);
        EXPECT_NEAR (bandValue (4, "kestrumDriveExtra"), c.extra, 1.0e-3f);
        EXPECT_NEAR (bandValue (4, "kestrumDriveBoost"), c.boost, 1.0e-3f);
    }
}

TEST_F (EditServices, SetBandDriveClearsUpperPartsBeforeLoweringAndSetsBaseBeforeRaising)
{
    // The starting total is set before a recorder exists, so these writes stay out of the list.
    processor->setBandDrive (0, 33.0f, false);
    {
        WriteRecorder recorder (*processor,
                                { bandParameterId (0, "kestrumDrive"), bandParameterId (0, "kestrumDriveExtra"),
                                  bandParameterId (0, "kestrumDriveBoost") });
        processor->setBandDrive (0, 10.0f, false);
        // With the upper parts cleared first, the total passes through 33, 30, 24 and 10, and an
        // upper part is nonzero only while those below it are full. Lowering the base first would
        // show a listener 10 + 6 + 3 = 19, a split that no requested total produces.
        EXPECT_EQ (recorder.writes, (juce::StringArray { "kestrumDriveBoost", "kestrumDriveExtra", "kestrumDrive" }));
    }
    {
        WriteRecorder recorder (*processor,
                                { bandParameterId (0, "kestrumDrive"), bandParameterId (0, "kestrumDriveExtra"),
                                  bandParameterId (0, "kestrumDriveBoost") });
        // Raising runs the other way for the same reason: 10, 24, 30, 33. The new recorder starts
        // with an empty list, and the first one has already unregistered.
        processor->setBandDrive (0, 33.0f, false);
        EXPECT_EQ (recorder.writes, (juce::StringArray { "kestrumDrive", "kestrumDriveExtra", "kestrumDriveBoost" }));
    }
}

TEST_F (EditServices, SetBandSlopeIndexWritesTheCombinedSlope)
{
    struct Case
    {
        int index;
        float slope, slope72, extra;
    };
    // Indices 0 to 3 go straight into slope. Above that slope stays at 3 and one of the other two
    // parameters adds the rest: 4 sets slope72, while 5 and 6 set cutSlopeExtra to 1 and 2. Index
    // 5 follows 4 on the same band, so slope72 must also be cleared again. Indices outside 0 to 6
    // take the nearest end: -2 acts as 0 and 9 as 6.
    const Case cases[] = { { -2, 0, 0, 0 }, { 0, 0, 0, 0 }, { 1, 1, 0, 0 }, { 2, 2, 0, 0 }, { 3, 3, 0, 0 },
                           { 4, 3, 1, 0 },  { 5, 3, 0, 1 }, { 6, 3, 0, 2 }, { 9, 3, 0, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        processor->setBandSlopeIndex (15, c.index, true);
        EXPECT_NEAR (bandValue (15, "slope"), c.slope, valueTolerance);
        EXPECT_NEAR (bandValue (15, "slope72"), c.slope72, valueTolerance);
        EXPECT_NEAR (bandValue (15, "cutSlopeExtra"), c.extra, valueTolerance);
    }
}

TEST_F (EditServices, OutOfRangeBandsAndUnknownIdsChangeNothing)
{
    // Band arguments count from 0 to 15, while the ids count from 1: band 0 owns "band01_gain". So
    // 16 is the first index past the end.
    processor->setBandDrive (16, 30.0f, true);
    processor->setBandDrive (-1, 30.0f, true);
    processor->setBandSlopeIndex (16, 4, true);
    processor->toggleSpectralDynamics (16);
    processor->setParameterValue ("noSuchParameter", 1.0f, true);
    processor->setParameterValue ("band01_gain", std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_TRUE (allAtDefaults());
    // A refused call must not leave an undo step behind either, even though these calls ask for a
    // transaction of their own.
    EXPECT_FALSE (processor->undoManager.canUndo());

    // Values beyond the range are clamped by the conversion.
    processor->setParameterValue ("band01_gain", 100.0f, false);
    EXPECT_NEAR (bandValue (0, "gain"), 48.0f, valueTolerance);
}

TEST_F (EditServices, ToggleSpectralDynamicsIsOneNamedStepOnEligibleBellsOnly)
{
    processor->toggleSpectralDynamics (2);
    EXPECT_NEAR (bandValue (2, "spectral"), 1.0f, valueTolerance);
    // Switching spectral on also switches the band to dynamic, and both writes belong to the one
    // step.
    EXPECT_NEAR (bandValue (2, "dynamic"), 1.0f, valueTolerance);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Spectral dynamics");

    // Switching off leaves the band dynamic.
    processor->toggleSpectralDynamics (2);
    EXPECT_NEAR (bandValue (2, "spectral"), 0.0f, valueTolerance);
    EXPECT_NEAR (bandValue (2, "dynamic"), 1.0f, valueTolerance);

    // The two toggles carry the same name but remain two steps. The first undo takes back only the
    // switch-off; the second takes back the switch-on with both of its writes.
    processor->undoManager.undo();
    EXPECT_NEAR (bandValue (2, "spectral"), 1.0f, valueTolerance);
    processor->undoManager.undo();
    EXPECT_NEAR (bandValue (2, "spectral"), 0.0f, valueTolerance);
    EXPECT_NEAR (bandValue (2, "dynamic"), 0.0f, valueTolerance);
    EXPECT_FALSE (processor->undoManager.canUndo());

    // A Low Shelf, a transient band and a saturation-only band cannot run spectrally.
    processor->undoManager.clearUndoHistory();
    setBand (3, "type", 1.0f);
    setBand (4, "component", 1.0f);
    // kestrumOnly is 1 in a fresh processor, so switching kestrum on is enough to make this band
    // saturation-only.
    setBand (5, "kestrum", 1.0f);
    // copyState first moves pending parameter changes into the tree, where the undo manager
    // records them. Clearing the history without this step could leave the three setBand edits to
    // surface later and upset the canUndo check below.
    processor->parameters.copyState();
    processor->undoManager.clearUndoHistory();
    for (const auto band : { 3, 4, 5 })
        processor->toggleSpectralDynamics (band);
    for (const auto band : { 3, 4, 5 })
        EXPECT_NEAR (bandValue (band, "spectral"), 0.0f, valueTolerance) << band;
    EXPECT_FALSE (processor->undoManager.canUndo());

    // With the saturation mixed in (not "only") the bell is eligible again.
    setBand (5, "kestrumOnly", 0.0f);
    processor->toggleSpectralDynamics (5);
    EXPECT_NEAR (bandValue (5, "spectral"), 1.0f, valueTolerance);
}

TEST_F (EditServices, ResetBandRestoresTheBandAndSwitchesItOff)
{
    setBand (7, "enabled", 1.0f);
    setBand (7, "gain", 9.0f);
    setBand (7, "type", 3.0f);
    setBand (7, "slope72", 1.0f);
    setBand (7, "shelfShape", 3.0f);
    setBand (7, "kestrumOnly", 0.0f);
    setBand (7, "kestrumHarmonicsHigh", 20000.0f);
    setBand (7, "kestrumMix", 80.0f);
    // 34 is split into 24 + 6 + 4, so all three drive parts hold something for the reset to clear
    // and the undo to bring back.
    processor->setBandDrive (7, 34.0f, false);
    // The neighbouring band is a control: neither the reset nor its undo may touch it.
    setBand (8, "gain", 5.0f);

    processor->resetBand (7, true);

    // These names are compared exactly with the default that the parameter itself reports,
    // converted to its real range, so the expectation follows the parameter definitions.
    for (const auto* name :
         { "enabled", "gain", "type", "slope72", "kestrumMix", "kestrumDriveExtra", "kestrumDriveBoost" })
        EXPECT_EQ (bandValue (7, name), parameter (bandParameterId (7, name))
                                            .convertFrom0to1 (parameter (bandParameterId (7, name)).getDefaultValue()))
            << name;
    EXPECT_NEAR (bandValue (7, "shelfShape"), 1.0f, valueTolerance);
    EXPECT_NEAR (bandValue (7, "kestrumOnly"), 1.0f, valueTolerance);
    EXPECT_NEAR (bandValue (7, "kestrumHarmonicsHigh"), 10000.0f, 0.01f);
    // The loop above finds both upper drive parts at their defaults, so after a reset the base
    // part is the one that carries the 12.
    EXPECT_NEAR (bandValue (7, "kestrumDrive"), 12.0f, 1.0e-4f);
    EXPECT_NEAR (bandValue (8, "gain"), 5.0f, valueTolerance);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Reset band");

    // One undo step brings back the whole band, the drive parts included.
    processor->undoManager.undo();
    EXPECT_NEAR (bandValue (7, "gain"), 9.0f, valueTolerance);
    EXPECT_NEAR (bandValue (7, "slope72"), 1.0f, valueTolerance);
    EXPECT_NEAR (bandValue (7, "kestrumDrive"), 24.0f, 1.0e-4f);
    EXPECT_NEAR (bandValue (7, "kestrumDriveExtra"), 6.0f, 1.0e-4f);
    EXPECT_NEAR (bandValue (7, "kestrumDriveBoost"), 4.0f, 1.0e-4f);
    EXPECT_NEAR (bandValue (8, "gain"), 5.0f, valueTolerance);
}

TEST_F (EditServices, ResetBandWithoutItsOwnTransactionJoinsTheCallersOne)
{
    setBand (2, "gain", 4.0f);
    setBand (2, "enabled", 1.0f);
    // This moves the two setup edits into the tree before "Add band" opens; otherwise they could
    // be counted as part of it.
    processor->parameters.copyState();
    processor->undoManager.beginNewTransaction ("Add band");
    processor->resetBand (2, false);
    // The reset's values have to reach the tree before the undo manager can count them as actions
    // in the open transaction.
    processor->parameters.copyState();
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Add band");
    EXPECT_GT (processor->undoManager.getNumActionsInCurrentTransaction(), 0);
}

TEST (EditTransactions, NamedStepsNeitherAbsorbNorGetAbsorbed)
{
    // Loading a preset and swapping the slots both use the name "Load settings", so they are
    // listed separately, each with its own action.
    const std::pair<const char*, std::function<void (VorelEQProcessor&)>> actions[] = {
        { "Reset EQ", [] (VorelEQProcessor& p) { p.resetAllParameters(); } },
        { "Reset band", [] (VorelEQProcessor& p) { p.resetBand (0, true); } },
        { "Load settings", [] (VorelEQProcessor& p) { p.loadFactoryPreset (4); } },
        { "Load settings", [] (VorelEQProcessor& p) { p.swapAB(); } },
        { "Spectral dynamics", [] (VorelEQProcessor& p) { p.toggleSpectralDynamics (0); } },
    };

    for (const auto& [name, action] : actions)
    {
        SCOPED_TRACE (name);
        // Every action gets a fresh processor, because the last check needs a history that holds
        // nothing but the steps made in this pass.
        ProcessorFixtureBase f;
        auto& undo = f.processor->undoManager;

        // A gesture whose change the parameter state has not copied into its tree yet.
        undo.beginNewTransaction ("Band Q");
        f.setBand (0, "q", 5.0f);

        // At this point the Q change exists only in the parameter. The action has to copy it into
        // the tree while "Band Q" is still the open transaction and only then begin its own;
        // otherwise the change would be recorded inside the named step and undone with it.
        action (*f.processor);
        EXPECT_EQ (undo.getUndoDescription(), name);

        // A later change without a transaction of its own stays out of the named step.
        f.setBand (1, "gain", 3.0f);
        // This records the gain change with the undo manager. If the named transaction were still
        // open, the change would join it, and the next undo would take back both.
        f.processor->parameters.copyState();
        undo.undo();
        EXPECT_NEAR (f.bandValue (1, "gain"), 0.0f, valueTolerance);
        // getUndoDescription names the step that the next undo would take back, so the named step
        // is still there after one undo.
        EXPECT_EQ (undo.getUndoDescription(), name);

        // Undoing the named step leaves the gesture before it whole.
        undo.undo();
        EXPECT_NEAR (f.bandValue (0, "q"), 5.0f, 1.0e-4f);
        EXPECT_EQ (undo.getUndoDescription(), "Band Q");
        // Three undos, for the late gain, the named step and the Q gesture, must bring the history
        // to its start.
        undo.undo();
        EXPECT_NEAR (f.bandValue (0, "q"), 1.0f, valueTolerance);
        EXPECT_FALSE (undo.canUndo());
    }
}

TEST_F (EditServices, ResetAllParametersSetsDefaultsLabelAndClearsMonitors)
{
    setBand (3, "gain", -6.0f);
    set ("clipEnabled", 1.0f);
    set ("linearPhase", 1.0f);
    processor->setPresetName ("Something", 27);
    processor->soloBand = 3;
    processor->listenBand = 4;
    processor->deltaListen = true;
    processor->clipDeltaListen = true;
    // Both counters are read just before the reset so that only its own effect is measured.
    const auto serial = processor->presetSerial.load();
    const auto sequence = processor->stateLoadSequence.load();

    processor->resetAllParameters();

    EXPECT_TRUE (allAtDefaults());
    EXPECT_EQ (processor->getPresetName(), "Init");
    EXPECT_EQ (processor->getPresetMenuId(), 0);
    EXPECT_EQ (processor->presetSerial.load(), serial + 1);
    // A reset counts as a new preset but not as a state load: the serial goes up by one while the
    // load sequence stands still, unlike in applyParameterTree.
    EXPECT_EQ (processor->stateLoadSequence.load(), sequence);
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_EQ (processor->listenBand.load(), -1);
    EXPECT_FALSE (processor->deltaListen.load());
    EXPECT_FALSE (processor->clipDeltaListen.load());
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Reset EQ");
}

TEST_F (EditServices, ApplyParameterTreeFillsMissingEntriesAndBracketsTheLoad)
{
    setBand (0, "gain", 7.0f);
    setBand (9, "gain", 7.0f);

    // Only the first half of the parameters, with band 1 at -3 dB.
    auto tree = processor->migrateParameterTree (processor->parameters.copyState());
    // Entries are taken off the end, so the first 308 in tree order stay. The null undo manager
    // keeps these edits out of the history.
    while (tree.getNumChildren() > 308)
        tree.removeChild (tree.getNumChildren() - 1, nullptr);
    tree.getChildWithProperty ("id", "band01_gain").setProperty ("value", -3.0, nullptr);

    processor->soloBand = 2;
    const auto sequence = processor->stateLoadSequence.load();
    processor->applyParameterTree (tree);

    // One load moves the sequence by two, so its parity is the same before and after. The two
    // swaps in the slot tests add four by the same count.
    EXPECT_EQ (processor->stateLoadSequence.load(), sequence + 2);
    EXPECT_NEAR (bandValue (0, "gain"), -3.0f, valueTolerance);
    EXPECT_NEAR (bandValue (9, "gain"), 7.0f, valueTolerance); // inside the first half of the host order
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Load settings");

    // Missing entries take the migration fallbacks.
    EXPECT_NEAR (value ("kestrumPreEq"), 0.0f, valueTolerance);
    // The fallback for a missing entry is not the value of a fresh processor: kestrumOnly starts
    // at 1 but is filled in as 0 here, and kestrumHarmonicsHigh becomes 96000 where a band reset
    // gives 10000.
    EXPECT_NEAR (bandValue (15, "kestrumOnly"), 0.0f, valueTolerance);
    EXPECT_NEAR (bandValue (15, "kestrumHarmonicsHigh"), 96000.0f, valueTolerance);

    processor->undoManager.undo();
    EXPECT_NEAR (bandValue (0, "gain"), 7.0f, valueTolerance);
    // The filled-in values belong to the same step as those read from the tree, so a single undo
    // takes back both.
    EXPECT_NEAR (bandValue (15, "kestrumOnly"), 1.0f, valueTolerance);
}

class ABSlots : public EditServices
{
protected:
    void SetUp() override
    {
        // Slot A: band 1 at +4 dB, label "Mix A". Slot B: band 1 at -2 dB, band 2 on, label "Mix B".
        setBand (0, "gain", 4.0f);
        processor->setPresetName ("Mix A", 25);
        // The copy makes both slots equal, so the swap that follows makes B active with A's values
        // in it. The edits after it then go to B alone, and the second swap stores them and brings
        // A back.
        processor->copyToAlternate();
        processor->swapAB();
        setBand (0, "gain", -2.0f);
        setBand (1, "enabled", 1.0f);
        processor->setPresetName ("Mix B", 0);
        processor->swapAB();
        // The setup swaps leave undo steps of their own; clearing them lets the tests count steps
        // from zero.
        processor->undoManager.clearUndoHistory();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs from a
        // wrong starting slot.
        ASSERT_FALSE (processor->activeB.load());
        ASSERT_NEAR (bandValue (0, "gain"), 4.0f, valueTolerance);
    }

    // Checks both sides at once, the live parameters with their label and the stored tree with its
    // label, since a faulty swap could get one side right and lose the other.
    void expectSlotA() const
    {
        EXPECT_FALSE (processor->activeB.load());
        EXPECT_NEAR (bandValue (0, "gain"), 4.0f, valueTolerance);
        EXPECT_NEAR (bandValue (1, "enabled"), 0.0f, valueTolerance);
        EXPECT_EQ (processor->getPresetName(), "Mix A");
        EXPECT_EQ (processor->getPresetMenuId(), 25);
        EXPECT_EQ (processor->getAlternatePresetName(), "Mix B");
        const auto alternate = processor->getAlternateState();
        EXPECT_NEAR ((float) alternate.getChildWithProperty ("id", "band01_gain")["value"], -2.0f, valueTolerance);
        EXPECT_NEAR ((float) alternate.getChildWithProperty ("id", "band02_enabled")["value"], 1.0f, valueTolerance);
    }

    void expectSlotB() const
    {
        EXPECT_TRUE (processor->activeB.load());
        EXPECT_NEAR (bandValue (0, "gain"), -2.0f, valueTolerance);
        EXPECT_NEAR (bandValue (1, "enabled"), 1.0f, valueTolerance);
        EXPECT_EQ (processor->getPresetName(), "Mix B");
        EXPECT_EQ (processor->getAlternatePresetName(), "Mix A");
        EXPECT_EQ (processor->getAlternatePresetMenuId(), 25);
        const auto alternate = processor->getAlternateState();
        EXPECT_NEAR ((float) alternate.getChildWithProperty ("id", "band01_gain")["value"], 4.0f, valueTolerance);
    }
};

TEST_F (ABSlots, SwapTwiceReturnsToTheStartInTwoLoadSteps)
{
    const auto start = allValues();
    const auto serial = processor->presetSerial.load();
    const auto sequence = processor->stateLoadSequence.load();

    processor->swapAB();
    expectSlotB();
    processor->swapAB();
    expectSlotA();

    EXPECT_EQ (allValues(), start);
    EXPECT_EQ (processor->stateLoadSequence.load(), sequence + 4);
    // Each swap must raise the serial at least once; the exact number is left open.
    EXPECT_GE (processor->presetSerial.load(), serial + 2);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Load settings");
    // Two swaps in a row share a name yet must stay separate steps, so it takes two undos to empty
    // the history.
    processor->undoManager.undo();
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Load settings");
    processor->undoManager.undo();
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (ABSlots, UndoAndRedoOfASwapLoseNeitherSlot)
{
    processor->swapAB();
    expectSlotB();

    processor->undoManager.undo();
    // The slot flag, both labels and the stored tree have to come back along with the parameters,
    // so undoing a swap covers more than the parameter values.
    expectSlotA();

    // An edit after the undo drops the redo history; the B set must survive in its slot.
    processor->undoManager.redo();
    expectSlotB();
    processor->undoManager.undo();
    setBand (5, "gain", 1.0f);
    // The edit reaches the undo manager only here, and recording a new action is what discards the
    // redo history.
    processor->parameters.copyState();
    EXPECT_FALSE (processor->undoManager.canRedo());

    processor->swapAB();
    EXPECT_NEAR (bandValue (0, "gain"), -2.0f, valueTolerance);
    EXPECT_NEAR (bandValue (1, "enabled"), 1.0f, valueTolerance);
    EXPECT_EQ (processor->getPresetName(), "Mix B");
}

TEST_F (ABSlots, CopyToAlternateThenSwapKeepsTheSoundAndFlipsTheSlot)
{
    const auto before = allValues();
    // This overwrites the B set, so both slots now hold the values and label of A, and the swap
    // can change nothing but the active flag.
    processor->copyToAlternate();
    EXPECT_EQ (processor->getAlternatePresetName(), "Mix A");
    EXPECT_FALSE (processor->activeB.load());

    processor->swapAB();
    EXPECT_EQ (allValues(), before);
    EXPECT_TRUE (processor->activeB.load());
    EXPECT_EQ (processor->getPresetName(), "Mix A");
}

TEST_F (ABSlots, SwapClearsTheMonitors)
{
    processor->soloBand = 1;
    processor->listenBand = 1;
    processor->deltaListen = true;
    processor->clipDeltaListen = true;
    processor->swapAB();
    // -1 stands for no band; 0 would select the first one.
    EXPECT_EQ (processor->soloBand.load(), -1);
    EXPECT_EQ (processor->listenBand.load(), -1);
    EXPECT_FALSE (processor->deltaListen.load());
    EXPECT_FALSE (processor->clipDeltaListen.load());
}
