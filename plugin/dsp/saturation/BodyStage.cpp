/*
 * Thickens a band by adding a level-dependent curve of it to an oversampled stereo wet signal, in
 * place. For each input sample, process mixes dry and wet, follows the mix with a held peak, an
 * envelope and a gate shared by both channels, then shapes each oversampled sample with a curve
 * scaled to that envelope. The result passes a DC blocker and, for higher bands, a partial
 * low-pass. prepare comes first; setTargets sets goals that process glides to and reset jumps to.
 * Once the amount is zero and the tails have faded, process leaves wet untouched.
 */
#include "BodyStage.h"

#include "SaturationBandRules.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double lowestRateHz = 8000.0;
constexpr double holdSeconds = 0.02;
constexpr double smoothingSeconds = 0.02;
constexpr double peakReleaseSeconds = 0.22;
constexpr double envelopeSeconds = 0.008;
constexpr double gateAttackSeconds = 0.002;
constexpr double gateReleaseSeconds = 0.06;
constexpr double dcBlockerHz = 14.0;
constexpr double lowPassHz = 10500.0;
constexpr double snapTolerance = 1.0e-9;
constexpr double levelFlush = 1.0e-30;
constexpr double filterFlush = 1.0e-26;
constexpr double restThreshold = 1.0e-15;
constexpr double gateFloor = 2.5e-4;
constexpr double gateSpan = 0.00375;
constexpr double quietestEnvelope = 1.0e-4;
constexpr double loudestLevelFactor = 10000.0;

double coefficientFor (double seconds, double rateHz) noexcept
{
    // After the given time 1/e, about 37 %, of the distance remains: 0.02 s at 48000 Hz gives exp
    // (-1/960), about 0.99896 per step.
    return std::exp (-1.0 / (seconds * rateHz));
}

void glide (double& value, double target, double k) noexcept
{
    value = k * value + (1.0 - k) * target;
    // An exponential approach may never land exactly; process compares amount and weights with
    // their targets and with 0 by equality, so the snap is what lets the stage become quiet.
    if (std::abs (value - target) < snapTolerance)
        value = target;
}

double limitAdded (double x) noexcept
{
    return std::clamp (x, -sampleguards::saturationAddedMagnitude, sampleguards::saturationAddedMagnitude);
}
} // namespace

void BodyStage::prepare (double rate, int32_t oversamplingFactor) noexcept
{
    // The clamp also keeps process inside its mixed array, which holds maxOversampling values per
    // channel.
    oversampling = std::clamp (oversamplingFactor, 1, maxOversampling);
    const auto fs = std::max (rate, lowestRateHz);
    // rate is the oversampled rate: 192000 Hz at factor 4 gives 48000 Hz here. Level, gate and
    // glides step once per input sample and use this rate; the DC blocker and the low-pass step
    // once per oversampled sample and use fs.
    const auto inputRate = std::max (fs / oversampling, lowestRateHz);

    holdLength = std::max (1, (int32_t) std::lround (holdSeconds * inputRate));
    smoothingCoefficient = coefficientFor (smoothingSeconds, inputRate);
    peakReleaseCoefficient = coefficientFor (peakReleaseSeconds, inputRate);
    envelopeCoefficient = coefficientFor (envelopeSeconds, inputRate);
    gateAttackCoefficient = coefficientFor (gateAttackSeconds, inputRate);
    gateReleaseCoefficient = coefficientFor (gateReleaseSeconds, inputRate);
    dcPole = std::exp (-twoPi * dcBlockerHz / fs);
    lowPassCoefficient = 1.0 - std::exp (-twoPi * std::min (0.45 * fs, lowPassHz) / fs);

    reset();
}

void BodyStage::reset() noexcept
{
    amount = targetAmount;
    weightA = targetWeightA;
    weightB = targetWeightB;
    clearLevelAndChannels();
    quiet = true;
}

void BodyStage::clearLevelAndChannels() noexcept
{
    holdCounter = 0;
    cachedLevelFactor = 0.0;
    cacheValid = false;
    peak = envelope = gate = 0.0;

    for (int c = 0; c < 2; ++c)
    {
        previousDry[c] = previousMixed[c] = 0.0;
        // The root belonging to a previous sample of 0 is sqrt (0 + 1) = 1.
        previousRoot[c] = 1.0;
        previousCurve[c] = dcOutput[c] = lowPassState[c] = 0.0;
    }
}

