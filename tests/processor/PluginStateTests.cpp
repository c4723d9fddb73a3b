// The host state: an exact round trip into a fresh instance, refusal of bad host data
// without any change, the migration of stored parameter sets and the view-state rules.

#include "ProcessorTestSupport.h"
#include "processor/PluginState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{
// Packs a tree the way a host would hand it back. The tree must be valid, because createXml
// returns null for an invalid one.
juce::MemoryBlock toBinary (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}

// Data that JUCE cannot parse gives an invalid tree rather than a failure, so callers check the
// type or the children they expect.
juce::ValueTree fromBinary (const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// An absent id yields 0 as well, since an invalid child has no properties. Where 0 is the expected
// value, the number of children has to be checked separately.
float storedValue (const juce::ValueTree& parameterTree, const juce::String& id)
{
    return (float) parameterTree.getChildWithProperty ("id", id).getProperty ("value");
}

// Parameter values travel through the tree in their own units and come back through the
// normalised range, so a restored value may differ from the saved one in the last bit.
void expectSameParameters (const juce::AudioProcessor& restored, const juce::AudioProcessor& original)
{
    const auto& a = restored.getParameters();
    const auto& b = original.getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        const auto* pa = dynamic_cast<const juce::RangedAudioParameter*> (a[i]);
        const auto* pb = dynamic_cast<const juce::RangedAudioParameter*> (b[i]);
        const auto va = pa->convertFrom0to1 (pa->getValue());
        const auto vb = pb->convertFrom0to1 (pb->getValue());
        // The tolerance has a fixed and a relative part: near 0 it is 0.0001, at 10000 it grows to
        // about 0.0101.
        EXPECT_NEAR (va, vb, 1.0e-4f + 1.0e-6f * std::abs (vb)) << pb->getParameterID();
    }
}

// Two parameter sets hold the same values by id (the order of the entries may differ).
void expectSameSet (const juce::ValueTree& a, const juce::ValueTree& b)
{
    // With equal counts and unique ids, finding each entry of a in b is enough to show that both
    // sets match. An id missing from b compares against an empty value and fails.
    ASSERT_EQ (a.getNumChildren(), b.getNumChildren());
    for (const auto& child : a)
        EXPECT_EQ (child["value"], b.getChildWithProperty ("id", child["id"])["value"]) << child["id"].toString();
}

class PluginState : public ::testing::Test, public ProcessorFixtureBase
{
protected:
    juce::MemoryBlock save() const
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    void restore (const juce::MemoryBlock& block) const
    {
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    // Moves many parameters away from their defaults, in both slots, and the view state.
    void editEverything() const
    {
        const auto& all = processor->getParameters();
        // Every third parameter gets a normalised value that fmod keeps below 1: index 3 gives
        // 0.70, and index 6 gives 1.03, which wraps to 0.03. Neighbours differ, so values restored
        // to the wrong parameter would show.
        for (int i = 0; i < all.size(); i += 3)
            all[i]->setValueNotifyingHost (std::fmod (0.37f + 0.11f * (float) i, 1.0f));
        processor->setPresetName ("Slot A", 25);
        // The order builds two different slots. The first edits are copied to the alternate slot,
        // the swap makes B active with the same values, and the second pass then changes B alone.
        // Slot A ends as the alternate with its own label.
        processor->copyToAlternate();
        processor->swapAB();
        for (int i = 1; i < all.size(); i += 5)
            all[i]->setValueNotifyingHost (std::fmod (0.71f + 0.13f * (float) i, 1.0f));
        processor->setPresetName ("Slot B", 0);

        auto& ui = processor->editorUiState;
        // Each of these values must be one that a restore accepts unchanged, or the round trip
        // would fail through normalisation: 1300 by 800 is a ratio of 1.625, eqRange 48 is legal
        // under version 3, the tilt is a multiple of 1.5, and the zoom stays below its limit of 8.
        ui.width = 1300;
        ui.height = 800;
        ui.layout = 2;
        ui.eqRange = 48;
        ui.scopeSeconds = 6;
        ui.responseView = 3;
        ui.scopeZoom = 2.5f;
        ui.analyzerTiltDbPerOct = 3.0f;
        ui.clip = false;
        ui.inspector = true;
        ui.full = true;
        ui.harmonicsDrawer[2] = true;
        ui.harmonicsDrawer[15] = true;
    }
};
} // namespace

