/*
 * Sums the energy of two stereo streams over a fixed window, turns the ratio into one attenuating
 * gain and glides that gain onto the wet stream. takeCommand arms the countdown, process
 * accumulates while it runs and calls finishMeasurement on the last sample, and that call sets the
 * two targets process picks from. The countdown, energies and gains are plain members, so these
 * calls must share a thread.
 */
#include "OutputMatcher.h"

#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
// Below a mean power of 1e-7 per sample (about -70 dB) a level comparison means nothing.
constexpr double silentMeanPower = 1.0e-7;
constexpr double settleTolerance = 1.0e-8;

OutputMatcher::Pair cleaned (OutputMatcher::Pair p) noexcept
{
    return { sampleguards::clean (p.left), sampleguards::clean (p.right) };
}
} // namespace

void OutputMatcher::prepare (double sampleRate) noexcept
{
    if (!std::isfinite (sampleRate) || sampleRate <= 0.0)
        sampleRate = 48000.0;

    windowSamples = std::max (1, (int32_t) std::lround (windowSeconds * sampleRate));
    // One-pole coefficient per sample: at 48 kHz the glide spans 576 samples, which gives about
    // 0.0017.
    smoothing = 1.0 - std::exp (-1.0 / (smoothingSeconds * sampleRate));
    remaining = 0;
    gain = dryGain = wetGain = 1.0;
    dryEnergy = wetEnergy = 0.0;
    differenceDb.store (0.0f);
    state.store (idleState);
}

void OutputMatcher::takeCommand() noexcept
{
    const auto request = command.exchange (noCommand);

    if (request == startCommand)
    {
        dryEnergy = wetEnergy = 0.0;
        remaining = windowSamples;
        state.store (measuringState);
    }
    else if (request == resetCommand)
    {
        remaining = 0;
        state.store (idleState);
    }
    else
    {
        return;
    }

    // The applied gain is left alone: it glides to the new unit targets.
    dryGain = wetGain = 1.0;
    differenceDb.store (0.0f);
}

bool OutputMatcher::isIdle() const noexcept
{
    // Exact comparison works because process snaps the gain onto its target.
    return off || (remaining <= 0 && wetGain == 1.0 && dryGain == 1.0 && gain == 1.0);
}

OutputMatcher::Pair OutputMatcher::process (Pair dry, Pair wet, bool bypassed, bool enabled) noexcept
{
    wet = cleaned (wet);

    if (!enabled || off)
        return wet;

    // A bypassed stretch pauses the measurement rather than measuring dry against dry.
    if (remaining > 0 && !bypassed)
    {
        dry = cleaned (dry);
        dryEnergy += dry.left * dry.left + dry.right * dry.right;
        wetEnergy += wet.left * wet.left + wet.right * wet.right;

        if (--remaining == 0)
            finishMeasurement();
    }

    const auto target = bypassed ? dryGain : wetGain;
    gain += (target - gain) * smoothing;

    // Without the snap the gain could hover next to 1.0, and the exact tests below and in isIdle
    // would stay false.
    if (std::abs (target - gain) < settleTolerance)
        gain = target;

    if (gain == 1.0)
        return wet;

    return { sampleguards::clean (wet.left * gain), sampleguards::clean (wet.right * gain) };
}

void OutputMatcher::finishMeasurement() noexcept
{
    // Both energies are sums over the window, so the floor scales with it: 96000 samples give
    // 0.0096.
    const auto floor = (double) windowSamples * silentMeanPower;

    if (!std::isfinite (dryEnergy) || !std::isfinite (wetEnergy) || dryEnergy <= floor || wetEnergy <= floor)
    {
        differenceDb.store (0.0f);
        state.store (failedState);
        return;
    }

    // Positive when dry carries more energy: a ratio of 4 gives about 6.02 dB, hence dryGain near
    // 0.5 and wetGain 1.
    auto d = 10.0 * std::log10 (dryEnergy / wetEnergy);
    if (!std::isfinite (d))
        d = -maxCorrectionDb;

    d = std::clamp (d, -maxCorrectionDb, maxCorrectionDb);

    // At most one gain drops below 1: the louder side comes down to the quieter.
    dryGain = std::pow (10.0, -std::max (d, 0.0) / 20.0);
    wetGain = std::pow (10.0, std::min (d, 0.0) / 20.0);
    differenceDb.store ((float) d);
    state.store (matchedState);
}
