/*
 * Convolves two stereo streams, transient and sustain, with linear-phase kernels by overlap-save,
 * doing the heavy work inside the call that completes a block. processSample stores input and
 * plays a block published earlier; when a block fills, blockUpdate averages the dynamic gains,
 * redesigns the kernels if needed, convolves and commits. New output waits in the pending buffers
 * until the following block boundary. prepare must run first, since it creates the FFT and sizes
 * the buffers; it ends with reset, which alone is enough to restart the stream.
 */
#include "BlockConvolutionReference.h"

#include "dsp/SampleGuards.h"
#include "dsp/engine/LinearPhase.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int gridPoints = vorel::LinearPhaseDesign::gridPoints;
constexpr int numSlots = vorel::LinearPhaseDesign::numSlots;

StereoPair cleanPair (StereoPair pair, bool mono)
{
    return { sampleguards::clean (pair.left), mono ? 0.0 : sampleguards::clean (pair.right) };
}
} // namespace

BlockConvolutionReference::BlockConvolutionReference() = default;
BlockConvolutionReference::~BlockConvolutionReference() = default;

void BlockConvolutionReference::prepare (double newSampleRate, bool newMono)
{
    // std::clamp would let NaN through, so non-finite rates are replaced before clamping.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 8000.0, 768000.0) : 8000.0;
    mono = newMono;
    firLength = vorel::LinearPhase::firLengthForRate (sampleRate);
    fftSize = 4 * firLength;
    design.prepare (sampleRate, mono, firLength);
    // The FFT takes an order, not a length: 16384 gives 14. fftSize must be a power of two, or the
    // transform would be shorter than the buffers.
    fft = std::make_unique<juce::dsp::FFT> (juce::findHighestSetBit ((juce::uint32) fftSize));

    const auto n = (size_t) fftSize;
    transientInput.assign (2 * n, {});
    sustainInput.assign (2 * n, {});
    for (auto* spectrum : { &transientSpectrum, &sustainSpectrum, &work, &result })
        spectrum->assign (n, {});
    for (auto* set : { &kernels, &previousKernels })
    {
        for (auto& spectrum : set->spectra)
            spectrum.assign (n, {});
        set->map.fill (vorel::LinearPhaseDesign::zeroKernel);
    }
    for (auto* ring : { &delayRingA, &delayRingB, &deltaDelayRing })
        ring->assign ((size_t) getLatencySamples(), {});
    for (auto* buffer : { &mainOutputOld, &deltaOutputOld })
        buffer->fill ({});
    kernelsCommitted = false;
    reset();
}

// The input and delay rings keep their old samples; validCount and delayFilled stop those from
// being heard. firstRender forces a kernel redesign at the next block end, without a crossfade.
void BlockConvolutionReference::reset()
{
    for (auto* buffer : { &mainOutput, &deltaOutput, &mainOutputPending, &deltaOutputPending })
        buffer->fill ({});
    for (auto& slot : dynamicGainHistory)
        slot.fill (0.0);
    dynamicGainSums.fill (0.0);
    validCount = 0;
    warmupSamples = 0;
    ringPosition = blockPosition = delayPosition = historyPosition = 0;
    delayFilled = false;
    firstRender = true;
    sustainSeen = false;
    outputReady = false;
    renderingKernels = false;
}

