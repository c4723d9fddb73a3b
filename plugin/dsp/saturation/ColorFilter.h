#pragma once

#include "dsp/engine/StereoPair.h"

#include <array>
#include <cstdint>

// The colour tilt of a saturating band: a first-order tilt around the band frequency before the
// saturation, and its exact inverse on the harmonics afterwards. The inverse follows the tilt
// through a 38-sample coefficient delay, in step with the saturation path, so a colour change
// reshapes how hard each side of the band is driven without touching the band's dry sound.
// Audio thread only; no allocation.
class ColorFilter
{
public:
    static constexpr int maxDelayLength = 38;

    // Saturator preparation: rate in Hz, band frequency in Hz, colour in dB, coefficient delay in
    // samples (0..38). Call reset afterwards.
    void configure (double sampleRate, double frequencyHz, double colorDb, int32_t delayLength) noexcept;

    // Control changes: colour already clamped to -9..9 dB; band frequency in Hz.
    void setColor (double colorDb) noexcept;
    void setFrequency (double frequencyHz) noexcept;

    // Clears both states and settles the gain at its target.
    void reset() noexcept;

    // Pre-emphasis of one stereo sample.
    StereoPair process (StereoPair x) noexcept;

    // De-emphasis of the harmonics; only meaningful while active.
    StereoPair deemphasize (StereoPair h) noexcept;

    bool isActive() const noexcept { return active; }
    int32_t getSettleCount() const noexcept { return settleCount; }
    int32_t getDelayLength() const noexcept { return delayLength; }
    double getGain() const noexcept { return gain; }
    double getTargetGain() const noexcept { return targetGain; }

private:
    struct CoefficientTriple
    {
        double gain = 1.0;
        double normaliser = 1.0;
        double prewarp = 0.0;

        bool operator== (const CoefficientTriple& other) const noexcept
        {
            return gain == other.gain && normaliser == other.normaliser && prewarp == other.prewarp;
        }
        bool operator!= (const CoefficientTriple& other) const noexcept { return !(*this == other); }
    };

    void updatePrewarp() noexcept;
    double normaliserFor (double e) const noexcept;
    void setPreCoefficients (double e, double m, double g) noexcept;
    void setPostCoefficients (const CoefficientTriple& t) noexcept;
    void clearStates() noexcept;

    double preCoefficient = 0.0;
    double preState[2] {};
    double preLowGain = 1.0;
    double preHighGain = 1.0;
    double postCoefficient = 0.0;
    double postState[2] {};
    double postLowGain = 1.0;
    double postHighGain = 1.0;
    std::array<CoefficientTriple, maxDelayLength> coefficientDelay {};
    double prewarp = 0.0;
    double smoothing = 0.0;
    double gain = 1.0;
    double targetGain = 1.0;
    double colorDb = 100.0; // outside -9..9, so the first colour always applies
    double sampleRate = 48000.0;
    double frequency = 1000.0;
    double ratio = 1.0;
    double normaliser = 1.0;
    double preGainUsed = 0.0;
    CoefficientTriple postUsed { 0.0, 0.0, 0.0 };
    int32_t delayLength = 0;
    int32_t delayIndex = 0;
    int32_t idleCount = 0;
    int32_t settleCount = 0;
    bool active = false;
};
