#pragma once

#include "BodyStage.h"
#include "CleanDenseVesk.h"
#include "HfSaturator.h"
#include "LevelCompensation.h"
#include "SaturationResampler.h"
#include "dsp/engine/StereoPair.h"

#include <array>
#include <cstddef>
#include <cstdint>

// One oversampling rate (2x, 4x or 8x) of a band saturator: it turns one base-rate sample of the
// band-region signal into the harmonics the saturation adds, 38 base-rate samples later at every
// rate, so the saturator can crossfade between rates without a change of delay.
//
// Per base sample: FIR (and half-band) upsampling, the clean-dense stage, the high-frequency stage,
// the level compensation (which holds the saturated band at the dry band's energy over one period
// of the band frequency), the body stage, and the way back down, padded to 38 samples.
// prepare may run on the message thread or in prepareToPlay; everything else on the audio
// thread, without allocation.
class SaturationPath
{
public:
    static constexpr int latencySamples = 38;
    static constexpr int maxFactor = 8;
    static constexpr int maxBlockSamples = 16; // base samples per chunk of processBlock

    // What one base-rate sample gives: the harmonics pair and the body ratio 0..1 (1 while the
    // body stage has not raised the level).
    struct Output
    {
        StereoPair harmonics {};
        double bodyRatio = 1.0;
    };

    using LevelCompensationState = ::LevelCompensationState;

    // factor: 2, 4 or 8. Constructed unprepared: base rate 0, band frequency 1000 Hz.
    explicit SaturationPath (int32_t factor);

    // Base rate in Hz and character type (0..3). The full preparation runs whenever the rate
    // differs from the last one, always on the first call; then the path is reset.
    void prepare (double sampleRate, int32_t characterType);

    // Clears the stages and every ring and energy of the path.
    void reset() noexcept;

    // One base-rate sample; drives in dB at the start and end of the sample.
    Output process (StereoPair x, double driveStartDb, double driveEndDb) noexcept;

    // count base samples (0 or less does nothing); the drive moves linearly from driveStartDb to
    // driveEndDb over the call. Gives exactly what count calls of process would give.
    void processBlock (const StereoPair* input, Output* output, int32_t count, double driveStartDb,
                       double driveEndDb) noexcept;

    // One chunk of at most maxBlockSamples base samples between the path's stages, for a caller
    // that runs the clean-dense and high-frequency stages of several paths together: beginChunk,
    // then processCleanDense (or processCleanDensePair), then processHf (or processHfPair), then
    // finishChunk give what processBlock gives for the chunk at a steady drive.
    struct Chunk
    {
        static constexpr int capacity = maxFactor * maxBlockSamples;

        alignas (32) double inLeft[capacity];
        alignas (32) double inRight[capacity];
        alignas (32) double outLeft[capacity];
        alignas (32) double outRight[capacity];
        alignas (32) double side[capacity]; // Warm Tube's side signal, when sideActive
        bool sideActive = false;
        bool levelDone = false; // the level compensation has run on it (compensateLevelGroup)
        int32_t count = 0; // base samples
        double driveStartDb = 0.0, driveEndDb = 0.0;
    };

    // count 1..maxBlockSamples base samples at a drive in dB. Audio thread.
    void beginChunk (const StereoPair* input, int32_t count, double driveDb, Chunk& chunk) noexcept;
    void processCleanDense (Chunk& chunk) noexcept;
    void finishChunk (Chunk& chunk, Output* output) noexcept;

    // Paths whose chunks have the same key (0 or more) run the same clean-dense kernel over the
    // same number of samples, so processCleanDensePair runs them side by side; -1: no kernel.
    int cleanDenseKernelKey (const Chunk& chunk) const noexcept;

    // Both paths' clean-dense stages over their chunks, side by side where they can.
    static void processCleanDensePair (SaturationPath& a, Chunk& ca, SaturationPath& b, Chunk& cb) noexcept;

    // count (1..CleanDenseVesk::maxGroupSize) paths' clean-dense stages over chunks of one key,
    // side by side where they can.
    static void processCleanDenseGroup (SaturationPath* const* paths, Chunk* const* chunks, int count) noexcept;

    // The high-frequency stage, after the clean-dense stage. Paths whose chunks have the same key
    // (0 or more) run the same high-frequency kernel over the same number of samples, so
    // processHfPair runs them side by side; -1: no kernel.
    void processHf (Chunk& chunk) noexcept;
    int hfKernelKey (const Chunk& chunk) const noexcept;
    static void processHfPair (SaturationPath& a, Chunk& ca, SaturationPath& b, Chunk& cb) noexcept;
    // count (1..HfSaturator::maxGroupSize) paths' high-frequency stages over chunks of one key,
    // side by side where they can.
    static void processHfGroup (SaturationPath* const* paths, Chunk* const* chunks, int count) noexcept;

    // The level compensation of count (up to 16) paths' chunks, after their high-frequency stages:
    // chunks of the same factor (4x or 8x) and length with steady drives run side by side, up to
    // eight at once in the AVX-512 build and four in the AVX2 build (a group of fewer with idle
    // lanes beside it); those chunks are marked levelDone, so that finishChunk skips the step; the
    // others are left for finishChunk. Each gives what its own finishChunk would. Returns how many
    // chunks ran beside others.
    static int compensateLevelGroup (SaturationPath* const* paths, Chunk* const* chunks, int count) noexcept;

