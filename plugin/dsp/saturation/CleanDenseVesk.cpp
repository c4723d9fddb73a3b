/*
 * Computes, for each mono or stereo sample, what a driven saturation curve adds to the signal: the
 * made-up curve output minus the dry sample, so zero drive gives silence. prepare derives the
 * filters, envelope constants and makeup tables and has to succeed before any processing. setDrive
 * turns the drive and the four character weights into cached constants, renewed when the drive
 * changes or coefficientsDirty is set. processSample is the general route; processBlock and the
 * pair and group calls hand constant-drive stereo blocks without a running crossfade to
 * per-character kernels, which work on the same stage object.
 */
#include "CleanDenseVesk.h"

#include "CpuFeatures.h"
#include "dsp/SampleGuards.h"

#include <atomic>
#include <cmath>

namespace
{
#include "CleanDenseVeskShaping.inl"

constexpr double twoPi = 6.283185307179586;
constexpr int toneLength = 128;

using Config = kestrum::CleanDenseVesk::Config;
using Section = kestrum::CleanDenseVesk::Section;

double decibelsToGain (double decibels) noexcept
{
    return std::pow (10.0, decibels / 20.0);
}

// Reads index and index + 1, so index may be at most the last column minus one; a fraction of
// exactly 1 yields the upper entry.
double lerpRow (const double* row, int index, double fraction) noexcept
{
    return row[index] + (row[index + 1] - row[index]) * fraction;
}

// Table position of a drive: quarter-dB columns, the last segment running to its end.
void drivePosition (double driveDb, int& index, double& fraction) noexcept
{
    const auto position = 4.0 * driveDb;
    // 10.1 dB gives position 40.4, hence index 40 and fraction 0.4. At 36 dB the position is 144,
    // but the index stays 143 and the fraction becomes 1, so lerpRow reads columns 143 and 144 and
    // nothing beyond.
    index = (int) minOf (std::floor (position), 143.0);
    fraction = position - index;
}

// First-order filter in transposed form: a single state value per section and channel carries both
// the past input and the past output. The state belongs to one section's coefficients and must not
// be shared.
double runSection (const Section& section, double& s, double x) noexcept
{
    const auto y = section.b0 * x + s;
    s = flushBelow (section.b1 * x - section.a1 * y);
    return y;
}

// Gain of b0 + b1/z over 1 + a1/z on the unit circle; w is in radians per sample.
double sectionMagnitude (const Section& s, double w) noexcept
{
    const auto cosine = std::cos (w);
    return std::sqrt ((s.b0 * s.b0 + s.b1 * s.b1 + 2.0 * s.b0 * s.b1 * cosine) /
                      (1.0 + s.a1 * s.a1 + 2.0 * s.a1 * cosine));
}

// Swaps numerator and denominator and divides by b0 so that the leading denominator term is 1
// again. This needs b0 to be nonzero, and b1 smaller in size than b0 for a stable inverse; both
// shelves built in prepare meet that.
Section invertSection (const Section& s) noexcept
{
    return { 1.0 / s.b0, s.a1 / s.b0, s.b1 / s.b0 };
}

// Non-finite values become 0, not the nearest limit, so a range passed here should contain 0.
double cleanParameter (double value, double lo, double hi) noexcept
{
    return isFiniteValue (value) ? clampOf (value, lo, hi) : 0.0;
}

// The biases the tables measure: the Clean Dense and the Warm Tube curve at the level the dynamic
// bias reaches on the test tone.
double cleanDenseTableBias (const Config& c) noexcept
{
    // 0.15 / 0.4 is the q of processSample, level / (level + 0.25), at a level of 0.15, which is
    // 0.375. A bias of 0.2 with a depth of 0.08 gives 0.2 + 0.03 = 0.23.
    return c.bias + (c.dynamicBias ? c.dynamicBiasDepth * 0.15 / 0.4 : 0.0);
}

double warmTubeTableBias (const Config& c) noexcept
{
    // The factors 1.4 and 0.5 have to match the w1 terms of biasWeight and envelopeBiasWeight in
    // setDrive, or the tables would measure another curve than the one that runs. Bias 0.2 and
    // depth 0.08 give 0.28 + 0.015 = 0.295.
    return 1.4 * c.bias + (c.dynamicBias ? 0.5 * c.dynamicBiasDepth * 0.15 / 0.4 : 0.0);
}

double toneSine (int n) noexcept
{
    return std::sin (twoPi * (n + 0.5) / toneLength);
}

// Population variance of a tone's samples.
template <typename Shape>
double toneVariance (Shape&& shape) noexcept
{
    auto sum = 0.0, sumOfSquares = 0.0;
    for (int n = 0; n < toneLength; ++n)
    {
        const auto y = shape (n);
        sum += y;
        sumOfSquares += y * y;
    }
    // Taking off the squared mean drops the constant offset of a biased curve, so the tables
    // compensate only the level of the moving part, which is what remains after the DC blockers.
    const auto mean = sum / toneLength;
    return sumOfSquares / toneLength - mean * mean;
}

// 0.02 is the variance of a sine of amplitude 0.2, so the entry is the gain that brings the shaped
// tone back to that level: a variance of 0.005 gives 2. The floor of 1.0e-12 avoids a division by
// zero, and the result is held to 0.5..8.
double driveGainEntry (double variance) noexcept
{
    const auto value = std::sqrt (0.02 / maxOf (variance, 1.0e-12));
    return value > 8.0 ? 8.0 : maxOf (0.5, value);
}
} // namespace

