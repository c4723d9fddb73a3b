/*
 * Runs a stereo signal through two saturation stages at 2, 4 or 8 times the sample rate and
 * returns the decimated result with a ratio describing how far the body stage raised the level.
 * Each chunk is interpolated, saturated by the clean-dense stage and then the high-frequency
 * stage, matched in level to its dry input, passed through the body stage and decimated. The
 * stages share the chunk's buffers and must run in that order. Callers either use processBlock, or
 * begin and finish chunks themselves and run the middle stages for several paths together.
 * Filters, envelopes and ramps carry over from chunk to chunk, so a path needs its chunks in time
 * order.
 */
#include "SaturationPath.h"

#include "CpuFeatures.h"
#include "SaturationScratch.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <emmintrin.h>
#include <type_traits>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double energySeconds = 0.05;
// Floors the rate used for the energy smoothing, so a very low or still unset rate cannot shorten
// its coefficient.
constexpr double lowestEnergyRateHz = 8000.0;
constexpr double lowestBandHz = 20.0;
constexpr double highestBandHz = 20000.0;
constexpr double stageWeightFloor = 1.0e-9;
constexpr double energyFlush = 1.0e-30;
// Smoothed energies at or below this are treated as silence: the body ratio stays at 1 instead of
// being a quotient of two vanishing numbers.
constexpr double bodyRatioFloorEnergy = 1.0e-24;

constexpr double levelHoldSeconds = 0.035;
constexpr double steadyFastSeconds = 0.006;
constexpr double steadySlowSeconds = 0.12;
constexpr double initialRiseSeconds = 0.0005;
constexpr double initialFallSeconds = 0.0004;
constexpr double slowDryEnergySeconds = 0.09;
constexpr double correctionHighPassHz = 5.0;

// NaN passes through std::clamp unchanged, so the finite test comes first. Any non-finite input
// becomes 20 Hz, positive infinity included, which also keeps the equality test in
// setBandFrequency meaningful.
double clampBandFrequency (double frequencyHz) noexcept
{
    return std::isfinite (frequencyHz) ? std::clamp (frequencyHz, lowestBandHz, highestBandHz) : lowestBandHz;
}

// Share of the old value a one-pole smoother keeps per step, so a step response closes all but 1/e
// of the gap after the given time. For 0.05 s at 48000 Hz this is exp(-1/2400), about 0.99958.
double coefficientFor (double seconds, double rateHz) noexcept
{
    return std::exp (-1.0 / (seconds * rateHz));
}

#include "LevelCompensationBody.inl"

using levelbody::ringLength;
} // namespace

// The factor is fixed for the life of the path. The switches below treat whatever is not 2 or 4 as
// 8, so in a build without assertions another value would run the 8x route.
SaturationPath::SaturationPath (int32_t newFactor) : factor (newFactor)
{
    assert (factor == 2 || factor == 4 || factor == 8);
    // Output delay in base-rate samples. The fewer half-band stages a factor runs, the longer its
    // pad: 6 samples at 2x, 2 at 4x and none at 8x.
    padLength = factor == 2 ? 6 : (factor == 4 ? 2 : 0);
}

// Rate-dependent set-up is repeated only when the rate changes, while the character and the reset
// are applied on every call. Preparing again at the same rate therefore still clears all running
// state.
void SaturationPath::prepare (double newSampleRate, int32_t characterType)
{
    if (newSampleRate != sampleRate)
    {
        kestrum::CleanDenseVesk::Config config;
        config.emphasis = true;
        config.dynamicBias = true;
        config.driveCompensation = true;
        config.antialiasing = true;
        config.bias = 0.2;
        config.dynamicBiasDepth = 0.08;
        config.sag = 0.18;
        config.character = characterType;
        config.extendedRange = true;
        // The configured character reaches the stage only on a rate change; the setCharacter call
        // after this block covers a repeated prepare at the same rate.
        cleanDense.prepare ((double) factor * newSampleRate, 2, config);

        sampleRate = newSampleRate;
        hf.prepare ((double) factor * sampleRate, factor);
        body.prepare ((double) factor * sampleRate, factor);
        // Per input sample, not per oversampled frame, because the body energies are updated once
        // for each input sample.
        energyCoefficient = coefficientFor (energySeconds, std::max (sampleRate, lowestEnergyRateHz));

        // The level stage's times are counted in base-rate samples: the 35 ms hold is 1680 samples
        // at 48000 Hz. At least one sample is kept at very low rates.
        level.holdLength = std::max (1, (int32_t) std::lround (levelHoldSeconds * sampleRate));
        level.steadyFastCoefficient = coefficientFor (steadyFastSeconds, sampleRate);
        level.steadySlowCoefficient = coefficientFor (steadySlowSeconds, sampleRate);
        level.riseCoefficient = coefficientFor (initialRiseSeconds, sampleRate);
        level.fallCoefficient = coefficientFor (initialFallSeconds, sampleRate);
        level.dryEnergyCoefficient = coefficientFor (slowDryEnergySeconds, sampleRate);
        // Unlike the coefficients above, this is the share of the new value, and it is stepped at
        // the oversampled rate. At 4x and 48000 Hz it is about 0.000164.
        level.correctionCoefficient = 1.0 - std::exp (-twoPi * correctionHighPassHz / ((double) factor * sampleRate));
        // Needs sampleRate to be set already. It also picks up a band frequency that was given
        // before the path was prepared.
        retuneLevelCompensation();
    }

    cleanDense.setCharacter (characterType);
    reset();
}