TEST_F (PluginState, RoundTripIntoAFreshInstanceRestoresEverything)
{
    editEverything();
    // Slot B has to be active before saving, otherwise the activeB check after the restore would
    // also pass with the flag ignored.
    ASSERT_TRUE (processor->activeB.load());
    const auto saved = save();

    ProcessorFixtureBase fresh;
    // The fresh instance gets an undo step of its own, which copyState flushes into the history.
    // That way the later canUndo check shows that a restore clears it.
    fresh.setBand (0, "gain", 3.0f);
    fresh.processor->parameters.copyState();
    ASSERT_TRUE (fresh.processor->undoManager.canUndo());
    const auto editorSerial = fresh.processor->editorStateSerial.load();
    const auto presetSerial = fresh.processor->presetSerial.load();
    const auto sequence = fresh.processor->stateLoadSequence.load();
    // Solo and delta listening are not part of what is restored; both must be switched off by the
    // load, whatever the instance was doing before.
    fresh.processor->soloBand = 4;
    fresh.processor->clipDeltaListen = true;

    fresh.processor->setStateInformation (saved.getData(), (int) saved.getSize());

    expectSameParameters (*fresh.processor, *processor);
    expectSameSet (fresh.processor->getAlternateState(), processor->getAlternateState());
    EXPECT_TRUE (fresh.processor->activeB.load());
    EXPECT_TRUE (fresh.processor->editorUiState.load() == processor->editorUiState.load());
    EXPECT_EQ (fresh.processor->getPresetName(), "Slot B");
    EXPECT_EQ (fresh.processor->getPresetMenuId(), 0);
    EXPECT_EQ (fresh.processor->getAlternatePresetName(), "Slot A");
    EXPECT_EQ (fresh.processor->getAlternatePresetMenuId(), 25);

    EXPECT_FALSE (fresh.processor->undoManager.canUndo());
    // One accepted restore moves both serials by one and stateLoadSequence by two. A refused one
    // moves none of them, which BadHostDataChangesNothing checks.
    EXPECT_EQ (fresh.processor->editorStateSerial.load(), editorSerial + 1);
    EXPECT_EQ (fresh.processor->presetSerial.load(), presetSerial + 1);
    EXPECT_EQ (fresh.processor->stateLoadSequence.load(), sequence + 2);
    EXPECT_EQ (fresh.processor->soloBand.load(), -1);
    EXPECT_FALSE (fresh.processor->clipDeltaListen.load());

    // Once restored, a state saves and restores to the same bytes.
    juce::MemoryBlock again;
    // The bytes are compared from the second save on, not with the first one, because the first
    // pass through the normalised range may change a value in its last bit.
    fresh.processor->getStateInformation (again);
    ProcessorFixtureBase third;
    third.processor->setStateInformation (again.getData(), (int) again.getSize());
    juce::MemoryBlock thirdState;
    third.processor->getStateInformation (thirdState);
    EXPECT_EQ (thirdState, again);
}

TEST_F (PluginState, SavedTreeHasTheDocumentedShape)
{
    // The tilt value itself is left alone here, so the stored 0 checked at the end can only come
    // from the switch being off.
    processor->editorUiState.analyzerTilt = false;
    const auto root = fromBinary (save());
    ASSERT_TRUE (root.hasType ("VOREL_EQ_STATE"));
    EXPECT_EQ ((int) root["version"], 3);
    EXPECT_FALSE ((bool) root["activeB"]);
    ASSERT_EQ (root.getNumChildren(), 3);
    EXPECT_TRUE (root.getChild (0).hasType ("Current"));
    EXPECT_TRUE (root.getChild (0).getChild (0).hasType ("VOREL_PARAMETERS"));
    // Both slots hold the complete parameter set, including values that are still at their
    // defaults.
    EXPECT_EQ (root.getChild (0).getChild (0).getNumChildren(), numParameters);
    EXPECT_TRUE (root.getChild (1).hasType ("Alternate"));
    EXPECT_EQ (root.getChild (1).getChild (0).getNumChildren(), numParameters);

    const auto ui = root.getChild (2);
    ASSERT_TRUE (ui.hasType ("EditorUI"));
    // A ValueTree keeps its properties in the order in which they were first set, so this list
    // also fixes the order in which the state writes them.
    const juce::StringArray order { "version",
                                    "eqRange",
                                    "scopeSeconds",
                                    "width",
                                    "height",
                                    "layout",
                                    "clip",
                                    "scopeZoom",
                                    "inspector",
                                    "full",
                                    "analyzerTilt",
                                    "responseView",
                                    "analyzerTiltDbPerOct",
                                    "presetName",
                                    "presetMenuId",
                                    "altPresetName",
                                    "altPresetMenuId" };
    // The 17 named properties are followed by one drawer flag for each of the 16 bands, 33 in all;
    // the last one, harmonicsDrawer15, sits at index 32.
    ASSERT_EQ (ui.getNumProperties(), order.size() + 16);
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (ui.getPropertyName (i).toString(), order[i]);
    EXPECT_EQ (ui.getPropertyName (order.size() + 15).toString(), "harmonicsDrawer15");
    // A tilt that is off is stored as 0.
    EXPECT_EQ ((double) ui["analyzerTiltDbPerOct"], 0.0);
}