namespace kestrum
{
CleanDenseVesk::CleanDenseVesk() = default;

//==============================================================================
bool CleanDenseVesk::prepare (double newSampleRate, int numChannels, Config newConfig)
{
    // Stays false until every value is in place, so after a rejected call processSample yields
    // zeros and processBlock returns at once.
    prepared = false;
    coefficientsDirty = true;

    if ((numChannels != 1 && numChannels != 2) || !isFiniteValue (newSampleRate) || newSampleRate < minSampleRateHz ||
        newSampleRate > maxSampleRateHz)
        return false;

    channelCount = numChannels;
    sampleRate = newSampleRate;
    config = newConfig;
    config.character = (config.character >= 0 && config.character < numCharacters) ? config.character : 2;
    config.bias = cleanParameter (config.bias, -0.35, 0.35);
    config.dynamicBiasDepth = cleanParameter (config.dynamicBiasDepth, 0.0, 0.1);
    config.sag = cleanParameter (config.sag, 0.0, 0.3);
    character = config.character;
    // At least one sample, because setCharacter divides by this length.
    rampLength = (int32_t) maxOf (1.0, std::round (crossfadeSeconds * sampleRate));

    // Pre-emphasis: a low shelf (0.45 at DC) and a high shelf (1.18 at Nyquist), together unity
    // at 1 kHz; the de-emphasis is their exact inverse in reverse order.
    const auto g1 = std::tan (twoPi * 90.0 / sampleRate);
    Section lowShelf { (0.45 * g1 + 1.0) / (g1 + 1.0), (0.45 * g1 - 1.0) / (g1 + 1.0), (g1 - 1.0) / (g1 + 1.0) };
    // The bilinear transform maps a corner f to tan (pi * f / rate). With twoPi in its place, the
    // 650 here puts the pole at 1300 Hz, and the 90 of the low shelf puts its pole at 180 Hz.
    const auto g2 = std::tan (twoPi * 650.0 / sampleRate);
    const Section highShelf { (g2 + 1.18) / (g2 + 1.0), (g2 - 1.18) / (g2 + 1.0), (g2 - 1.0) / (g2 + 1.0) };
    const auto w = twoPi * 1000.0 / sampleRate;
    const auto norm = sectionMagnitude (lowShelf, w) * sectionMagnitude (highShelf, w);
    // The pair's gain at 1 kHz is divided out of the low shelf's numerator alone. This has to
    // happen before the inverses are taken below, otherwise de-emphasis would not undo it.
    lowShelf.b0 /= norm;
    lowShelf.b1 /= norm;
    coefficients.preEmphasis[0] = lowShelf;
    coefficients.preEmphasis[1] = highShelf;
    coefficients.deEmphasis[0] = invertSection (highShelf);
    coefficients.deEmphasis[1] = invertSection (lowShelf);

    if (config.extendedRange)
    {
        // Step of a one-pole filter, the share of the remaining distance covered per sample: 6000
        // Hz at 48 kHz gives about 0.544.
        const auto step = [this] (double hz) { return 1.0 - std::exp (-twoPi * hz / sampleRate); };
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& t = state.texture[ch];
            t.noiseSmoothStep = step (6000.0);
            t.noiseLowStep = step (650.0);
            t.noiseWanderStep = step (3.0);
            t.tapeSmoothStep = step (4800.0);
            t.bumpHighStep = step (125.0);
            t.bumpLowStep = step (42.0);
            t.evenTermStep = step (6200.0);
            t.outputSmoothStep = step (7800.0);
            t.lowCutStep = step (65.0);
            t.highCutStep = step (7200.0);
            // 1 at 48 kHz and 2 at 192 kHz. White noise spreads its power up to half the rate, so
            // its amplitude has to grow with the square root of the rate to keep the same density
            // per hertz.
            t.noiseScale = std::sqrt (sampleRate / 48000.0);
            // Different seeds keep the two channels from starting on the same sequence.
            t.seed = (ch & 1) != 0 ? 2050855349u : 564445719u;
        }
    }

    // Time constants of 1 ms up and 30 ms down: after that time an envelope has covered about 63 %
    // of a step.
    coefficients.attack = std::exp (-1.0 / (0.001 * sampleRate));
    coefficients.release = std::exp (-1.0 / (0.03 * sampleRate));
    coefficients.dcPole = std::exp (-twoPi * 7.0 / sampleRate);
    coefficients.tubeDcPole = std::exp (-twoPi * 30.0 / sampleRate);

    // The tables depend on the config only through these three bias fields, so nothing else needs
    // comparing. The values here must agree with the defaults of Config, from which the shared
    // default tables are built; any other setting gets tables of its own, which allocates memory.
    if (config.bias == 0.2 && config.dynamicBiasDepth == 0.08 && config.dynamicBias)
    {
        customTables.reset();
        driveGainTable = defaultDriveGainTable();
        boostGainTable = defaultBoostGainTable();
        amplitudeGainTable = defaultAmplitudeGainTable();
    }
    else
    {
        auto tables = std::make_shared<CustomTables>();
        buildDriveGainTable (config, tables->driveGain.data());
        // The boost table starts from the finished Warm Tube row, so the drive table has to be
        // built first.
        buildBoostGainTable (config, tables->driveGain.data() + driveTableColumns, tables->boostGain.data());
        buildAmplitudeGainTable (config, tables->amplitudeGain.data());
        // The raw table pointers below point into this heap block and stay valid only as long as
        // customTables owns it.
        customTables = std::move (tables);
        driveGainTable = customTables->driveGain.data();
        boostGainTable = customTables->boostGain.data();
        amplitudeGainTable = customTables->amplitudeGain.data();
    }

    // Has to follow the choice of character, which reset turns into the weights.
    reset();
    prepared = true;
    return true;
}

void CleanDenseVesk::reset() noexcept
{
    const auto texture0 = state.texture[0];
    const auto texture1 = state.texture[1];
    // Clears every state at once, including the texture coefficients that only prepare computes,
    // hence the copies taken before and put back after.
    state = State {};

    // Keep the texture channels' coefficients and seeds; restart their generators and filters.
    state.texture[0] = texture0;
    state.texture[1] = texture1;
    for (auto& t : state.texture)
    {
        resetGenerator (t);
        t.evenTerm = t.outputSmooth = t.lowCutState = t.highCutState = 0.0;
    }

    tubeStageActive = false;
    textureActive = false;
    // Lies outside the valid range of 0 dB upwards, so the next setDrive cannot take its cached
    // gain and onset for current ones.
    drive.lastDrive = -1.0;
    coefficientsDirty = true;
    drive.noiseAmount = drive.noiseSmoothing = drive.headBumpAmount = 0.0;
    drive.tubeEvenAmount = drive.tubeSmoothing = drive.bulkLowCut = drive.bulkHighCut = 0.0;
    drive.tubeMakeupReference = 0.015;
    drive.tubeDriveGain = 1.0;
    drive.tubeOverdrive = 0.12;

    // Jumps to the selected character; a crossfade still running is dropped, not finished.
    weights = {};
    weights[(size_t) character] = 1.0;
    increments = {};
    rampRemaining = 0;
    lastRoute = BlockRoute::none;
}

void CleanDenseVesk::resetGenerators() noexcept
{
    resetGenerator (state.texture[0]);
    resetGenerator (state.texture[1]);
}

// Called when the branch falls silent, so that its next use does not start with the tail of the
// last one.
void CleanDenseVesk::clearTubeBranch() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        state.tubeDeEmphasis[ch][0] = state.tubeDeEmphasis[ch][1] = 0.0;
        state.tubeDcIn[ch] = state.tubeDcOut[ch] = 0.0;
    }
}

