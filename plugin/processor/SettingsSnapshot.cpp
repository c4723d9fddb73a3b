/*
 * Turns the raw parameter floats into typed settings for the engine. The name tables and the slot
 * arithmetic of rawParameterSlotName define which parameter sits in which slot; bindRawParameters
 * uses them to store the pointers, and snapshotBandSettings then reads by slot number alone, so
 * tables and enums must agree. Work on values is split in two: the snapshot removes non-finite
 * numbers, converts units and limits the indices, while sanitizeBandSettings applies the ranges of
 * the continuous band fields, one of which depends on the sample rate.
 */
#include "SettingsSnapshot.h"

#include "ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace
{
// Same order as BandParameter: an entry moved here without the enum binds a slot to the wrong
// parameter.
constexpr const char* bandBlockNames[15] = { "enabled", "type", "frequency", "gain", "q", "slope", "channel",
                                             "dynamic", "threshold", "range", "ratio", "attack", "release",
                                             "knee", "external" };

constexpr const char* globalNames[13] = { "input", "output", "bypass", "analyzer", "spectrumSC", "spectrumPre",
                                          "spectrumPost", "masking", "maskThreshold", "fall", "globalMix",
                                          "eqAmount", "gainMatch" };

constexpr const char* clipNames[8] = { "clipEnabled", "clipDrive", "clipThreshold", "clipSoftness",
                                       "clipOutput", "clipMix", "clipMode", "clipOS" };

// Per-band blocks of sixteen slots from 261 on, in slot order.
constexpr const char* bandRunNames[22] = { "slope72", "bypassed", "cutSlopeExtra", "shelfShape", "shelfSlope",
                                           "component", "spectral", "kestrum", "kestrumDrive",
                                           "kestrumDriveExtra", "kestrumDriveBoost", "kestrumMix",
                                           "kestrumMode", "kestrumOnly", "kestrumColor", "kestrumBody",
                                           "kestrumBulk", "kestrumDynamics", "kestrumCleanDense",
                                           "kestrumHarmonicsLow", "kestrumHarmonicsHigh", "cutResonance" };

constexpr const char* tailNames[3] = { "linearPhase", "kestrumQuality", "kestrumPreEq" };

inline double guarded (float raw, double fallback = 0.0) noexcept
{
    return std::isfinite (raw) ? (double) raw : fallback;
}

// NaN and infinity count as off, and so does exactly 0.5.
inline bool switchOn (float raw) noexcept
{
    return std::isfinite (raw) && raw > 0.5f;
}

inline int32_t indexOf (float raw, int32_t maximum, double fallback = 0.0) noexcept
{
    const auto value = guarded (raw, fallback);
    if (value > (double) maximum)
        return maximum;
    return (int32_t) std::max (0.0, value);
}

inline double clampValue (double value, double lower, double upper) noexcept
{
    return value > upper ? upper : std::max (lower, value);
}

// Guarded then clamped, the rule every continuous band field follows.
inline double sanitized (double value, double lower, double upper, double replacement) noexcept
{
    return clampValue (std::isfinite (value) ? value : replacement, lower, upper);
}

// Makes a near-zero gain exactly 0, so that later tests against 0.0, as in the tail estimate,
// recognise a flat band.
inline double zeroTinyGain (double gainDb) noexcept
{
    return std::abs ((float) gainDb) < 1.0e-5f ? 0.0 : gainDb;
}
} // namespace

// Exact comparison, field by field. Spectral and the saturation settings, apart from the Bell case
// below, are left out, so bands that differ only in drive or mix still count as equal.
bool BandSettings::sameFilter (const BandSettings& other) const noexcept
{
    const bool filterEqual = enabled == other.enabled && bypassed == other.bypassed && type == other.type
                             && channel == other.channel && component == other.component
                             && frequency == other.frequency && gain == other.gain && q == other.q
                             && cutResonance == other.cutResonance && slopeIndex == other.slopeIndex
                             && shelfShape == other.shelfShape && shelfSlope == other.shelfSlope
                             && dynamic == other.dynamic && external == other.external
                             && threshold == other.threshold && range == other.range && ratio == other.ratio
                             && attack == other.attack && release == other.release && knee == other.knee;
    if (! filterEqual)
        return false;

    // A saturating Bell in "only" mode leaves its EQ gain out, so that switch shapes the filter too.
    if (type != 0)
        return true;
    // With saturation off in both records a different only switch changes nothing, hence the
    // combined test.
    return (kestrum && only) == (other.kestrum && other.only);
}

