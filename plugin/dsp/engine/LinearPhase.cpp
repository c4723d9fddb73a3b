#include "LinearPhase.h"

#include "SharedTable.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VESK_LINEAR_PHASE_SSE2 1
#endif

namespace vorel
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int crossfadeSamplesPerStep = 64;
constexpr int historySlotsMax = 64;
constexpr int blockMarginSamples = 2;
constexpr double sustainSignalThreshold = 1.0e-18;
constexpr int longWarmupSamples = 2048;
constexpr int binsPerStep = SlicedFft::columnSize;
constexpr int deltaSlotBase = 2 * LinearPhaseDesign::slotsPerPath;

// The guard of sampleguards::clean (not finite becomes 0, then clamped) on two values at once
// and without branches: it runs on five pairs per sample and on every output sample.
#if VESK_LINEAR_PHASE_SSE2
__m128d cleanTwo (__m128d v) noexcept
{
    const auto limit = _mm_set1_pd (sampleguards::maxSampleMagnitude);
    const auto largest = _mm_set1_pd (std::numeric_limits<double>::max());
    const auto signBit = _mm_set1_pd (-0.0);
    v = _mm_and_pd (v, _mm_cmple_pd (_mm_andnot_pd (signBit, v), largest));
    return _mm_min_pd (_mm_max_pd (v, _mm_xor_pd (limit, signBit)), limit);
}
#endif

// In mono the right sample is 0.
void cleanInPlace (StereoPair& pair, bool mono) noexcept
{
#if VESK_LINEAR_PHASE_SSE2
    auto v = cleanTwo (_mm_loadu_pd (&pair.left));
    if (mono)
        v = _mm_move_sd (_mm_setzero_pd(), v);
    _mm_storeu_pd (&pair.left, v);
#else
    pair = { sampleguards::clean (pair.left), mono ? 0.0 : sampleguards::clean (pair.right) };
#endif
}

double& channelOf (StereoPair& pair, int channel) noexcept
{
    return channel == 0 ? pair.left : pair.right;
}

// values[i] cleaned into one channel of target[i].
void storeCleaned (const double* values, std::array<StereoPair, PartitionedConvolution::partitionSize>& target,
                   int channel) noexcept
{
#if VESK_LINEAR_PHASE_SSE2
    for (size_t i = 0; i < target.size(); i += 2)
    {
        const auto v = cleanTwo (_mm_loadu_pd (values + i));
        _mm_storel_pd (&channelOf (target[i], channel), v);
        _mm_storeh_pd (&channelOf (target[i + 1], channel), v);
    }
#else
    for (size_t i = 0; i < target.size(); ++i)
        channelOf (target[i], channel) = sampleguards::clean (values[i]);
#endif
}

double channelOf (const StereoPair& pair, int channel) noexcept
{
    return channel == 0 ? pair.left : pair.right;
}
} // namespace

LinearPhase::LinearPhase() = default;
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
    fftSize = 4 * firLength;

    design.prepare (sampleRate, mono, firLength);
    convolution.prepare (firLength);
    // The responses are real and even, so their transform of N points is one of N / 2 complex
    // points; taking it apart needs cos and sin of 2 pi q / N for q up to L.
    fft.prepare (fftSize / 2);
    designSpectrum.assign ((size_t) fftSize / 2, {});
    unpackScale = (float) (0.5 / (double) fftSize);
    unpackTwiddle =
        sharedTable<std::complex<float>> (fftSize,
                                          [size = fftSize, length = firLength]
                                          {
                                              std::vector<std::complex<float>> table ((size_t) length + 1);
                                              for (size_t q = 0; q < table.size(); ++q)
                                              {
                                                  const auto angle = 2.0 * pi * (double) q / (double) size;
                                                  table[q] = { (float) std::cos (angle), (float) std::sin (angle) };
                                              }
                                              return table;
                                          });

    ringLength = (convolution.getPartitionCount() + 2) * blockSamples;
    inputRing.assign ((size_t) ringLength, {});
    delayLength = getLatencySamples();
    delayRing.assign ((size_t) delayLength, {});

    kernelMap.fill (LinearPhaseDesign::zeroKernel);
    pathIdentity.fill (false);
    mainOutputOld.fill ({});
    deltaOutputOld.fill ({});
    for (auto& slot : dynamicGainHistory)
        slot.fill (0.0);
    dynamicGainSums.fill (0.0);

    warmupSamples = 0;
    warmupLong = false;
    delayPosition = historyPosition = 0;
    delayFilled = false;
    kernelsCommitted = false;
    lastTransformCount = 2;
    reset();
}

