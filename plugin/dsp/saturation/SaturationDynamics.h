#pragma once

#include "BandRegionStep.h"
#include "dsp/engine/StereoPair.h"
#include "processor/SettingsSnapshot.h"

#include <array>
#include <cstdint>

// The detector and gain computer behind a saturating band's dynamics control. Positive amounts
// compress the band (transients down, sustain up), negative amounts push its decays down. The
// detector filters the routed input with the band-region filter, delays the filtered band by the
// saturation path's latency and compares a fast with a slow envelope of the undelayed band, so
// the gain it computes every 16 samples looks ahead of the signal it shapes.
// Audio thread only; no allocation.
class SaturationDynamics
{
public:
    static constexpr int ringFrames = 256;
    static constexpr int maxLookahead = ringFrames - 1;
    static constexpr int controlPeriodSamples = 16;

    // Rate in Hz, the band's sanitised settings, look-ahead in samples (clamped to 0..255).
    void prepare (double sampleRate, const BandSettings& settings, int32_t lookahead) noexcept;

    // Takes the band's saturation fields: the amount target, the wet target and the routing.
    void setSettings (const BandSettings& settings) noexcept;

    // The band's running frequency (Hz) and Q; redesigns the detector filter when they move.
    void setBand (double frequencyHz, double q) noexcept;

    // One detector sample: the signal the band's dynamics listens to.
    void process (StereoPair input, bool mono) noexcept;

    // Detector memory back to its prepared state.
    void clear() noexcept;

    // State reset of the engine: memory cleared, ramps at 0, a pending routing taken. Targets stay.
    void reset() noexcept;

    bool isIdle() const noexcept { return amount == 0.0 && targetAmount == 0.0; }

    // The gain law: the gain for an amount -1..1 and the de-biased fast and slow band powers.
    // Compressing, it lies within -12..+9 dB; expanding, within -50..0 dB.
    static double gainForPowers (double amount, double fastPower, double slowPower) noexcept;

    // Read by the saturator and the engine.
    double amount = 0.0;
    double targetAmount = 0.0;
    double wet = 0.0;
    double targetWet = 0.0;
    double gain = 1.0;
    StereoPair delayedBand {};
    int32_t channel = 0;
    int32_t component = 0;

    double getGainTarget() const noexcept { return gainTarget; }

private:
    double sampleRate = 48000.0;
    double frequency = 0.0;
    double q = 0.0;
    double envelope[2] {};
    double envelopeWeight[2] {};
    double fastAttack = 0.0;
    double fastRelease = 0.0;
    double slowCoefficient = 0.0;
    double gainTarget = 1.0;
    double gainFall = 0.0;
    double gainRise = 0.0;
    double amountStep = 0.0;
    double wetStep = 0.0;
    BandRegionFilter design {};
    BandRegionState filterState {};
    std::array<StereoPair, ringFrames> lookaheadRing {};
    int32_t ringIndex = 0;
    int32_t controlCounter = 0;
    int32_t lookahead = 0;
    int32_t pendingChannel = 0;
    int32_t pendingComponent = 0;
    bool routingPending = false;
};