// Undoes the two layouts. Below 240 each band holds 15 consecutive slots: slot 34 is band 2, entry
// 4, "q". From 261 to 612 each parameter holds 16 consecutive slots, one per band: slot 300 is
// offset 39, so band 39 % 16 = 7 of run 39 / 16 = 2, "cutSlopeExtra".
const char* rawParameterSlotName (int slot, int& bandIndexOut)
{
    bandIndexOut = -1;
    if (slot < 0 || slot >= RawParameterTable::numSlots)
        return nullptr;
    if (slot < 240)
    {
        bandIndexOut = slot / 15;
        return bandBlockNames[slot % 15];
    }
    if (slot < 253)
        return globalNames[slot - 240];
    if (slot < 261)
        return clipNames[slot - 253];
    if (slot < 613)
    {
        bandIndexOut = (slot - 261) % numBands;
        return bandRunNames[(slot - 261) / numBands];
    }
    return tailNames[slot - 613];
}

void bindRawParameters (RawParameterTable& table, juce::AudioProcessorValueTreeState& parameterState)
{
    for (int slot = 0; slot < RawParameterTable::numSlots; ++slot)
    {
        int band = -1;
        const juce::String name (rawParameterSlotName (slot, band));
        const auto id = band >= 0 ? bandParameterId (band, name) : name;
        // Keeps the address of the live atomic, so later loads see new values without another
        // lookup. load() does not test for null, so each name has to match a parameter.
        table.slots[(size_t) slot] = parameterState.getRawParameterValue (id);
        jassert (table.slots[(size_t) slot] != nullptr);
    }
}

// Each slot is loaded by itself, so a snapshot taken while several parameters change can hold a
// mix of old and new values.
void snapshotBandSettings (const RawParameterTable& table, SettingsSnapshot& out) noexcept
{
    using T = RawParameterTable;
    out = SettingsSnapshot {};

    auto& g = out.globals;
    const auto gainDb = [] (float raw) { return zeroTinyGain (clampValue (guarded (raw), -24.0, 24.0)); };
    g.inputGainDb = gainDb (table.load (T::inputSlot));
    g.outputGainDb = gainDb (table.load (T::outputSlot));
    g.bypass = switchOn (table.load (T::bypassSlot));
    g.gainMatch = switchOn (table.load (T::gainMatchSlot));
    g.linearPhase = switchOn (table.load (T::linearPhaseSlot));
    g.kestrumPreEq = switchOn (table.load (T::kestrumPreEqSlot));
    g.eqAmount = clampValue (guarded (table.load (T::eqAmountSlot)), 0.0, 2.0);
    g.kestrumQuality = indexOf (table.load (T::kestrumQualitySlot), 2, 1.0);

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = out.bands[(size_t) b];
        // Two address forms: for band 3 the frequency is at 15 * 3 + 2 = 47, while its spectral
        // switch is at 357 + 3 = 360.
        const auto raw = [&] (int parameter) { return table.load (T::bandSlot (b, parameter)); };
        const auto run = [&] (int base) { return table.load (base + b); };

        band.enabled = switchOn (raw (T::enabledParam));
        band.bypassed = switchOn (run (T::bypassedBase));
        band.dynamic = switchOn (raw (T::dynamicParam));
        band.external = switchOn (raw (T::externalParam));
        band.spectral = switchOn (run (T::spectralBase));
        band.kestrum = switchOn (run (T::kestrumBase));
        band.cleanDense = switchOn (run (T::kestrumCleanDenseBase));
        band.bulk = switchOn (run (T::kestrumBulkBase));
        band.only = switchOn (run (T::kestrumOnlyBase));
        band.cutResonance = switchOn (run (T::cutResonanceBase));

        band.type = indexOf (raw (T::typeParam), 5);
        band.channel = indexOf (raw (T::channelParam), 4);
        band.component = indexOf (run (T::componentBase), 2);
        band.shelfShape = indexOf (run (T::shelfShapeBase), 3, 1.0);
        band.shelfSlope = indexOf (run (T::shelfSlopeBase), 7);
        band.mode = indexOf (run (T::kestrumModeBase), 1);

        // These are only made finite; a frequency of 0 can still leave this function and is
        // limited by sanitizeBandSettings.
        band.frequency = guarded (raw (T::frequencyParam));
        band.q = guarded (raw (T::qParam));
        band.threshold = guarded (raw (T::thresholdParam));
        band.range = guarded (raw (T::rangeParam));
        band.ratio = guarded (raw (T::ratioParam));
        band.attack = guarded (raw (T::attackParam));
        band.release = guarded (raw (T::releaseParam));
        band.knee = guarded (raw (T::kneeParam));
        band.drive = guarded (run (T::kestrumDriveBase));
        band.driveExtra = guarded (run (T::kestrumDriveExtraBase));
        band.driveBoost = guarded (run (T::kestrumDriveBoostBase));
        band.color = guarded (run (T::kestrumColorBase));
        band.harmonicsLow = guarded (run (T::kestrumHarmonicsLowBase));
        // The fallback opens the upper limit fully, where 0 would later be raised only to the
        // minimum of 20.
        band.harmonicsHigh = guarded (run (T::kestrumHarmonicsHighBase), 96000.0);
        band.gain = zeroTinyGain (guarded (raw (T::gainParam)));
        band.mix = guarded (run (T::kestrumMixBase)) * 0.01;

        // Percent to fraction with the range applied at once: 250 gives 1.0 and -20 gives 0.
        // Dynamics below keeps its sign, so -50 gives -0.5.
        const auto body = guarded (run (T::kestrumBodyBase));
        band.body = body > 100.0 ? 1.0 : std::max (0.0, body) * 0.01;
        const auto dynamics = guarded (run (T::kestrumDynamicsBase));
        band.dynamics = dynamics > 100.0 ? 1.0 : std::max (-100.0, dynamics) * 0.01;

        // Three parameters feed one slope index, in order of precedence: extra 1 or 2 gives 5 or 6
        // (6 or 18 dB/oct), then slope72 gives 4, and only then does the basic choice give 0 to 3.
        // With extra at 2 and slope72 on, the result is 6.
        const auto extra = indexOf (run (T::cutSlopeExtraBase), 2);
        if (extra == 1 || extra == 2)
            band.slopeIndex = extra + 4;
        else if (switchOn (run (T::slope72Base)))
            band.slopeIndex = 4;
        else
            band.slopeIndex = indexOf (raw (T::slopeParam), 3);
    }
}