void CleanDenseVesk::setCharacter (int characterType) noexcept
{
    const auto target = (characterType >= 0 && characterType < numCharacters) ? characterType : 2;
    // Also holds during a crossfade: asking again for the character being faded to does not
    // restart the ramp.
    if (target == character)
        return;

    // A silent channel starts the new character from clean states instead of fading its old ones.
    for (int ch = 0; ch < 2; ++ch)
    {
        // The input envelope and the output tail both have to be gone. Clearing the DC blocker
        // under a ringing tail would make the output jump.
        if (state.channelEnvelope[ch] < 1.0e-12 && absOf (state.mainDcOut[ch]) < 1.0e-10)
        {
            state.tapeMagnet[ch] = 0.0;
            for (int k = 0; k < 2; ++k)
                state.preEmphasis[ch][k] = state.deEmphasis[ch][k] = state.tubeDeEmphasis[ch][k] = 0.0;
            state.tubeDcIn[ch] = state.tubeDcOut[ch] = 0.0;
            state.prevInput[ch] = 0.0;
            state.mainDcIn[ch] = state.mainDcOut[ch] = 0.0;
        }
    }

    // The weights themselves move in processSample, one increment per sample. The increments start
    // from the present weights, so a change during a fade goes on without a step: a weight of 0.4
    // heading for 1 over 100 samples rises by 0.006 each. The sum of the weights stays 1.
    character = target;
    rampRemaining = rampLength;
    for (int k = 0; k < numCharacters; ++k)
        increments[(size_t) k] = ((k == target ? 1.0 : 0.0) - weights[(size_t) k]) / rampLength;
}

//==============================================================================
void CleanDenseVesk::setDrive (double d) noexcept
{
    // Callers pass a finite drive above 0 and no higher than maxDriveDb. During a crossfade this
    // runs for every sample, because the weights change each time.
    auto& v = drive;
    const auto w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3];

    if (d != v.lastDrive)
    {
        v.driveGain = decibelsToGain (d);
        v.lastDrive = d;
        // Fades the whole effect in over the first 3 dB (half at 1.5 dB), so that leaving the
        // silent zero-drive case causes no jump.
        v.driveOnset = smoothstep (minOf (d / 3.0, 1.0));
    }

    if (coefficientsDirty)
    {
        // Each sum mixes one constant per character; with a single weight of 1 it is simply that
        // character's constant. They depend on the weights and the config but not on the drive, so
        // only the dirty flag renews them.
        v.envelopeDriveWeight = 0.65 * w0 + 0.6 * w1 + w2 + 0.6 * w3;
        v.biasWeight = 1.4 * w1 + w2 + 1.4 * w3;
        v.envelopeBiasWeight = 0.5 * w1 + w2 + 0.5 * w3;
        v.makeupReferenceBase = 0.02 * w0 + 0.015 * w1 + 0.2 * w2 + 0.015 * w3;
        // 0.2571 is 0.18 / 0.7, the share of a very small signal that the magnet term in
        // processSample takes away. The floor gives it back: about 1.346 for pure Warm Tape and 1
        // when w0 is 0.
        v.makeupFloor = 1.0 / (1.0 - 0.2571428571428572 * w0);
        // When the envelope cannot move the bias, the curve is made once here instead of for every
        // sample.
        v.biasIsStatic = !config.dynamicBias || config.dynamicBiasDepth == 0.0 || v.envelopeBiasWeight == 0.0;
        if (v.biasIsStatic)
            v.staticBiasCurve = makeBiasCurve (config.bias * v.biasWeight);
    }

    v.makeupReference = v.makeupReferenceBase;
    v.tubeMakeupReference = 0.015;
    v.tubeDriveGain = v.driveGain;
    v.tubeOverdrive = 0.12;

    // Warm Tube is driven more gently above 24 dB: 36 dB becomes 33.5 dB.
    const auto tubeDrive = (config.extendedRange && d > 24.0) ? 24.0 + 9.5 * (d - 24.0) / 12.0 : d;

    // 0 up to 12 dB and 1 from 24 dB; highDrive is its smoothed form.
    const auto h = clampOf ((d - 12.0) / 12.0, 0.0, 1.0);
    v.highDrive = smootherstep (h);
    const auto overdriveShare = 0.1 * w0 + 0.12 * w1 + 0.06 * w2 + 0.1 * w3;
    v.overdriveBlend = overdriveShare * v.highDrive;
    // Stays 0 up to 12 dB or without any Warm Tube weight, and processSample skips the tube branch
    // on that.
    v.tubeBlend = 0.732 * w1 * v.highDrive;

    if (config.extendedRange)
    {
        const auto a = minOf (d / 30.0, 1.0);
        const auto b = clampOf ((d - 6.0) / 18.0, 0.0, 1.0);
        // Follows the square of the drive: 0.25 at 15 dB and 1 from 30 dB, for pure Warm Tape.
        v.noiseAmount = w0 * a * a;
        v.noiseSmoothing = 0.62 * w0 * b * b;

        const auto hh = minOf (d / 24.0, 1.0);
        const auto c = clampOf ((d - 24.0) / 12.0, 0.0, 1.0);
        const auto dd = smoothstep (h);

        // Climbs from 0.015 to 0.028 at 24 dB and 0.045 at 36 dB, so at high drive the makeup
        // needs a louder channel to open fully.
        const auto e = 0.015 + 0.013 * dd + 0.017 * smoothstep (c);
        v.tubeMakeupReference = e;
        // The base already holds 0.015 * w1, so only the excess is added.
        v.makeupReference = v.makeupReferenceBase + (e - 0.015) * w1;

        v.tubeOverdrive = 0.075 - 0.03 * c;
        // Replaces the 0.12 of the Warm Tube share by tubeOverdrive: pure Warm Tube at 24 dB gets
        // 0.12 - 0.045 = 0.075.
        v.overdriveBlend = maxOf (overdriveShare * v.highDrive - (0.12 - v.tubeOverdrive) * v.highDrive * w1, 0.0);

        v.headBumpAmount = 0.14 * hh * v.driveOnset * w0;
        v.tubeEvenAmount = (0.03 * c * (2.0 - c) + 0.042 * hh * hh + 0.52 * dd) * w1;
        v.tubeSmoothing = (0.18 * h * h + 0.24 * c * (2.0 - c)) * w1;

        if (d > 24.0)
            v.tubeDriveGain = decibelsToGain (tubeDrive);

        // Begins at 8 dB and is full at 24 dB, since 0.0625 is 1 / 16.
        const auto j = clampOf ((d - 8.0) * 0.0625, 0.0, 1.0);
        v.bulkLowCut = 0.72 * w3 * minOf (d / 18.0, 1.0);
        v.bulkHighCut = 0.35 * w3 * j * j;

        v.overdriveBlend += 0.045 * v.highDrive * w3;
    }
    else
    {
        // Without the extended range prepare computes no texture coefficients; these zeros keep
        // processSample away from the filters that would need them.
        v.noiseAmount = v.noiseSmoothing = v.headBumpAmount = 0.0;
        v.tubeEvenAmount = v.tubeSmoothing = v.bulkLowCut = v.bulkHighCut = 0.0;
    }

    int index = 0, tubeIndex = 0;
    double fraction = 0.0, tubeFraction = 0.0;
    drivePosition (d, index, fraction);
    drivePosition (tubeDrive, tubeIndex, tubeFraction);

    const auto* tapeRow = driveGainTable;
    const auto* tubeRow = driveGainTable + driveTableColumns;
    // Row order is tape, tube, clean, as buildDriveGainTable writes it. Bulk has no row here,
    // because its makeup also depends on the level.
    const auto* cleanRow = driveGainTable + 2 * driveTableColumns;

    v.tubeMakeup = lerpRow (tubeRow, tubeIndex, tubeFraction);
    // The sum lacks the w3 share, which processSample adds from bulkCurve once it knows the
    // channel's envelope.
    v.makeupFull = w2 * lerpRow (cleanRow, index, fraction);
    if (w0 > 0.0)
        v.makeupFull += w0 * lerpRow (tapeRow, index, fraction);
    if (w1 > 0.0)
        v.makeupFull += w1 * v.tubeMakeup;

    v.preGain = v.driveGain;
    // Applies the gentler Warm Tube drive in proportion to its weight: at 36 dB, pure Warm Tube
    // gets 2.5 dB less and a half-way fade 1.25 dB less.
    if (w1 > 0.0 && config.extendedRange && d > 24.0)
        v.preGain *= decibelsToGain ((tubeDrive - d) * w1);

    if (w3 > 0.0)
    {
        // Up to 15 dB of extra drive for Bulk, reached at 24 dB.
        const auto extra = 15.0 * smoothstep (clampOf ((d - 6.0) / 18.0, 0.0, 1.0));
        v.preGain *= decibelsToGain (w3 * extra);
        // The gain pure Bulk would have, needed only by bulkLevelCompensation during a fade. The
        // condition has to cover the one in processSample that leads there.
        if (d > 6.0 && w3 < 1.0)
            v.bulkFullPreGain = v.driveGain * decibelsToGain (extra);
        // Resolves the drive axis of the boost table once per drive, leaving only the level axis
        // to look up per sample.
        for (int k = 0; k < boostTableRows; ++k)
            v.bulkCurve[k] = lerpRow (boostGainTable + k * driveTableColumns, index, fraction);
    }

    coefficientsDirty = false;
}