// Clears signal memory without touching settings held here: the stage targets, the band frequency
// and the sub-block length stay. Dropping the idle flag makes the next bypassed chunk reset the
// clean-dense stage once more.
void SaturationPath::reset() noexcept
{
    cleanDense.reset();
    hf.reset();
    body.reset();
    resetLevel();
    cleanDenseIdle = false;
    energyBefore = 0.0;
    energyAfter = 0.0;

    firUp.reset();
    for (auto& unit : halfUp)
        unit.reset();
    for (auto& unit : halfDown)
        unit.reset();
    firDown.reset();
    outputPad.fill ({});
    padIndex = 0;
}

void SaturationPath::resetLevel() noexcept
{
    level.subBlockCount = 0;
    level.ringIndex = 0;
    level.completedSubBlocks = 0;
    level.ringCycles = 0;
    level.holdRemaining = 0;
    level.sampleCounter = 0;
    // While this is false, takeRunningState does not seed another path's rings from the means,
    // which hold no measurement yet.
    level.targetValid = false;
    level.dryMean = level.saturatedMean = level.slowDryEnergy = 0.0;
    for (int k = 0; k < 2; ++k)
    {
        level.runningTotals[k] = level.subBlockSums[k] = 0.0;
        level.previousDry[k] = level.correctionState[k] = 0.0;
    }
    level.dryRing.fill (0.0);
    level.saturatedRing.fill (0.0);
    level.gain = level.gainTarget = 1.0;
}

// Fits the level stage's speed and measuring window to the band's period. The period is held to
// 1..10 ms, so all bands above 1000 Hz share one tuning and all below 100 Hz share another.
void SaturationPath::retuneLevelCompensation() noexcept
{
    auto period = 1.0 / level.bandFrequency;
    // A band frequency of 0 gives an infinite period, which falls back to the shortest window.
    if (!std::isfinite (period))
        period = 0.001;
    period = std::clamp (period, 0.001, 0.01);
    const auto c = period - 0.001;

    // Slower bands get slower gain moves. At 100 Hz c is 0.009, giving 2.25 ms for the rise and
    // 1.98 ms for the fall; from 1000 Hz up c is 0 and the floors of 0.5 and 0.4 ms apply.
    level.riseCoefficient = coefficientFor (std::max (0.25 * c, initialRiseSeconds), sampleRate);
    level.fallCoefficient = coefficientFor (std::max (0.22 * c, initialFallSeconds), sampleRate);

    // Eight sub-blocks span about one period of the band frequency.
    const auto n = (int32_t) std::lround (sampleRate * period);
    // Rounds n / 8 to the nearest whole number but never below 1. At 48000 Hz a 1000 Hz band has n
    // = 48 and length 6, and a 100 Hz band has n = 480 and length 60.
    const auto length = n < 9 ? 1 : (n + 4) / 8;
    if (length == level.subBlockLength)
        return;

    // Ring entries are sums over a sub-block, so they grow with its length. Scaling them keeps the
    // mean level unchanged across a retune: going from 6 to 60 samples multiplies each entry by
    // 10. Without this the gain would jump as the band moves.
    const auto scale = (double) length / (double) std::max (level.subBlockLength, 1);
    for (int k = 0; k < ringLength; ++k)
    {
        level.dryRing[(size_t) k] *= scale;
        level.saturatedRing[(size_t) k] *= scale;
    }
    // The totals are the sums of the ring entries and must be scaled by the same factor to stay
    // consistent with them.
    level.runningTotals[0] *= scale;
    level.runningTotals[1] *= scale;
    level.subBlockLength = length;
    // Keeps the fill count below the new length, so the sub-block in progress can still complete
    // after the length shrinks.
    if (level.subBlockCount >= length)
        level.subBlockCount = length - 1;
}

void SaturationPath::setCharacter (int32_t characterType) noexcept
{
    cleanDense.setCharacter (characterType);
}

// Drives the level stage alone; the saturators and the body stage get their frequency through
// setStageTargets. Before the path is prepared the value is just stored, since the tuning depends
// on the sample rate.
void SaturationPath::setBandFrequency (double frequencyHz) noexcept
{
    const auto clamped = clampBandFrequency (frequencyHz);
    if (clamped == level.bandFrequency)
        return;

    level.bandFrequency = clamped;
    if (isPrepared())
        retuneLevelCompensation();
}

