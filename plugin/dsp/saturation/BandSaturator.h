#pragma once

#include "BandRegionStep.h"
#include "ColorFilter.h"
#include "CrestLimiter.h"
#include "HarmonicsRangeFilter.h"
#include "SaturationDynamics.h"
#include "SaturationPath.h"
#include "dsp/engine/StereoPair.h"
#include "processor/SettingsSnapshot.h"

#include <array>
#include <cstdint>

// The saturation branch of one equaliser band. Only an enabled, unbypassed Bell with its
// saturation on produces anything; every other band's saturator fades out over 20 ms and then
// sleeps. Per sample it routes the band's channel, tilts it with the colour filter, cuts out the
// band region, runs the oversampling path of the current quality, limits the harmonics to their
// range, undoes the tilt, routes them back and passes them through the crest limiters (one with
// the band's saturation dynamics applied). The output is a difference signal the engine adds to
// its signal delayed by latencySamples.
//
// Constructed idle and asleep; prepare before use. Everything here runs on the audio thread (or
// in prepareToPlay while no audio runs) and allocates nothing.
class BandSaturator
{
public:
    static constexpr int latencySamples = SaturationPath::latencySamples + CrestLimiter::lookaheadSamples;
    static constexpr int numQualities = 3; // 0 ECO (2x), 1 STANDARD (4x), 2 HIGH (8x)

    BandSaturator();

    // Full preparation: base rate in Hz, the band's sanitised settings and the saturation
    // quality. The engine prepares `dynamics` right after, with a look-ahead of 38 samples.
    void prepare (double sampleRate, const BandSettings& settings, int32_t quality);

    // A changed band; also hands the settings to `dynamics`.
    void setSettings (const BandSettings& settings) noexcept;

    // A new body amount 0..1, when it is the only saturation field that changed.
    void updateActivity (double body) noexcept;

    // The saturation quality 0..2; a sleeping saturator takes it at once, a sounding one
    // switches with a warm-up and a 1.5 ms crossfade.
    void requestQuality (int32_t quality) noexcept;

    // The band's running frequency (Hz) and Q, at every control tick of an awake saturator.
    void setBandFrequency (double frequencyHz, double q) noexcept;

    // Clears all audio state; the wet fade restarts from 0 after an 86-sample hold.
    void reset() noexcept;

    // One sample. The engine has run dyn.process on the same sample first.
    StereoPair processSample (StereoPair input, bool mono, SaturationDynamics& dyn) noexcept;

    // count samples (0 or less does nothing); detectorInput may be null, then input serves. The
    // output is written, not added. Asleep it writes zeros and runs neither the saturation nor
    // the dynamics.
    void processBlock (const StereoPair* input, const StereoPair* detectorInput, StereoPair* output, int32_t count,
                       bool isMono, SaturationDynamics& dyn) noexcept
    {
        // Most bands of a session sleep: their call stays this small.
        if (isAsleep() && dyn.isIdle())
        {
            for (int32_t i = 0; i < count; ++i)
                output[i] = {};
            return;
        }
        processAwakeBlock (input, detectorInput, output, count, isMono, dyn);
    }

    // processBlock in parts, so that a bank of saturators can run stages of several bands side by
    // side between them. beginBankChunk takes count 1..16 samples (a chunk of a block of 2 or
    // more, which processBlock would run chunk by chunk) of an awake, steady band, routed and
    // coloured, into region (false, with nothing changed that processBlock would not change
    // itself, for any other block: the band then runs processBlock); filterBankRegions runs the
    // band-region filters of a and b (b may be null) over their regions, both bands side by side;
    // upsampleBankChunk takes the filtered region into chunk; after the current path's clean-dense
    // and high-frequency stages have run on chunk, the finishing steps below write what
    // processBlock would have.
    bool beginBankChunk (const StereoPair* input, int32_t count, bool mono, StereoPair* region) noexcept;
    static void filterBankRegions (BandSaturator& a, StereoPair* regionA, BandSaturator* b, StereoPair* regionB,
                                   int32_t count) noexcept;
    // filterBankRegions of four bands, bands[k] over regions[k], all four side by side.
    static void filterBankRegionsQuad (BandSaturator* const* bands, StereoPair* const* regions, int32_t count) noexcept;
    void upsampleBankChunk (const StereoPair* region, int32_t count, SaturationPath::Chunk& chunk) noexcept;

    // The chunk is finished in parts, so that the harmonics ranges of two bands run side by side:
    // finishBankPath writes the path's output of the chunk; then, when rangesBankChunk is true,
    // the band's harmonics (copied from that output) go through rangeBankHarmonics (a and b side
    // by side, b may be null) and finishBankChain takes them ranged; otherwise finishBankChain
    // takes h null and runs the chain on the path's own harmonics.
    void finishBankPath (SaturationPath::Chunk& chunk, SaturationPath::Output* path) noexcept;
    bool rangesBankChunk (const SaturationDynamics& dyn, bool mono) const noexcept;
    static void rangeBankHarmonics (BandSaturator& a, StereoPair* ha, BandSaturator* b, StereoPair* hb,
                                    int32_t count) noexcept;
    // rangeBankHarmonics of four bands, bands[k] over h[k], all four side by side.
    static void rangeBankHarmonicsQuad (BandSaturator* const* bands, StereoPair* const* h, int32_t count) noexcept;
    void finishBankChain (const StereoPair* input, const StereoPair* detectorInput, const SaturationPath::Output* path,
                          const StereoPair* h, StereoPair* output, int32_t count, bool mono,
                          SaturationDynamics& dyn) noexcept;
    SaturationPath& getCurrentPath() noexcept { return paths[(size_t) currentQuality]; }