void BodyStage::setTargets (double newAmount, double frequencyHz) noexcept
{
    using saturationrules::smoothstep;
    targetAmount = std::clamp (sampleguards::clean (newAmount), 0.0, 1.0);

    // Above 1.5 kHz part of the body moves into a low-passed copy, so the top octaves thicken less.
    targetWeightA = 1.0;
    targetWeightB = 0.0;
    if (frequencyHz > 1500.0)
    {
        // Weight A falls from 1 at 1.5 kHz to 0.52 at 10 kHz, while weight B rises from 0 to 0.45
        // by 4 kHz and stays there. A NaN frequency fails the comparison above and keeps 1 and 0.
        const auto a = 1.0 - 0.48 * smoothstep (std::clamp ((frequencyHz - 1500.0) / 8500.0, 0.0, 1.0));
        const auto b = 0.45 * smoothstep (std::clamp ((frequencyHz - 1500.0) / 2500.0, 0.0, 1.0));
        targetWeightA = std::isfinite (a) ? a : 1.0;
        targetWeightB = std::isfinite (b) ? b : 0.0;
    }
}

void BodyStage::takeRunningState (const BodyStage& other) noexcept
{
    // Only the control state is taken, and it counts input samples, so it fits a stage with
    // another oversampling factor at the same input rate. Targets and the per-channel filter
    // memories stay this stage's own.
    amount = other.amount;
    weightA = other.weightA;
    weightB = other.weightB;
    peak = other.peak;
    envelope = other.envelope;
    gate = other.gate;
    holdCounter = other.holdCounter;
    quiet = other.quiet;
    cacheValid = false;
}

bool BodyStage::tailsAtRest() const noexcept
{
    for (int c = 0; c < 2; ++c)
        if (std::abs (dcOutput[c]) >= restThreshold || std::abs (lowPassState[c]) >= restThreshold ||
            std::abs (previousDry[c]) >= restThreshold)
            return false;
    return peak < restThreshold && envelope < restThreshold && gate < restThreshold;
}