void SaturationPath::setStageTargets (double frequencyHz, double bodyAmount, int32_t channel, bool mono,
                                      int32_t characterType) noexcept
{
    // Compared field by field against the held targets: a new set built on the stack and compared
    // whole would be read back wider than it was written, which stalls every sub-block.
    const auto& held = stageTargets;
    // Exact comparison is intended: it skips repeated calls with identical values, while the
    // smallest real move still gets through.
    if (frequencyHz == held.frequencyHz && bodyAmount == held.body && channel == held.channel && mono == held.mono &&
        characterType == held.characterType)
        return;

    stageTargets = { frequencyHz, bodyAmount, channel, mono, characterType };
    // The character given here reaches the high-frequency stage only; the clean-dense stage takes
    // its own through setCharacter.
    hf.setTargets (frequencyHz, bodyAmount, channel, mono, characterType);
    body.setTargets (bodyAmount, frequencyHz);
}

// The two energies travel with the body state because their quotient describes that stage's
// effect. Moving one without the other would make the body ratio jump at the handover.
void SaturationPath::takeBodyState (SaturationPath& pending, const SaturationPath& current) noexcept
{
    pending.body.takeRunningState (current.body);
    pending.energyBefore = current.energyBefore;
    pending.energyAfter = current.energyAfter;
}

void SaturationPath::takeRunningState (SaturationPath& pending, const SaturationPath& current) noexcept
{
    takeBodyState (pending, current);
    // Must come before the level values are used: it sets the pending path's sub-block length,
    // from which the ring entries below are built.
    pending.setBandFrequency (current.level.bandFrequency);

    auto& to = pending.level;
    const auto& from = current.level;
    to.dryMean = from.dryMean;
    to.saturatedMean = from.saturatedMean;
    to.slowDryEnergy = from.slowDryEnergy;
    to.gain = from.gain;
    to.gainTarget = from.gainTarget;
    to.targetValid = from.targetValid;

    // The pending path starts as if it had measured these levels all along.
    if (to.targetValid)
    {
        // A ring entry is a sum, so the mean is multiplied by the sub-block length. A mean of 0.02
        // with a length of 6 fills each dry entry with 0.12.
        const auto dryEntry = to.subBlockLength * to.dryMean;
        const auto saturatedEntry = to.subBlockLength * to.saturatedMean;
        to.dryRing.fill (dryEntry);
        to.saturatedRing.fill (saturatedEntry);
        to.runningTotals[0] = ringLength * dryEntry;
        to.runningTotals[1] = ringLength * saturatedEntry;
        // A full count marks the whole ring as measured. Since all entries are equal, the write
        // position can restart at 0, and the partial sub-block starts empty.
        to.completedSubBlocks = ringLength;
        to.subBlockCount = 0;
        to.ringIndex = 0;
        to.subBlockSums[0] = to.subBlockSums[1] = 0.0;
    }
}

//==============================================================================
void SaturationPath::interpolate2x (StereoPair x, StereoPair* frames) noexcept
{
    firUp.process (x, frames);
}

void SaturationPath::interpolate4x (StereoPair x, StereoPair* frames) noexcept
{
    StereoPair twice[2];
    firUp.process (x, twice);
    // One half-band filter handles both frames in time order. Its memory runs on from the first
    // call to the second, so the calls cannot be swapped or given separate filters.
    halfUp[0].process (twice[0], frames);
    halfUp[0].process (twice[1], frames + 2);
}

void SaturationPath::interpolate8x (StereoPair x, StereoPair* frames) noexcept
{
    StereoPair fourTimes[4];
    interpolate4x (x, fourTimes);
    for (int k = 0; k < 4; ++k)
        halfUp[1].process (fourTimes[k], frames + 2 * k);
}

StereoPair SaturationPath::decimate2x (const StereoPair* frames) noexcept
{
    return firDown.process (frames);
}

StereoPair SaturationPath::decimate4x (const StereoPair* frames) noexcept
{
    const StereoPair twice[2] { halfDown[0].process (frames), halfDown[0].process (frames + 2) };
    return firDown.process (twice);
}

StereoPair SaturationPath::decimate8x (const StereoPair* frames) noexcept
{
    StereoPair fourTimes[4];
    // Mirrors the interpolation: filter 1 works at the highest rate and filter 0 at the one below
    // it, so each filter keeps seeing a single rate.
    for (int k = 0; k < 4; ++k)
        fourTimes[k] = halfDown[1].process (frames + 2 * k);
    return decimate4x (fourTimes);
}

// A circular delay of padLength samples. The oldest entry is read before it is overwritten, so at
// 2x a sample comes back on the sixth call after the one that stored it.
StereoPair SaturationPath::pad (StereoPair x) noexcept
{
    if (padLength == 0)
        return x;

    const auto delayed = outputPad[(size_t) padIndex];
    outputPad[(size_t) padIndex] = x;
    padIndex = padIndex + 1 == padLength ? 0 : padIndex + 1;
    return delayed;
}