TEST_F (PluginState, BadHostDataChangesNothing)
{
    editEverything();
    // This flushes the edits into the undo history, so the loop can check that a refused restore
    // leaves the history in place.
    processor->parameters.copyState();
    const auto valid = save();

    // Each call parses the valid bytes again, so a change made for one case cannot leak into the
    // next. Apart from that change the state stays valid, which ties the refusal to the one thing
    // under test.
    const auto modified = [&valid] (std::function<void (juce::ValueTree&)> change)
    {
        auto root = fromBinary (valid);
        change (root);
        return toBinary (root);
    };

    juce::MemoryBlock randomBytes (4096);
    // The fixed seed gives the same bytes on every run.
    juce::Random random (7);
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = (char) random.nextInt (256);

    // JUCE's binary form written by hand, for text that no XmlElement would serialise to.
    const auto rawBinary = [] (const char* text)
    {
        juce::MemoryOutputStream out;
        // The two integers take eight bytes, then the text follows with its terminating zero. The
        // stored length leaves the zero out, which is why the write below adds 1.
        out.writeInt (0x21324356);
        out.writeInt ((int) std::strlen (text));
        out.write (text, std::strlen (text) + 1);
        return out.getMemoryBlock();
    };

    auto oversized = valid;
    // The added bytes are zeros and the state in front of them is untouched, so the size alone
    // must cause the refusal. The next test pads to exactly the limit and expects success.
    oversized.setSize ((size_t) maxHostStateBytes + 1, true);

    // The valid state with bytes that are not UTF-8 in its last closing tag.
    const auto brokenUtf8 = [&valid, &rawBinary]
    {
        // Skips the eight header bytes; the string ends at the zero that follows the XML text.
        std::string text (static_cast<const char*> (valid.getData()) + 8);
        const std::string closing = "</VOREL_EQ_STATE>";
        // Searching from the end finds the closing tag of the root. Four 0xff bytes go between its
        // name and the bracket, and everything before the tag stays as it was.
        text.replace (text.rfind (closing), closing.size(), "</VOREL_EQ_STATE\xff\xff\xff\xff>");
        return rawBinary (text.c_str());
    }();

    // The versions mark both edges of the accepted range: 0 and 4 are refused here, while 1 to 3
    // load in the next test.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "random bytes", randomBytes },
        { "truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "one byte over the limit", oversized },
        { "version 0", modified ([] (juce::ValueTree& r) { r.setProperty ("version", 0, nullptr); }) },
        { "version 4", modified ([] (juce::ValueTree& r) { r.setProperty ("version", 4, nullptr); }) },
        { "no version", modified ([] (juce::ValueTree& r) { r.removeProperty ("version", nullptr); }) },
        { "wrong root", toBinary (juce::ValueTree ("VOREL_PARAMETERS")) },
        // JUCE's parser would never return from a processing instruction that text follows.
        { "processing instruction inside an element",
          rawBinary ("<?xml version=\"1.0\"?><VOREL_EQ_STATE version=\"3\"><?x?>b</VOREL_EQ_STATE>") },
        // Bytes that are not UTF-8 in a closing tag would carry JUCE's parser past the text's end.
        { "broken UTF-8 in a closing tag", brokenUtf8 },
        { "no Current",
          modified ([] (juce::ValueTree& r) { r.removeChild (r.getChildWithName ("Current"), nullptr); }) },
        { "Current not a parameter tree",
          modified (
              [] (juce::ValueTree& r)
              {
                  // "Current" itself stays but now holds a child of another type. This differs
                  // from the case above, where it is missing altogether, and needs a check of the
                  // type of its child.
                  r.getChildWithName ("Current").getChild (0).removeAllChildren (nullptr);
                  r.getChildWithName ("Current").removeAllChildren (nullptr);
                  r.getChildWithName ("Current").appendChild (juce::ValueTree ("PARAMS"), nullptr);
              }) },
    };

    // Reset so that a wrongly accepted restore would show.
    processor->resetAllParameters();
    processor->setPresetName ("Kept", 12);
    const auto values = allValues();
    // The alternate slot still holds the edited values, because the reset and the new label
    // concern the active one.
    const auto alternate = processor->getAlternateState();
    const auto ui = processor->editorUiState.load();
    const auto editorSerial = processor->editorStateSerial.load();
    const auto presetSerial = processor->presetSerial.load();
    const auto sequence = processor->stateLoadSequence.load();

    // The cases run in sequence on one processor without a reset, so the snapshot taken above must
    // still hold after the last of them.
    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE (name);
        restore (data);
        EXPECT_EQ (allValues(), values);
        // isEquivalentTo compares content. The == of a ValueTree would ask whether both refer to
        // the same object.
        EXPECT_TRUE (processor->getAlternateState().isEquivalentTo (alternate));
        EXPECT_TRUE (processor->activeB.load());
        EXPECT_TRUE (processor->editorUiState.load() == ui);
        EXPECT_EQ (processor->getPresetName(), "Kept");
        EXPECT_EQ (processor->editorStateSerial.load(), editorSerial);
        EXPECT_EQ (processor->presetSerial.load(), presetSerial);
        EXPECT_EQ (processor->stateLoadSequence.load(), sequence);
        EXPECT_TRUE (processor->undoManager.canUndo());
    }

    // A size of 0 and a null pointer must both be turned away before the data is read.
    processor->setStateInformation (valid.getData(), 0);
    processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (allValues(), values);
}