//==============================================================================
double CleanDenseVesk::sineGain (double amplitude) const noexcept
{
    constexpr double smallest = 1.52587890625e-05; // 2^-16
    constexpr double largest = 16384.0;            // 2^14
    // Written as a negation so that NaN takes this exit too.
    if (!(amplitude > smallest))
        return 1.0;
    if (amplitude >= largest)
        return amplitudeGainTable[amplitudeTableSize - 1];

    int exponent = 0;
    const auto mantissa = std::frexp (amplitude, &exponent); // 0.5..1
    // The table has 32 steps per octave from 2^-16. Amplitude 3 is 0.75 * 2^2, so the position is
    // 32 * 17 + 16 = 560, and entry 560 was measured at 1.5 * 2 = 3. Below 16384 the position
    // stays under 960, so lerpRow reads entry 960 at most.
    const auto position = 32.0 * (exponent - 1 + 16) + 32.0 * (2.0 * mantissa - 1.0);
    const auto index = (int) position;
    return lerpRow (amplitudeGainTable, index, position - index);
}

// Corrects the makeup half-way through a fade, where the gain is mixed in decibels but the makeup
// linearly. a, b and c are the curve's gains at the plain, the present and the full Bulk drive.
// When b equals a at w3 = 0, or c at w3 = 1, the result is 1; a = 0.5, b = 0.25, c = 0.2 at w3 =
// 0.5 give 2 / 1.75, about 1.14.
double CleanDenseVesk::bulkLevelCompensation (double level) const noexcept
{
    const auto a = sineGain (drive.driveGain * level);
    const auto b = sineGain (drive.preGain * level);
    const auto c = sineGain (drive.bulkFullPreGain * level);
    const auto w3 = weights[3];
    return (a / b) / (w3 * a / c + 1.0 - w3);
}

std::array<double, 2> CleanDenseVesk::shapePairAntialiased (const std::array<double, 2>& present,
                                                            const std::array<double, 2>& previous,
                                                            const BiasCurve& curve) noexcept
{
    return { biasedSigmoidAntialiased (curve, present[0], previous[0]),
             biasedSigmoidAntialiased (curve, present[1], previous[1]) };
}