void SaturationPath::upsample (StereoPair x, StereoPair* frames) noexcept
{
    switch (factor)
    {
        case 2:
            interpolate2x (x, frames);
            break;
        case 4:
            interpolate4x (x, frames);
            break;
        default:
            interpolate8x (x, frames);
            break;
    }
}

StereoPair SaturationPath::downsample (const StereoPair* frames) noexcept
{
    switch (factor)
    {
        case 2:
            return pad (decimate2x (frames));
        case 4:
            return pad (decimate4x (frames));
        default:
            return pad (decimate8x (frames));
    }
}

//==============================================================================
void SaturationPath::compensateLevel (const double* dryLeft, const double* dryRight, double* wetLeft, double* wetRight,
                                      int32_t inputSamples, double driveStartDb, double driveEndDb) noexcept
{
    switch (factor)
    {
        case 2:
            compensate<2> (dryLeft, dryRight, wetLeft, wetRight, inputSamples, driveStartDb, driveEndDb);
            break;
        case 4:
            compensate<4> (dryLeft, dryRight, wetLeft, wetRight, inputSamples, driveStartDb, driveEndDb);
            break;
        default:
            compensate<8> (dryLeft, dryRight, wetLeft, wetRight, inputSamples, driveStartDb, driveEndDb);
            break;
    }
}

// Picks the widest kernel the processor supports at run time. At 2x the wide kernels are left out
// at compile time and the generic body is used.
template <int N>
void SaturationPath::compensate (const double* dryLeft, const double* dryRight, double* wetLeft, double* wetRight,
                                 int32_t inputSamples, double driveStartDb, double driveEndDb) noexcept
{
    if constexpr (N >= 4)
    {
        if (hasAvx512())
        {
            compensateLevelAvx512 (level, N, dryLeft, dryRight, wetLeft, wetRight, inputSamples, driveStartDb,
                                   driveEndDb);
            return;
        }
        if (hasAvx2Fma())
        {
            compensateLevelAvx2 (level, N, dryLeft, dryRight, wetLeft, wetRight, inputSamples, driveStartDb,
                                 driveEndDb);
            return;
        }
    }
    levelbody::compensate<N, levelbody::PairFrames<N>> (level, dryLeft, dryRight, wetLeft, wetRight, inputSamples,
                                                        driveStartDb, driveEndDb);
}

// Chunks of one key (0 or more) can share a group call: the same factor and length, a steady
// drive, and a level stage that is not at rest (at rest its own call only remembers the dry).
int SaturationPath::levelGroupKey (const Chunk& chunk) const noexcept
{
    const auto& s = level;
    const auto atRest = chunk.driveStartDb == 0.0 && s.runningTotals[0] == 0.0 && s.runningTotals[1] == 0.0 &&
                        s.subBlockSums[0] == 0.0 && s.subBlockSums[1] == 0.0 && s.slowDryEnergy == 0.0 &&
                        s.correctionState[0] == 0.0 && s.correctionState[1] == 0.0;
    // A return of -1 leaves the chunk to its own call in finishChunk. The factor limit matches
    // compensate, which uses the wide kernels from 4x up.
    if (factor < 4 || chunk.count < 1 || chunk.driveStartDb != chunk.driveEndDb || atRest)
        return -1;
    // Chunk lengths stay within maxBlockSamples, so the multiplier keeps different factors apart.
    // With a limit of 32, for example, 16 samples give 148 at 4x and 280 at 8x.
    return factor * (maxBlockSamples + 1) + chunk.count;
}

