#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace juce
{
class AudioProcessorValueTreeState;
}

// One band in engine units. A plain 200-byte record copied freely between the
// processor, the engine instances, the spectral processor and the editor.
struct BandSettings
{
    bool enabled = false;
    bool bypassed = false;
    int32_t type = 0;      // 0 Bell, 1 Low Shelf, 2 High Shelf, 3 Low Cut, 4 High Cut, 5 Notch
    int32_t channel = 0;   // 0 Stereo, 1 Mid, 2 Side, 3 Left, 4 Right
    int32_t component = 0; // 0 All, 1 Transient, 2 Sustain
    double frequency = 1000.0;
    double gain = 0.0;
    double q = 1.0;
    bool cutResonance = false;
    int32_t slopeIndex = 0; // cut slope: 12, 24, 36, 48, 72, 6, 18 dB/oct
    int32_t shelfShape = 1; // Gentle, Normal, Steep, Very Steep
    int32_t shelfSlope = 0; // Original, 6, 12, 24, 36, 48, 72, 96 dB/oct
    bool dynamic = false;
    bool external = false;
    bool spectral = false;
    double threshold = -24.0;
    double range = -6.0;
    double ratio = 4.0;
    double attack = 10.0;
    double release = 150.0;
    double knee = 6.0;
    bool kestrum = false;
    double drive = 12.0;
    double mix = 0.5;
    double color = 0.0;
    double dynamics = 0.0;
    double body = 0.0;
    int32_t mode = 0; // 0 Warm Tape, 1 Warm Tube
    bool cleanDense = false;
    bool bulk = false;
    bool only = true;
    double harmonicsLow = 0.0;
    double harmonicsHigh = 96000.0;
    double driveExtra = 0.0;
    double driveBoost = 0.0;

    // True when both records give the same filter and the same dynamics.
    bool sameFilter (const BandSettings& other) const noexcept;
};

// The 32-byte tail of a snapshot.
struct GlobalSettings
{
    double inputGainDb = 0.0;
    double outputGainDb = 0.0;
    double eqAmount = 1.0;
    bool gainMatch = false;
    bool bypass = false;
    bool linearPhase = false;
    bool kestrumPreEq = false;
    int32_t kestrumQuality = 1; // 0 ECO (2x), 1 STANDARD (4x), 2 HIGH (8x)
};

static constexpr int numBands = 16;

struct SettingsSnapshot
{
    std::array<BandSettings, numBands> bands {};
    GlobalSettings globals {};
};

static_assert (sizeof (BandSettings) == 200, "BandSettings is a fixed 200-byte record");
static_assert (sizeof (GlobalSettings) == 32, "GlobalSettings is a fixed 32-byte record");
static_assert (sizeof (SettingsSnapshot) == 3232, "SettingsSnapshot is a fixed 3232-byte record");

// Pointers to the 616 raw parameter values in a fixed slot order (not the host
// order). Bound once by the processor's constructor; read-only afterwards.
struct RawParameterTable
{
    static constexpr int numSlots = 616;

    // Slot numbers; b is the band index 0..15.
    static constexpr int bandSlot (int band, int parameter) noexcept { return 15 * band + parameter; }
    enum BandParameter
    {
        enabledParam, typeParam, frequencyParam, gainParam, qParam, slopeParam, channelParam, dynamicParam,
        thresholdParam, rangeParam, ratioParam, attackParam, releaseParam, kneeParam, externalParam
    };
    enum GlobalSlot
    {
        inputSlot = 240, outputSlot, bypassSlot, analyzerSlot, spectrumScSlot, spectrumPreSlot, spectrumPostSlot,
        maskingSlot, maskThresholdSlot, fallSlot, globalMixSlot, eqAmountSlot, gainMatchSlot,
        clipEnabledSlot = 253, clipDriveSlot, clipThresholdSlot, clipSoftnessSlot, clipOutputSlot, clipMixSlot,
        clipModeSlot, clipOsSlot,
        linearPhaseSlot = 613, kestrumQualitySlot = 614, kestrumPreEqSlot = 615
    };
    enum BandBlockBase
    {
        slope72Base = 261, bypassedBase = 277, cutSlopeExtraBase = 293, shelfShapeBase = 309, shelfSlopeBase = 325,
        componentBase = 341, spectralBase = 357, kestrumBase = 373, kestrumDriveBase = 389,
        kestrumDriveExtraBase = 405, kestrumDriveBoostBase = 421, kestrumMixBase = 437, kestrumModeBase = 453,
        kestrumOnlyBase = 469, kestrumColorBase = 485, kestrumBodyBase = 501, kestrumBulkBase = 517,
        kestrumDynamicsBase = 533, kestrumCleanDenseBase = 549, kestrumHarmonicsLowBase = 565,
        kestrumHarmonicsHighBase = 581, cutResonanceBase = 597
    };

    std::array<std::atomic<float>*, numSlots> slots {};

    // Relaxed load of one slot; audio thread safe.
    float load (int slot) const noexcept { return slots[(size_t) slot]->load (std::memory_order_relaxed); }
};

// The string ID of each slot, in slot order; used to bind the table.
const char* rawParameterSlotName (int slot, int& bandIndexOut);

// Fills every slot from the parameter state. Message thread, once.
void bindRawParameters (RawParameterTable& table, juce::AudioProcessorValueTreeState& parameterState);

// Builds a snapshot from the raw values: lock-free, allocation-free, any thread.
void snapshotBandSettings (const RawParameterTable& table, SettingsSnapshot& out) noexcept;
SettingsSnapshot snapshotBandSettings (const RawParameterTable& table) noexcept;

// A copy of the band with every field clamped to its legal range for the rate.
BandSettings sanitizeBandSettings (BandSettings band, double sampleRate) noexcept;