TEST_F (PluginState, AcceptsTheLargestStateAndEveryKnownVersion)
{
    setBand (2, "gain", 6.0f);
    auto padded = save();
    // Pads the state with zeros to exactly the limit, the largest size that is still accepted. The
    // text length in the header makes JUCE ignore the padding.
    padded.setSize ((size_t) maxHostStateBytes, true);

    for (const auto version : { 1, 2, 3 })
    {
        SCOPED_TRACE (version);
        ProcessorFixtureBase fresh;
        auto root = fromBinary (padded);
        root.setProperty ("version", version, nullptr);
        // Version 3 loads the padded block itself and so tests the size limit. For 1 and 2 the
        // tree is packed again with the older number, which also drops the padding.
        const auto data = version == 3 ? padded : toBinary (root);
        fresh.processor->setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_NEAR (fresh.bandValue (2, "gain"), 6.0f, valueTolerance);
        EXPECT_EQ (fresh.allValues(), allValues());
    }
}

TEST_F (PluginState, RestoreMigratesStoredValues)
{
    auto root = fromBinary (save());
    auto current = root.getChildWithName ("Current").getChild (0);
    // One entry for each kind of damage: 500 lies above the range of q and comes back as 20, "nan"
    // and "inf" give the default gain of 0, and a slope of 1.4 rounds to index 1.
    current.getChildWithProperty ("id", "band01_q").setProperty ("value", 500.0, nullptr);
    current.getChildWithProperty ("id", "band02_gain").setProperty ("value", "nan", nullptr);
    current.getChildWithProperty ("id", "band03_gain").setProperty ("value", "inf", nullptr);
    current.getChildWithProperty ("id", "band04_slope").setProperty ("value", 1.4, nullptr);
    // The entry is removed, not set to 0. Band index 4 must then restore as off, while band index
    // 5, whose entry is still there, keeps its stored 1.
    current.removeChild (current.getChildWithProperty ("id", "band05_kestrumOnly"), nullptr);
    juce::ValueTree unknown ("PARAM");
    // There is no band 17, so this entry must be ignored and must not appear in the next save.
    unknown.setProperty ("id", "band17_gain", nullptr).setProperty ("value", 3.0, nullptr);
    current.appendChild (unknown, nullptr);
    root.removeChild (root.getChildWithName ("Alternate"), nullptr);

    // Gives the second band another gain before the restore. If "nan" simply left the current
    // value alone, 9 would remain instead of the default 0.
    setBand (1, "gain", 9.0f);
    restore (toBinary (root));

    EXPECT_NEAR (bandValue (0, "q"), 20.0f, valueTolerance);
    EXPECT_NEAR (bandValue (1, "gain"), 0.0f, valueTolerance);
    EXPECT_NEAR (bandValue (2, "gain"), 0.0f, valueTolerance);
    EXPECT_EQ (bandValue (3, "slope"), 1.0f);
    EXPECT_EQ (bandValue (4, "kestrumOnly"), 0.0f);
    EXPECT_EQ (bandValue (5, "kestrumOnly"), 1.0f);

    // Saving again shows that the removed entry is back and the unknown one is gone, since the
    // count is exactly numParameters.
    const auto saved = fromBinary (save()).getChildWithName ("Current").getChild (0);
    EXPECT_EQ (saved.getNumChildren(), numParameters);
    EXPECT_FALSE (saved.getChildWithProperty ("id", "band17_gain").isValid());

    // A state without "Alternate" gives a default slot with the migration's two exceptions.
    const auto alternate = processor->getAlternateState();
    EXPECT_EQ (alternate.getNumChildren(), numParameters);
    for (int b = 0; b < numBands; ++b)
    {
        // A new instance would have 1 and 10000 for these two parameters, so 0 and 96000 show that
        // the migration supplies values of its own. kestrumMix stands for the others, which take
        // their normal default.
        EXPECT_EQ (storedValue (alternate, bandParameterId (b, "kestrumOnly")), 0.0f);
        EXPECT_EQ (storedValue (alternate, bandParameterId (b, "kestrumHarmonicsHigh")), 96000.0f);
        EXPECT_NEAR (storedValue (alternate, bandParameterId (b, "kestrumMix")), 50.0f, valueTolerance);
    }
}