// Optional step between the saturators and finishChunk. It returns how many paths it handled and
// marks their chunks, so finishChunk compensates the remaining ones singly and none twice.
// Returning 0 without wide kernels is therefore a normal result.
int SaturationPath::compensateLevelGroup (SaturationPath* const* paths, Chunk* const* chunks, int count) noexcept
{
    const auto wide512 = hasAvx512();
    if (!wide512 && !hasAvx2Fma())
        return 0;

    constexpr int bands = 16;
    int keys[bands];
    bool done[bands] {};
    // Paths beyond the sixteenth are not looked at here; their chunks stay unmarked and are
    // compensated in finishChunk.
    const auto n = std::min (count, bands);
    for (int k = 0; k < n; ++k)
        keys[k] = paths[k]->levelGroupKey (*chunks[k]);

    // Up to eight bands at once in the AVX-512 build, four in the AVX2 build; lanes without a
    // band of their own run an idle stage on silence.
    constexpr int widest = 8;
    const auto most = wide512 ? widest : 4;
    alignas (64) double silence[Chunk::capacity] {};
    LevelCompensationState idle[widest];
    auto ran = 0;
    for (int p = 0; p < n; ++p)
    {
        if (done[p] || keys[p] < 0)
            continue;
        int members[bands];
        auto size = 0;
        for (int q = p; q < n; ++q)
            if (!done[q] && keys[q] == keys[p])
                members[size++] = q;
        // Runs while at least two members are left. Nine equal chunks in the AVX-512 build make
        // one group of eight, and the ninth is left to finishChunk.
        for (auto start = 0; start + 1 < size;)
        {
            const auto take = std::min (most, size - start);
            // Kernels come in widths of 4 and 8: a take of 5 to 8 uses eight lanes, a smaller one
            // four. Three members thus run with one idle lane.
            const auto width = take > 4 ? 8 : 4;
            LevelCompensationLane lanes[widest];
            for (int k = 0; k < width; ++k)
            {
                if (k < take)
                {
                    auto& path = *paths[members[start + k]];
                    auto& chunk = *chunks[members[start + k]];
                    lanes[k] = { &path.level,   chunk.inLeft,  chunk.inRight,
                                 chunk.outLeft, chunk.outRight, chunk.driveStartDb };
                    chunk.levelDone = true;
                }
                else
                {
                    // Renewed for each group, so nothing a previous kernel call left in an idle
                    // stage carries over.
                    idle[k] = LevelCompensationState {};
                    lanes[k] = { &idle[k], silence, silence, silence, silence, 0.0 };
                }
            }
            const auto factorOfGroup = paths[members[start]]->factor;
            const auto samples = chunks[members[start]]->count;
            if (wide512)
                compensateLevelGroupAvx512 (lanes, width, factorOfGroup, samples);
            else
                compensateLevelGroupAvx2 (lanes, factorOfGroup, samples);
            ran += take;
            start += take;
        }
        // Marks the leftover member as well, so the outer loop does not search for partners for it
        // again.
        for (int k = 0; k < size; ++k)
            done[members[k]] = true;
    }
    return ran;
}

//==============================================================================
SaturationPath::Output SaturationPath::process (StereoPair x, double driveStartDb, double driveEndDb) noexcept
{
    Output out;
    // A block of one sample, so single-sample and block calls share the same filters and state and
    // can follow each other.
    processBlock (&x, &out, 1, driveStartDb, driveEndDb);
    return out;
}

// Splits a block of any length into chunks that fit the fixed buffers and gives each its part of
// the drive ramp. A count of 0 does nothing.
void SaturationPath::processBlock (const StereoPair* input, Output* output, int32_t count, double driveStartDb,
                                   double driveEndDb) noexcept
{
    for (int32_t start = 0; start < count; start += maxBlockSamples)
    {
        const auto length = std::min (maxBlockSamples, count - start);
        auto chunkStart = driveStartDb, chunkEnd = driveEndDb;
        // A steady drive skips the arithmetic so that both chunk ends stay exactly equal. The
        // level stage and the group keys test for that equality.
        if (driveStartDb != driveEndDb)
        {
            const auto slope = (driveEndDb - driveStartDb) / count;
            chunkStart = driveStartDb + slope * start;
            // The last chunk ends on the given value itself, free of rounding. For 0 to 10 dB over
            // 100 samples in chunks of 32, the second chunk runs from 3.2 to 6.4 dB.
            chunkEnd = start + length == count ? driveEndDb : driveStartDb + slope * (start + length);
        }

        switch (factor)
        {
            case 2:
                processChunk<2> (input + start, output + start, length, chunkStart, chunkEnd);
                break;
            case 4:
                processChunk<4> (input + start, output + start, length, chunkStart, chunkEnd);
                break;
            default:
                processChunk<8> (input + start, output + start, length, chunkStart, chunkEnd);
                break;
        }
    }
}

template <int N>
void SaturationPath::processChunk (const StereoPair* input, Output* output, int32_t count, double driveStartDb,
                                   double driveEndDb) noexcept
{
    Chunk chunk;
    chunk.count = count;
    chunk.driveStartDb = driveStartDb;
    chunk.driveEndDb = driveEndDb;
    beginChunkAt<N> (input, chunk);
    processCleanDense (chunk);
    processHf (chunk);
    finishChunkAt<N> (chunk, output);
}

// First step for callers that run the stages themselves, with a drive that is constant over the
// chunk. The count must not exceed maxBlockSamples, because the chunk's buffers have a fixed size.
void SaturationPath::beginChunk (const StereoPair* input, int32_t count, double driveDb, Chunk& chunk) noexcept
{
    chunk.count = count;
    chunk.driveStartDb = chunk.driveEndDb = driveDb;
    switch (factor)
    {
        case 2:
            beginChunkAt<2> (input, chunk);
            break;
        case 4:
            beginChunkAt<4> (input, chunk);
            break;
        default:
            beginChunkAt<8> (input, chunk);
            break;
    }
}

void SaturationPath::finishChunk (Chunk& chunk, Output* output) noexcept
{
    switch (factor)
    {
        case 2:
            finishChunkAt<2> (chunk, output);
            break;
        case 4:
            finishChunkAt<4> (chunk, output);
            break;
        default:
            finishChunkAt<8> (chunk, output);
            break;
    }
}

