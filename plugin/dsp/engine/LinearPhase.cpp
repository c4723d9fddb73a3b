#include "LinearPhase.h"

#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace vorel
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int crossfadeSamplesPerStep = 64;
constexpr int historySlotsMax = 64;
constexpr int blockMarginSamples = 2;
constexpr double activeFadeThreshold = 1.0e-9;
constexpr float zeroKernelMagnitude = 1.0e-10f;
constexpr float sharedKernelTolerance = 1.0e-7f;
constexpr double sustainSignalThreshold = 1.0e-18;
constexpr int longWarmupSamples = 2048;
constexpr int designStepsPerSample = 11;

enum BandChannel
{
    stereoChannel,
    midChannel,
    sideChannel,
    leftChannel,
    rightChannel
};

// Row-major 2x2: output left/right by input left/right.
struct Matrix2
{
    double a11 = 1.0, a12 = 0.0, a21 = 0.0, a22 = 1.0;

    Matrix2 operator* (const Matrix2& m) const noexcept
    {
        return { a11 * m.a11 + a12 * m.a21, a11 * m.a12 + a12 * m.a22, a21 * m.a11 + a22 * m.a21,
                 a21 * m.a12 + a22 * m.a22 };
    }
};

// The action of a band with the real gain g in its channel placement.
Matrix2 channelMatrix (int channel, double g, bool mono) noexcept
{
    if (mono)
    {
        if (channel == sideChannel || channel == rightChannel)
            return {};
        return { g, 0.0, 0.0, 1.0 };
    }

    switch (channel)
    {
        case midChannel:
            return { 0.5 * (1.0 + g), 0.5 * (g - 1.0), 0.5 * (g - 1.0), 0.5 * (1.0 + g) };
        case sideChannel:
            return { 0.5 * (1.0 + g), 0.5 * (1.0 - g), 0.5 * (1.0 - g), 0.5 * (1.0 + g) };
        case leftChannel:
            return { g, 0.0, 0.0, 1.0 };
        case rightChannel:
            return { 1.0, 0.0, 0.0, g };
        default:
            return { g, 0.0, 0.0, g };
    }
}

StereoPair cleanPair (StereoPair pair, bool mono) noexcept
{
    return { sampleguards::clean (pair.left), mono ? 0.0 : sampleguards::clean (pair.right) };
}

bool differsBy (double a, double b, double tolerance) noexcept
{
    return std::abs (a - b) > tolerance;
}

bool sameStructure (const BandSettings& a, const BandSettings& b) noexcept
{
    return a.type == b.type && a.channel == b.channel && a.slopeIndex == b.slopeIndex && a.shelfShape == b.shelfShape &&
           a.shelfSlope == b.shelfSlope && a.cutResonance == b.cutResonance;
}

double finiteOrZero (double x) noexcept
{
    return std::isfinite (x) ? x : 0.0;
}
} // namespace

LinearPhase::LinearPhase()
{
    for (auto& table : responseTables)
        table.fill (0.0f);
    for (auto& point : designGrid)
        point = { 1.0, 1.0 };
}

LinearPhase::~LinearPhase() = default;

int LinearPhase::firLengthForRate (double rate) noexcept
{
    if (!std::isfinite (rate))
        rate = 8000.0;
    rate = std::clamp (rate, 8000.0, 768000.0);

    const auto span = 0.17 * rate;
    for (int length = 2048; length < 32768; length *= 2)
        if (span <= (double) length)
            return length;
    return 32768;
}

