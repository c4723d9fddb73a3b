// Factory presets and workspaces: the table, the menu ids, and each load as one
// "Load settings" step that replaces the whole set and sets the label.

#include "ProcessorTestSupport.h"
#include "processor/FactoryPresets.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
class FactoryPresets : public ::testing::Test, public ProcessorFixtureBase
{
};

// One frequency for each of the 16 bands, so the largest workspace leaves no band unused.
const std::vector<double> sixteenBandFrequencies { 25,   40,   63,   100,  160,  250,   400,   630,
                                                   1000, 1600, 2500, 4000, 6300, 10000, 15000, 20000 };
} // namespace

// The two lists below and the table are matched by position, so a new preset needs its entry at
// the same place in all three. The menu id follows from the id: up to 2 it is id + 1, from 12 on
// it is id + 13, so 12 gives 25 and 72 gives 85.
TEST (FactoryPresetTable, HoldsTheRecordsInListOrderWithTheirMenuIds)
{
    // id, menu id and group of every position of the list.
    const std::tuple<int, int, const char*> expected[] = {
        { 0, 1, "EQ" },           { 12, 25, "EQ" },         { 14, 27, "EQ" },       { 1, 2, "EQ" },
        { 19, 32, "EQ" },         { 27, 40, "EQ" },         { 2, 3, "Dynamic EQ" }, { 18, 31, "Dynamic EQ" },
        { 29, 42, "Dynamic EQ" }, { 30, 43, "Dynamic EQ" }, { 32, 45, "KESTRUM" },  { 33, 46, "KESTRUM" },
        { 62, 75, "KESTRUM" },    { 39, 52, "KESTRUM" },    { 42, 55, "KESTRUM" },  { 43, 56, "KESTRUM" },
        { 63, 76, "KESTRUM" },    { 45, 58, "KESTRUM" },    { 46, 59, "KESTRUM" },  { 64, 77, "KESTRUM" },
        { 53, 66, "KESTRUM" },    { 54, 67, "KESTRUM" },    { 66, 79, "KESTRUM" },  { 67, 80, "KESTRUM" },
        { 68, 81, "KESTRUM" },    { 69, 82, "KESTRUM" },    { 70, 83, "KESTRUM" },  { 55, 68, "CLIP" },
        { 56, 69, "CLIP" },       { 57, 70, "CLIP" },       { 58, 71, "Workflow" }, { 59, 72, "Workflow" },
        { 60, 73, "Workflow" },   { 61, 74, "Workflow" },   { 65, 78, "Workflow" }, { 71, 84, "Workflow" },
        { 72, 85, "Workflow" },
    };
    // The three zeros belong to the CLIP presets, ids 55 to 57, which use no band.
    const int bandCounts[] = { 2, 4, 4, 1, 3, 3, 1, 2, 1, 2, 1, 1, 2, 1, 1, 1, 2, 2, 1,
                               1, 1, 1, 1, 1, 2, 1, 2, 0, 0, 0, 2, 2, 2, 3, 1, 3, 3 };

    const auto& table = factoryPresetTable();
    // A length mismatch ends the test here, because the loop indexes both lists by table position.
    ASSERT_EQ (table.size(), std::size (expected));
    std::set<juce::String> names;
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& [id, menuId, group] = expected[i];
        SCOPED_TRACE (table[i].name);
        EXPECT_EQ (table[i].id, id);
        EXPECT_STREQ (table[i].group, group);
        EXPECT_EQ (factoryPresetMenuId (id), menuId);
        EXPECT_EQ (table[i].bandCount, bandCounts[i]);
        // This compares addresses: the lookup has to return the record inside the shared table,
        // not a copy of it.
        EXPECT_EQ (factoryPresetDefinition ((unsigned int) id), &table[i]);
        EXPECT_GT (std::strlen (table[i].description), 20u);
        names.insert (table[i].name);
        for (int b = 0; b < table[i].bandCount; ++b)
            EXPECT_TRUE (table[i].bands[(size_t) b].enabled);
    }
    EXPECT_EQ (names.size(), table.size());
    EXPECT_STREQ (table[34].name, "Drum Smash (ROIDS Parallel)");

    // None of these ids has a record. 3 is among them although loadFactoryPreset accepts it: Clean
    // (3) and the workspaces (4 to 6) load without a table entry and have just a menu id, 10 to
    // 13.
    for (const auto id : { 3u, 7u, 11u, 13u, 15u, 28u, 31u, 52u, 73u, 1000u })
        EXPECT_EQ (factoryPresetDefinition (id), nullptr) << id;
    for (const auto id : { 3, 4, 5, 6 })
        EXPECT_EQ (factoryPresetMenuId (id), id + 7);
    // An id without a menu entry gives 0, the value the tests also pass with a name that is no
    // factory preset.
    EXPECT_EQ (factoryPresetMenuId (7), 0);
}