template <int N>
void SaturationPath::beginChunkAt (const StereoPair* input, Chunk& chunk) noexcept
{
    // Chunks may be reused; a mark left from the previous round would make finishChunkAt skip the
    // level compensation.
    chunk.levelDone = false;
    Scratch<StereoPair, Chunk::capacity> frames;
    upsampleBlock<N> (input, chunk.count, frames);
    const auto n = N * chunk.count;
    if (hasAvx2Fma())
    {
        // The stages that follow work on separate left and right arrays, so the interleaved frames
        // are split once here.
        splitFramesAvx2 (frames, chunk.inLeft, chunk.inRight, n);
        return;
    }
    for (int k = 0; k < n; ++k)
    {
        chunk.inLeft[k] = frames[k].left;
        chunk.inRight[k] = frames[k].right;
    }
}

// From 2.4 kHz the high-frequency stage takes the whole band, once its weight has settled.
bool SaturationPath::runsCleanDense() const noexcept
{
    // Both the target and the current weight must be at 1. As soon as the target leaves 1 the
    // clean-dense stage runs again, before the fade has moved.
    const auto hfTakesAll = hf.getTargetHfWeight() == 1.0 && hf.getHfWeight() == 1.0;
    return !hfTakesAll && cleanDense.isPrepared();
}

void SaturationPath::processCleanDense (Chunk& chunk) noexcept
{
    const auto n = factor * chunk.count;
    if (runsCleanDense())
    {
        cleanDenseIdle = false;
        cleanDense.processBlock (chunk.inLeft, chunk.inRight, chunk.outLeft, chunk.outRight, n, chunk.driveStartDb,
                                 chunk.driveEndDb);
        return;
    }

    // Tells a settled takeover by the high-frequency stage from a stage that is merely unprepared;
    // both end up with silence, but the reset belongs to the takeover.
    const auto hfTakesAll = hf.getTargetHfWeight() == 1.0 && hf.getHfWeight() == 1.0;
    if (hfTakesAll && !cleanDenseIdle)
    {
        // Done once on entering the bypass, so the stage later resumes from a cleared state rather
        // than from old signal, and long bypasses do not pay for repeated resets.
        cleanDense.reset();
        cleanDenseIdle = true;
    }
    // The buffers may still hold an earlier chunk, so a bypassed stage has to write zeros.
    std::fill (chunk.outLeft, chunk.outLeft + n, 0.0);
    std::fill (chunk.outRight, chunk.outRight + n, 0.0);
}

// Chunks with the same non-negative key have the same number of oversampled frames and the same
// kernel. The factor itself does not matter to this stage: 16 samples at 4x and 8 samples at 8x
// both count 64 frames.
int SaturationPath::cleanDenseKernelKey (const Chunk& chunk) const noexcept
{
    if (!runsCleanDense() || chunk.driveStartDb != chunk.driveEndDb)
        return -1;
    const auto character = cleanDense.kernelCharacter (chunk.driveStartDb);
    return character < 0 ? -1 : (factor * chunk.count) * kestrum::CleanDenseVesk::numCharacters + character;
}

// The shared kernel needs equal frame counts, steady drives and both stages running. Otherwise
// each path runs alone, which also takes care of the bypass and its reset.
void SaturationPath::processCleanDensePair (SaturationPath& a, Chunk& ca, SaturationPath& b, Chunk& cb) noexcept
{
    const auto n = a.factor * ca.count;
    if (!a.runsCleanDense() || !b.runsCleanDense() || n != b.factor * cb.count || ca.driveStartDb != ca.driveEndDb ||
        cb.driveStartDb != cb.driveEndDb)
    {
        a.processCleanDense (ca);
        b.processCleanDense (cb);
        return;
    }

    // The shared kernel does not pass through processCleanDense, so the flag is cleared here;
    // otherwise the next bypass would skip its reset.
    a.cleanDenseIdle = b.cleanDenseIdle = false;
    kestrum::CleanDenseVesk::processBlockPair (a.cleanDense, { ca.inLeft, ca.inRight, ca.outLeft, ca.outRight },
                                               ca.driveStartDb, b.cleanDense,
                                               { cb.inLeft, cb.inRight, cb.outLeft, cb.outRight }, cb.driveStartDb, n);
}

