#pragma once

#include "CrestLimiterMeasure.h"
#include "dsp/engine/StereoPair.h"
#include "processor/SettingsSnapshot.h"

#include <algorithm>
#include <array>
#include <cstdint>

// The smallest of a gain and the 48 before it (49 sample numbers), at a constant cost per gain and
// without branches on the gains: the sample numbers fall into segments of 16, the three whole
// segments before the current one are held as their suffix minima, the current one as its gains
// and their running minimum. Gains are at most 1, so a window filled with 1 holds none.
class GainWindowMinimum
{
public:
    static constexpr int span = 49;

    GainWindowMinimum() noexcept { clear(); }

    // Forgets every gain.
    void clear() noexcept;

    // The gain of the sample with this number (numbers rise by 1 from push to push, except across
    // a clear) and the smallest gain of the window that ends with it.
    double push (int64_t sampleNumber, double gain) noexcept;

    // push for count gains of consecutive sample numbers from first, their minima out.
    void pushBlock (int64_t first, const double* gains, int32_t count, double* minima) noexcept;

private:
    static constexpr int segmentSamples = 16;
    std::array<double, 4 * segmentSamples> segments;
    double runningMinimum = 1.0;
};

inline double GainWindowMinimum::push (int64_t sampleNumber, double gain) noexcept
{
    // The window of sample 16 q + r: gains r..15 of segment q - 3, all of q - 2 and q - 1, and
    // 0..r of q. Segment q - k lives at (q - k) mod 4, so at q + 1, q + 2 and q + 3 mod 4.
    const auto r = (int32_t) (sampleNumber & (segmentSamples - 1));
    const auto q = (int32_t) ((sampleNumber >> 4) & 3);
    auto* current = segments.data() + q * segmentSamples;
    const auto* oldest = segments.data() + ((q + 1) & 3) * segmentSamples;
    const auto* second = segments.data() + ((q + 2) & 3) * segmentSamples;
    const auto* third = segments.data() + ((q + 3) & 3) * segmentSamples;

    current[r] = gain;
    runningMinimum = r == 0 ? gain : std::min (runningMinimum, gain);
    const auto smallest = std::min (std::min (oldest[r], second[0]), std::min (third[0], runningMinimum));

    // A finished segment turns into its suffix minima in place.
    if (r == segmentSamples - 1)
        for (int32_t k = segmentSamples - 2; k >= 0; --k)
            current[k] = std::min (current[k], current[k + 1]);
    return smallest;
}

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
    void runBlock (const StereoPair* harmonics, const StereoPair* input, int32_t count, const double* tubeWeights,
                   const double* bodyRatios, StereoPair* output) noexcept;
    void measureSampleBySample (const StereoPair* harmonics, const StereoPair* delayedDryParts, int32_t count,
                                const double* tubeWeights, const double* bodyRatios, const double* smoothed,
                                StereoPair* signals, double* weights, double* asked) noexcept;
    double nextGain (double windowMinimum) const noexcept;
    int32_t routingCode() const noexcept { return component * 8 + channel + (mono ? 64 : 0); }
    void updateWeight() noexcept;
    void clearRecords() noexcept;
    void clearCorrection() noexcept;

    std::array<StereoPair, dryDelaySamples> dryRing {};
    int32_t dryIndex = 0;
    std::array<StereoPair, lookaheadSamples> delayRing {};
    int32_t delayIndex = 0;
    // The measured signal and weight of the last 48 samples, with the routing each was measured
    // under; a record that was never written carries no correction.
    std::array<StereoPair, lookaheadSamples> recordSignals {};
    std::array<double, lookaheadSamples> recordWeights {};
    std::array<int32_t, lookaheadSamples> recordCodes {};
    std::array<bool, lookaheadSamples> recordWritten {};
    int32_t recordIndex = 0;
    GainWindowMinimum window;
    CrestMeasureBlock measureBlock;
    double meanSquare[2] {};
    double previousCorrection[2] {};
    double highPassState[2] {};
    StereoPair delayedDry {};
    double slowCoefficient = 0.0;
    double weightSmoothing = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double attackRest = 1.0;
    double releaseRest = 1.0;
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