TEST_F (FactoryPresets, CleanResetsEverything)
{
    // The edits touch two bands and two global parameters, so a reset that forgot either kind
    // would fail.
    setBand (0, "enabled", 1.0f);
    setBand (4, "gain", 6.0f);
    set ("clipEnabled", 1.0f);
    set ("linearPhase", 1.0f);
    processor->loadFactoryPreset (3);
    EXPECT_TRUE (allAtDefaults());
    EXPECT_EQ (processor->getPresetName(), "Clean");
    EXPECT_EQ (processor->getPresetMenuId(), 10);
}

TEST_F (FactoryPresets, WorkspacesEnableZeroGainBells)
{
    const std::tuple<int, const char*, std::vector<double>> workspaces[] = {
        { 4, "4 Band", { 80, 400, 2000, 10000 } },
        { 5, "8 Band", { 40, 100, 250, 630, 1600, 4000, 10000, 18000 } },
        { 6, "16 Band", sixteenBandFrequencies },
    };

    for (const auto& [id, name, frequencies] : workspaces)
    {
        SCOPED_TRACE (name);
        // The last band gets a type other than Bell before each load. The 4 and 8 band workspaces
        // leave that band disabled, yet its type must return to 0, so a load has to reset unused
        // bands too.
        setBand (15, "type", 2.0f);
        processor->loadFactoryPreset (id);
        for (int b = 0; b < numBands; ++b)
        {
            // With four frequencies, bands 0 to 3 must be enabled and the rest disabled; the
            // frequency of a disabled band is not checked.
            const auto used = b < (int) frequencies.size();
            EXPECT_EQ (bandValue (b, "enabled"), used ? 1.0f : 0.0f) << b;
            EXPECT_EQ (bandValue (b, "type"), 0.0f) << b;
            EXPECT_NEAR (bandValue (b, "gain"), 0.0f, valueTolerance) << b;
            EXPECT_NEAR (bandValue (b, "q"), 1.0f, valueTolerance) << b;
            if (used)
            {
                EXPECT_NEAR (bandValue (b, "frequency"), frequencies[(size_t) b], 0.05) << b;
            }
        }
        EXPECT_EQ (processor->getPresetName(), name);
        EXPECT_EQ (processor->getPresetMenuId(), id + 7);
    }
}

TEST_F (FactoryPresets, UnknownIdsChangeNothingAndOpenNoUndoStep)
{
    setBand (0, "gain", 2.0f);
    processor->setPresetName ("Mine", 0);
    // copyState writes pending parameter values into the tree, which records the gain edit with
    // the undo manager. Clearing the history afterwards leaves it empty for the final check; in
    // the other order the edit could surface later as a step of its own.
    processor->parameters.copyState();
    processor->undoManager.clearUndoHistory();
    const auto values = allValues();
    const auto serial = processor->presetSerial.load();
    const auto sequence = processor->stateLoadSequence.load();

    // These are a negative id, gaps in the numbering and ids past 72, the highest in the table.
    for (const auto id : { -1, 7, 11, 13, 73, 500 })
        processor->loadFactoryPreset (id);

    EXPECT_EQ (allValues(), values);
    EXPECT_EQ (processor->getPresetName(), "Mine");
    EXPECT_EQ (processor->presetSerial.load(), serial);
    EXPECT_EQ (processor->stateLoadSequence.load(), sequence);
    EXPECT_FALSE (processor->undoManager.canUndo());
}

TEST_F (FactoryPresets, EveryLoadIsOneLoadSettingsStepAndSetsTheLabel)
{
    for (const auto& preset : factoryPresetTable())
    {
        SCOPED_TRACE (preset.name);
        processor->resetAllParameters();
        // No preset reaches band index 10, as the largest has four bands. The gain can therefore
        // return to 0 only because the load resets what the preset does not use.
        setBand (10, "gain", 5.0f);
        processor->listenBand = 10;
        processor->parameters.copyState();
        // With the edit flushed and the history emptied, the load's own step is the only one that
        // undo can find.
        processor->undoManager.clearUndoHistory();

        processor->loadFactoryPreset (preset.id);
        EXPECT_EQ (processor->getPresetName(), preset.name);
        EXPECT_EQ (processor->getPresetMenuId(), preset.id <= 2 ? preset.id + 1 : preset.id + 13);
        EXPECT_EQ (processor->listenBand.load(), -1);
        EXPECT_EQ (processor->undoManager.getUndoDescription(), "Load settings");
        EXPECT_NEAR (bandValue (10, "gain"), 0.0f, valueTolerance);
        EXPECT_EQ (value ("clipEnabled"), preset.clipEnabled ? 1.0f : 0.0f);

        for (int b = 0; b < numBands; ++b)
            EXPECT_EQ (bandValue (b, "enabled"), b < preset.bandCount ? 1.0f : 0.0f) << b;

        // A single undo must bring the edit back and empty the history. Had the load been split
        // into several steps, canUndo would still be true.
        processor->undoManager.undo();
        EXPECT_NEAR (bandValue (10, "gain"), 5.0f, valueTolerance);
        EXPECT_FALSE (processor->undoManager.canUndo());
    }
}