void SaturationPath::processCleanDenseGroup (SaturationPath* const* paths, Chunk* const* chunks, int count) noexcept
{
    constexpr int most = kestrum::CleanDenseVesk::maxGroupSize;
    kestrum::CleanDenseVesk* stages[most];
    kestrum::CleanDenseVesk::KernelBuffers buffers[most];
    double drives[most];
    // The first path sets the frame count the others must match, so the list needs at least one
    // entry.
    const auto n = paths[0]->factor * chunks[0]->count;
    // A list longer than the kernel's limit never enters the loop below, which keeps the fixed
    // arrays within bounds.
    auto steady = count >= 1 && count <= most;
    for (int k = 0; k < count && steady; ++k)
    {
        auto& p = *paths[k];
        auto& c = *chunks[k];
        // The check touches no audio, so a mismatch found halfway can still fall back to running
        // all paths singly from the start.
        steady = p.runsCleanDense() && p.factor * c.count == n && c.driveStartDb == c.driveEndDb;
        stages[k] = &p.cleanDense;
        buffers[k] = { c.inLeft, c.inRight, c.outLeft, c.outRight };
        drives[k] = c.driveStartDb;
    }
    if (!steady)
    {
        for (int k = 0; k < count; ++k)
            paths[k]->processCleanDense (*chunks[k]);
        return;
    }

    for (int k = 0; k < count; ++k)
        paths[k]->cleanDenseIdle = false;
    kestrum::CleanDenseVesk::processBlockGroup (stages, buffers, drives, count, n);
}

// Warm Tube's side signal is on while the stage, its stereo amount and the character sound.
bool SaturationPath::hfSideActive() const noexcept
{
    // Each factor counts if either its current or its target value is up. Testing the target
    // catches a fade-in from its first chunk, and testing the current value lets a fade-out
    // finish.
    return (hf.getHfWeight() > stageWeightFloor || hf.getTargetHfWeight() > stageWeightFloor) &&
           (hf.getStereo() > stageWeightFloor || hf.getTargetStereo() > stageWeightFloor) &&
           (hf.getCharacterWeight (1) > stageWeightFloor || hf.getTargetCharacterWeight (1) > stageWeightFloor);
}

// Also records in the chunk whether the side buffer will be filled, which finishChunkAt reads
// later. It must be called before the stage processes the chunk, since the decision rests on the
// weights as they stand now.
HfSaturator::KernelCall SaturationPath::hfCall (Chunk& chunk) noexcept
{
    chunk.sideActive = hfSideActive();
    // The blend flag repeats the test that processCleanDense used, telling the stage whether the
    // output buffers hold a clean-dense signal or just zeros.
    return { chunk.inLeft,       chunk.inRight,    chunk.outLeft,    chunk.outRight,
             chunk.driveStartDb, chunk.driveEndDb, runsCleanDense(), chunk.sideActive ? chunk.side : nullptr };
}

void SaturationPath::processHf (Chunk& chunk) noexcept
{
    const auto c = hfCall (chunk);
    hf.process (c.inLeft, c.inRight, c.outLeft, c.outRight, factor * chunk.count, c.driveStartDb, c.driveEndDb, c.blend,
                c.side);
}

int SaturationPath::hfKernelKey (const Chunk& chunk) const noexcept
{
    const auto n = factor * chunk.count;
    // Passes the same side decision as hfCall but leaves the chunk unchanged, so asking for a key
    // has no effect on later steps.
    const auto character = hf.kernelCharacter (n, chunk.driveStartDb, chunk.driveEndDb,
                                               hfSideActive() ? chunk.side : nullptr);
    return character < 0 ? -1 : n * HfSaturator::numCharacters + character;
}

void SaturationPath::processHfPair (SaturationPath& a, Chunk& ca, SaturationPath& b, Chunk& cb) noexcept
{
    const auto n = a.factor * ca.count;
    if (n != b.factor * cb.count)
    {
        a.processHf (ca);
        b.processHf (cb);
        return;
    }
    HfSaturator::processPair (a.hf, a.hfCall (ca), b.hf, b.hfCall (cb), n);
}

void SaturationPath::processHfGroup (SaturationPath* const* paths, Chunk* const* chunks, int count) noexcept
{
    constexpr int most = HfSaturator::maxGroupSize;
    HfSaturator* stages[most];
    HfSaturator::KernelCall calls[most];
    const auto n = paths[0]->factor * chunks[0]->count;
    auto same = count >= 1 && count <= most;
    for (int k = 0; k < count && same; ++k)
    {
        same = paths[k]->factor * chunks[k]->count == n;
        stages[k] = &paths[k]->hf;
        // If a later path does not match, processHf builds its call again. That is harmless,
        // because hfCall reads the weights and sets a flag without advancing the stage.
        calls[k] = paths[k]->hfCall (*chunks[k]);
    }
    if (!same)
    {
        for (int k = 0; k < count; ++k)
            paths[k]->processHf (*chunks[k]);
        return;
    }
    HfSaturator::processGroup (stages, calls, count, n);
}

