#pragma once

#include "dsp/engine/StereoPair.h"
#include "processor/SettingsSnapshot.h"

#include <array>
#include <cstdint>

// The output stage of a band saturator: the harmonics delayed by 48 samples plus a look-ahead
// correction that pulls down peaks of input plus harmonics that stand more than about 8.4 to
// 9.9 dB above their 50 ms RMS, by at most 5.2 dB. It acts in proportion to a weight that grows
// with the total drive above 6 dB, with a low band Q and a low band frequency, and only while
// the band frequency lies inside the harmonics range; otherwise it is a pure 48-sample delay.
// Audio thread only; no allocation.
class CrestLimiter
{
public:
    static constexpr int dryDelaySamples = 38;
    static constexpr int lookaheadSamples = 48;
    static constexpr int gainWindowEntries = 64;

    // Rate in Hz and the band's settings (with the drive parts at 0 for Clean Dense).
    void prepare (double sampleRate, const BandSettings& settings) noexcept;

    // Every state back to its prepared value.
    void clear() noexcept;

    // Control changes: the drive weight 0..1 and the harmonics range in Hz; the band's
    // running frequency in Hz and Q.
    void setDriveWeight (double driveWeight, double harmonicsLowHz, double harmonicsHighHz) noexcept;
    void setBand (double frequencyHz, double q) noexcept;

    // One sample: the harmonics already in the band's channels, the saturator's input, the
    // routing, the Warm Tube weight 0..1 and the path's body ratio 0..1. Returns the delayed
    // harmonics plus the correction.
    StereoPair process (StereoPair harmonics, StereoPair input, int32_t channel, int32_t component, bool mono,
                        double tubeWeight, double bodyRatio) noexcept;

    // count samples of process with a steady routing: per sample the harmonics, the input, the
    // Warm Tube weight and the body ratio.
    void processBlock (const StereoPair* harmonics, const StereoPair* input, int32_t count, int32_t channel,
                       int32_t component, bool mono, const double* tubeWeights, const double* bodyRatios,
                       StereoPair* output) noexcept;

    // The drive weight of a total drive in dB: 0 up to 6 dB, 1 from 24 dB.
    static double driveWeightFor (double totalDriveDb) noexcept;

    double getWeight() const noexcept { return weight; }
    double getGain() const noexcept { return gain; }
    bool isRunning() const noexcept { return running; }

private:
    struct Record
    {
        StereoPair signal {};
        bool written = false;
        double weight = 0.0;
        int32_t routingCode = 0;
    };

    struct WindowEntry
    {
        int64_t sampleNumber = 0;
        double gain = 0.0;
    };

    // What the measurement of one sample hands to the rest of the stage.
    struct Measured
    {
        StereoPair delayed {};
        StereoPair signal {};
        double gainAskedFor = 1.0;
        double weight = 0.0;
    };

    static constexpr int maxBlockSamples = 16;

    StereoPair step (StereoPair harmonics, StereoPair input, int32_t channel, int32_t component, bool mono,
                     double tubeWeight, double bodyRatio) noexcept;
    StereoPair pushRings (StereoPair harmonics, StereoPair input) noexcept;
    Measured measure (StereoPair delayed, StereoPair harmonics, double tubeWeight, double bodyRatio,
                      int64_t sampleNumber) noexcept;
    StereoPair apply (const Measured& measured) noexcept;
    void updateWeight() noexcept;
    void clearCorrection() noexcept;

    std::array<StereoPair, dryDelaySamples> dryRing {};
    int32_t dryIndex = 0;
    std::array<StereoPair, lookaheadSamples> delayRing {};
    int32_t delayIndex = 0;
    std::array<Record, lookaheadSamples> records {};
    int32_t recordIndex = 0;
    std::array<WindowEntry, gainWindowEntries> gainWindow {};
    int32_t windowHead = 0;
    int32_t windowCount = 0;
    double meanSquare[2] {};
    double previousCorrection[2] {};
    double highPassState[2] {};
    StereoPair delayedDry {};
    double slowCoefficient = 0.0;
    double weightSmoothing = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double highPassPole = 0.0;
    double debias = 0.0;
    double bandFrequency = 1000.0;
    double qWeight = 0.0;
    double frequencyWeight = 0.0;
    double driveWeight = 0.0;
    double weight = 0.0;
    double smoothedWeight = 0.0;
    double gain = 1.0;
    double harmonicsLow = 0.0;
    double harmonicsHigh = 96000.0;
    double wetEnergy = 0.0;
    double dryEnergy = 0.0;
    double harmonicAmount = 0.0;
    int64_t sampleCount = 0;
    int32_t lastRoutingCode = -1;
    bool mono = false;
    bool running = false;
    int32_t channel = 0;
    int32_t component = 0;
};
