/*
 * Checks how raw parameter values become plain band and global settings, and how a band is then
 * limited for a sample rate. The path has two stages. snapshotBandSettings reads the atomics a
 * RawParameterTable points to, scales them, replaces values that are not finite and clamps some
 * fields; sanitizeBandSettings then clamps a whole band, including the continuous values the
 * snapshot lets through. Some tests feed the table from a real processor, others from RawValues.
 * The last tests pin down which fields sameFilter compares.
 */
#include "processor/ParameterLayout.h"
#include "processor/SettingsSnapshot.h"
#include "processor/VorelEQProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace
{
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

// A table over values of the test's own, so raw values the parameters would never
// hold (not finite, out of range) can be fed to the snapshot.
struct RawValues
{
    // The table owns nothing: each slot points at an atomic in this object's own array, so a
    // RawValues must outlive the reads through its table. The atomics make it impossible to copy,
    // which keeps the pointers from referring to another object.
    RawValues()
    {
        for (size_t i = 0; i < values.size(); ++i)
            table.slots[i] = &values[i];
    }

    void fill (float value)
    {
        for (auto& v : values)
            v.store (value);
    }

    void set (int slot, float value) { values[(size_t) slot].store (value); }
    // Two layouts need two helpers. setBand asks bandSlot where a band's parameter lies, while
    // setRun serves parameters stored as one run with a slot per band, so the band index is simply
    // added to the run's base.
    void setBand (int band, int parameter, float value) { set (RawParameterTable::bandSlot (band, parameter), value); }
    void setRun (int base, int band, float value) { set (base + band, value); }

    std::array<std::atomic<float>, RawParameterTable::numSlots> values {};
    RawParameterTable table;
};

class SnapshotFromProcessor : public ::testing::Test
{
protected:
    // Takes a value in the parameter's own units and writes it as a host would, in the normalised
    // 0 to 1 range. A failed ASSERT leaves only this helper, so the calling test goes on after an
    // unknown id.
    void setThroughHost (const juce::String& id, float plainValue)
    {
        auto* p = processor->parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    std::unique_ptr<VorelEQProcessor> processor = std::make_unique<VorelEQProcessor>();
};

using T = RawParameterTable;
} // namespace

TEST (SettingsSnapshot, RecordSizesAreFixed)
{
    // The sizes fit together: 16 bands of 200 bytes put the globals at offset 3200, and their 32
    // bytes bring the whole record to 3232.
    EXPECT_EQ (sizeof (BandSettings), 200u);
    EXPECT_EQ (sizeof (GlobalSettings), 32u);
    EXPECT_EQ (sizeof (SettingsSnapshot), 3232u);
    EXPECT_EQ (offsetof (SettingsSnapshot, globals), 3200u);
}

TEST_F (SnapshotFromProcessor, TableBindsEverySlotToItsOwnParameter)
{
    std::set<const std::atomic<float>*> distinct;
    for (int slot = 0; slot < T::numSlots; ++slot)
    {
        // A negative band marks a slot that belongs to no band, whose name is already the full
        // parameter id. For the others the id is built from band and name.
        int band = -1;
        const juce::String name (rawParameterSlotName (slot, band));
        const auto id = band >= 0 ? bandParameterId (band, name) : name;
        EXPECT_EQ (processor->rawParameters.slots[(size_t) slot], processor->parameters.getRawParameterValue (id))
            << slot << " " << id;
        distinct.insert (processor->rawParameters.slots[(size_t) slot]);
    }
    // The set drops duplicates, so 616 entries mean that no two slots share a parameter. A null
    // slot would count as one entry, which is why it is looked for separately.
    EXPECT_EQ (distinct.size(), 616u);
    EXPECT_EQ (distinct.count (nullptr), 0u);

    // Spot checks of the slot map against the published numbers.
    int band = -1;
    // Slots and bands count from zero, so band 15 is the last of 16 and 616 is the first number
    // past the end, which has no name.
    EXPECT_STREQ (rawParameterSlotName (17, band), "frequency");
    EXPECT_EQ (band, 1);
    EXPECT_STREQ (rawParameterSlotName (249, band), "fall");
    EXPECT_STREQ (rawParameterSlotName (260, band), "clipOS");
    EXPECT_STREQ (rawParameterSlotName (276, band), "slope72");
    EXPECT_EQ (band, 15);
    EXPECT_STREQ (rawParameterSlotName (437, band), "kestrumMix");
    EXPECT_EQ (band, 0);
    EXPECT_STREQ (rawParameterSlotName (612, band), "cutResonance");
    EXPECT_EQ (band, 15);
    EXPECT_STREQ (rawParameterSlotName (614, band), "kestrumQuality");
    EXPECT_EQ (rawParameterSlotName (616, band), nullptr);
}

TEST_F (SnapshotFromProcessor, DefaultsGiveTheDefaultBand)
{
    // The parameter state keeps each default as the float its range gives back, so
    // values are compared to single precision.
    const auto s = snapshotBandSettings (processor->rawParameters);
    for (const auto& b : s.bands)
    {
        EXPECT_FALSE (b.enabled);
        EXPECT_FLOAT_EQ ((float) b.frequency, 1000.0f);
        EXPECT_FLOAT_EQ ((float) b.q, 1.0f);
        EXPECT_EQ (b.gain, 0.0);
        EXPECT_FLOAT_EQ ((float) b.threshold, -24.0f);
        EXPECT_FLOAT_EQ ((float) b.range, -6.0f);
        EXPECT_FLOAT_EQ ((float) b.ratio, 4.0f);
        EXPECT_FLOAT_EQ ((float) b.attack, 10.0f);
        EXPECT_FLOAT_EQ ((float) b.release, 150.0f);
        EXPECT_FLOAT_EQ ((float) b.knee, 6.0f);
        EXPECT_FLOAT_EQ ((float) b.drive, 12.0f);
        EXPECT_FLOAT_EQ ((float) b.mix, 0.5f);
        EXPECT_TRUE (b.only);
        EXPECT_EQ (b.shelfShape, 1);
        EXPECT_FLOAT_EQ ((float) b.harmonicsHigh, 10000.0f);
        EXPECT_EQ (b.slopeIndex, 0);
    }
    EXPECT_FLOAT_EQ ((float) s.globals.eqAmount, 1.0f);
    EXPECT_EQ (s.globals.kestrumQuality, 1);
    EXPECT_FALSE (s.globals.bypass);
}

TEST_F (SnapshotFromProcessor, ValuesSetThroughTheParametersArrive)
{
    setThroughHost (bandParameterId (4, "enabled"), 1.0f);
    setThroughHost (bandParameterId (4, "type"), 4.0f);
    setThroughHost (bandParameterId (4, "frequency"), 2500.0f);
    setThroughHost (bandParameterId (4, "gain"), -3.5f);
    setThroughHost (bandParameterId (4, "channel"), 2.0f);
    // Percentages arrive as fractions: 25 becomes 0.25 below, and -40 becomes -0.4.
    setThroughHost (bandParameterId (4, "kestrumMix"), 25.0f);
    setThroughHost (bandParameterId (4, "kestrumDynamics"), -40.0f);
    setThroughHost (bandParameterId (4, "shelfSlope"), 7.0f);
    setThroughHost (bandParameterId (4, "spectral"), 1.0f);
    setThroughHost (bandParameterId (15, "cutResonance"), 1.0f);
    setThroughHost ("input", 6.0f);
    setThroughHost ("eqAmount", 1.5f);
    setThroughHost ("bypass", 1.0f);
    setThroughHost ("kestrumQuality", 2.0f);
    setThroughHost ("kestrumPreEq", 1.0f);

    const auto s = snapshotBandSettings (processor->rawParameters);
    const auto& b = s.bands[4];
    EXPECT_TRUE (b.enabled);
    EXPECT_EQ (b.type, 4);
    // Normalised floats carry the value, so it arrives to within single precision of its range.
    EXPECT_NEAR (b.frequency, 2500.0, 0.01);
    EXPECT_NEAR (b.gain, -3.5, 1.0e-5);
    EXPECT_EQ (b.channel, 2);
    EXPECT_NEAR (b.mix, 0.25, 1.0e-6);
    EXPECT_NEAR (b.dynamics, -0.4, 1.0e-6);
    EXPECT_EQ (b.shelfSlope, 7);
    EXPECT_TRUE (b.spectral);
    EXPECT_TRUE (s.bands[15].cutResonance);
    EXPECT_FALSE (s.bands[3].enabled);
    EXPECT_FLOAT_EQ ((float) s.globals.inputGainDb, 6.0f);
    EXPECT_FLOAT_EQ ((float) s.globals.eqAmount, 1.5f);
    EXPECT_TRUE (s.globals.bypass);
    EXPECT_EQ (s.globals.kestrumQuality, 2);
    EXPECT_TRUE (s.globals.kestrumPreEq);
}

// Three parameters share one slope index, and the first that applies wins. A cutSlopeExtra above 0
// gives 4 plus its value, so 2 becomes 6; otherwise slope72 gives 4; failing both, slope itself is
// used. In the first case all three are set and the answer is still 6.
TEST_F (SnapshotFromProcessor, CutSlopePrecedence)
{
    struct Case
    {
        float extra, slope72, slope;
        int expected;
    };
    const Case cases[] = { { 2, 1, 3, 6 }, { 1, 0, 2, 5 }, { 0, 1, 3, 4 },
                           { 0, 1, 0, 4 }, { 0, 0, 3, 3 }, { 0, 0, 0, 0 } };

    for (const auto& c : cases)
    {
        setThroughHost (bandParameterId (9, "cutSlopeExtra"), c.extra);
        setThroughHost (bandParameterId (9, "slope72"), c.slope72);
        setThroughHost (bandParameterId (9, "slope"), c.slope);
        EXPECT_EQ (snapshotBandSettings (processor->rawParameters).bands[9].slopeIndex, c.expected)
            << c.extra << " " << c.slope72 << " " << c.slope;
    }
}

TEST (SettingsSnapshot, NonFiniteRawValuesTakeTheirFallbacks)
{
    // Infinity is treated like NaN and not as a very large number, so it takes the fallback
    // instead of an upper limit. The fallback need not be the parameter's default: frequency goes
    // to 0, not 1000, and the only switch goes off although it is on by default. Shelf shape and
    // quality do fall back to their default of 1.
    for (const auto bad : { notANumber, infinity, -infinity })
    {
        RawValues raw;
        raw.fill (bad);
        const auto s = snapshotBandSettings (raw.table);

        for (const auto& b : s.bands)
        {
            EXPECT_FALSE (b.enabled || b.bypassed || b.dynamic || b.external || b.spectral || b.kestrum ||
                          b.cleanDense || b.bulk || b.only || b.cutResonance);
            EXPECT_EQ (b.type, 0);
            EXPECT_EQ (b.channel, 0);
            EXPECT_EQ (b.component, 0);
            EXPECT_EQ (b.shelfShape, 1);
            EXPECT_EQ (b.shelfSlope, 0);
            EXPECT_EQ (b.mode, 0);
            EXPECT_EQ (b.slopeIndex, 0);
            for (const auto v :
                 { b.frequency, b.gain, b.q, b.threshold, b.range, b.ratio, b.attack, b.release, b.knee, b.drive,
                   b.driveExtra, b.driveBoost, b.color, b.harmonicsLow, b.mix, b.body, b.dynamics })
                EXPECT_EQ (v, 0.0);
            EXPECT_EQ (b.harmonicsHigh, 96000.0);
        }

        EXPECT_EQ (s.globals.inputGainDb, 0.0);
        EXPECT_EQ (s.globals.outputGainDb, 0.0);
        EXPECT_EQ (s.globals.eqAmount, 0.0);
        EXPECT_EQ (s.globals.kestrumQuality, 1);
        EXPECT_FALSE (s.globals.bypass || s.globals.gainMatch || s.globals.linearPhase || s.globals.kestrumPreEq);
    }
}

TEST (SettingsSnapshot, OutOfRangeRawValuesAreClampedWhereTheSnapshotClamps)
{
    RawValues raw;
    raw.fill (0.0f);
    raw.set (T::inputSlot, 30.0f);
    raw.set (T::outputSlot, -100.0f);
    raw.set (T::eqAmountSlot, 5.0f);
    raw.set (T::kestrumQualitySlot, 7.0f);
    raw.setBand (0, T::typeParam, 9.0f);
    raw.setBand (1, T::typeParam, -2.0f);
    raw.setBand (0, T::channelParam, 4.9f);
    // Whole-number fields drop the fraction and do not round, which 2.7 shows by giving channel 2.
    raw.setBand (1, T::channelParam, 2.7f);
    raw.setRun (T::componentBase, 0, 3.5f);
    raw.setRun (T::shelfShapeBase, 0, 12.0f);
    raw.setRun (T::shelfSlopeBase, 0, 7.99f);
    raw.setRun (T::kestrumModeBase, 0, 1.5f);
    // Body and dynamics are scaled by a hundredth and limited: a body of 150 becomes 1.0 and one
    // of -5 becomes 0.0, while a dynamics of -150 becomes -1.0. Mix is scaled too but has no limit
    // at this stage, so 300 arrives as 3.0.
    raw.setRun (T::kestrumBodyBase, 0, 150.0f);
    raw.setRun (T::kestrumBodyBase, 1, -5.0f);
    raw.setRun (T::kestrumBodyBase, 2, 100.0f);
    raw.setRun (T::kestrumDynamicsBase, 0, -150.0f);
    raw.setRun (T::kestrumDynamicsBase, 1, 250.0f);
    raw.setRun (T::kestrumDynamicsBase, 2, -100.0f);
    raw.setRun (T::kestrumMixBase, 0, 50.0f);
    raw.setRun (T::kestrumMixBase, 1, 300.0f);
    // Gains very close to zero are snapped to exactly 0: 0.000004 and -0.000009 are, while 0.00002
    // is kept. The cut-off lies somewhere between the last two sizes.
    raw.setBand (0, T::gainParam, 0.000004f);
    raw.setBand (1, T::gainParam, -0.000009f);
    raw.setBand (2, T::gainParam, 0.00002f);
    raw.setBand (0, T::frequencyParam, 50000.0f);
    raw.setBand (0, T::qParam, 0.0f);

    const auto s = snapshotBandSettings (raw.table);
    EXPECT_EQ (s.globals.inputGainDb, 24.0);
    EXPECT_EQ (s.globals.outputGainDb, -24.0);
    EXPECT_EQ (s.globals.eqAmount, 2.0);
    EXPECT_EQ (s.globals.kestrumQuality, 2);
    EXPECT_EQ (s.bands[0].type, 5);
    EXPECT_EQ (s.bands[1].type, 0);
    EXPECT_EQ (s.bands[0].channel, 4);
    EXPECT_EQ (s.bands[1].channel, 2);
    EXPECT_EQ (s.bands[0].component, 2);
    EXPECT_EQ (s.bands[0].shelfShape, 3);
    EXPECT_EQ (s.bands[0].shelfSlope, 7);
    EXPECT_EQ (s.bands[0].mode, 1);
    EXPECT_EQ (s.bands[0].body, 1.0);
    EXPECT_EQ (s.bands[1].body, 0.0);
    EXPECT_EQ (s.bands[2].body, 1.0);
    EXPECT_EQ (s.bands[0].dynamics, -1.0);
    EXPECT_EQ (s.bands[1].dynamics, 1.0);
    EXPECT_EQ (s.bands[2].dynamics, -1.0);
    EXPECT_EQ (s.bands[0].mix, 0.5);
    EXPECT_EQ (s.bands[1].mix, 3.0); // continuous band values are clamped only by sanitizeBandSettings
    EXPECT_EQ (s.bands[0].gain, 0.0);
    EXPECT_EQ (s.bands[1].gain, 0.0);
    EXPECT_NEAR (s.bands[2].gain, 0.00002, 1.0e-9);
    EXPECT_EQ (s.bands[0].frequency, 50000.0);
    EXPECT_EQ (s.bands[0].q, 0.0);

    raw.set (T::inputSlot, 0.000009f);
    raw.set (T::eqAmountSlot, -1.0f);
    raw.set (T::kestrumQualitySlot, -3.0f);
    const auto t = snapshotBandSettings (raw.table);
    EXPECT_EQ (t.globals.inputGainDb, 0.0);
    EXPECT_EQ (t.globals.eqAmount, 0.0);
    EXPECT_EQ (t.globals.kestrumQuality, 0);
}

TEST (SettingsSnapshot, SwitchesAreOnOnlyAboveOneHalf)
{
    RawValues raw;
    // The comparison is strict, so 0.5 itself is off and 0.5001 is on. Being above one half is not
    // enough: infinity counts as off, since values that are not finite are ruled out.
    const std::pair<float, bool> cases[] = { { 0.5f, false },      { 0.5001f, true }, { 1.0f, true },
                                             { 7.0f, true },       { -1.0f, false },  { infinity, false },
                                             { notANumber, false } };
    for (const auto& [value, on] : cases)
    {
        raw.fill (value);
        const auto s = snapshotBandSettings (raw.table);
        EXPECT_EQ (s.bands[3].enabled, on) << value;
        EXPECT_EQ (s.bands[3].only, on) << value;
        EXPECT_EQ (s.globals.linearPhase, on) << value;
    }
}

TEST (SettingsSnapshot, SnapshotAllocatesNothing)
{
    RawValues raw;
    raw.fill (notANumber);
    SettingsSnapshot snapshot;

    // The counter starts after the setup, so what it reports belongs to the calls below: both
    // forms of snapshotBandSettings and one sanitizeBandSettings.
    AllocationCounter counter;
    snapshotBandSettings (raw.table, snapshot);
    const auto copy = snapshotBandSettings (raw.table);
    const auto sanitised = sanitizeBandSettings (copy.bands[2], 44100.0);
    EXPECT_EQ (counter.allocations(), 0u);
    // This shows the two stages in sequence: NaN becomes a frequency of 0 in the snapshot, which
    // sanitizeBandSettings lifts to its lower limit of 10.
    EXPECT_EQ (sanitised.frequency, 10.0);
}

TEST (SanitizeBandSettings, ClampsEveryFieldForTheRate)
{
    BandSettings b;
    b.frequency = 25000.0;
    // The upper frequency limit is 0.475 times the sample rate but at most 30000. At 44100 that is
    // 20947.5, below the 25000 asked for; at 96000 it would be 45600, so 25000 passes and 40000 is
    // cut to 30000.
    EXPECT_EQ (sanitizeBandSettings (b, 44100.0).frequency, 20947.5);
    EXPECT_EQ (sanitizeBandSettings (b, 96000.0).frequency, 25000.0);
    b.frequency = 40000.0;
    EXPECT_EQ (sanitizeBandSettings (b, 96000.0).frequency, 30000.0);
    b.frequency = 2.0;
    EXPECT_EQ (sanitizeBandSettings (b, 48000.0).frequency, 10.0);

    b = {};
    b.q = 0.0;
    b.gain = std::numeric_limits<double>::quiet_NaN();
    b.mode = 7;
    const auto s = sanitizeBandSettings (b, 48000.0);
    EXPECT_EQ (s.q, 0.1);
    EXPECT_EQ (s.gain, -48.0);
    EXPECT_EQ (s.mode, 1);

    b.mode = -3;
    EXPECT_EQ (sanitizeBandSettings (b, 48000.0).mode, 0);
}

TEST (SanitizeBandSettings, NonFiniteAndOutOfRangeFields)
{
    struct Field
    {
        double BandSettings::*member;
        double lower, upper, replacement;
    };
    // The limits are those for a rate of 48000, which matters for frequency: 0.475 times 48000 is
    // 22800. The replacement for NaN and infinity is the lower limit in every row but color and
    // dynamics, where it is 0.
    const Field fields[] = {
        { &BandSettings::frequency, 10, 22800, 10 },
        { &BandSettings::gain, -48, 48, -48 },
        { &BandSettings::q, 0.1, 20, 0.1 },
        { &BandSettings::threshold, -90, 0, -90 },
        { &BandSettings::range, -24, 24, -24 },
        { &BandSettings::ratio, 1, 20, 1 },
        { &BandSettings::attack, 0.1, 200, 0.1 },
        { &BandSettings::release, 5, 2000, 5 },
        { &BandSettings::knee, 0, 24, 0 },
        { &BandSettings::drive, 0, 24, 0 },
        { &BandSettings::mix, 0, 1, 0 },
        { &BandSettings::color, -9, 9, 0 },
        { &BandSettings::dynamics, -1, 1, 0 },
        { &BandSettings::body, 0, 1, 0 },
        { &BandSettings::harmonicsLow, 0, 96000, 0 },
        { &BandSettings::harmonicsHigh, 20, 96000, 20 },
        { &BandSettings::driveExtra, 0, 6, 0 },
        { &BandSettings::driveBoost, 0, 6, 0 },
    };

    for (size_t i = 0; i < std::size (fields); ++i)
    {
        const auto& f = fields[i];
        SCOPED_TRACE (i);
        const auto run = [&f] (double value)
        {
            BandSettings b;
            b.*f.member = value;
            return sanitizeBandSettings (b, 48000.0).*f.member;
        };
        EXPECT_EQ (run (std::numeric_limits<double>::quiet_NaN()), f.replacement);
        EXPECT_EQ (run (std::numeric_limits<double>::infinity()), f.replacement);
        EXPECT_EQ (run (1.0e9), f.upper);
        EXPECT_EQ (run (-1.0e9), f.lower);
        // A value in the middle of the range must come back unchanged, for example about 10.05 for
        // q.
        EXPECT_EQ (run ((f.lower + f.upper) * 0.5), (f.lower + f.upper) * 0.5);
    }

    BandSettings b;
    b.type = 11;
    b.channel = -1;
    b.component = 9;
    b.slopeIndex = 7;
    b.shelfShape = -4;
    b.shelfSlope = 8;
    // Both edges lie within their own ranges, but the low one is above the high one. Fields are
    // limited one by one, so the low edge is not pulled down to meet the other.
    b.harmonicsLow = 5000.0;
    b.harmonicsHigh = 100.0;
    b.enabled = true;
    b.only = false;
    const auto s = sanitizeBandSettings (b, 48000.0);
    EXPECT_EQ (s.type, 5);
    EXPECT_EQ (s.channel, 0);
    EXPECT_EQ (s.component, 2);
    EXPECT_EQ (s.slopeIndex, 6);
    EXPECT_EQ (s.shelfShape, 0);
    EXPECT_EQ (s.shelfSlope, 7);
    EXPECT_EQ (s.harmonicsLow, 5000.0); // not forced below the upper edge
    EXPECT_TRUE (s.enabled);
    EXPECT_FALSE (s.only);
}

TEST (BandSettingsSameFilter, ComparesFilterAndDynamicsFields)
{
    const BandSettings base;
    EXPECT_TRUE (base.sameFilter (base));

    // The five fields changed here do not count for sameFilter, so changing all of them at once
    // still gives an equal filter.
    BandSettings other = base;
    other.spectral = true;
    other.drive = 3.0;
    other.mix = 0.9;
    other.color = 2.0;
    other.harmonicsHigh = 500.0;
    EXPECT_TRUE (base.sameFilter (other));

    // There is one change per entry, so a field missing from the comparison is named by its index.
    // Each value must differ from the one in a default BandSettings, or the entry would change
    // nothing and fail.
    const std::function<void (BandSettings&)> changes[] = {
        [] (BandSettings& b) { b.enabled = true; },
        [] (BandSettings& b) { b.bypassed = true; },
        [] (BandSettings& b) { b.type = 2; },
        [] (BandSettings& b) { b.channel = 1; },
        [] (BandSettings& b) { b.component = 1; },
        [] (BandSettings& b) { b.frequency = 1001.0; },
        [] (BandSettings& b) { b.gain = 0.5; },
        [] (BandSettings& b) { b.q = 2.0; },
        [] (BandSettings& b) { b.cutResonance = true; },
        [] (BandSettings& b) { b.slopeIndex = 3; },
        [] (BandSettings& b) { b.shelfShape = 2; },
        [] (BandSettings& b) { b.shelfSlope = 4; },
        [] (BandSettings& b) { b.dynamic = true; },
        [] (BandSettings& b) { b.external = true; },
        [] (BandSettings& b) { b.threshold = -12.0; },
        [] (BandSettings& b) { b.range = 3.0; },
        [] (BandSettings& b) { b.ratio = 2.0; },
        [] (BandSettings& b) { b.attack = 1.0; },
        [] (BandSettings& b) { b.release = 50.0; },
        [] (BandSettings& b) { b.knee = 0.0; },
    };
    for (size_t i = 0; i < std::size (changes); ++i)
    {
        BandSettings changed = base;
        changes[i](changed);
        EXPECT_FALSE (base.sameFilter (changed)) << i;
        EXPECT_FALSE (changed.sameFilter (base)) << i;
    }

    // NaN is unequal to itself, so a band with a NaN frequency does not even match itself and
    // counts as changed at each comparison.
    BandSettings notANumber = base;
    notANumber.frequency = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (notANumber.sameFilter (notANumber));
}

TEST (BandSettingsSameFilter, SaturationOnlyMattersForASaturatingBell)
{
    BandSettings bell;
    bell.kestrum = true;
    bell.only = true;
    BandSettings toggled = bell;
    toggled.only = false;
    EXPECT_FALSE (bell.sameFilter (toggled));

    BandSettings saturationOff = bell;
    saturationOff.kestrum = false;
    EXPECT_FALSE (bell.sameFilter (saturationOff));

    // Without saturation the switch has no effect on the filter.
    BandSettings plain;
    plain.only = false;
    EXPECT_TRUE (BandSettings {}.sameFilter (plain));

    // Bands of types 1 to 5 keep kestrum on and still differ in the only switch, yet compare as
    // equal. The switch therefore counts for the default type used above and for none of these.
    for (int type = 1; type <= 5; ++type)
    {
        BandSettings a = bell, b = toggled;
        a.type = b.type = type;
        EXPECT_TRUE (a.sameFilter (b)) << type;
    }
}