//==============================================================================
void CleanDenseVesk::processSample (std::array<double, 2>& output, const std::array<double, 2>& input,
                                    double driveDb) noexcept
{
    // Set first, so that the early returns deliver silence and the second output stays 0 in mono.
    output = { 0.0, 0.0 };
    if (!prepared)
        return;

    if (rampRemaining > 0)
    {
        coefficientsDirty = true;
        for (int k = 0; k < numCharacters; ++k)
            weights[(size_t) k] += increments[(size_t) k];
        if (--rampRemaining == 0)
        {
            // Summed increments end slightly off. Exact values are needed because the tests for 0
            // here and for 1 in the kernel selection compare without tolerance.
            weights = {};
            weights[(size_t) character] = 1.0;
        }
    }

    const auto w0 = weights[0], w1 = weights[1], w3 = weights[3];
    // A later fade to Warm Tape then starts without old magnetism.
    if (w0 == 0.0)
        state.tapeMagnet[0] = state.tapeMagnet[1] = 0.0;

    const auto d = isFiniteValue (driveDb) ? clampOf (driveDb, 0.0, maxDriveDb) : 0.0;
    const auto numChannels = (int) channelCount;
    const auto& co = coefficients;

    double x[2] {};
    auto louder = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        x[ch] = cleanSample (input[(size_t) ch]);
        if (config.emphasis)
        {
            x[ch] = runSection (co.preEmphasis[0], state.preEmphasis[ch][0], x[ch]);
            x[ch] = runSection (co.preEmphasis[1], state.preEmphasis[ch][1], x[ch]);
        }

        const auto magnitude = absOf (x[ch]);
        auto& env = state.channelEnvelope[ch];
        // Attack while the signal is above the envelope, release otherwise. The envelope follows
        // the pre-emphasised signal, not the raw input.
        const auto k = magnitude > env ? co.attack : co.release;
        env = flushBelow (k * env + (1.0 - k) * magnitude);
        louder = maxOf (louder, magnitude);
    }
    {
        // One envelope of the louder channel drives sag and dynamic bias for both, so the two
        // channels are shaped alike.
        auto& level = state.levelEnvelope;
        const auto k = louder > level ? co.attack : co.release;
        level = flushBelow (k * level + (1.0 - k) * louder);
    }

    // Pre-emphasis and envelopes have already run, and prevInput is still stored below, so raising
    // the drive later starts from current values. Everything behind the curve is cleared instead.
    if (d == 0.0)
    {
        if (textureActive)
        {
            resetGenerators();
            textureActive = false;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& t = state.texture[ch];
            t.evenTerm = t.outputSmooth = t.lowCutState = t.highCutState = 0.0;
            state.deEmphasis[ch][0] = state.deEmphasis[ch][1] = 0.0;
            state.tubeDeEmphasis[ch][0] = state.tubeDeEmphasis[ch][1] = 0.0;
            state.tapeMagnet[ch] = 0.0;
            state.mainDcIn[ch] = state.mainDcOut[ch] = 0.0;
            state.tubeDcIn[ch] = state.tubeDcOut[ch] = 0.0;
        }
        tubeStageActive = false;
        for (int ch = 0; ch < numChannels; ++ch)
            state.prevInput[ch] = x[ch];
        return;
    }

    // Squeezes the level into 0..1: a level of 0.25 gives 0.5.
    const auto q = config.dynamicBias ? state.levelEnvelope / (state.levelEnvelope + 0.25) : 0.0;

    if (d != drive.lastDrive || coefficientsDirty)
        setDrive (d);
    const auto& v = drive;

    if (v.noiseAmount > 0.0)
    {
        textureActive = true;
    }
    else if (textureActive)
    {
        resetGenerators();
        textureActive = false;
    }

    // Sag lowers the drive as the level grows: sag 0.3 and q 0.5 divide it by 1.15 for a weight of
    // 1.
    const auto gain = v.preGain / (1.0 + config.sag * v.envelopeDriveWeight * q);
    const auto curve =
        v.biasIsStatic
            ? v.staticBiasCurve
            : makeBiasCurve (config.bias * v.biasWeight + config.dynamicBiasDepth * v.envelopeBiasWeight * q);

    // Tests the old flag before the next statement renews it, so the clearing happens once, on the
    // way out.
    if (v.tubeBlend <= 0.0 && tubeStageActive)
        clearTubeBranch();
    tubeStageActive = v.tubeBlend > 0.0;

    const auto shape = [this] (const BiasCurve& c, double present, double previous)
    { return config.antialiasing ? biasedSigmoidAntialiased (c, present, previous) : biasedSigmoid (c, present); };

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto xc = x[ch];
        const auto p = state.prevInput[ch];
        const auto env = state.channelEnvelope[ch];
        auto& texture = state.texture[ch];

        // Makeup: the characters' full-level makeup, faded in with the channel level.
        auto full = v.makeupFull;
        auto makeup = 1.0;
        if (w3 > 0.0)
        {
            const auto e = env * 1.075268817204301;
            full += w3 * bulkCurveAt (v.bulkCurve, e);
            if (config.driveCompensation && w3 < 1.0 && v.lastDrive > 6.0)
                full *= bulkLevelCompensation (e);
        }
        // Quiet channels get only the floor, so the full makeup does not lift noise between notes.
        // With a reference of 0.2, an envelope of 0.1 stands half-way between floor and full.
        if (config.driveCompensation)
            makeup = v.makeupFloor + (full - v.makeupFloor) * smoothstep (minOf (env / v.makeupReference, 1.0));

        // The previous input is scaled by the present gain, so both ends of the antialiased step
        // lie on the same curve and a gain change does not pass for signal movement.
        auto a0 = p * gain;
        auto a1 = xc * gain;

        // Warm Tape's magnetic memory follows the direction of the signal.
        if (w0 > 0.0)
        {
            const auto delta = (xc - p) * gain;
            const auto before = state.tapeMagnet[ch];
            // Without movement there is no direction to follow, so the magnet holds its value.
            if (isFiniteValue (delta) && delta != 0.0)
            {
                // 1.4285714 is 1 / 0.7. This constant and the 0.18 below also appear in
                // buildDriveGainTable and have to change together, or the tape makeup no longer
                // fits.
                const auto step = oneMinusExp (absOf (delta) * 1.4285714285714286);
                const auto direction = delta > 0.0 ? 1.0 : -1.0;
                state.tapeMagnet[ch] = clampOf (before + (direction - before) * step, -1.0, 1.0);
            }
            a0 -= 0.18 * w0 * before;
            a1 -= 0.18 * w0 * state.tapeMagnet[ch];
        }

        if (textureActive)
        {
            // The last noise value belongs to the previous sample and has to be read before
            // nextNoise draws a new one.
            a0 += v.noiseAmount * gain * texture.lastNoise;
            a1 += v.noiseAmount * gain * nextNoise (texture, xc, env);
        }

        auto y = shape (curve, a1, a0) / gain;

        // From 12 dB on, a curve driven 18 dB harder and scaled back is blended in.
        if (v.overdriveBlend > 0.0)
        {
            const auto y8 = shape (curve, 8.0 * gain * xc, 8.0 * gain * p);
            // The harder curve skips the magnet term, so the makeup floor that repays it is
            // divided out here; the multiplication by makeup further down would otherwise raise
            // this part too much.
            y += v.overdriveBlend * (y8 * 0.125 / gain / v.makeupFloor - y);
        }

        // The antialiased curve averages over the step between two samples, which delays it by
        // half a sample. The dry signal gets the same delay, or the difference would hold a
        // remnant of the input instead of only the change.
        const auto dry = config.antialiasing ? 0.5 * (xc + p) : xc;
        state.prevInput[ch] = xc;

        auto u = (makeup * y - dry) * v.driveOnset;

        if (textureActive)
            u = tapeTone (texture, u, dry, v.noiseSmoothing, v.headBumpAmount, env);
        if (v.tubeEvenAmount > 0.0)
            u += tubeEvenTerm (texture, dry, v.tubeEvenAmount, env);
        if (v.bulkLowCut > 0.0)
            u = bulkTone (texture, u, v.bulkLowCut, v.bulkHighCut);

        if (config.emphasis)
        {
            u = runSection (co.deEmphasis[0], state.deEmphasis[ch][0], u);
            u = runSection (co.deEmphasis[1], state.deEmphasis[ch][1], u);
        }

        // DC blocker: the difference of successive inputs plus a decaying share of the last
        // output. It removes the offset of the biased curve.
        const auto o = flushBelow (u - state.mainDcIn[ch] + co.dcPole * state.mainDcOut[ch]);
        state.mainDcIn[ch] = u;
        state.mainDcOut[ch] = o;
        auto result = o;

        if (v.tubeBlend > 0.0)
        {
            // The Warm Tube branch: the soft curve blended towards the tube curve, made up slightly
            // more, with its own de-emphasis and a 30 Hz DC blocker.
            const auto w = v.tubeDriveGain / (1.0 + 0.6 * config.sag * q);
            const auto inverse = 1.0 / w;
            const auto tubeBias = makeBiasCurve (1.4 * config.bias + 0.5 * config.dynamicBiasDepth * q);

            auto m = inverse * shape (tubeBias, xc * w, p * w);
            if (v.tubeOverdrive > 0.0)
                m +=
                    v.tubeOverdrive * v.highDrive * (inverse * 0.125 * shape (tubeBias, 8.0 * w * xc, 8.0 * w * p) - m);

            const auto tau = config.antialiasing ? tubeCurveAntialiased (xc * w, p * w) : tubeCurve (xc * w);

            auto base = 1.0, lift = 1.0;
            if (config.driveCompensation)
            {
                const auto s = smoothstep (minOf (env / v.tubeMakeupReference, 1.0));
                base = 1.0 + (v.tubeMakeup - 1.0) * s;
                // At full highDrive the factor 1.0839 adds about 0.7 dB to the makeup.
                lift = 1.0 + ((1.0 + 0.0839269140212036 * v.highDrive) * v.tubeMakeup - 1.0) * s;
            }

            // The main path already holds the soft curve m with its base makeup, so that is
            // subtracted and only the change is added. At 24 dB the blend is 73.2 % tube curve.
            auto du = ((0.732 * v.highDrive * (inverse * tau - m) + m) * lift - base * m) * v.driveOnset;
            if (config.emphasis)
            {
                du = runSection (co.deEmphasis[0], state.tubeDeEmphasis[ch][0], du);
                du = runSection (co.deEmphasis[1], state.tubeDeEmphasis[ch][1], du);
            }

            const auto to = flushBelow (du - state.tubeDcIn[ch] + co.tubeDcPole * state.tubeDcOut[ch]);
            state.tubeDcIn[ch] = du;
            state.tubeDcOut[ch] = to;

            result = o + w1 * to;
            if (v.tubeSmoothing > 0.0)
                result = outputSmoothing (texture, result, v.tubeSmoothing);
        }

        // The bound applies to the added signal alone, not to its sum with the dry one.
        output[(size_t) ch] =
            clampOf (result, -sampleguards::saturationAddedMagnitude, sampleguards::saturationAddedMagnitude);
    }
}