void LinearPhase::prepare (double newSampleRate, bool newMono)
{
    if (!std::isfinite (newSampleRate))
        newSampleRate = 8000.0;
    sampleRate = std::clamp (newSampleRate, 8000.0, 768000.0);
    mono = newMono;

    firLength = firLengthForRate (sampleRate);
    const auto newFftSize = 4 * firLength;
    const bool sizeChanged = newFftSize != fftSize || kernels.spectra[0].empty();
    fftSize = newFftSize;

    const auto n = (size_t) fftSize;
    fft.prepare (fftSize);
    transientInput.assign (2 * n, {});
    sustainInput.assign (2 * n, {});
    transientSpectrum.assign (n, {});
    sustainSpectrum.assign (n, {});
    workBuffer.assign (n, {});
    transformOutput.assign (n, {});

    const auto delayLength = (size_t) getLatencySamples();
    delayRingA.assign (delayLength, {});
    delayRingB.assign (delayLength, {});
    deltaDelayRing.assign (delayLength, {});

    for (auto* set : { &kernels, &previousKernels })
    {
        for (auto& spectrum : set->spectra)
        {
            if (sizeChanged)
                spectrum.assign (n, {});
            else
                std::fill (spectrum.begin(), spectrum.end(), std::complex<float> {});
        }
        set->kernelMap.fill (-1);
    }

    window.resize ((size_t) (2 * firLength + 1));
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = (float) (0.5 - 0.5 * std::cos ((double) i * pi / (double) firLength));

    binPositions.resize (n / 2 + 1);
    const auto gridScale = 2048.0 / std::log1p (sampleRate / 10.0);
    for (size_t i = 0; i < binPositions.size(); ++i)
        binPositions[i] = (float) (std::log1p ((double) i * sampleRate / (double) fftSize / 5.0) * gridScale);

    // Linear below about 5 Hz and logarithmic above, from 0 Hz to fs / 2.
    for (int j = 0; j < gridPoints; ++j)
    {
        const auto hz = 5.0 * std::expm1 (std::log1p (sampleRate / 10.0) * (double) j / 2048.0);
        const auto z1 = std::polar (1.0, -2.0 * pi * hz / sampleRate);
        designGrid[(size_t) j] = { z1, z1 * z1 };
    }

    for (auto& set : bandSets)
        set = FilterSectionSet {};

    for (auto* buffer :
         { &mainOutput, &mainOutputOld, &deltaOutput, &deltaOutputOld, &mainOutputPending, &deltaOutputPending })
        buffer->fill ({});
    for (auto& slot : dynamicGainHistory)
        slot.fill (0.0);
    dynamicGainSums.fill (0.0);

    validCount = 0;
    missingCount = 0;
    warmupSamples = 0;
    warmupLong = false;
    ringPosition = blockPosition = delayPosition = historyPosition = 0;
    samplesSinceUpdate = 0;
    delayFilled = false;
    firstRender = true;
    sustainSeen = false;
    outputReady = false;
    renderingKernels = false;
    kernelsCommitted = false;
    renderState = 0;
    stepsPerSample = 16;
}

void LinearPhase::reset() noexcept
{
    for (auto* buffer : { &mainOutput, &deltaOutput, &mainOutputPending, &deltaOutputPending })
        buffer->fill ({});
    for (auto& slot : dynamicGainHistory)
        slot.fill (0.0);
    dynamicGainSums.fill (0.0);

    // The rings keep their contents: the valid count masks the input, the filled flag the delays.
    validCount = 0;
    warmupSamples = 0;
    ringPosition = blockPosition = delayPosition = historyPosition = 0;
    delayFilled = false;
    firstRender = true;
    sustainSeen = false;
    outputReady = false;
    renderingKernels = false;
    renderState = 0;
}

