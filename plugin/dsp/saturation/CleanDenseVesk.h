#pragma once

#include "SaturationCurves.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kestrum
{
// The first saturation stage of every SaturationPath: shapes the oversampled band signal with one
// of four characters (0 Warm Tape, 1 Warm Tube, 2 Clean Dense, 3 Bulk), or a 40 ms crossfade
// between them, at a drive of 0..36 dB, and returns only what the shaping changes (a difference
// signal, exactly 0 while the drive is 0).
//
// The shaper sits between a pre-emphasis (90 Hz low shelf, 650 Hz high shelf, unity at 1 kHz) and
// its inverse; its level loss is restored from three process-wide tables measured once per
// process. Steady single-character blocks run a dedicated kernel, plain, AVX2/FMA or AVX-512 (chosen per
// block); drive ramps, crossfades, drive 0 and mono take the blended per-sample path. Both keep
// the same state, so they hand over freely.
//
// Double precision, audio thread; only prepare may allocate (for a non-default configuration).
class CleanDenseVesk
{
public:
    static constexpr int numCharacters = 4;
    static constexpr int driveTableColumns = 145;  // 0..36 dB in quarter-dB steps
    static constexpr int driveTableRows = 3;       // Warm Tape, Warm Tube, Clean Dense
    static constexpr int boostTableRows = 22;      // one per level breakpoint
    static constexpr int amplitudeTableSize = 961; // 2^-16..2^14, 32 entries per octave
    static constexpr double maxDriveDb = 36.0;
    static constexpr double minSampleRateHz = 8000.0;
    static constexpr double maxSampleRateHz = 6144000.0;
    static constexpr double crossfadeSeconds = 0.04;

    struct Config
    {
        bool emphasis = true;           // pre-emphasis before, de-emphasis after the shaper
        bool dynamicBias = true;        // the bias follows the level by dynamicBiasDepth
        bool driveCompensation = true;  // table-driven makeup of the shaped level
        bool antialiasing = true;       // first-order antiderivative antialiasing
        double bias = 0.2;              // -0.35..0.35
        double dynamicBiasDepth = 0.08; // 0..0.1
        double sag = 0.18;              // level-dependent drive reduction, 0..0.3
        int32_t character = 2;          // 0..3, others become 2
        bool extendedRange = false;     // character extras (texture, tube branch law above 24 dB)
    };

    // Tables for a configuration whose bias differs from the one the process-wide tables hold.
    struct CustomTables
    {
        std::array<double, driveTableRows * driveTableColumns> driveGain {};
        std::array<double, boostTableRows * driveTableColumns> boostGain {};
        std::array<double, amplitudeTableSize> amplitudeGain {};
    };

    CleanDenseVesk();

    // Rate in Hz (the path's oversampled rate), 1 or 2 channels. False, leaving the stage
    // unprepared (silent, writes nothing), for other channel counts and for rates that are not
    // finite or outside 8000..6144000 Hz. Resets. Message thread or prepareToPlay; allocates only
    // for a configuration other than the default bias values.
    bool prepare (double sampleRate, int numChannels, Config config);

    // Clears the processing state; tables and configuration stay. Weights snap to the character.
    // Audio thread; never allocates.
    void reset() noexcept;

    // Starts a 40 ms crossfade to a character (0..3, others mean 2); asking for the current one
    // leaves a running crossfade alone. Audio thread.
    void setCharacter (int characterType) noexcept;

    // Writes the difference signal of n samples per channel (the right channel is ignored and its
    // output zeroed when prepared mono). The drive in dB moves linearly from driveStart to driveEnd
    // over the block. Writes nothing when unprepared or n < 1. Audio thread.
    void processBlock (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int numSamples,
                       double driveStartDb, double driveEndDb) noexcept;

    // Both channels' input and output of one stage's block.
    struct KernelBuffers
    {
        const double* inLeft;
        const double* inRight;
        double* outLeft;
        double* outRight;
    };

    // Two stereo stages of the same rate over numSamples samples each, at steady drives in dB:
    // exactly what a.processBlock and b.processBlock give. Where both run the AVX2/FMA or AVX-512 kernel of
    // one character, their sample-by-sample recursions run side by side. Audio thread.
    static void processBlockPair (CleanDenseVesk& a, const KernelBuffers& ba, double driveA, CleanDenseVesk& b,
                                  const KernelBuffers& bb, double driveB, int numSamples) noexcept;

    // count (1..maxGroupSize) stereo stages of the same rate over numSamples samples each, at steady
    // drives in dB: exactly what each stage's processBlock gives. Four stages that run the AVX-512
    // kernel of one character run their recursions side by side; otherwise they go two by two
    // through processBlockPair. Audio thread.
    static constexpr int maxGroupSize = 4;
    static void processBlockGroup (CleanDenseVesk* const* stages, const KernelBuffers* buffers, const double* drives,
                                   int count, int numSamples) noexcept;

    // The largest group processBlockGroup runs side by side on this processor: 4 with AVX-512, 2
    // with AVX2 and FMA, else 1. Cheap; audio thread.
    static int widestGroup() noexcept;

    // One sample of both channels with the four characters blended by the current weights,
    // advancing a running crossfade by one step. Drive in dB; not finite means 0. Audio thread.
    void processSample (std::array<double, 2>& output, const std::array<double, 2>& input, double driveDb) noexcept;

    // Recomputes the drive- and weight-derived values for a drive in dB already within 0..36.
    // Called by processSample and processBlock; audio thread.
    void setDrive (double driveDb) noexcept;

    // The antialiased soft curve on both channels at once (present and previous arguments).
    static std::array<double, 2> shapePairAntialiased (const std::array<double, 2>& present,
                                                       const std::array<double, 2>& previous,
                                                       const BiasCurve& curve) noexcept;

    // The process-wide tables for the default bias values, each built once on first use
    // (thread-safe) and only read afterwards.
    static const double* defaultDriveGainTable() noexcept;
    static const double* defaultBoostGainTable() noexcept;
    static const double* defaultAmplitudeGainTable() noexcept;

    // The table builders, for any configuration (only the bias values are read).
    static void buildDriveGainTable (const Config& config, double* table) noexcept;
    static void buildBoostGainTable (const Config& config, const double* warmTubeRow, double* table) noexcept;
    static void buildAmplitudeGainTable (const Config& config, double* table) noexcept;

    //==============================================================================
    // Observers, for the saturation path and tests.
    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return channelCount; }
    int getCharacter() const noexcept { return character; }
    double getWeight (int characterType) const noexcept { return weights[(size_t) (characterType & 3)]; }
    int getRampLength() const noexcept { return rampLength; }
    int getRampRemaining() const noexcept { return rampRemaining; }
    const Config& getConfig() const noexcept { return config; }
    const double* getDriveGainTable() const noexcept { return driveGainTable; }
    const double* getBoostGainTable() const noexcept { return boostGainTable; }
    const double* getAmplitudeGainTable() const noexcept { return amplitudeGainTable; }
    bool hasCustomTables() const noexcept { return customTables != nullptr; }
    bool isTextureActive() const noexcept { return textureActive; }
    bool isTubeStageActive() const noexcept { return tubeStageActive; }
    double getLastDrive() const noexcept { return drive.lastDrive; }

    // How the last processBlock call ran, so tests can tell the routes apart.
    enum class BlockRoute
    {
        none,
        perSample,
        kernel,
        kernelAvx2,
        kernelAvx512,
        kernelPairAvx2,   // side by side with another stage's kernel
        kernelPairAvx512, // the same, in the AVX-512 build
        kernelQuadAvx512  // side by side with three other stages' kernels
    };
    BlockRoute getLastBlockRoute() const noexcept { return lastRoute; }

    //==============================================================================
    // State types, public so that the kernels of both builds can be handed them.

    // A first-order transposed direct-form II section: y = b0 x + s; s = b1 x - a1 y.
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    };

    // Per channel: the noise generator and the tone filters of the character extras.
    struct TextureChannel
    {
        uint32_t seed = 0, noiseState = 0;
        bool generatorActive = false;
        double noiseSmooth = 0.0, noiseLow = 0.0, noiseWander = 0.0, lastNoise = 0.0;
        double tapeSmooth = 0.0, bumpHigh = 0.0, bumpLow = 0.0;
        double evenTerm = 0.0, outputSmooth = 0.0;
        double lowCutState = 0.0, highCutState = 0.0;

        // One-pole steps 1 - exp(-2 pi f / fs).
        double noiseSmoothStep = 0.0, noiseLowStep = 0.0, noiseWanderStep = 0.0; // 6000, 650, 3 Hz
        double tapeSmoothStep = 0.0, bumpHighStep = 0.0, bumpLowStep = 0.0;      // 4800, 125, 42 Hz
        double evenTermStep = 0.0, outputSmoothStep = 0.0;                       // 6200, 7800 Hz
        double lowCutStep = 0.0, highCutStep = 0.0;                              // 65, 7200 Hz
        double noiseScale = 1.0;                                                 // sqrt (fs / 48000)
    };

    // Everything the drive and the weights decide; written only by setDrive (and reset).
    struct DriveValues
    {
        double lastDrive = -1.0;
        double driveGain = 1.0, driveOnset = 0.0;
        double envelopeDriveWeight = 0.0, biasWeight = 0.0, envelopeBiasWeight = 0.0;
        double makeupReferenceBase = 0.2, makeupFloor = 1.0;
        bool biasIsStatic = false;
        BiasCurve staticBiasCurve;
        double makeupReference = 0.2, makeupFull = 1.0;
        double preGain = 1.0, bulkFullPreGain = 1.0;
        double overdriveBlend = 0.0, highDrive = 0.0, tubeBlend = 0.0;
        double tubeMakeup = 1.0, tubeMakeupReference = 0.015, tubeDriveGain = 1.0, tubeOverdrive = 0.12;
        double bulkCurve[boostTableRows] {};
        double noiseAmount = 0.0, noiseSmoothing = 0.0, headBumpAmount = 0.0;
        double tubeEvenAmount = 0.0, tubeSmoothing = 0.0;
        double bulkLowCut = 0.0, bulkHighCut = 0.0;
    };

    // The processing state; pairs are per channel (left, right).
    struct State
    {
        double preEmphasis[2][2] {};    // [channel][low shelf, high shelf]
        double deEmphasis[2][2] {};     // [channel][inverse high shelf, inverse low shelf]
        double tubeDeEmphasis[2][2] {}; // Warm Tube branch, same sections
        double channelEnvelope[2] {}, prevInput[2] {}, tapeMagnet[2] {};
        double mainDcIn[2] {}, mainDcOut[2] {}, tubeDcIn[2] {}, tubeDcOut[2] {};
        double levelEnvelope = 0.0;
        TextureChannel texture[2];
    };

    // Fixed after prepare.
    struct Coefficients
    {
        Section preEmphasis[2]; // low shelf, high shelf
        Section deEmphasis[2];  // inverse high shelf, inverse low shelf
        double attack = 0.0, release = 0.0, dcPole = 0.0, tubeDcPole = 0.0;
    };

    // What a kernel keeps per sample between its passes over a run of at most kernelRunLength
    // samples, both channels interleaved (the per-sample scalars twice), with room for the padding
    // of its four-sample steps. Each stage owns one, so no kernel keeps these on the audio thread's
    // stack; every value is written before it is read, so it is left uninitialised.
    static constexpr int kernelRunLength = 64;
    struct KernelScratch
    {
        static constexpr int capacity = 2 * (kernelRunLength + 2);

        alignas (32) double x[capacity]; // [2 (i + 1)]: the emphasised input; [0]: the one before
        alignas (32) double envelope[capacity];
        alignas (32) double level[capacity]; // per sample: the louder channel's envelope
        alignas (32) double full[capacity];  // Bulk: its full-level makeup by channel level
        // Per sample: the drive after the level's sag, its inverse and the soft curve's bias terms.
        alignas (32) double gain[capacity];
        alignas (32) double inverseGain[capacity];
        alignas (32) double bias[capacity], offset[capacity], scale[capacity];
        alignas (32) double delta[capacity]; // Warm Tape: the driven input's change
        alignas (32) double step[capacity];  // Warm Tape: the magnet step for it
        // Warm Tape, where the chains are shortened: the magnet's kept share and pull per sample.
        alignas (32) double magnetKeep[capacity], magnetPull[capacity];
        alignas (32) double a0[capacity], a1[capacity];
        alignas (32) double tau[capacity]; // Warm Tube: the antialiased tube curve
        alignas (32) double u[capacity];
        alignas (32) double dry[capacity];
        alignas (32) double even[capacity];       // Warm Tube: the even term's target
        alignas (32) double du[capacity];         // Warm Tube: the branch before its de-emphasis
        alignas (32) double gate[capacity];       // Warm Tape: the texture's gate of the channel level
        alignas (32) double noiseLevel[capacity]; // Warm Tape: the hiss's share of the channel level
        bool noiseReset[2][kernelRunLength];      // Warm Tape: the generator restarted at this sample
        bool anyNoiseReset;                       // Warm Tape: at any sample of the run
        // Warm Tape, one band through a run without silence: the driven input of the sample before
        // and of this one and the noise's gain, ahead of the recursions.
        alignas (32) double drivenBefore[capacity], drivenNow[capacity], noiseGain[capacity];
        bool gateOpen; // Warm Tape: every channel level of the run opens the texture's gate fully
    };

    // The single-character kernels, plain, AVX2/FMA and AVX-512 builds. processBlock calls them only for a
    // prepared stereo stage with a steady drive above 0 (setDrive already run), no crossfade, all
    // four switches on and that character's weight exactly 1.0.
    template <int characterType>
    static void characterKernel (CleanDenseVesk& stage, const double* inLeft, const double* inRight, double* outLeft,
                                 double* outRight, int numSamples) noexcept;
    template <int characterType>
    static void characterKernelAvx2 (CleanDenseVesk& stage, const double* inLeft, const double* inRight,
                                     double* outLeft, double* outRight, int numSamples) noexcept;

    template <int characterType>
    static void characterKernelPairAvx2 (CleanDenseVesk& a, const KernelBuffers& ba, CleanDenseVesk& b,
                                         const KernelBuffers& bb, int numSamples) noexcept;

    template <int characterType>
    static void characterKernelAvx512 (CleanDenseVesk& stage, const double* inLeft, const double* inRight,
                                       double* outLeft, double* outRight, int numSamples) noexcept;
    template <int characterType>
    static void characterKernelPairAvx512 (CleanDenseVesk& a, const KernelBuffers& ba, CleanDenseVesk& b,
                                           const KernelBuffers& bb, int numSamples) noexcept;
    template <int characterType>
    static void characterKernelQuadAvx512 (CleanDenseVesk* const* stages, const KernelBuffers* buffers,
                                           int numSamples) noexcept;

    // The AVX2/FMA and AVX-512 kernels run their recursions over a stretch without the tiny-value
    // flushes and again with them only when a state came near the flush level. While a
    // ScopedEveryStepFlushes exists they flush at every step instead, as the plain build does: the
    // reference tests hold the deferred form to, bit for bit. Not for the audio thread.
    struct ScopedEveryStepFlushes
    {
        ScopedEveryStepFlushes() noexcept;
        ~ScopedEveryStepFlushes();
        ScopedEveryStepFlushes (const ScopedEveryStepFlushes&) = delete;
        ScopedEveryStepFlushes& operator= (const ScopedEveryStepFlushes&) = delete;
    };
    static bool flushesEveryStep() noexcept;

    // One Warm Tape band takes its magnet-and-noise pass without the per-sample silence checks over
    // a run where no generator meets silence; while a ScopedSilenceChecksEverySample exists it checks
    // every sample instead: the form tests hold the faster one to, bit for bit. Not for the audio
    // thread.
    struct ScopedSilenceChecksEverySample
    {
        ScopedSilenceChecksEverySample() noexcept;
        ~ScopedSilenceChecksEverySample();
        ScopedSilenceChecksEverySample (const ScopedSilenceChecksEverySample&) = delete;
        ScopedSilenceChecksEverySample& operator= (const ScopedSilenceChecksEverySample&) = delete;
    };
    static bool checksSilenceEverySample() noexcept;

    // The character whose kernel processBlock runs for a block at a steady drive, or -1 when the
    // block takes another route.
    int kernelCharacter (double driveDb) const noexcept;

private:
    // What processBlock does before a kernel runs: drive values, texture and tube branch.
    void prepareKernel (double driveDb) noexcept;

    void resetGenerators() noexcept;
    void clearTubeBranch() noexcept;
    double bulkLevelCompensation (double level) const noexcept;
    double sineGain (double amplitude) const noexcept;

    Config config;
    Coefficients coefficients;
    State state;
    DriveValues drive;

    std::array<double, numCharacters> weights { 0.0, 0.0, 1.0, 0.0 };
    std::array<double, numCharacters> increments {};
    int32_t character = 2;
    int32_t rampLength = 1920;
    int32_t rampRemaining = 0;

    const double* driveGainTable = nullptr;
    const double* boostGainTable = nullptr;
    const double* amplitudeGainTable = nullptr;
    std::shared_ptr<CustomTables> customTables;

    double sampleRate = 48000.0;
    int32_t channelCount = 2;
    bool prepared = false;
    bool coefficientsDirty = true;
    bool textureActive = false;
    bool tubeStageActive = false;
    BlockRoute lastRoute = BlockRoute::none;
    KernelScratch scratch;
};
} // namespace kestrum