    // Starts the clean-dense stage's 40 ms crossfade to a character type (0..3).
    void setCharacter (int32_t characterType) noexcept;

    // The band frequency the level compensation adapts to, in Hz (clamped to 20..20000).
    void setBandFrequency (double frequencyHz) noexcept;

    // The targets of the stages from the band: its frequency in Hz, body amount 0..1, channel
    // code 0..4, mono input, character type 0..3. Cheap when nothing changed; any sample.
    void setStageTargets (double frequencyHz, double body, int32_t channel, bool mono, int32_t characterType) noexcept;

    // Hand-over of running state to the path a quality switch moves to.
    static void takeBodyState (SaturationPath& pending, const SaturationPath& current) noexcept;
    static void takeRunningState (SaturationPath& pending, const SaturationPath& current) noexcept;

    //==============================================================================
    // The resampling chains, also usable alone (they share the path's filter state). upsample
    // writes factor frames; downsample takes factor frames and includes the pad to 38 samples.
    void upsample (StereoPair x, StereoPair* frames) noexcept;
    StereoPair downsample (const StereoPair* frames) noexcept;

    void interpolate2x (StereoPair x, StereoPair* frames) noexcept;
    void interpolate4x (StereoPair x, StereoPair* frames) noexcept;
    void interpolate8x (StereoPair x, StereoPair* frames) noexcept;
    StereoPair decimate2x (const StereoPair* frames) noexcept;
    StereoPair decimate4x (const StereoPair* frames) noexcept;
    StereoPair decimate8x (const StereoPair* frames) noexcept;

    // Corrects the wet (difference) arrays towards the dry band's energy; factor values per input
    // sample, inputSamples input samples, drives in dB at the start and end of the call.
    void compensateLevel (const double* dryLeft, const double* dryRight, double* wetLeft, double* wetRight,
                          int32_t inputSamples, double driveStartDb, double driveEndDb) noexcept;

    // Window, sub-block length and rise and fall coefficients from the band frequency.
    void retuneLevelCompensation() noexcept;

    //==============================================================================
    int32_t getFactor() const noexcept { return factor; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getBandFrequency() const noexcept { return level.bandFrequency; }
    bool isPrepared() const noexcept { return sampleRate > 0.0; }
    bool isCleanDenseIdle() const noexcept { return cleanDenseIdle; }
    double getEnergyBefore() const noexcept { return energyBefore; }
    double getEnergyAfter() const noexcept { return energyAfter; }
    const HfSaturator& getHf() const noexcept { return hf; }
    const kestrum::CleanDenseVesk& getCleanDense() const noexcept { return cleanDense; }
    const BodyStage& getBody() const noexcept { return body; }
    const LevelCompensationState& getLevel() const noexcept { return level; }

private:
    struct StageTargets
    {
        double frequencyHz = -1.0;
        double body = -1.0;
        int32_t channel = -1;
        bool mono = false;
        int32_t characterType = -1;
    };

    template <int N>
    void processChunk (const StereoPair* input, Output* output, int32_t count, double driveStartDb,
                       double driveEndDb) noexcept;
    template <int N>
    void beginChunkAt (const StereoPair* input, Chunk& chunk) noexcept;
    template <int N>
    void finishChunkAt (Chunk& chunk, Output* output) noexcept;
    bool runsCleanDense() const noexcept;
    int levelGroupKey (const Chunk& chunk) const noexcept;
    bool hfSideActive() const noexcept;
    HfSaturator::KernelCall hfCall (Chunk& chunk) noexcept;
    template <int N>
    void compensate (const double* dryLeft, const double* dryRight, double* wetLeft, double* wetRight,
                     int32_t inputSamples, double driveStartDb, double driveEndDb) noexcept;
    template <int N>
    void upsampleBlock (const StereoPair* input, int32_t count, StereoPair* frames) noexcept;
    template <int N>
    void downsampleBlock (const StereoPair* frames, int32_t count, StereoPair* output) noexcept;
    void resetLevel() noexcept;
    StereoPair pad (StereoPair x) noexcept;

    kestrum::CleanDenseVesk cleanDense;
    HfSaturator hf;
    BodyStage body;
    int32_t factor = 2;
    double sampleRate = 0.0;
    bool cleanDenseIdle = false;
    double energyCoefficient = 0.0;
    double energyBefore = 0.0;
    double energyAfter = 0.0;
    LevelCompensationState level;
    StageTargets stageTargets {};

    saturationresampling::FirUpsampler2x firUp;
    std::array<saturationresampling::HalfbandUpsampler2x, 2> halfUp;     // 2 fs -> 4 fs, 4 fs -> 8 fs
    std::array<saturationresampling::HalfbandDownsampler2x, 2> halfDown; // 4 fs -> 2 fs, 8 fs -> 4 fs
    saturationresampling::FirDownsampler2x firDown;
    std::array<StereoPair, 6> outputPad {};
    int32_t padLength = 0;
    int32_t padIndex = 0;
};