//==============================================================================
void CleanDenseVesk::processBlock (const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                                   int numSamples, double driveStartDb, double driveEndDb) noexcept
{
    // The output arrays are left as they are in this case.
    if (numSamples <= 0 || !prepared)
        return;

    std::array<double, 2> in {}, out {};
    // The only route that copes with mono and with a missing right input or output array.
    const auto runPerSample = [&] (auto driveAt)
    {
        lastRoute = BlockRoute::perSample;
        for (int i = 0; i < numSamples; ++i)
        {
            in[0] = inLeft[i];
            in[1] = (channelCount == 2 && inRight != nullptr) ? inRight[i] : 0.0;
            processSample (out, in, driveAt (i));
            outLeft[i] = out[0];
            if (outRight != nullptr)
                outRight[i] = out[1];
        }
    };

    // The kernels cover just the setting with all four switches on; with any of them off, the
    // per-sample route runs.
    const auto allSwitchesOn = config.emphasis && config.dynamicBias && config.driveCompensation && config.antialiasing;

    if (driveStartDb == driveEndDb && channelCount == 2 && rampRemaining == 0 && allSwitchesOn)
    {
        // Processing continues sample by sample at 0 dB, which writes zeros but keeps envelopes
        // and pre-emphasis up to date.
        if (!isFiniteValue (driveStartDb) || clampOf (driveStartDb, 0.0, maxDriveDb) == 0.0)
        {
            if (textureActive)
            {
                resetGenerators();
                textureActive = false;
            }
            runPerSample ([] (int) { return 0.0; });
            return;
        }

        // The kernels take the stage as it stands, so drive constants and branch flags have to be
        // ready before one is called.
        prepareKernel (driveStartDb);

        using Kernel = void (*) (CleanDenseVesk&, const double*, const double*, double*, double*, int) noexcept;
        static constexpr Kernel plainKernels[] = { &characterKernel<0>, &characterKernel<1>, &characterKernel<2>,
                                                   &characterKernel<3> };
        static constexpr Kernel avx2Kernels[] = { &characterKernelAvx2<0>, &characterKernelAvx2<1>,
                                                  &characterKernelAvx2<2>, &characterKernelAvx2<3> };
        static constexpr Kernel avx512Kernels[] = { &characterKernelAvx512<0>, &characterKernelAvx512<1>,
                                                    &characterKernelAvx512<2>, &characterKernelAvx512<3> };

        for (int k = 0; k < numCharacters; ++k)
        {
            if (weights[(size_t) k] == 1.0)
            {
                const auto avx512 = hasAvx512();
                const auto avx2 = hasAvx2Fma();
                lastRoute = avx512 ? BlockRoute::kernelAvx512 : avx2 ? BlockRoute::kernelAvx2 : BlockRoute::kernel;
                (avx512 ? avx512Kernels : avx2 ? avx2Kernels : plainKernels)[k](*this, inLeft, inRight, outLeft,
                                                                                 outRight, numSamples);
                return;
            }
        }
    }

    if (driveStartDb == driveEndDb)
    {
        runPerSample ([driveStartDb] (int) { return driveStartDb; });
        return;
    }

    // The first sample is already one step in and the last lands on the end value: 0 to 6 dB over
    // three samples gives 2, 4 and 6.
    const auto step = (driveEndDb - driveStartDb) / numSamples;
    runPerSample ([driveStartDb, step] (int i) { return driveStartDb + (i + 1) * step; });
}