template <int N>
void SaturationPath::finishChunkAt (Chunk& chunk, Output* output) noexcept
{
    constexpr auto capacity = (size_t) Chunk::capacity;
    const auto count = chunk.count;
    const auto n = N * count;
    const auto driveStartDb = chunk.driveStartDb, driveEndDb = chunk.driveEndDb;
    const auto* inLeft = chunk.inLeft;
    const auto* inRight = chunk.inRight;
    auto* outLeft = chunk.outLeft;
    auto* outRight = chunk.outRight;
    const auto* side = chunk.side;
    const auto sideActive = chunk.sideActive;
    double bodyRatio[maxBlockSamples];

    // Fallback for all chunks that compensateLevelGroup did not take. It comes before the body
    // stage, so the level match does not cancel what that stage adds.
    if (!chunk.levelDone)
        compensate<N> (inLeft, inRight, outLeft, outRight, count, driveStartDb, driveEndDb);

    if (body.isActive())
    {
        double before[maxBlockSamples];
        for (int32_t i = 0; i < count; ++i)
        {
            auto e = 0.0;
            // Energy of both channels over the frames of one input sample. It is not divided by N,
            // because the factor cancels in the ratio.
            for (int k = i * N; k < (i + 1) * N; ++k)
                e += outLeft[k] * outLeft[k] + outRight[k] * outRight[k];
            before[i] = e;
        }

        body.process (inLeft, inRight, outLeft, outRight, count);

        const auto k = energyCoefficient;
        for (int32_t i = 0; i < count; ++i)
        {
            auto after = 0.0;
            for (int j = i * N; j < (i + 1) * N; ++j)
                after += outLeft[j] * outLeft[j] + outRight[j] * outRight[j];

            // Both energies use the same coefficient and start from 0 together, so their start-up
            // error cancels and the ratio is usable from the first samples.
            energyBefore = sampleguards::flush (k * energyBefore + (1.0 - k) * before[i], energyFlush);
            energyAfter = sampleguards::flush (k * energyAfter + (1.0 - k) * after, energyFlush);

            // Below 1 where the body stage raised the level; the crest limiter scales its measure by it.
            auto ratio = 1.0;
            if (energyAfter > bodyRatioFloorEnergy)
            {
                ratio = energyBefore / energyAfter;
                // With energies of 0.5 before and 1.0 after, the ratio is 0.5. A stage that
                // lowered the level is clamped to 1, and a non-finite quotient becomes 0.
                ratio = std::isfinite (ratio) ? std::clamp (ratio, 0.0, 1.0) : 0.0;
            }
            bodyRatio[i] = ratio;
        }
    }
    else
    {
        // The stage is called even while inactive. The energies are zeroed, so the next active
        // stretch does not begin with measurements from an earlier one.
        body.process (inLeft, inRight, outLeft, outRight, count);
        energyBefore = energyAfter = 0.0;
        std::fill (bodyRatio, bodyRatio + count, 1.0);
    }

    // Added after the level and body stages, so neither measures it. Opposite signs widen the
    // image while left plus right stays the same.
    if (sideActive)
    {
        for (int k = 0; k < n; ++k)
        {
            outLeft[k] += side[k];
            outRight[k] -= side[k];
        }
    }

    Scratch<StereoPair, capacity> frames;
    if (hasAvx2Fma())
        mergeFramesAvx2 (outLeft, outRight, frames, n);
    else
        for (int k = 0; k < n; ++k)
            frames[k] = { outLeft[k], outRight[k] };
    Scratch<StereoPair, maxBlockSamples> harmonics;
    downsampleBlock<N> (frames, count, harmonics);
    for (int32_t i = 0; i < count; ++i)
    {
        // The pad advances once per call, so each output sample must pass it exactly once and in
        // order.
        output[i].harmonics = pad (harmonics[i]);
        output[i].bodyRatio = bodyRatio[i];
    }
}

// Block form of the interpolators above, using the same filter objects. Each stage doubles the
// frame count: 16 samples at 8x grow to 32, 64 and 128 frames.
template <int N>
void SaturationPath::upsampleBlock (const StereoPair* input, int32_t count, StereoPair* frames) noexcept
{
    if constexpr (N == 2)
    {
        firUp.process (input, count, frames);
    }
    else
    {
        Scratch<StereoPair, 2 * maxBlockSamples> twice;
        firUp.process (input, count, twice);
        if constexpr (N == 4)
        {
            halfUp[0].process (twice, 2 * count, frames);
        }
        else
        {
            Scratch<StereoPair, 4 * maxBlockSamples> fourTimes;
            halfUp[0].process (twice, 2 * count, fourTimes);
            halfUp[1].process (fourTimes, 4 * count, frames);
        }
    }
}

// Undoes the rates in reverse order, with the filter of the highest rate first. At 8x, 128 frames
// shrink to 64, 32 and finally 16 samples.
template <int N>
void SaturationPath::downsampleBlock (const StereoPair* frames, int32_t count, StereoPair* output) noexcept
{
    if constexpr (N == 2)
    {
        firDown.process (frames, count, output);
    }
    else
    {
        Scratch<StereoPair, 2 * maxBlockSamples> twice;
        if constexpr (N == 4)
        {
            halfDown[0].process (frames, 2 * count, twice);
        }
        else
        {
            Scratch<StereoPair, 4 * maxBlockSamples> fourTimes;
            halfDown[1].process (frames, 4 * count, fourTimes);
            halfDown[0].process (fourTimes, 2 * count, twice);
        }
        firDown.process (twice, count, output);
    }
}
