#pragma once

#include "LinearPhaseDesign.h"
#include "LinearPhaseSnapshot.h"
#include "LinearRenderer.h"
#include "PartitionedConvolution.h"
#include "SlicedFft.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorel
{
// The EQ in linear phase. From the magnitude responses of the band cascades it builds zero-phase
// FIR kernels of 2L + 1 taps and applies them by uniformly partitioned convolution in blocks of
// 1024 samples. The work of one block (kernel design when the bands changed, then the
// convolution) is spread evenly over the sample calls of the next block, so no call does more
// than a bounded amount of work and no thread is needed. Every output lags its input by L + 2048
// samples. A new kernel set takes over with a raised-cosine crossfade over one block. A path
// whose kernels are the identity is delayed, not convolved.
//
// prepare allocates (prepareToPlay); everything else runs on the audio thread and never
// allocates, locks or logs.
class LinearPhase final : public LinearRenderer
{
public:
    static constexpr int blockSamples = PartitionedConvolution::partitionSize;
    static constexpr int gridPoints = LinearPhaseDesign::gridPoints;
    static constexpr int numSlots = LinearPhaseDesign::numSlots;

    LinearPhase();
    ~LinearPhase() override;
    LinearPhase (const LinearPhase&) = delete;
    LinearPhase& operator= (const LinearPhase&) = delete;

    // Sample rate in Hz (not finite becomes 8000, then clamped to 8000..768000). Allocates.
    void prepare (double sampleRate, bool mono);

    // Clears the output and the block timing; older input is masked as silence. Audio thread.
    void reset() noexcept;

    // Audio thread. See LinearRenderer.
    void processSample (std::array<StereoPair, 4>& out, StereoPair& rawInput, StereoPair& preEqInput,
                        StereoPair& transientSignal, StereoPair& sustainSignal, const LinearPhaseSnapshot& snapshot,
                        StereoPair& initialDelta) noexcept override;

    // L + 2048.
    int getLatencySamples() const noexcept override { return firLength + 2 * blockSamples; }

    bool isBlockEnd() const noexcept override { return blockPosition == blockSamples - 1; }

    // The half-length L of the kernels (2L + 1 taps) at the prepared rate.
    int getFirLength() const noexcept { return firLength; }

    // L for a sample rate: the smallest of 2048..32768 (powers of two) that is at least 0.17 fs.
    static int firLengthForRate (double sampleRate) noexcept;

    // The render steps the last processSample call did (each one transform, one partition of a
    // multiply-accumulate, one grid point, one slot or 256 bins), for checks of the work bound.
    int getLastCallSteps() const noexcept { return lastCallSteps; }

    // Samples during which a standby instance's renderer only builds kernels; written by the
    // processor before a switch, counted down by one per sample.
    int32_t warmupSamples = 0;

private:
    // The block's work is a list of tasks of known step counts, so it can be spread evenly.
    enum class TaskKind : uint8_t
    {
        grid,             // one design-grid point per step
        map,              // one kernel slot per step
        sampleResponses,  // 256 bins of one or two slots' responses per step
        designTransform,  // one slice of the inverse transform to taps
        kernelPartitions, // one partition of a kernel per step
        catchUp,          // one block of one path and channel into the delay line per step
        convolve,         // one partition per step, then the output block of one pass and channel
        finish            // 64 samples of the kernel crossfade per step
    };

    struct Task
    {
        TaskKind kind = TaskKind::grid;
        int steps = 0;
        int8_t pass = 0; // convolve: output pass 0..3, and its output channel
        int8_t channel = 0;
        int8_t slot = 0;        // the design tasks: the kernel slot; catchUp: the path
        int64_t firstBlock = 0; // catchUp
        int position = 0;
    };

    // The most a block plans: grid and map, three tasks per kernel slot, four passes of two
    // channels, a catch-up per path and the finish.
    static constexpr int maxTasks = 2 + 3 * numSlots + 4 * 2 + PartitionedConvolution::maxPaths + 1;

    void blockUpdate (const LinearPhaseSnapshot& snapshot) noexcept;
    void commit() noexcept;
    void renderStep() noexcept;
    void addTask (const Task& task) noexcept;
    void addPass (int pass) noexcept;
    void addFinish() noexcept;
    void planCatchUp (int path) noexcept;
    void finishMapping() noexcept;
    void plan (int estimatedExtraSteps) noexcept;
    int remainingSteps() const noexcept;
    int estimatedDesignSteps (int transforms) const noexcept;
    int passTerms (int pass, int channel, PartitionedConvolution::Term* terms) const noexcept;
    void sampleResponses (const Task& task) noexcept;
    void transformKernelPartition (const Task& task) noexcept;
    float zeroPhaseTap (int delay) const noexcept;
    void catchUpStep (const Task& task) noexcept;
    void outputStep (int pass, int channel, bool convolved) noexcept;
    void finishStep (int first, int count) noexcept;

    LinearPhaseDesign design;
    PartitionedConvolution convolution;
    SlicedFft fft;

    // The kernel set in use: which slot holds each kernel, and the paths that are the identity.
    LinearPhaseDesign::SlotMap kernelMap {};
    std::array<bool, PartitionedConvolution::maxPaths> pathIdentity {};

    // One slot's sampled response packed for the half-size transform, and its result in place.
    std::vector<std::complex<float>> designSpectrum;
    std::shared_ptr<const std::vector<std::complex<float>>> unpackTwiddle; // (cos, sin) (2 pi q / N), q = 0..L
    float unpackScale = 0.0f;                                              // 1 / 2N

    // The last M + 2 blocks of both paths' input (transient, sustain), exact, for the delay
    // line's transforms and for the paths that are only delayed.
    using PathFrame = std::array<StereoPair, PartitionedConvolution::maxPaths>;
    std::vector<PathFrame> inputRing;

    // The raw and pre-EQ inputs and the initial delta, delayed by the latency.
    struct DelayedFrame
    {
        StereoPair raw, preEq, delta;
    };
    std::vector<DelayedFrame> delayRing;

    std::array<std::array<double, numBands>, 64> dynamicGainHistory {};
    std::array<double, numBands> dynamicGainSums {};

    // Each output plays one block while the next is rendered into the other; a block end with
    // a finished block swaps them. The old blocks hold the previous kernels' output for the
    // crossfade.
    using OutputBlock = std::array<StereoPair, blockSamples>;
    std::array<OutputBlock, 2> mainBlocks {}, deltaBlocks {};
    std::array<bool, 2> deltaBlockSilent {}; // all zero, so the silent difference need not be written again
    int playingBlock = 0;
    OutputBlock mainOutputOld {}, deltaOutputOld {};

    OutputBlock& mainOutputPending() noexcept { return mainBlocks[(size_t) (1 - playingBlock)]; }
    OutputBlock& deltaOutputPending() noexcept { return deltaBlocks[(size_t) (1 - playingBlock)]; }

    LinearPhaseSnapshot currentSnapshot, pendingSnapshot;

    std::array<Task, maxTasks> tasks {};
    int taskCount = 0;
    int taskIndex = 0;
    std::array<PartitionedConvolution::Term, 4> terms {};
    int termCount = 0;
    std::array<bool, PartitionedConvolution::maxPaths> catchUpPlanned {};

    // The even spread: planSteps steps over planSamples samples, credit carried between calls.
    int planSteps = 0;
    int planSamples = 1;
    int stepCredit = 0;
    int lastCallSteps = 0;
    int lastTransformCount = 2;

    bool crossfadeKernels = false;
    bool listenActive = false;
    bool sustainActive = false;
    bool producesOutput = false;
    bool outputReady = false;

    // The block being rendered builds kernels; kernelMap describes a complete set whose design is
    // currentSnapshot. A set left half-built by a block that ran out of time is never crossfaded
    // from, and a snapshot is only taken as current once its kernels exist.
    bool renderingKernels = false;
    bool kernelsCommitted = false;

    // Blocks are numbered from the last reset; the delay line holds blocks delayLineFirst to
    // delayLineLast of each path (none while delayLineLast is below 0).
    int64_t blockNumber = 0;
    int64_t workBlock = 0; // the block whose output the tasks render
    std::array<int64_t, PartitionedConvolution::maxPaths> delayLineFirst {}, delayLineLast {};

    int samplesSinceUpdate = 0;
    bool warmupLong = false;
    bool delayFilled = false;

    int firLength = 8192;
    int fftSize = 32768;
    int ringLength = 0;
    int delayLength = 0;
    int ringPosition = 0;
    int blockPosition = 0;
    int delayPosition = 0;
    int historyPosition = 0;
    double sampleRate = 48000.0;
    bool mono = false;
    bool firstRender = true;
    bool sustainSeen = false;
};
} // namespace vorel
