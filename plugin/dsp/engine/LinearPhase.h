#pragma once

#include "LinearPhaseSnapshot.h"
#include "LinearRenderer.h"
#include "SlicedFft.h"
#include "processor/BandFilterDesign.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

// The kernel spectra of one design. Slots 0..3 are the transient path's 2x2 matrix (a11, a12,
// a21, a22), 4..7 the sustain path's, 8..11 and 12..15 the same for the listen difference.
struct KernelSet
{
    static constexpr int numSlots = 16;

    // One spectrum of the FFT size per slot; only slots mapped to themselves are filled.
    std::array<std::vector<std::complex<float>>, numSlots> spectra;

    // -1 when the slot's kernel is zero, else the slot whose spectrum holds it.
    std::array<int32_t, numSlots> kernelMap;

    KernelSet() noexcept { kernelMap.fill (-1); }

    // The spectrum that serves a slot, or nullptr for a zero kernel.
    const std::complex<float>* kernel (int slot) const noexcept
    {
        const auto source = kernelMap[(size_t) slot];
        return source < 0 ? nullptr : spectra[(size_t) source].data();
    }

    // Exchanges the arrays without copying them.
    void swap (KernelSet& other) noexcept
    {
        spectra.swap (other.spectra);
        kernelMap.swap (other.kernelMap);
    }
};

namespace vorel
{
// The EQ in linear phase. From the magnitude responses of the band cascades it builds zero-phase
// FIR kernels of 2L + 1 taps and applies them by FFT block convolution in blocks of 1024 samples.
// The work of one block (kernel design when the bands changed, then the convolution) is spread
// over the sample calls of the next block, so no call does more than a bounded amount of work and
// no thread is needed. Every output lags its input by L + 2048 samples. A new kernel set takes
// over with a raised-cosine crossfade over one block.
//
// prepare allocates (prepareToPlay); everything else runs on the audio thread and never
// allocates, locks or logs.
class LinearPhase final : public LinearRenderer
{
public:
    static constexpr int blockSamples = 1024;
    static constexpr int gridPoints = 2049;
    static constexpr int numSlots = KernelSet::numSlots;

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

    // Samples during which a standby instance's renderer only builds kernels; written by the
    // processor before a switch, counted down by one per sample.
    int32_t warmupSamples = 0;

private:
    struct GridPoint
    {
        std::complex<double> z1, z2;
    };

    void blockUpdate (const LinearPhaseSnapshot& snapshot) noexcept;
    bool kernelsNeedRebuild() const noexcept;
    void commit() noexcept;
    void renderStep() noexcept;
    void renderGridPoint (int point) noexcept;
    void mapKernelSlot (int slot) noexcept;
    int nextOwnSlot (int after) const noexcept;
    void continueWithSlot (int nextSlot) noexcept;
    void setKernelStepsPerSample (int ownSlots) noexcept;
    int transformAndPassSteps() const noexcept { return 2 * (fftSize / SlicedFft::columnSize) + SlicedFft::columnSize; }
    void multiplySpectra (int firstBin) noexcept;
    void storePassOutput() noexcept;

    KernelSet kernels, previousKernels;
    SlicedFft fft;

    std::vector<std::complex<float>> transientInput, sustainInput;
    std::vector<std::complex<float>> transientSpectrum, sustainSpectrum, workBuffer, transformOutput;
    std::vector<StereoPair> delayRingA, delayRingB, deltaDelayRing;
    std::vector<float> window;
    std::vector<float> binPositions;
    std::array<GridPoint, gridPoints> designGrid;
    std::array<std::array<float, gridPoints>, numSlots> responseTables;

    std::array<std::array<double, numBands>, 64> dynamicGainHistory {};
    std::array<double, numBands> dynamicGainSums {};

    using OutputBlock = std::array<StereoPair, blockSamples>;
    OutputBlock mainOutput {}, mainOutputOld {}, deltaOutput {}, deltaOutputOld {}, mainOutputPending {},
        deltaOutputPending {};

    LinearPhaseSnapshot currentSnapshot, pendingSnapshot;
    std::array<FilterSectionSet, numBands> bandSets {};
    std::array<int32_t, numBands> renderList {};
    int renderCount = 0;

    // Render cursor.
    int slotIndex = 0;
    int position = 0;
    int inputPath = 0;
    int outputPass = 0;
    int frameStart = 0;

    int32_t stepsPerSample = 16;
    int renderState = 0;

    bool crossfadeKernels = false;
    bool listenActive = false;
    bool sustainActive = false;
    bool outputReady = false;

    // The block being rendered builds kernels; kernels holds a complete set whose design is
    // currentSnapshot. A set left half-built by a block that ran out of time is never crossfaded
    // from, and a snapshot is only taken as current once its kernels exist.
    bool renderingKernels = false;
    bool kernelsCommitted = false;

    int samplesSinceUpdate = 0;
    int validCount = 0;
    int missingCount = 0;
    bool warmupLong = false;
    bool delayFilled = false;

    int firLength = 8192;
    int fftSize = 32768;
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