void BlockConvolutionReference::processSample (std::array<StereoPair, 4>& out, StereoPair& rawInput,
                                               StereoPair& preEqInput, StereoPair& transientSignal,
                                               StereoPair& sustainSignal, const LinearPhaseSnapshot& snapshot,
                                               StereoPair& initialDelta)
{
    for (auto* pair : { &rawInput, &preEqInput, &transientSignal, &sustainSignal, &initialDelta })
        *pair = cleanPair (*pair, mono);

    const auto k = (size_t) blockPosition;
    out[0] = mainOutput[k];
    out[1] = out[2] = {};
    out[3] = deltaOutput[k];
    const auto d = (size_t) delayPosition;
    // Slot d is read before it is overwritten, so the delay equals the ring length. Until the
    // first wrap, outputs 1 and 2 stay silent and output 3 carries only the convolved delta.
    if (delayFilled)
    {
        out[1] = delayRingB[d];
        out[2] = delayRingA[d];
        out[3].left += deltaDelayRing[d].left;
        out[3].right += deltaDelayRing[d].right;
    }
    delayRingA[d] = rawInput;
    delayRingB[d] = preEqInput;
    deltaDelayRing[d] = initialDelta;
    if (++delayPosition == (int) delayRingA.size())
    {
        delayPosition = 0;
        delayFilled = true;
    }

    transientInput[(size_t) ringPosition] = { (float) transientSignal.left, (float) transientSignal.right };
    sustainInput[(size_t) ringPosition] = { (float) sustainSignal.left, (float) sustainSignal.right };
    if (++ringPosition == 2 * fftSize)
        ringPosition = 0;
    validCount = std::min (validCount + 1, fftSize);
    // Latches until reset, because the convolution frame still holds earlier sustain samples after
    // the input falls silent.
    if (std::abs (sustainSignal.left) > 1.0e-18 || std::abs (sustainSignal.right) > 1.0e-18)
        sustainSeen = true;
    for (size_t b = 0; b < (size_t) numBands; ++b)
        dynamicGainSums[b] += std::isfinite (snapshot.dynamicGain[b]) ? snapshot.dynamicGain[b] : 0.0;

    if (warmupSamples > 0)
        --warmupSamples;

    if (++blockPosition == blockSamples)
    {
        // Publish the previous result before blockUpdate overwrites the pending buffers.
        if (outputReady)
        {
            mainOutput = mainOutputPending;
            deltaOutput = deltaOutputPending;
            outputReady = false;
        }
        blockUpdate (snapshot);
        blockPosition = 0;
    }
}

void BlockConvolutionReference::blockUpdate (const LinearPhaseSnapshot& snapshot)
{
    pendingSnapshot = snapshot;
    // Delays the gain averages towards the kernel's centre tap: store the newest, advance, then
    // read the oldest, historySlots - 1 blocks back. With firLength 4096 and 512-sample blocks, 9
    // slots give a delay of 8 blocks, or 4096 samples. After a reset the first reads can return
    // zeros.
    const auto historySlots = std::min (firLength / blockSamples + 1, 64);
    dynamicGainHistory[(size_t) historyPosition] = dynamicGainSums;
    historyPosition = (historyPosition + 1) % historySlots;
    for (size_t b = 0; b < (size_t) numBands; ++b)
        pendingSnapshot.dynamicGain[b] = dynamicGainHistory[(size_t) historyPosition][b] / (double) blockSamples;
    dynamicGainSums.fill (0.0);

    const bool changed = !kernelsCommitted || firstRender ||
                         vorel::LinearPhaseDesign::kernelsNeedRebuild (currentSnapshot, pendingSnapshot);
    listenActive = pendingSnapshot.listenBand >= 0 && pendingSnapshot.listenBand < numBands;
    warmupLong = warmupSamples >= 2048;
    // Start of the latest fftSize samples; in a ring of twice that length, adding fftSize equals
    // subtracting it. With fftSize 8 and ringPosition 4, the frame covers 12 to 15, then 0 to 3.
    frameStart = (ringPosition + fftSize) % (2 * fftSize);
    missingCount = fftSize - validCount;
    crossfadeKernels = changed && !firstRender;
    sustainActive = sustainSeen;
    renderingKernels = changed;

    if (changed)
    {
        // Keeps the kernels in use as the fade-out set; designKernels then overwrites the older
        // set.
        if (!firstRender && kernelsCommitted)
            std::swap (kernels, previousKernels);
        kernelsCommitted = false;
        designKernels();
    }

    if (warmupLong)
    {
        commit();
        return;
    }
    convolve();
    commit();
    outputReady = true;
}

void BlockConvolutionReference::designKernels()
{
    design.designBands (pendingSnapshot);
    for (int j = 0; j < gridPoints; ++j)
        design.computeGridPoint (j, pendingSnapshot);
    for (int s = 0; s < numSlots; ++s)
        design.mapSlot (s, listenActive, kernels.map);

    const auto n = fftSize;
    for (int s = 0; s < numSlots; ++s)
    {
        // A slot mapped elsewhere shares that slot's spectrum or is silent, so only slots mapped
        // to themselves are computed.
        if (kernels.map[(size_t) s] != s)
            continue;
        // Mirroring a real response around n / 2 makes the impulse real and symmetric about index
        // 0.
        for (int i = 0; i < n; ++i)
            work[(size_t) i] = { design.sampledResponse (s, i <= n / 2 ? i : n - i), 0.0f };
        fft->perform (work.data(), result.data(), true);
        // Rotates the impulse so its centre lands on tap firLength, making it causal. With
        // firLength 4 and n 16, taps 0, 4 and 8 read indices 12, 0 and 4; taps above 8 are zero
        // padding.
        for (int i = 0; i < n; ++i)
            work[(size_t) i] = {
                i <= 2 * firLength ? result[(size_t) ((i - firLength + n) % n)].real() * design.window (i) : 0.0f, 0.0f
            };
        fft->perform (work.data(), kernels.spectra[(size_t) s].data(), false);
    }
}