TEST (ParameterMigration, FollowsHostOrderAndSnapsToTheRange)
{
    VorelEQProcessor processor;
    // An invalid tree is legal input and still gives a complete set, one PARAM child for each
    // parameter.
    const auto migrated = processor.migrateParameterTree (juce::ValueTree());
    ASSERT_TRUE (migrated.hasType ("VOREL_PARAMETERS"));
    ASSERT_EQ (migrated.getNumChildren(), numParameters);
    for (int i = 0; i < numParameters; ++i)
    {
        const auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[i]);
        // The result follows the processor's parameter order and not that of the source, so
        // positions in a migrated tree can be relied on.
        EXPECT_EQ (migrated.getChild (i)["id"].toString(), p->getParameterID());
        EXPECT_TRUE (migrated.getChild (i).hasType ("PARAM"));
    }

    // The type names of the root and its children are deliberately foreign: entries are found by
    // their id property alone.
    juce::ValueTree source ("SOMETHING");
    // Traced through the ranges: 12.3456 snaps to the 0.001 step as 12.346, -5 rises to the lowest
    // frequency of 10, 2.6 rounds to index 3, and 12.4 goes to 12 on the whole-number step.
    for (const auto& [id, stored] : { std::pair<const char*, double> { "band01_gain", 12.3456 },
                                      { "band01_frequency", -5.0 },
                                      { "clipOS", 2.6 },
                                      { "band01_kestrumDynamics", 12.4 } })
    {
        juce::ValueTree child ("ANY");
        child.setProperty ("id", id, nullptr).setProperty ("value", stored, nullptr);
        source.appendChild (child, nullptr);
    }
    // The first entry of an id wins, as a search from the start finds it.
    juce::ValueTree duplicate ("PARAM");
    duplicate.setProperty ("id", "band01_gain", nullptr).setProperty ("value", 1.0, nullptr);
    source.appendChild (duplicate, nullptr);

    // Had the later duplicate won, band01_gain would be 1 instead of 12.346.
    const auto result = processor.migrateParameterTree (source);
    EXPECT_NEAR (storedValue (result, "band01_gain"), 12.346f, 1.0e-4f);
    EXPECT_EQ (storedValue (result, "band01_frequency"), 10.0f);
    EXPECT_EQ (storedValue (result, "clipOS"), 3.0f);
    EXPECT_EQ (storedValue (result, "band01_kestrumDynamics"), 12.0f);
}