// Index of the one character with full weight if a kernel may run at this drive, otherwise -1. The
// conditions repeat those of processBlock and have to be kept in step with them.
int CleanDenseVesk::kernelCharacter (double driveDb) const noexcept
{
    const auto allSwitchesOn = config.emphasis && config.dynamicBias && config.driveCompensation && config.antialiasing;
    if (!prepared || channelCount != 2 || rampRemaining != 0 || !allSwitchesOn || !isFiniteValue (driveDb) ||
        clampOf (driveDb, 0.0, maxDriveDb) == 0.0)
        return -1;
    for (int k = 0; k < numCharacters; ++k)
        if (weights[(size_t) k] == 1.0)
            return k;
    return -1;
}

// Does per block what processSample does per sample: refreshes the constants and clears the
// generators or the tube branch when they fall out of use.
void CleanDenseVesk::prepareKernel (double driveDb) noexcept
{
    // Only the upper limit is needed, as callers have already ruled out non-finite drives and
    // those at or below 0.
    const auto d = minOf (driveDb, maxDriveDb);
    if (d != drive.lastDrive || coefficientsDirty)
        setDrive (d);

    const auto textureWanted = drive.noiseAmount > 0.0;
    if (!textureWanted && textureActive)
        resetGenerators();
    textureActive = textureWanted;

    if (drive.tubeBlend <= 0.0 && tubeStageActive)
        clearTubeBranch();
    tubeStageActive = drive.tubeBlend > 0.0;
}

void CleanDenseVesk::processBlockPair (CleanDenseVesk& a, const KernelBuffers& ba, double driveA, CleanDenseVesk& b,
                                       const KernelBuffers& bb, double driveB, int numSamples) noexcept
{
    const auto character = a.kernelCharacter (driveA);
    // A shared kernel needs the same character in both stages; the drives may differ. Otherwise
    // each stage goes through processBlock, which also deals with empty blocks.
    if (numSamples < 1 || character < 0 || character != b.kernelCharacter (driveB) || !hasAvx2Fma())
    {
        a.processBlock (ba.inLeft, ba.inRight, ba.outLeft, ba.outRight, numSamples, driveA, driveA);
        b.processBlock (bb.inLeft, bb.inRight, bb.outLeft, bb.outRight, numSamples, driveB, driveB);
        return;
    }

    using PairKernel =
        void (*) (CleanDenseVesk&, const KernelBuffers&, CleanDenseVesk&, const KernelBuffers&, int) noexcept;
    static constexpr PairKernel avx2Kernels[] = { &characterKernelPairAvx2<0>, &characterKernelPairAvx2<1>,
                                                  &characterKernelPairAvx2<2>, &characterKernelPairAvx2<3> };
    static constexpr PairKernel avx512Kernels[] = { &characterKernelPairAvx512<0>, &characterKernelPairAvx512<1>,
                                                    &characterKernelPairAvx512<2>, &characterKernelPairAvx512<3> };
    a.prepareKernel (driveA);
    b.prepareKernel (driveB);
    const auto avx512 = hasAvx512();
    a.lastRoute = b.lastRoute = avx512 ? BlockRoute::kernelPairAvx512 : BlockRoute::kernelPairAvx2;
    (avx512 ? avx512Kernels : avx2Kernels)[character](a, ba, b, bb, numSamples);
}

namespace
{
// A count instead of a flag, so scopes may nest or overlap across threads and the effect lasts
// until the last one ends. Relaxed order is enough, since no other data is published through it.
std::atomic<int> everyStepFlushes { 0 };
}

CleanDenseVesk::ScopedEveryStepFlushes::ScopedEveryStepFlushes() noexcept
{
    everyStepFlushes.fetch_add (1, std::memory_order_relaxed);
}

CleanDenseVesk::ScopedEveryStepFlushes::~ScopedEveryStepFlushes()
{
    everyStepFlushes.fetch_sub (1, std::memory_order_relaxed);
}

bool CleanDenseVesk::flushesEveryStep() noexcept
{
    return everyStepFlushes.load (std::memory_order_relaxed) > 0;
}

namespace
{
// Counted for the same reason as everyStepFlushes, and independent of it.
std::atomic<int> silenceChecksEverySample { 0 };
}

CleanDenseVesk::ScopedSilenceChecksEverySample::ScopedSilenceChecksEverySample() noexcept
{
    silenceChecksEverySample.fetch_add (1, std::memory_order_relaxed);
}

CleanDenseVesk::ScopedSilenceChecksEverySample::~ScopedSilenceChecksEverySample()
{
    silenceChecksEverySample.fetch_sub (1, std::memory_order_relaxed);
}

bool CleanDenseVesk::checksSilenceEverySample() noexcept
{
    return silenceChecksEverySample.load (std::memory_order_relaxed) > 0;
}

// The number of stages processBlockGroup can put through one kernel on this processor; groups of
// this size gain the most.
int CleanDenseVesk::widestGroup() noexcept
{
    return hasAvx512() ? 4 : hasAvx2Fma() ? 2 : 1;
}

// Four stages of one character share a single kernel where AVX-512 exists. Any other set is split
// in order: three stages become a pair and a single, and four of mixed character become two pairs,
// each checked on its own.
void CleanDenseVesk::processBlockGroup (CleanDenseVesk* const* stages, const KernelBuffers* buffers,
                                        const double* drives, int count, int numSamples) noexcept
{
    if (count == 4 && numSamples >= 1 && hasAvx512())
    {
        const auto character = stages[0]->kernelCharacter (drives[0]);
        auto same = character >= 0;
        for (int k = 1; k < 4 && same; ++k)
            same = stages[k]->kernelCharacter (drives[k]) == character;
        if (same)
        {
            using QuadKernel = void (*) (CleanDenseVesk* const*, const KernelBuffers*, int) noexcept;
            static constexpr QuadKernel kernels[] = { &characterKernelQuadAvx512<0>, &characterKernelQuadAvx512<1>,
                                                      &characterKernelQuadAvx512<2>, &characterKernelQuadAvx512<3> };
            // Reached only after all four have passed, so a failed check leaves every stage
            // unchanged for the pairs below.
            for (int k = 0; k < 4; ++k)
            {
                stages[k]->prepareKernel (drives[k]);
                stages[k]->lastRoute = BlockRoute::kernelQuadAvx512;
            }
            kernels[character](stages, buffers, numSamples);
            return;
        }
    }

    for (int k = 0; k + 1 < count; k += 2)
        processBlockPair (*stages[k], buffers[k], drives[k], *stages[k + 1], buffers[k + 1], drives[k + 1], numSamples);
    if (count % 2 != 0)
    {
        const auto& last = buffers[count - 1];
        stages[count - 1]->processBlock (last.inLeft, last.inRight, last.outLeft, last.outRight, numSamples,
                                         drives[count - 1], drives[count - 1]);
    }
}