    // Awake while the wet fade's current value or target is above 0.
    bool isAwake() const noexcept { return wetFade.current > 0.0 || wetFade.target > 0.0; }
    bool isAsleep() const noexcept { return !isAwake(); }

    // Peak of the output with an 80 ms decay: the band's saturation meter.
    double getPeakLevel() const noexcept { return peakLevel; }
    double getWetFade() const noexcept { return wetFade.current; }
    double getWetTarget() const noexcept { return wetFade.target; }
    double getDriveDb() const noexcept { return driveCurrentDb; }
    const BandSettings& getSettings() const noexcept { return settings; }
    int32_t getChannel() const noexcept { return channel; }
    int32_t getComponent() const noexcept { return component; }
    int32_t getRequestedQuality() const noexcept { return requestedQuality; }
    int32_t getCurrentQuality() const noexcept { return currentQuality; }
    int32_t getPendingQuality() const noexcept { return pendingQuality; }
    double getPeakDecay() const noexcept { return peakDecay; }
    double getSampleRate() const noexcept { return sampleRate; }
    const SaturationPath& getPath (int32_t quality) const noexcept { return paths[(size_t) quality]; }
    const HarmonicsRangeFilter& getHarmonicsRange() const noexcept { return harmonicsRange; }

private:
    struct Ramp
    {
        double current = 0.0;
        double target = 0.0;
        double step = 0.0;

        void advance (double towards) noexcept;
    };

    void processAwakeBlock (const StereoPair* input, const StereoPair* detectorInput, StereoPair* output, int32_t count,
                            bool mono, SaturationDynamics& dyn) noexcept;
    void routeRegion (const StereoPair* input, StereoPair* region, int32_t count, bool isMono) noexcept;
    void routeAndColour (const StereoPair* input, StereoPair* region, int32_t count, bool isMono) noexcept;
    void finishChunk (const StereoPair* input, const StereoPair* detector, const SaturationPath::Output* harmonics,
                      StereoPair* output, int32_t count, bool isMono, SaturationDynamics& dyn) noexcept;
    void applySettings (const BandSettings& s) noexcept;
    void updatePaths (bool isMono) noexcept;
    double wetTargetFor (const BandSettings& s) const noexcept;
    bool tubeCharacter() const noexcept;
    bool isSteady() const noexcept;

    // The chain after the path: harmonics range, de-emphasis, back-routing, crest limiters,
    // dynamics blend, wet fade and peak meter.
    StereoPair finishSample (StereoPair x, StereoPair h, double bodyRatio, bool isMono,
                             SaturationDynamics& dyn) noexcept;

    // The same over a steady chunk while the dynamics and their limiter are idle.
    void finishBlock (const StereoPair* input, const SaturationPath::Output* path, StereoPair* output, int32_t count,
                      bool isMono) noexcept;
    // finishBlock from harmonics whose stereo range has run already (or that have none).
    void finishRangedBlock (const StereoPair* input, const SaturationPath::Output* path, const StereoPair* ranged,
                            StereoPair* output, int32_t count, bool isMono) noexcept;

    std::array<SaturationPath, numQualities> paths { { SaturationPath { 2 }, SaturationPath { 4 },
                                                       SaturationPath { 8 } } };
    BandRegionFilter bandRegionDesign {};
    BandRegionState bandRegionState {};
    ColorFilter color;
    HarmonicsRangeFilter harmonicsRange;
    CrestLimiter dynamicsLimiter;
    CrestLimiter plainLimiter;
    Ramp tubeWeight;
    Ramp dynamicsBlend;
    bool dynamicsLimiterActive = false;
    int32_t dynamicsHold = 0;
    bool mono = false;
    BandSettings settings {};
    int32_t channel = 0;
    int32_t component = 0;
    double sampleRate = 48000.0;
    double lastFrequency = 0.0;
    double lastQ = 0.0;
    Ramp wetFade;
    double driveCurrentDb = 0.0;
    double driveTargetDb = 0.0;
    double driveRiseStep = 0.0;
    double driveFallStep = 0.0;
    double crossfadeStep = 0.0;
    double crossfadePosition = 0.0;
    double peakLevel = 0.0;
    double peakDecay = 0.9997;
    int32_t requestedQuality = 1;
    int32_t currentQuality = 1;
    int32_t pendingQuality = -1;
    int32_t warmupCount = 0;
    int32_t warmupLength = 0;
    int32_t holdCount = 0;

public:
    // The band's saturation dynamics, prepared and fed by the engine.
    SaturationDynamics dynamics;
};