void BlockConvolutionReference::convolve()
{
    const auto n = fftSize;
    for (int path = 0; path < (sustainActive ? 2 : 1); ++path)
    {
        const auto& ring = path == 0 ? transientInput : sustainInput;
        // Samples older than the last reset are replaced by zeros.
        for (int i = 0; i < n; ++i)
            work[(size_t) i] = i < missingCount ? std::complex<float> {} : ring[(size_t) ((frameStart + i) % (2 * n))];
        fft->perform (work.data(), (path == 0 ? transientSpectrum : sustainSpectrum).data(), false);
    }

    if (crossfadeKernels)
        outputPass (0);
    outputPass (1);
    if (listenActive)
    {
        if (crossfadeKernels)
            outputPass (2);
        outputPass (3);
    }

    for (size_t i = 0; i < (size_t) blockSamples; ++i)
    {
        if (crossfadeKernels)
        {
            // Raised-cosine weight that reaches exactly 1 on the last sample, so the next block
            // continues on the new kernels without a step.
            const auto w = 0.5 - 0.5 * std::cos (pi * (double) (i + 1) / (double) blockSamples);
            auto blend = [w] (StereoPair& next, const StereoPair& old)
            {
                next.left = w * next.left + (1.0 - w) * old.left;
                next.right = w * next.right + (1.0 - w) * old.right;
            };
            blend (mainOutputPending[i], mainOutputOld[i]);
            if (listenActive)
                blend (deltaOutputPending[i], deltaOutputOld[i]);
        }
        if (!listenActive)
            deltaOutputPending[i] = {};
    }
}

// Pass 0 and 2 use the previous kernels, 1 and 3 the current; 2 and 3 the listen slots.
void BlockConvolutionReference::outputPass (int pass)
{
    const auto& set = (pass == 0 || pass == 2) ? previousKernels : kernels;
    const auto base = pass >= 2 ? 8 : 0;
    const auto n = fftSize;
    const std::complex<float>* spectra[2] = { transientSpectrum.data(), sustainSpectrum.data() };

    for (int i = 0; i < n; ++i)
    {
        std::complex<float> o1, o2;
        for (int path = 0; path < (sustainActive ? 2 : 1); ++path)
        {
            const auto x = spectra[path][i];
            // Both channels share one complex FFT, left as real and right as imaginary; conjugate
            // symmetry separates them. If x is 1+2i and y is 1-2i, left is 1 and right is 2.
            const auto y = std::conj (spectra[path][(n - i) % n]);
            const auto left = (x + y) * 0.5f;
            const auto right = (x - y) * std::complex<float> (0.0f, -0.5f);
            auto kernel = [&] (int entry)
            {
                // Each path has four entries forming a 2x2 matrix: 0 and 1 feed the left output, 2
                // and 3 the right. Listen pass, sustain path, entry 3 is slot 15.
                const auto source = set.map[(size_t) (base + 4 * path + entry)];
                return source < 0 ? std::complex<float> {} : set.spectra[(size_t) source][(size_t) i];
            };
            o1 += kernel (0) * left + kernel (1) * right;
            o2 += kernel (2) * left + kernel (3) * right;
        }
        work[(size_t) i] = o1 + std::complex<float> (0.0f, 1.0f) * o2;
    }
    fft->perform (work.data(), result.data(), true);

    OutputBlock* const targets[4] = { &mainOutputOld, &mainOutputPending, &deltaOutputOld, &deltaOutputPending };
    for (size_t i = 0; i < (size_t) blockSamples; ++i)
    {
        // Circular wrap-around spoils the first 2 * firLength results, so the newest samples are
        // taken from the end of the frame.
        const auto r = result[(size_t) n - blockSamples + i];
        (*targets[pass])[i] = { sampleguards::clean ((double) r.real()),
                                mono ? 0.0 : sampleguards::clean ((double) r.imag()) };
    }
}

void BlockConvolutionReference::commit()
{
    if (renderingKernels)
    {
        // Updated only with a rebuild, so later comparisons use the settings behind the kernels in
        // use.
        currentSnapshot = pendingSnapshot;
        kernelsCommitted = true;
        renderingKernels = false;
    }
    firstRender = false;
}