SettingsSnapshot snapshotBandSettings (const RawParameterTable& table) noexcept
{
    SettingsSnapshot snapshot;
    snapshotBandSettings (table, snapshot);
    return snapshot;
}

// For records that did not pass through a snapshot, non-finite values are replaced too, mostly by
// the lower bound; color and dynamics take the middle of their range, 0, instead.
BandSettings sanitizeBandSettings (BandSettings band, double sampleRate) noexcept
{
    // Stays below half the sample rate: 22800 Hz at 48000, and the fixed 30000 Hz at 96000, where
    // 0.475 would give 45600.
    const auto upperFrequency = std::min (0.475 * sampleRate, 30000.0);
    band.frequency = sanitized (band.frequency, 10.0, upperFrequency, 10.0);
    band.gain = sanitized (band.gain, -48.0, 48.0, -48.0);
    band.q = sanitized (band.q, 0.1, 20.0, 0.1);
    band.threshold = sanitized (band.threshold, -90.0, 0.0, -90.0);
    band.range = sanitized (band.range, -24.0, 24.0, -24.0);
    band.ratio = sanitized (band.ratio, 1.0, 20.0, 1.0);
    band.attack = sanitized (band.attack, 0.1, 200.0, 0.1);
    band.release = sanitized (band.release, 5.0, 2000.0, 5.0);
    band.knee = sanitized (band.knee, 0.0, 24.0, 0.0);
    band.drive = sanitized (band.drive, 0.0, 24.0, 0.0);
    band.mix = sanitized (band.mix, 0.0, 1.0, 0.0);
    band.color = sanitized (band.color, -9.0, 9.0, 0.0);
    band.dynamics = sanitized (band.dynamics, -1.0, 1.0, 0.0);
    band.body = sanitized (band.body, 0.0, 1.0, 0.0);
    band.harmonicsLow = sanitized (band.harmonicsLow, 0.0, 96000.0, 0.0);
    band.harmonicsHigh = sanitized (band.harmonicsHigh, 20.0, 96000.0, 20.0);
    band.driveExtra = sanitized (band.driveExtra, 0.0, 6.0, 0.0);
    band.driveBoost = sanitized (band.driveBoost, 0.0, 6.0, 0.0);

    band.type = std::clamp (band.type, 0, 5);
    band.channel = std::clamp (band.channel, 0, 4);
    band.component = std::clamp (band.component, 0, 2);
    band.slopeIndex = std::clamp (band.slopeIndex, 0, 6);
    band.shelfShape = std::clamp (band.shelfShape, 0, 3);
    band.shelfSlope = std::clamp (band.shelfSlope, 0, 7);
    band.mode = band.mode > 0 ? 1 : 0;
    return band;
}