void BodyStage::process (const double* dryLeft, const double* dryRight, double* wetLeft, double* wetRight,
                         int32_t inputSamples) noexcept
{
    // Each of the four buffers must hold inputSamples * oversampling values.
    const auto m = oversampling;
    const double* dry[2] = { dryLeft, dryRight };
    double* wet[2] = { wetLeft, wetRight };
    double mixed[2][maxOversampling];

    for (int32_t i = 0; i < inputSamples; ++i)
    {
        // Nothing inside the loop can raise the target, so the rest of the block can be skipped as
        // well.
        if (amount == 0.0 && targetAmount == 0.0 && quiet)
            return;

        const auto base = i * m;

        // The saturated band at the wet signal's half-sample position.
        auto level = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            for (int j = 0; j < m; ++j)
            {
                const auto d = sampleguards::clean (dry[c][base + j], sampleguards::saturationInputMagnitude);
                const auto w = sampleguards::clean (wet[c][base + j], sampleguards::saturationInputMagnitude);
                mixed[c][j] = 0.5 * (previousDry[c] + d) + w;
                previousDry[c] = d;
                level = std::max (level, std::abs (mixed[c][j]));
            }
        }

        if (quiet)
        {
            // Zero level means that every mixed sample is zero, which matches the cleared channel
            // memories, so skipping leaves no step behind.
            if (level == 0.0 && amount == targetAmount && weightA == targetWeightA && weightB == targetWeightB)
                continue;

            quiet = false;
            cacheValid = false;
            // Waking starts the followers at the present level instead of climbing from zero; the
            // gate, still closed, fades the effect in.
            peak = envelope = level;
            holdCounter = level > 0.0 ? holdLength : 0;
        }

        glide (amount, targetAmount, smoothingCoefficient);
        glide (weightA, targetWeightA, smoothingCoefficient);
        glide (weightB, targetWeightB, smoothingCoefficient);

        if (level >= peak)
        {
            peak = level;
            holdCounter = holdLength;
        }
        else if (holdCounter < 1)
        {
            // A peak stands for holdLength quieter samples, 960 at 48000 Hz, before it falls.
            // During the hold the envelope can settle, which keeps the scale of the curve steady
            // between the crests of a low note.
            peak = sampleguards::flush (peakReleaseCoefficient * peak + (1.0 - peakReleaseCoefficient) * level,
                                        levelFlush);
        }
        else
        {
            --holdCounter;
        }

        // The envelope rises at once and falls smoothly, so it does not drop below the peak.
        if (peak >= envelope)
            envelope = peak;
        else
            envelope =
                sampleguards::flush (envelopeCoefficient * envelope + (1.0 - envelopeCoefficient) * peak, levelFlush);

        auto u = 0.0;
        if (envelope > gateFloor)
        {
            const auto x = (envelope - gateFloor) / gateSpan;
            u = std::isfinite (x) ? saturationrules::smoothstep (std::clamp (x, 0.0, 1.0)) : 0.0;
        }
        const auto gateCoefficient = u >= gate ? gateAttackCoefficient : gateReleaseCoefficient;
        gate = gateCoefficient * gate + (1.0 - gateCoefficient) * u;
        // Without this the gate would only creep towards zero and the tail branch below would
        // start much later.
        if (u == 0.0 && gate < restThreshold)
            gate = 0.0;

        auto strength = 0.0;
        const auto sounding = amount != 0.0 || targetAmount != 0.0;
        if (sounding)
        {
            const auto s = (0.35 * amount + 0.65) * amount * 2.4 * weightA * gate;
            // Soft ceiling below 2: a full amount with weight and gate at 1 gives s = 2.4 and a
            // strength of 2.4 / 2.2, about 1.09; half the amount gives 0.99 / 1.495, about 0.66.
            strength = s > 0.0 ? s / (0.5 * s + 1.0) : 0.0;
        }

        if (strength == 0.0)
        {
            // Tails only: the DC blocker and the low-pass ring out.
            for (int c = 0; c < 2; ++c)
            {
                for (int j = 0; j < m; ++j)
                {
                    // With no strength the curve is zero, so the first step subtracts the last
                    // curve value and later ones just decay by dcPole. Cutting the output off
                    // instead would click.
                    const auto y = sampleguards::flush (dcPole * dcOutput[c] - previousCurve[c], filterFlush);
                    previousCurve[c] = 0.0;
                    dcOutput[c] = y;
                    lowPassState[c] = sampleguards::flush (lowPassState[c] * (1.0 - lowPassCoefficient), filterFlush);
                    wet[c][base + j] += limitAdded (y);
                    previousMixed[c] = mixed[c][j];
                }
            }
            // previousMixed has moved on here without its root, so the stored root no longer fits.
            cacheValid = false;

            if (!sounding && tailsAtRest())
            {
                // Clearing the remains makes the next wake start from exact silence.
                clearLevelAndChannels();
                quiet = true;
            }
            continue;
        }

        const auto levelFactor = envelope < quietestEnvelope ? loudestLevelFactor : 1.0 / envelope;
        // A stored root holds only for the scale it was computed with, so a moved envelope forces
        // a new square root for the previous sample.
        const auto useCache = cacheValid && levelFactor == cachedLevelFactor;
        cachedLevelFactor = levelFactor;
        cacheValid = true;

        for (int c = 0; c < 2; ++c)
        {
            auto previous = previousMixed[c];
            auto previousL = previousCurve[c];
            auto y = dcOutput[c];
            auto low = lowPassState[c];
            auto rootPrevious = useCache ? previousRoot[c]
                                         : std::sqrt (3.0 * (levelFactor * previous) * (levelFactor * previous) + 1.0);

            for (int j = 0; j < m; ++j)
            {
                const auto x = mixed[c][j];
                const auto root = std::sqrt (3.0 * (levelFactor * x) * (levelFactor * x) + 1.0);
                const auto sum = previous + x;
                // The antiderivative difference of x / sqrt (3 (C x)^2 + 1), less a quarter of the sum:
                // lifts what lies below the envelope, leaves the envelope and lowers what stands above.
                const auto curve = strength * (sum / (rootPrevious + root) - 0.25 * sum);
                y = sampleguards::flush (curve - previousL + dcPole * y, filterFlush);

                auto z = y;
                if (weightB > 0.0)
                {
                    low = sampleguards::flush (low + (y - low) * lowPassCoefficient, filterFlush);
                    // At weightB 0.45 the output is 55 % direct and 45 % low-passed.
                    z = y + (low - y) * weightB;
                }
                wet[c][base + j] += limitAdded (z);

                previous = x;
                rootPrevious = root;
                previousL = curve;
            }

            previousMixed[c] = previous;
            previousRoot[c] = rootPrevious;
            previousCurve[c] = previousL;
            dcOutput[c] = y;
            // An unused low-pass is emptied, so no old value returns when the weight rises again
            // or keeps tailsAtRest from passing.
            lowPassState[c] = weightB > 0.0 ? low : 0.0;
        }
    }
}