TEST_F (FactoryPresets, BassMonoIsASideLowCutAt24DbPerOctave)
{
    processor->loadFactoryPreset (1);
    // Choice values are indices into the shared lists: type 3 is Low Cut and channel 2 is Side.
    EXPECT_EQ (bandValue (0, "type"), 3.0f);
    EXPECT_EQ (bandValue (0, "channel"), 2.0f);
    EXPECT_NEAR (bandValue (0, "frequency"), 120.0f, 0.01f);
    EXPECT_NEAR (bandValue (0, "q"), 0.7071f, valueTolerance);
    // The steepness is checked on three parameters together: slope holds index 1 while the two
    // further slope parameters stay at 0.
    EXPECT_EQ (bandValue (0, "slope"), 1.0f);
    EXPECT_EQ (bandValue (0, "slope72"), 0.0f);
    EXPECT_EQ (bandValue (0, "cutSlopeExtra"), 0.0f);
    EXPECT_EQ (value ("clipEnabled"), 0.0f);
    // A band without saturation keeps the default harmonics range.
    EXPECT_NEAR (bandValue (0, "kestrumHarmonicsHigh"), 10000.0f, 0.01f);
    EXPECT_EQ (bandValue (0, "kestrumOnly"), 1.0f);
}

TEST_F (FactoryPresets, DrumSmashCarriesTheExtendedDriveAndTheClipper)
{
    processor->loadFactoryPreset (65);
    EXPECT_EQ (bandValue (0, "kestrum"), 1.0f);
    EXPECT_EQ (bandValue (0, "kestrumMode"), 1.0f);
    // The drive is spread over two parameters, 24 in the first and a further 2 in
    // kestrumDriveExtra, so a load that wrote just the first would lose part of it.
    EXPECT_NEAR (bandValue (0, "kestrumDrive"), 24.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "kestrumDriveExtra"), 2.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "kestrumMix"), 24.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "kestrumBody"), 35.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "kestrumDynamics"), 12.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "kestrumColor"), -0.4f, valueTolerance);
    EXPECT_EQ (bandValue (0, "kestrumBulk"), 1.0f);
    EXPECT_NEAR (bandValue (0, "kestrumHarmonicsLow"), 60.0f, 0.01f);
    EXPECT_NEAR (bandValue (0, "kestrumHarmonicsHigh"), 8000.0f, 0.01f);
    EXPECT_EQ (value ("clipEnabled"), 1.0f);
    EXPECT_EQ (value ("clipMode"), 0.0f);
    EXPECT_EQ (value ("clipOS"), 2.0f);
    EXPECT_NEAR (value ("clipDrive"), 3.0f, valueTolerance);
    EXPECT_NEAR (value ("clipThreshold"), -2.0f, valueTolerance);
    EXPECT_NEAR (value ("clipOutput"), -3.0f, valueTolerance);
    EXPECT_NEAR (value ("clipMix"), 1.0f, valueTolerance);
}

TEST_F (FactoryPresets, DynamicAndTransientBandsKeepTheirSettings)
{
    // The three presets load one after another without a reset between them. That gives the zeros
    // below their meaning: De-Esser makes band 0 dynamic, and Kick Mass & Snap must switch that
    // off again.
    processor->loadFactoryPreset (2); // De-Esser
    EXPECT_EQ (bandValue (0, "dynamic"), 1.0f);
    EXPECT_NEAR (bandValue (0, "frequency"), 6500.0f, 0.05f);
    EXPECT_NEAR (bandValue (0, "q"), 2.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "threshold"), -24.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "range"), -4.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "ratio"), 3.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "attack"), 3.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "release"), 80.0f, valueTolerance);
    EXPECT_NEAR (bandValue (0, "knee"), 6.0f, valueTolerance);

    processor->loadFactoryPreset (70); // Kick Mass & Snap
    // In the shared component list 1 is Transient and 0 is All, so the second band is limited to
    // transients while the first takes the whole signal.
    EXPECT_EQ (bandValue (1, "component"), 1.0f);
    EXPECT_EQ (bandValue (0, "component"), 0.0f);
    EXPECT_EQ (bandValue (0, "dynamic"), 0.0f);

    processor->loadFactoryPreset (27); // Mid-Side Clarity
    // Channel 1 is Mid. The third band is a High Shelf, type 2, on Side, channel 2.
    EXPECT_EQ (bandValue (1, "channel"), 1.0f);
    EXPECT_EQ (bandValue (2, "type"), 2.0f);
    EXPECT_EQ (bandValue (2, "channel"), 2.0f);
}