TEST (EditorUiRestore, NormalisesEveryValue)
{
    // A case lists its differences only: stored fills an empty "EditorUI" tree, and expected edits
    // a set of defaults. An expected function that does nothing means that the stored value is
    // rejected or equals the default.
    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> stored;
        std::function<void (EditorUiValues&)> expected;
    };

    // Stored values are clamped, snapped or replaced by a default, depending on the field. The
    // tilt moves in steps of 1.5: 2.0 is 1.33 steps and gives 1.5, 0.75 is exactly half a step and
    // goes up to 1.5, and 7.4 ends at the maximum of 6. eqRange accepts 6, and 48 under version 3,
    // while 12 gives the default. The zoom is limited at 8.
    const Case cases[] = {
        { "missing child gives defaults", nullptr, [] (EditorUiValues&) {} },
        { "width clamped, ratio kept",
          [] (juce::ValueTree& t) { t.setProperty ("width", 2000, nullptr).setProperty ("height", 1100, nullptr); },
          [] (EditorUiValues& v)
          {
              // 2000 by 1100 is a ratio of 1.82 and the clamped size one of 1.64. Both are
              // acceptable, so the width is limited and the height stays as stored.
              v.width = 1800;
              v.height = 1100;
          } },
        { "ratio 3.0 takes the layout's size",
          [] (juce::ValueTree& t) {
              // Each side is within its limit, but 1800 / 600 is 3.0, which is too wide. Both
              // values are then dropped in favour of the size that belongs to layout 0.
              t.setProperty ("width", 1800, nullptr)
                  .setProperty ("height", 600, nullptr)
                  .setProperty ("layout", 0, nullptr);
          },
          [] (EditorUiValues& v)
          {
              v.width = 940;
              v.height = 640;
              v.layout = 0;
          } },
        { "ratio 1.0 takes the layout's size",
          [] (juce::ValueTree& t) {
              // Layout 7 does not exist and is limited to 2. This has to happen before the size is
              // looked up, because the square window is replaced by the size of layout 2.
              t.setProperty ("width", 1000, nullptr)
                  .setProperty ("height", 1000, nullptr)
                  .setProperty ("layout", 7, nullptr);
          },
          [] (EditorUiValues& v)
          {
              v.width = 1320;
              v.height = 900;
              v.layout = 2;
          } },
        { "eqRange 48 needs version 3",
          [] (juce::ValueTree& t) { t.setProperty ("eqRange", 48, nullptr).setProperty ("version", 2, nullptr); },
          [] (EditorUiValues&) {} },
        { "eqRange 48 under version 3",
          [] (juce::ValueTree& t) { t.setProperty ("eqRange", 48, nullptr).setProperty ("version", 3, nullptr); },
          [] (EditorUiValues& v) { v.eqRange = 48; } },
        { "eqRange 12", [] (juce::ValueTree& t) { t.setProperty ("eqRange", 12, nullptr); }, [] (EditorUiValues&) {} },
        { "eqRange 6", [] (juce::ValueTree& t) { t.setProperty ("eqRange", 6, nullptr); },
          [] (EditorUiValues& v) { v.eqRange = 6; } },
        { "scope seconds",
          [] (juce::ValueTree& t)
          { t.setProperty ("scopeSeconds", 2, nullptr).setProperty ("scopeZoom", 20.0, nullptr); },
          [] (EditorUiValues& v) { v.scopeZoom = 8.0f; } },
        { "scope six seconds, small zoom",
          [] (juce::ValueTree& t)
          { t.setProperty ("scopeSeconds", 6, nullptr).setProperty ("scopeZoom", 0.5, nullptr); },
          [] (EditorUiValues& v) { v.scopeSeconds = 6; } },
        { "tilt 2.0 becomes 1.5", [] (juce::ValueTree& t) { t.setProperty ("analyzerTiltDbPerOct", 2.0, nullptr); },
          [] (EditorUiValues& v) { v.analyzerTiltDbPerOct = 1.5f; } },
        { "tilt halves round away from zero",
          [] (juce::ValueTree& t) { t.setProperty ("analyzerTiltDbPerOct", 0.75, nullptr); },
          [] (EditorUiValues& v) { v.analyzerTiltDbPerOct = 1.5f; } },
        { "tilt 0 switches the tilt off",
          [] (juce::ValueTree& t)
          { t.setProperty ("analyzerTilt", true, nullptr).setProperty ("analyzerTiltDbPerOct", 0.0, nullptr); },
          [] (EditorUiValues& v)
          {
              // A stored tilt of 0 overrides the stored switch, so the two can never disagree
              // after a restore.
              v.analyzerTilt = false;
              v.analyzerTiltDbPerOct = 0.0f;
          } },
        { "tilt off without a value", [] (juce::ValueTree& t) { t.setProperty ("analyzerTilt", false, nullptr); },
          [] (EditorUiValues& v)
          {
              // The reverse case: with the switch off and no value stored, the tilt becomes 0 and
              // not its default.
              v.analyzerTilt = false;
              v.analyzerTiltDbPerOct = 0.0f;
          } },
        { "tilt not finite", [] (juce::ValueTree& t) { t.setProperty ("analyzerTiltDbPerOct", "nan", nullptr); },
          [] (EditorUiValues&) {} },
        { "tilt above the range", [] (juce::ValueTree& t) { t.setProperty ("analyzerTiltDbPerOct", 7.4, nullptr); },
          [] (EditorUiValues& v) { v.analyzerTiltDbPerOct = 6.0f; } },
        { "response view", [] (juce::ValueTree& t) { t.setProperty ("responseView", 9, nullptr); },
          [] (EditorUiValues& v) { v.responseView = 4; } },
        { "response view below", [] (juce::ValueTree& t) { t.setProperty ("responseView", -5, nullptr); },
          [] (EditorUiValues&) {} },
        { "flags and drawers",
          [] (juce::ValueTree& t)
          {
              t.setProperty ("clip", false, nullptr).setProperty ("inspector", true, nullptr);
              // The number in the property name is the band index counted from 0, so
              // harmonicsDrawer9 opens element 9.
              t.setProperty ("full", true, nullptr).setProperty ("harmonicsDrawer9", true, nullptr);
          },
          [] (EditorUiValues& v)
          {
              v.clip = false;
              v.inspector = true;
              v.full = true;
              v.harmonicsDrawer[9] = true;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Without a stored function the tree stays invalid, which stands for a state that has no
        // "EditorUI" child.
        juce::ValueTree stored;
        if (c.stored != nullptr)
        {
            stored = juce::ValueTree ("EditorUI");
            c.stored (stored);
        }
        EditorUiValues expected;
        c.expected (expected);

        PresetLabels labels;
        const auto restored = restoreEditorUiValues (stored, labels);
        // The fields are compared one by one so that a failure names the value that is wrong. The
        // final == also covers the flags and drawers not listed here.
        EXPECT_EQ (restored.width, expected.width);
        EXPECT_EQ (restored.height, expected.height);
        EXPECT_EQ (restored.layout, expected.layout);
        EXPECT_EQ (restored.eqRange, expected.eqRange);
        EXPECT_EQ (restored.scopeSeconds, expected.scopeSeconds);
        EXPECT_EQ (restored.scopeZoom, expected.scopeZoom);
        EXPECT_EQ (restored.analyzerTilt, expected.analyzerTilt);
        EXPECT_EQ (restored.analyzerTiltDbPerOct, expected.analyzerTiltDbPerOct);
        EXPECT_EQ (restored.responseView, expected.responseView);
        EXPECT_TRUE (restored == expected);
    }
}

TEST_F (PluginState, RestoredViewStateReachesTheProcessor)
{
    auto root = fromBinary (save());
    auto ui = root.getChildWithName ("EditorUI");
    // A ValueTree is a handle to shared data, so these edits reach the tree under root without
    // being written back.
    ui.setProperty ("width", 2000, nullptr).setProperty ("height", 1100, nullptr);
    ui.setProperty ("presetName", "Stored", nullptr).setProperty ("presetMenuId", 40, nullptr);
    root.removeChild (ui, nullptr);
    root.appendChild (ui, nullptr);
    restore (toBinary (root));

    // The stored width of 2000 arrives as 1800, so the processor takes the normalised values and
    // not the raw properties.
    EXPECT_EQ (processor->editorUiState.width.load(), 1800);
    EXPECT_EQ (processor->editorUiState.height.load(), 1100);
    EXPECT_EQ (processor->getPresetName(), "Stored");
    EXPECT_EQ (processor->getPresetMenuId(), 40);

    // Without "EditorUI" every view value and label takes its default.
    root.removeChild (root.getChildWithName ("EditorUI"), nullptr);
    restore (toBinary (root));
    // The processor still holds the size and label from the first restore at this point, so
    // matching the defaults shows that a missing child resets them.
    EXPECT_TRUE (processor->editorUiState.load() == EditorUiValues());
    EXPECT_EQ (processor->getPresetName(), "");
}
