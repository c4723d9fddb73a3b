#pragma once

#include "dsp/engine/LinearPhaseDesign.h"
#include "dsp/engine/StereoPair.h"

#include <array>
#include <complex>
#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

// The linear-phase renderer as it was before its partitioned convolution, kept as the reference
// the renderer is checked against: the same kernel design (LinearPhaseDesign), block timing,
// crossfade, warm-up and reset rules, but each kernel applied as one N = 4L point spectrum to a
// frame of the newest N input samples (left + j right) per 1024 outputs, with whole transforms at
// the block end instead of work spread over the next block. Tests only.
class BlockConvolutionReference
{
public:
    static constexpr int blockSamples = 1024;

    BlockConvolutionReference();
    ~BlockConvolutionReference();

    void prepare (double sampleRate, bool mono);
    void reset();

    void processSample (std::array<StereoPair, 4>& out, StereoPair& rawInput, StereoPair& preEqInput,
                        StereoPair& transientSignal, StereoPair& sustainSignal, const LinearPhaseSnapshot& snapshot,
                        StereoPair& initialDelta);

    bool isBlockEnd() const { return blockPosition == blockSamples - 1; }
    int getLatencySamples() const { return firLength + 2 * blockSamples; }

    int32_t warmupSamples = 0;

private:
    using Spectrum = std::vector<std::complex<float>>;
    using OutputBlock = std::array<StereoPair, blockSamples>;

    struct KernelSet
    {
        std::array<Spectrum, vorel::LinearPhaseDesign::numSlots> spectra;
        vorel::LinearPhaseDesign::SlotMap map {};
    };

    void blockUpdate (const LinearPhaseSnapshot& snapshot);
    void designKernels();
    void convolve();
    void outputPass (int pass);
    void commit();

    vorel::LinearPhaseDesign design;
    std::unique_ptr<juce::dsp::FFT> fft;
    KernelSet kernels, previousKernels;

    std::vector<std::complex<float>> transientInput, sustainInput;
    Spectrum transientSpectrum, sustainSpectrum, work, result;
    std::vector<StereoPair> delayRingA, delayRingB, deltaDelayRing;

    std::array<std::array<double, numBands>, 64> dynamicGainHistory {};
    std::array<double, numBands> dynamicGainSums {};

    OutputBlock mainOutput {}, mainOutputOld {}, deltaOutput {}, deltaOutputOld {}, mainOutputPending {},
        deltaOutputPending {};

    LinearPhaseSnapshot currentSnapshot, pendingSnapshot;

    bool crossfadeKernels = false, listenActive = false, sustainActive = false, outputReady = false;
    bool kernelsCommitted = false, renderingKernels = false, warmupLong = false, delayFilled = false;
    bool firstRender = true, sustainSeen = false, mono = false;
    int frameStart = 0, missingCount = 0, validCount = 0;
    int firLength = 8192, fftSize = 32768;
    int ringPosition = 0, blockPosition = 0, delayPosition = 0, historyPosition = 0;
    double sampleRate = 48000.0;
};