void LinearPhase::reset() noexcept
{
    for (auto* blocks : { &mainBlocks, &deltaBlocks })
        for (auto& block : *blocks)
            block.fill ({});
    deltaBlockSilent.fill (true);
    playingBlock = 0;
    for (auto& slot : dynamicGainHistory)
        slot.fill (0.0);
    dynamicGainSums.fill (0.0);

    // The rings and the delay line keep their contents: the block numbers mask what came before,
    // the filled flag the delays.
    blockNumber = 0;
    delayLineFirst.fill (0);
    delayLineLast.fill (-1);
    warmupSamples = 0;
    ringPosition = blockPosition = delayPosition = historyPosition = 0;
    delayFilled = false;
    firstRender = true;
    sustainSeen = false;
    outputReady = false;
    renderingKernels = false;
    taskCount = taskIndex = 0;
    planSteps = stepCredit = lastCallSteps = 0;
    planSamples = 1;
}

void LinearPhase::processSample (std::array<StereoPair, 4>& out, StereoPair& rawInput, StereoPair& preEqInput,
                                 StereoPair& transientSignal, StereoPair& sustainSignal,
                                 const LinearPhaseSnapshot& snapshot, StereoPair& initialDelta) noexcept
{
    cleanInPlace (rawInput, mono);
    cleanInPlace (preEqInput, mono);
    cleanInPlace (transientSignal, mono);
    cleanInPlace (sustainSignal, mono);
    cleanInPlace (initialDelta, mono);

    const auto k = (size_t) blockPosition;
    const auto playing = (size_t) playingBlock;
    out[0] = mainBlocks[playing][k];
    out[3] = deltaBlocks[playing][k];

    auto& delayed = delayRing[(size_t) delayPosition];
    if (delayFilled)
    {
        out[1] = delayed.preEq;
        out[2] = delayed.raw;
        out[3].left += delayed.delta.left;
        out[3].right += delayed.delta.right;
    }
    else
    {
        out[1] = {};
        out[2] = {};
    }
    delayed = { rawInput, preEqInput, initialDelta };
    if (++delayPosition == delayLength)
    {
        delayPosition = 0;
        delayFilled = true;
    }

    inputRing[(size_t) ringPosition] = { transientSignal, sustainSignal };
    if (++ringPosition == ringLength)
        ringPosition = 0;

    if (std::abs (sustainSignal.left) > sustainSignalThreshold ||
        std::abs (sustainSignal.right) > sustainSignalThreshold)
        sustainSeen = true;

    // Not finite counts as 0; written so the sixteen sums run as vectors.
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const auto g = snapshot.dynamicGain[b];
        dynamicGainSums[b] += std::abs (g) <= std::numeric_limits<double>::max() ? g : 0.0;
    }

    lastCallSteps = 0;
    if (taskIndex < taskCount)
    {
        stepCredit += planSteps;
        while (stepCredit >= planSamples && taskIndex < taskCount)
        {
            stepCredit -= planSamples;
            renderStep();
            ++lastCallSteps;
        }
    }

    ++samplesSinceUpdate;
    if (warmupSamples > 0)
        --warmupSamples;

    if (++blockPosition == blockSamples)
    {
        if (outputReady)
        {
            playingBlock = 1 - playingBlock;
            outputReady = false;
        }
        blockUpdate (snapshot);
        ++blockNumber;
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

    const bool changed =
        !kernelsCommitted || firstRender || LinearPhaseDesign::kernelsNeedRebuild (currentSnapshot, pendingSnapshot);

    listenActive = pendingSnapshot.listenBand >= 0 && pendingSnapshot.listenBand < numBands;
    warmupLong = warmupSamples >= longWarmupSamples;
    producesOutput = !warmupLong;
    // Only a complete set may be crossfaded from; one cut short by the end of a block is not.
    crossfadeKernels = changed && !firstRender && kernelsCommitted;
    sustainActive = sustainSeen;
    samplesSinceUpdate = 0;
    renderingKernels = changed;

    workBlock = blockNumber;
    taskCount = taskIndex = 0;
    catchUpPlanned.fill (false);

    // The previous kernels' output comes first, while they still exist: a new design is built
    // in their place.
    if (producesOutput && crossfadeKernels)
    {
        addPass (0);
        if (listenActive)
            addPass (2);
    }

    if (changed)
    {
        kernelsCommitted = false;
        design.designBands (pendingSnapshot);
        addTask ({ TaskKind::grid, gridPoints });
        addTask ({ TaskKind::map, numSlots });
        plan (estimatedDesignSteps (lastTransformCount));
    }
    else if (producesOutput)
    {
        addPass (1);
        if (listenActive)
            addPass (3);
        addFinish();
        plan (0);
    }
    else
    {
        commit();
        outputReady = false;
    }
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

void LinearPhase::addTask (const Task& task) noexcept
{
    assert (taskCount < maxTasks);
    if (taskCount < maxTasks)
        tasks[(size_t) taskCount++] = task;
}

// The products of one output pass and channel: passes 0 and 1 the main output, 2 and 3 the
// listen difference; paths that are the identity are delayed, not convolved.
int LinearPhase::passTerms (int pass, int channel, PartitionedConvolution::Term* result) const noexcept
{
    const auto base = pass >= 2 ? deltaSlotBase : 0;
    const auto paths = sustainActive ? 2 : 1;
    const auto inputs = mono ? 1 : 2;
    int count = 0;
    for (int path = 0; path < paths; ++path)
    {
        if (base == 0 && pathIdentity[(size_t) path])
            continue;
        for (int input = 0; input < inputs; ++input)
        {
            const auto slot = base + LinearPhaseDesign::slotsPerPath * path + 2 * channel + input;
            const auto kernel = kernelMap[(size_t) slot];
            if (kernel >= 0)
                result[count++] = { kernel, path, input };
        }
    }
    return count;
}

void LinearPhase::planCatchUp (int path) noexcept
{
    if (catchUpPlanned[(size_t) path])
        return;
    catchUpPlanned[(size_t) path] = true;

    // The delay line must hold every block of the last M since the reset; what it lacks (after
    // a reset, a warm-up, a stretch of identity kernels or a path that just came in) is
    // transformed again from the input ring.
    const auto needFirst = std::max<int64_t> (0, workBlock - convolution.getPartitionCount() + 1);
    const auto first = delayLineFirst[(size_t) path];
    const auto last = delayLineLast[(size_t) path];
    const auto from = (last >= needFirst && first <= needFirst) ? last + 1 : needFirst;
    const auto blocks = (int) (workBlock - from + 1);
    if (blocks > 0)
        addTask ({ TaskKind::catchUp, blocks * (mono ? 1 : 2), 0, 0, (int8_t) path, from });
}

void LinearPhase::addPass (int pass) noexcept
{
    for (int channel = 0; channel < (mono ? 1 : 2); ++channel)
    {
        PartitionedConvolution::Term passTermsFound[4];
        const auto count = passTerms (pass, channel, passTermsFound);
        for (int t = 0; t < count; ++t)
            planCatchUp (passTermsFound[t].path);
        const auto multiplySteps = count > 0 ? convolution.getStoredPartitionCount() : 0;
        addTask ({ TaskKind::convolve, multiplySteps + 1, (int8_t) pass, (int8_t) channel });
    }
}

void LinearPhase::addFinish() noexcept
{
    addTask ({ TaskKind::finish, crossfadeKernels ? blockSamples / crossfadeSamplesPerStep : 1 });
}

// The steps a design with this many kernel transforms takes after the slot map, with the
// output passes that follow it; an estimate for the even spread until the map is known.
int LinearPhase::estimatedDesignSteps (int transforms) const noexcept
{
    const auto perSlot = fftSize / (2 * binsPerStep) + fft.getStepCount() + convolution.getStoredPartitionCount();
    const auto designSteps = transforms * perSlot;
    if (!producesOutput)
        return designSteps;

    const auto channels = mono ? 1 : 2;
    const auto passes = listenActive ? 2 : 1;
    const auto passSteps = passes * channels * (convolution.getStoredPartitionCount() + 1);
    const auto finishSteps = crossfadeKernels ? blockSamples / crossfadeSamplesPerStep : 1;
    return designSteps + passSteps + channels + finishSteps;
}

int LinearPhase::remainingSteps() const noexcept
{
    int steps = 0;
    for (int t = taskIndex; t < taskCount; ++t)
        steps += tasks[(size_t) t].steps - tasks[(size_t) t].position;
    return steps;
}

// Spreads the remaining work (and an estimate of what is not planned yet) evenly over the
// samples left before the block ends, with a margin so the output is ready at the block end.
void LinearPhase::plan (int estimatedExtraSteps) noexcept
{
    planSteps = remainingSteps() + estimatedExtraSteps;
    planSamples = std::max (1, blockSamples - blockMarginSamples - samplesSinceUpdate);
    stepCredit = planSamples - 1; // the first step at once
}

void LinearPhase::finishMapping() noexcept
{
    for (int path = 0; path < PartitionedConvolution::maxPaths; ++path)
        pathIdentity[(size_t) path] = design.pathIsIdentity (path, kernelMap);

    // The kernels that must be transformed: those some slot in use points to.
    std::array<bool, numSlots> needed {};
    for (int s = 0; s < numSlots; ++s)
    {
        const auto path = (s / LinearPhaseDesign::slotsPerPath) % 2;
        const bool inUse = s >= deltaSlotBase || !pathIdentity[(size_t) path];
        if (inUse && kernelMap[(size_t) s] >= 0)
            needed[(size_t) kernelMap[(size_t) s]] = true;
    }

    int transforms = 0;
    for (int s = 0; s < numSlots; ++s)
    {
        if (!needed[(size_t) s])
            continue;
        ++transforms;
        const auto slot = (int8_t) s;
        addTask ({ TaskKind::sampleResponses, fftSize / (2 * binsPerStep), 0, 0, slot });
        addTask ({ TaskKind::designTransform, fft.getStepCount(), 0, 0, slot });
        addTask ({ TaskKind::kernelPartitions, convolution.getStoredPartitionCount(), 0, 0, slot });
    }
    lastTransformCount = transforms;

    if (producesOutput)
    {
        addPass (1);
        if (listenActive)
            addPass (3);
        addFinish();
    }
    plan (0);
}

void LinearPhase::sampleResponses (const Task& task) noexcept
{
    // The N-point response X (real, even: bin b and bin N - b alike) packed as N / 2 complex
    // points Z[m] = X[2m] + j X[2m + 1]. Past m = N / 4 every value is one already packed.
    const auto half = fftSize / 2;
    const auto first = task.position * binsPerStep;
    const auto direct = std::clamp (half / 2 + 1 - first, 0, binsPerStep); // values with 2m <= N / 2
    design.sampleResponsePairs (task.slot, first, direct, designSpectrum.data() + first);
    for (int m = first + direct; m < first + binsPerStep; ++m)
        designSpectrum[(size_t) m] = { designSpectrum[(size_t) (half - m)].real(),
                                       designSpectrum[(size_t) (half - m - 1)].imag() };
    if (task.position == task.steps - 1)
        fft.start (designSpectrum.data(), designSpectrum.data(), false);
}

// The zero-phase response at delay q (0..L), from the transform F of the packed response: the
// real N-point transform of X taken apart from F, divided by N (the inverse transform of an even
// response is its forward transform over N).
float LinearPhase::zeroPhaseTap (int q) const noexcept
{
    const auto half = fftSize / 2;
    const auto a = designSpectrum[(size_t) q];
    const auto b = designSpectrum[(size_t) ((half - q) & (half - 1))];
    const auto w = (*unpackTwiddle)[(size_t) q];
    const auto sum = (a.real() + b.real()) + w.real() * (a.imag() + b.imag()) - w.imag() * (a.real() - b.real());
    return sum * unpackScale;
}

void LinearPhase::transformKernelPartition (const Task& task) noexcept
{
    // The zero-phase response made causal: tap i of the kernel is the response at delay i - L,
    // windowed. Only the first half and the centre are kept; the rest mirrors them.
    const auto partition = task.position;
    auto* taps = convolution.kernelTaps();
    const auto firstTap = partition * blockSamples;
    for (int i = 0; i < blockSamples; ++i)
        taps[i] = zeroPhaseTap (firLength - firstTap - i) * design.window (firstTap + i);
    convolution.transformKernelPartition (task.slot, partition);

    if (partition == 0)
        convolution.setCentreTap (task.slot, zeroPhaseTap (0) * design.window (firLength));
}

void LinearPhase::catchUpStep (const Task& task) noexcept
{
    const auto channels = mono ? 1 : 2;
    const auto path = task.slot;
    const auto block = task.firstBlock + task.position / channels;
    const auto channel = task.position % channels;
    const auto ringBlocks = ringLength / blockSamples;

    // Overlap-save: the block before and the block itself; before the reset there is silence.
    auto* frame = convolution.inputFrame();
    for (int half = 0; half < 2; ++half)
    {
        const auto source = block - 1 + half;
        auto* destination = frame + half * blockSamples;
        if (source < 0)
        {
            std::fill (destination, destination + blockSamples, 0.0f);
            continue;
        }
        const auto* frames = inputRing.data() + (size_t) (source % ringBlocks) * blockSamples;
        for (int i = 0; i < blockSamples; ++i)
            destination[i] = (float) channelOf (frames[i][(size_t) path], channel);
    }
    convolution.transformInput (path, channel, block);

    if (channel == channels - 1)
    {
        auto& first = delayLineFirst[(size_t) path];
        auto& last = delayLineLast[(size_t) path];
        if (last >= 0 && block == last + 1)
            first = std::max (first, block - convolution.getPartitionCount() + 1);
        else
            first = block;
        last = block;
    }
}

void LinearPhase::outputStep (int pass, int channel, bool convolved) noexcept
{
    OutputBlock* const targets[4] = { &mainOutputOld, &mainOutputPending(), &deltaOutputOld, &deltaOutputPending() };
    auto& target = *targets[pass];
    if (pass == 3)
        deltaBlockSilent[(size_t) (1 - playingBlock)] = false;

    // The convolution's result plus, in a main pass, the identity paths: the input L samples
    // back, exactly.
    std::array<double, blockSamples> values;
    if (convolved)
    {
        const auto* result = convolution.finishOutput();
        std::copy (result, result + blockSamples, values.begin());
    }
    else
    {
        values.fill (0.0);
    }

    for (int path = 0; pass < 2 && path < (sustainActive ? 2 : 1); ++path)
    {
        if (!pathIdentity[(size_t) path])
            continue;
        const auto start = workBlock * blockSamples - firLength;
        const auto skip = (int) std::clamp<int64_t> (-start, 0, blockSamples); // before the reset: silence
        auto index = (int) ((start + skip) % ringLength);
        for (int i = skip; i < blockSamples; ++i)
        {
            values[(size_t) i] += channelOf (inputRing[(size_t) index][(size_t) path], channel);
            if (++index == ringLength)
                index = 0;
        }
    }

    storeCleaned (values.data(), target, channel);
}

void LinearPhase::finishStep (int first, int count) noexcept
{
    auto& mainPending = mainOutputPending();
    auto& deltaPending = deltaOutputPending();
    if (crossfadeKernels)
    {
        for (int i = first; i < first + count; ++i)
        {
            // Where both kernel sets give the same sample (paths only delayed) it stays exact.
            const auto w = 0.5 - 0.5 * std::cos (pi * (double) (i + 1) / (double) blockSamples);
            auto blend = [w] (StereoPair& next, const StereoPair& old)
            {
                if (next.left != old.left)
                    next.left = w * next.left + (1.0 - w) * old.left;
                if (next.right != old.right)
                    next.right = w * next.right + (1.0 - w) * old.right;
            };
            const auto s = (size_t) i;
            blend (mainPending[s], mainOutputOld[s]);
            if (listenActive)
                blend (deltaPending[s], deltaOutputOld[s]);
        }
    }

    auto& silent = deltaBlockSilent[(size_t) (1 - playingBlock)];
    if (!listenActive && !silent)
    {
        std::fill (deltaPending.begin() + first, deltaPending.begin() + first + count, StereoPair {});
        silent = first + count == blockSamples;
    }
}

void LinearPhase::renderStep() noexcept
{
    auto& task = tasks[(size_t) taskIndex];
    const auto lastStep = task.position == task.steps - 1;

    switch (task.kind)
    {
        case TaskKind::grid:
            design.computeGridPoint (task.position, pendingSnapshot);
            break;

        case TaskKind::map:
            design.mapSlot (task.position, listenActive, kernelMap);
            break;

        case TaskKind::sampleResponses:
            sampleResponses (task);
            break;

        case TaskKind::designTransform:
            fft.step();
            break;

        case TaskKind::kernelPartitions:
            transformKernelPartition (task);
            break;

        case TaskKind::catchUp:
            catchUpStep (task);
            break;

        case TaskKind::convolve:
            if (task.position == 0)
            {
                termCount = passTerms (task.pass, task.channel, terms.data());
            }
            if (lastStep)
                outputStep (task.pass, task.channel, termCount > 0);
            else
                convolution.accumulate (task.position, workBlock, terms.data(), termCount);
            break;

        case TaskKind::finish:
            if (crossfadeKernels)
                finishStep (task.position * crossfadeSamplesPerStep, crossfadeSamplesPerStep);
            else
                finishStep (0, blockSamples);
            break;
    }

    ++task.position;
    if (task.position < task.steps)
        return;

    ++taskIndex;
    if (task.kind == TaskKind::map)
        finishMapping();

    if (taskIndex == taskCount)
    {
        commit();
        outputReady = producesOutput;
    }
}
} // namespace vorel