//==============================================================================
void CleanDenseVesk::buildDriveGainTable (const Config& c, double* table) noexcept
{
    auto* tapeRow = table;
    auto* tubeRow = table + driveTableColumns;
    auto* cleanRow = table + 2 * driveTableColumns;

    const auto cleanCurve = makeBiasCurve (cleanDenseTableBias (c));
    const auto tubeCurveParameters = makeBiasCurve (warmTubeTableBias (c));
    // Warm Tape has no term in biasWeight or envelopeBiasWeight, so its curve is measured without
    // bias.
    const auto tapeCurve = makeBiasCurve (0.0);

    for (int i = 0; i < driveTableColumns; ++i)
    {
        const auto g = decibelsToGain (0.25 * i);
        // The tone has amplitude 0.2 before the drive, and dividing by g after the curve undoes
        // the drive again: column 48 stands for 12 dB, where g is 3.98 and the curve sees 0.796.
        const auto amplitude = 0.2 * g;

        cleanRow[i] = driveGainEntry (
            toneVariance ([&] (int n) { return biasedSigmoid (cleanCurve, amplitude * toneSine (n)) / g; }));
        tubeRow[i] = driveGainEntry (
            toneVariance ([&] (int n) { return biasedSigmoid (tubeCurveParameters, amplitude * toneSine (n)) / g; }));

        // Warm Tape: the magnet settles over seven periods; the eighth is measured.
        auto magnet = 0.0, previous = 0.0;
        double settled[toneLength] {};
        // Each period overwrites settled, so the values of the last one remain for the
        // measurement.
        for (int period = 0; period < 8; ++period)
        {
            for (int n = 0; n < toneLength; ++n)
            {
                const auto x = amplitude * toneSine (n);
                const auto delta = x - previous;
                if (delta != 0.0 && isFiniteValue (delta))
                {
                    const auto target = delta > 0.0 ? 1.0 : -1.0;
                    magnet = clampOf (magnet + (target - magnet) * (1.0 - std::exp (-absOf (delta) / 0.7)), -1.0, 1.0);
                }
                previous = x;
                settled[n] = biasedSigmoid (tapeCurve, x - 0.18 * magnet) / g;
            }
        }
        tapeRow[i] = driveGainEntry (toneVariance ([&] (int n) { return settled[n]; }));
    }
}

// Rows are the levels of bulkLevels, columns the drives. An entry is the Warm Tube makeup times
// the factor that brings a tone with the extra Bulk drive back to its level without it.
// warmTubeRow has to be complete before the call.
void CleanDenseVesk::buildBoostGainTable (const Config& c, const double* warmTubeRow, double* table) noexcept
{
    const auto curve = makeBiasCurve (warmTubeTableBias (c));

    for (int j = 0; j < driveTableColumns; ++j)
        table[j] = warmTubeRow[j];

    for (int r = 1; r < boostTableRows; ++r)
    {
        const auto level = bulkLevels[r];
        for (int j = 0; j < driveTableColumns; ++j)
        {
            const auto d = 0.25 * j;
            auto& entry = table[r * driveTableColumns + j];
            // Bulk gets no extra drive up to 6 dB, so the Warm Tube makeup fits unchanged.
            if (d <= 6.0)
            {
                entry = warmTubeRow[j];
                continue;
            }

            const auto h = decibelsToGain (d);
            const auto l = clampOf ((d - 6.0) / 18.0, 0.0, 1.0);
            // Must equal the extra drive in setDrive: 15 dB times the smoothstep of l, so 7.5 dB
            // at a drive of 15 dB and 15 dB from 24 dB on.
            const auto m = h * decibelsToGain ((3.0 - 2.0 * l) * 15.0 * l * l);
            const auto plain =
                toneVariance ([&] (int n) { return biasedSigmoid (curve, h * level * toneSine (n)) / h; });
            const auto boosted =
                toneVariance ([&] (int n) { return biasedSigmoid (curve, m * level * toneSine (n)) / m; });
            // A plain variance of 0.02 against a boosted one of 0.005 doubles the Warm Tube entry.
            // The floors keep very small tones from dividing by zero.
            entry = clampOf (std::sqrt (maxOf (plain, 1.0e-20) / maxOf (boosted, 1.0e-20)) * warmTubeRow[j], 0.5, 48.0);
        }
    }
}

void CleanDenseVesk::buildAmplitudeGainTable (const Config& c, double* table) noexcept
{
    const auto curve = makeBiasCurve (warmTubeTableBias (c));
    for (int i = 0; i < amplitudeTableSize; ++i)
    {
        // Inverse of the position in sineGain, so both have to change together: i = 0 gives 2^-16
        // and i = 560 gives 3.
        const auto amplitude = (1.0 + (i % 32) / 32.0) * std::ldexp (1.0, i / 32 - 16);
        const auto variance = toneVariance ([&] (int n) { return biasedSigmoid (curve, amplitude * toneSine (n)); });
        // A sine of amplitude A has variance A * A / 2, so the root is the amplitude of an equally
        // strong sine and the entry is the curve's gain for it.
        table[i] = std::sqrt (2.0 * maxOf (variance, 1.0e-30)) / amplitude;
    }
}

const double* CleanDenseVesk::defaultDriveGainTable() noexcept
{
    // Built by the first caller and shared by all stages from then on; C++ makes this
    // initialisation thread-safe. The first call bears the whole cost, so it belongs in prepare
    // and not in the audio callback.
    static const auto table = []
    {
        std::array<double, driveTableRows * driveTableColumns> t {};
        buildDriveGainTable (Config {}, t.data());
        return t;
    }();
    return table.data();
}

const double* CleanDenseVesk::defaultBoostGainTable() noexcept
{
    static const auto table = []
    {
        std::array<double, boostTableRows * driveTableColumns> t {};
        // Builds the default drive table too if nobody has asked for it yet.
        buildBoostGainTable (Config {}, defaultDriveGainTable() + driveTableColumns, t.data());
        return t;
    }();
    return table.data();
}

const double* CleanDenseVesk::defaultAmplitudeGainTable() noexcept
{
    static const auto table = []
    {
        std::array<double, amplitudeTableSize> t {};
        buildAmplitudeGainTable (Config {}, t.data());
        return t;
    }();
    return table.data();
}
} // namespace kestrum