void LinearPhase::processSample (std::array<StereoPair, 4>& out, StereoPair& rawInput, StereoPair& preEqInput,
                                 StereoPair& transientSignal, StereoPair& sustainSignal,
                                 const LinearPhaseSnapshot& snapshot, StereoPair& initialDelta) noexcept
{
    rawInput = cleanPair (rawInput, mono);
    preEqInput = cleanPair (preEqInput, mono);
    transientSignal = cleanPair (transientSignal, mono);
    sustainSignal = cleanPair (sustainSignal, mono);
    initialDelta = cleanPair (initialDelta, mono);

    const auto k = (size_t) blockPosition;
    out[0] = mainOutput[k];
    out[1] = {};
    out[2] = {};
    out[3] = deltaOutput[k];

    const auto d = (size_t) delayPosition;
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

    const auto r = (size_t) ringPosition;
    transientInput[r] = { (float) transientSignal.left, (float) transientSignal.right };
    sustainInput[r] = { (float) sustainSignal.left, (float) sustainSignal.right };
    if (++ringPosition == 2 * fftSize)
        ringPosition = 0;
    validCount = std::min (validCount + 1, fftSize);

    if (std::abs (sustainSignal.left) > sustainSignalThreshold ||
        std::abs (sustainSignal.right) > sustainSignalThreshold)
        sustainSeen = true;

    for (size_t b = 0; b < (size_t) numBands; ++b)
        dynamicGainSums[b] += finiteOrZero (snapshot.dynamicGain[b]);

    for (int step = 0; step < stepsPerSample && renderState != 0; ++step)
        renderStep();

    ++samplesSinceUpdate;
    if (warmupSamples > 0)
        --warmupSamples;

    if (++blockPosition == blockSamples)
    {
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

void LinearPhase::blockUpdate (const LinearPhaseSnapshot& snapshot) noexcept
{
    pendingSnapshot = snapshot;

    // The kernels are centred L samples back, so they take the mean dynamic gain of the block
    // that ended L samples before the newest one.
    const auto historySlots = std::min (firLength / blockSamples + 1, historySlotsMax);
    dynamicGainHistory[(size_t) historyPosition] = dynamicGainSums;
    historyPosition = (historyPosition + 1) % historySlots;
    for (size_t b = 0; b < (size_t) numBands; ++b)
        pendingSnapshot.dynamicGain[b] = dynamicGainHistory[(size_t) historyPosition][b] / (double) blockSamples;
    dynamicGainSums.fill (0.0);

    const bool changed = !kernelsCommitted || kernelsNeedRebuild();

    listenActive = pendingSnapshot.listenBand >= 0 && pendingSnapshot.listenBand < numBands;
    warmupLong = warmupSamples >= longWarmupSamples;
    frameStart = (ringPosition + fftSize) % (2 * fftSize);
    missingCount = fftSize - validCount;
    crossfadeKernels = changed && !firstRender;
    sustainActive = sustainSeen;
    stepsPerSample = designStepsPerSample;
    samplesSinceUpdate = 0;
    slotIndex = 0;
    position = 0;
    renderingKernels = changed;

    if (changed)
    {
        // Only a complete set whose output is in use may become the one crossfaded from; after a
        // block that ran out of time, previousKernels still holds that set.
        if (!firstRender && kernelsCommitted)
            kernels.swap (previousKernels);
        kernelsCommitted = false;

        renderCount = 0;
        for (int b = 0; b < numBands; ++b)
        {
            const auto i = (size_t) b;
            if (!(pendingSnapshot.enableFade[i] > activeFadeThreshold))
                continue;

            const auto& band = pendingSnapshot.bands[i];
            auto& set = bandSets[i];
            if (set.type != band.type || set.channel != band.channel || set.slopeIndex != band.slopeIndex ||
                set.shelfShape != band.shelfShape || set.shelfSlope != band.shelfSlope ||
                set.cutResonance != band.cutResonance)
                set.valid = false;
            set.type = band.type;
            set.channel = band.channel;
            set.slopeIndex = band.slopeIndex;
            set.shelfShape = band.shelfShape;
            set.shelfSlope = band.shelfSlope;
            set.cutResonance = band.cutResonance;

            designBandFilter (set, band.frequency, band.gain + pendingSnapshot.dynamicGain[i], band.q, sampleRate,
                              band.shelfShape);
            renderList[(size_t) renderCount++] = b;
        }
        renderState = 1;
    }
    else if (warmupLong)
    {
        commit();
        outputReady = false;
        renderState = 0;
        stepsPerSample = 1;
    }
    else
    {
        // Every path transform and every output pass costs one transform plus one 256-wide pass,
        // the finish 16 steps; the sustain path counts whenever it runs.
        const auto passes = 2 + (listenActive ? 1 : 0) + (sustainActive ? 1 : 0);
        const auto steps = transformAndPassSteps() * passes + blockSamples / crossfadeSamplesPerStep;
        const auto available = blockSamples - blockMarginSamples;
        inputPath = 0;
        renderState = 7;
        stepsPerSample = std::max (1, (steps + available - 1) / available);
    }
}

bool LinearPhase::kernelsNeedRebuild() const noexcept
{
    if (firstRender || currentSnapshot.listenBand != pendingSnapshot.listenBand)
        return true;

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const auto oldFade = currentSnapshot.enableFade[b];
        const auto newFade = pendingSnapshot.enableFade[b];
        if (!(oldFade >= activeFadeThreshold || newFade >= activeFadeThreshold))
            continue;

        const auto& a = currentSnapshot.bands[b];
        const auto& n = pendingSnapshot.bands[b];
        if (!sameStructure (a, n))
            return true;
        if (differsBy (n.frequency, a.frequency, std::max (1.0e-6 * n.frequency, 1.0e-5)))
            return true;
        if (differsBy (n.q, a.q, 1.0e-6))
            return true;
        if (differsBy (n.gain + pendingSnapshot.dynamicGain[b], a.gain + currentSnapshot.dynamicGain[b], 0.01))
            return true;
        if (differsBy (newFade, oldFade, 1.0e-5) ||
            differsBy (pendingSnapshot.transientWeight[b], currentSnapshot.transientWeight[b], 1.0e-5) ||
            differsBy (pendingSnapshot.sustainWeight[b], currentSnapshot.sustainWeight[b], 1.0e-5))
            return true;
    }
    return false;
}

void LinearPhase::commit() noexcept
{
    // A block that only convolved keeps the snapshot its kernels were made from, so that changes
    // below the thresholds cannot pile up unseen.
    if (renderingKernels)
    {
        currentSnapshot = pendingSnapshot;
        kernelsCommitted = true;
        renderingKernels = false;
    }
    firstRender = false;
}

// After a kernel slot: the next slot to design, or, when none is left, the convolution (or,
// during a long warm-up, the commit of the new kernels without output).
void LinearPhase::continueWithSlot (int nextSlot) noexcept
{
    slotIndex = nextSlot;
    if (slotIndex >= 0)
        renderState = 3;
    else if (warmupLong)
    {
        commit();
        outputReady = false;
        renderState = 0;
    }
    else
    {
        inputPath = 0;
        renderState = 7;
    }
}

int LinearPhase::nextOwnSlot (int after) const noexcept
{
    for (int s = after + 1; s < numSlots; ++s)
        if (kernels.kernelMap[(size_t) s] == s)
            return s;
    return -1;
}

void LinearPhase::setKernelStepsPerSample (int ownSlots) noexcept
{
    const auto e = transformAndPassSteps();
    const auto outputPasses = (listenActive ? 2 : 1) << (crossfadeKernels ? 1 : 0);
    const auto convolution =
        warmupLong ? 0 : (outputPasses + (sustainActive ? 1 : 0) + 1) * e + blockSamples / crossfadeSamplesPerStep;
    const auto remaining = std::max (1, blockSamples - blockMarginSamples - samplesSinceUpdate);
    const auto steps = 2 * ownSlots * e + convolution;
    stepsPerSample = std::max (1, (steps + remaining - 1) / remaining);
}

void LinearPhase::renderGridPoint (int point) noexcept
{
    const auto& grid = designGrid[(size_t) point];
    Matrix2 t, s, tx, sx;

    for (int i = 0; i < renderCount; ++i)
    {
        const auto b = (size_t) renderList[(size_t) i];
        const auto& set = bandSets[b];
        auto h = firstOrderResponse (set, grid.z1);
        for (int section = 0; section < std::clamp (set.sectionCount, 0, FilterSectionSet::maxSections); ++section)
            h *= stateVariableResponse (set.sections[section], grid.z1, grid.z2);

        const auto m = std::abs (h);
        const auto fade = pendingSnapshot.enableFade[b];
        const auto p = 1.0 + fade * pendingSnapshot.transientWeight[b] * (m - 1.0);
        const auto q = 1.0 + fade * pendingSnapshot.sustainWeight[b] * (m - 1.0);
        const auto channel = pendingSnapshot.bands[b].channel;
        const auto mp = channelMatrix (channel, p, mono);
        const auto mq = channelMatrix (channel, q, mono);

        t = mp * t;
        s = mq * s;
        if ((int) b != pendingSnapshot.listenBand)
        {
            tx = mp * tx;
            sx = mq * sx;
        }
    }

    const auto j = (size_t) point;
    const double values[numSlots] = { t.a11,          t.a12,          t.a21,          t.a22,
                                      s.a11,          s.a12,          s.a21,          s.a22,
                                      tx.a11 - t.a11, tx.a12 - t.a12, tx.a21 - t.a21, tx.a22 - t.a22,
                                      sx.a11 - s.a11, sx.a12 - s.a12, sx.a21 - s.a21, sx.a22 - s.a22 };
    for (size_t slot = 0; slot < (size_t) numSlots; ++slot)
        responseTables[slot][j] = (float) values[slot];
}

void LinearPhase::mapKernelSlot (int slot) noexcept
{
    auto& map = kernels.kernelMap;
    const auto s = (size_t) slot;
    map[s] = -1;

    if (slot >= 8 && !listenActive)
        return;

    const auto& table = responseTables[s];
    if (std::all_of (table.begin(), table.end(), [] (float v) { return std::abs (v) <= zeroKernelMagnitude; }))
        return;

    for (size_t r = 0; r < s; ++r)
    {
        if (map[r] < 0)
            continue;
        const auto& other = responseTables[r];
        if (std::equal (table.begin(), table.end(), other.begin(),
                        [] (float a, float b) { return std::abs (a - b) <= sharedKernelTolerance; }))
        {
            map[s] = map[r];
            return;
        }
    }
    map[s] = slot;
}

void LinearPhase::multiplySpectra (int firstBin) noexcept
{
    const auto& set = (outputPass == 0 || outputPass == 2) ? previousKernels : kernels;
    const auto base = outputPass >= 2 ? 8 : 0;
    const auto n = fftSize;
    const std::complex<float> j (0.0f, 1.0f);
    const std::complex<float> halfOverJ (0.0f, -0.5f);

    const std::complex<float>* pathKernels[2][4];
    const std::complex<float>* spectra[2] = { transientSpectrum.data(), sustainSpectrum.data() };
    const auto paths = sustainActive ? 2 : 1;
    for (int path = 0; path < 2; ++path)
        for (int entry = 0; entry < 4; ++entry)
            pathKernels[path][entry] = set.kernel (base + 4 * path + entry);

    for (int i = firstBin; i < firstBin + SlicedFft::columnSize; ++i)
    {
        const auto mirrored = (n - i) & (n - 1);
        std::complex<float> o1, o2;
        for (int path = 0; path < paths; ++path)
        {
            const auto x = spectra[path][i];
            const auto y = std::conj (spectra[path][mirrored]);
            const auto left = (x + y) * 0.5f;
            const auto right = (x - y) * halfOverJ;
            const auto* const* k = pathKernels[path];
            if (k[0] != nullptr)
                o1 += k[0][i] * left;
            if (k[1] != nullptr)
                o1 += k[1][i] * right;
            if (k[2] != nullptr)
                o2 += k[2][i] * left;
            if (k[3] != nullptr)
                o2 += k[3][i] * right;
        }
        workBuffer[(size_t) i] = o1 + j * o2;
    }
}

void LinearPhase::storePassOutput() noexcept
{
    OutputBlock* const targets[4] = { &mainOutputOld, &mainOutputPending, &deltaOutputOld, &deltaOutputPending };
    auto& target = *targets[outputPass];
    const auto* source = transformOutput.data() + (fftSize - blockSamples);
    for (size_t i = 0; i < (size_t) blockSamples; ++i)
        target[i] = { sampleguards::clean ((double) source[i].real()),
                      mono ? 0.0 : sampleguards::clean ((double) source[i].imag()) };
}

void LinearPhase::renderStep() noexcept
{
    constexpr int chunk = SlicedFft::columnSize;
    const auto n = fftSize;

    switch (renderState)
    {
        case 1: // the response of one design-grid point
            renderGridPoint (position);
            if (++position == gridPoints)
            {
                slotIndex = 0;
                position = 0;
                renderState = 2;
            }
            break;

        case 2: // one kernel slot: zero, shared with an earlier slot, or its own
            mapKernelSlot (slotIndex);
            if (++slotIndex == numSlots)
            {
                int ownSlots = 0;
                for (int s = 0; s < numSlots; ++s)
                    ownSlots += kernels.kernelMap[(size_t) s] == s ? 1 : 0;
                setKernelStepsPerSample (ownSlots);

                position = 0;
                continueWithSlot (nextOwnSlot (-1));
            }
            break;

        case 3: // the slot's response sampled onto the FFT bins
        {
            const auto& table = responseTables[(size_t) slotIndex];
            const auto first = position * chunk;
            for (int i = first; i < first + chunk; ++i)
            {
                const auto bin = i <= n / 2 ? i : n - i;
                const auto pos = binPositions[(size_t) bin];
                const auto index = std::min ((int) pos, gridPoints - 2);
                const auto fraction = pos - (float) index;
                workBuffer[(size_t) i] = {
                    (1.0f - fraction) * table[(size_t) index] + fraction * table[(size_t) index + 1], 0.0f
                };
            }
            if (++position * chunk == n)
            {
                fft.start (workBuffer.data(), transformOutput.data(), true);
                renderState = 4;
            }
            break;
        }

        case 4:
        case 6:
        case 8:
        case 10:
            if (!fft.step())
                break;
            position = 0;

            if (renderState == 4)
                renderState = 5;
            else if (renderState == 6)
                continueWithSlot (nextOwnSlot (slotIndex));
            else if (renderState == 8)
            {
                if (inputPath == 0 && sustainActive)
                {
                    inputPath = 1;
                    renderState = 7;
                }
                else
                {
                    outputPass = crossfadeKernels ? 0 : 1;
                    renderState = 9;
                }
            }
            else
            {
                storePassOutput();
                if (outputPass == 0)
                    outputPass = 1;
                else if (outputPass == 1 && listenActive)
                    outputPass = crossfadeKernels ? 2 : 3;
                else if (outputPass == 2)
                    outputPass = 3;
                else
                {
                    renderState = 11;
                    break;
                }
                renderState = 9;
            }
            break;

        case 5: // the zero-phase response made causal: centred at L, 2L + 1 taps, windowed
        {
            const auto first = position * chunk;
            const auto taps = 2 * firLength;
            for (int i = first; i < first + chunk; ++i)
            {
                const auto value =
                    i <= taps ? transformOutput[(size_t) ((i - firLength + n) & (n - 1))].real() * window[(size_t) i]
                              : 0.0f;
                workBuffer[(size_t) i] = { value, 0.0f };
            }
            if (++position * chunk == n)
            {
                fft.start (workBuffer.data(), kernels.spectra[(size_t) slotIndex].data(), false);
                renderState = 6;
            }
            break;
        }

        case 7: // one frame of the newest N input samples; what never arrived counts as silence
        {
            const auto& ring = inputPath == 0 ? transientInput : sustainInput;
            const auto first = position * chunk;
            const auto ringMask = 2 * n - 1;
            for (int i = first; i < first + chunk; ++i)
                workBuffer[(size_t) i] =
                    i < missingCount ? std::complex<float> {} : ring[(size_t) ((frameStart + i) & ringMask)];
            if (++position * chunk == n)
            {
                fft.start (workBuffer.data(), inputPath == 0 ? transientSpectrum.data() : sustainSpectrum.data(),
                           false);
                renderState = 8;
            }
            break;
        }

        case 9:
            multiplySpectra (position * chunk);
            if (++position * chunk == n)
            {
                fft.start (workBuffer.data(), transformOutput.data(), true);
                renderState = 10;
            }
            break;

        case 11: // the crossfade from the previous kernels' output, or the plain result
        {
            const auto first = position * crossfadeSamplesPerStep;
            for (int i = first; i < first + crossfadeSamplesPerStep; ++i)
            {
                const auto s = (size_t) i;
                if (crossfadeKernels)
                {
                    const auto w = 0.5 - 0.5 * std::cos (pi * (double) (i + 1) / (double) blockSamples);
                    mainOutputPending[s].left = w * mainOutputPending[s].left + (1.0 - w) * mainOutputOld[s].left;
                    mainOutputPending[s].right = w * mainOutputPending[s].right + (1.0 - w) * mainOutputOld[s].right;
                    if (listenActive)
                    {
                        deltaOutputPending[s].left =
                            w * deltaOutputPending[s].left + (1.0 - w) * deltaOutputOld[s].left;
                        deltaOutputPending[s].right =
                            w * deltaOutputPending[s].right + (1.0 - w) * deltaOutputOld[s].right;
                    }
                }
                if (!listenActive)
                    deltaOutputPending[s] = {};
            }
            if (++position * crossfadeSamplesPerStep == blockSamples)
            {
                commit();
                outputReady = true;
                renderState = 0;
            }
            break;
        }

        default:
            renderState = 0;
            break;
    }
}
} // namespace vorel
