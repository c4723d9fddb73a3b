/*
 * Tracks one band's level with a fast and a slow envelope and turns their difference into a
 * smoothed gain, next to ramped amount and wet values. Preparation fixes the time constants for
 * the sample rate and look-ahead, then applies settings and band filter; after that the processing
 * runs once per sample: routing, band filter, delay ring, envelopes, gain. While the amount and
 * its target are both 0 it does nothing, so leaving that idle state has to clear the stale
 * detector. A new channel or component waits until the amount has ramped down to 0.
 */
#include "SaturationDynamics.h"

#include "SaturationBandRules.h"
#include "dsp/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double fastReleaseSeconds = 0.015;
constexpr double slowSeconds = 0.3;
constexpr double gainRiseSeconds = 0.015;
constexpr double amountRampSeconds = 0.01;
constexpr double wetRampSeconds = 0.005;

// Natural logarithms of the gain limits: -12 dB and +9 dB when compressing, -50 dB when expanding.
constexpr double lowestCompressionLog = -1.3815510558;
constexpr double highestCompressionLog = 1.0361632918;
constexpr double lowestExpansionLog = -5.7564627325;

constexpr double lowestFrequencyHz = 10.0;
constexpr double highestFrequencyHz = 30000.0;

// Lands exactly on the target instead of overshooting, which the exact comparisons of the amount
// with 0.0 depend on.
double rampTowards (double current, double target, double step) noexcept
{
    return target > current ? std::min (current + step, target) : std::max (current - step, target);
}

bool isActiveBand (const BandSettings& s) noexcept
{
    return saturationrules::isSaturatingBell (s) && s.mix > 0.0;
}
} // namespace

// A positive amount works against the difference in both directions, a negative one only lowers
// the gain while the fast envelope is below the slow. With amount 1 and a fast power four times
// the slow, h is 0.693, the log gain -0.485 and the gain about 0.62; with amount -1 the same
// powers give 1.
double SaturationDynamics::gainForPowers (double amountNow, double fastPower, double slowPower) noexcept
{
    // The level difference of the fast and the slow envelope, in nepers.
    const auto h = 0.5 * std::log (std::max (1.0e-24, fastPower) / std::max (1.0e-24, slowPower));

    const auto logGain = amountNow > 0.0
                             ? std::clamp (-0.7 * amountNow * h, lowestCompressionLog, highestCompressionLog)
                             : std::clamp (-1.8 * amountNow * std::min (h, 0.0), lowestExpansionLog, 0.0);
    return std::exp (logGain);
}

// Leaves amount, wet and the routing alone; callers set those themselves. Envelopes and weights
// must be zeroed together, since their quotient is the measured power.
void SaturationDynamics::clear() noexcept
{
    envelope[0] = envelope[1] = 0.0;
    envelopeWeight[0] = envelopeWeight[1] = 0.0;
    filterState.clear();
    lookaheadRing.fill ({});
    ringIndex = 0;
    delayedBand = {};
    controlCounter = 0;
    gain = 1.0;
    gainTarget = 1.0;
}

void SaturationDynamics::prepare (double newSampleRate, const BandSettings& settings, int32_t newLookahead) noexcept
{
    sampleRate = newSampleRate;
    lookahead = std::clamp (newLookahead, 0, maxLookahead);

    channel = pendingChannel = settings.channel;
    component = pendingComponent = settings.component;
    routingPending = false;

    wet = 0.0;
    amount = 0.0;
    clear();

    // The fast attack and the gain's fall scale with the look-ahead, so the detector always
    // reaches a peak before the delayed band does.
    const auto l = (double) lookahead;
    // The floor of one sample keeps the division valid without look-ahead; a look-ahead of 100
    // gives 20 samples here and 10 for the gain's fall.
    fastAttack = std::exp (-1.0 / std::max (0.2 * l, 1.0));
    fastRelease = std::exp (-1.0 / (fastReleaseSeconds * sampleRate));
    slowCoefficient = std::exp (-1.0 / (slowSeconds * sampleRate));
    gainFall = std::exp (-1.0 / std::max (0.1 * l, 1.0));
    gainRise = std::exp (-1.0 / (gainRiseSeconds * sampleRate));
    amountStep = 1.0 / (amountRampSeconds * sampleRate);
    wetStep = 1.0 / (wetRampSeconds * sampleRate);

    // Zero lies below the clamped range, so setBand cannot take its early return and designs the
    // filter for the new sample rate.
    frequency = 0.0;
    q = 0.0;
    setSettings (settings);
    setBand (settings.frequency, settings.q);
}

void SaturationDynamics::setSettings (const BandSettings& s) noexcept
{
    // Must be read before targetAmount is overwritten below.
    const auto wasIdle = amount == 0.0 && targetAmount == 0.0;
    const auto active = isActiveBand (s);

    targetAmount = active ? std::clamp (sampleguards::clean (s.dynamics), -1.0, 1.0) : 0.0;
    targetWet = active ? 1.0 : 0.0;
    pendingChannel = s.channel;
    pendingComponent = s.component;

    if (wasIdle && targetAmount != 0.0)
    {
        clear();
        wet = 0.0;
        channel = pendingChannel;
        component = pendingComponent;
        routingPending = false;
    }
    else
    {
        // Going back to the current routing before the fade has ended cancels the change, and the
        // amount ramps up again.
        routingPending = pendingChannel != channel || pendingComponent != component;
    }
}

void SaturationDynamics::setBand (double frequencyHz, double newQ) noexcept
{
    auto f = std::isfinite (frequencyHz) ? frequencyHz : lowestFrequencyHz;
    // At 48 kHz the upper limit is 22800 Hz; at 96 kHz the fixed 30000 Hz applies.
    f = std::clamp (f, lowestFrequencyHz, std::min (0.475 * sampleRate, highestFrequencyHz));
    auto qc = std::isfinite (newQ) ? newQ : 0.1;
    qc = std::clamp (qc, 0.1, 20.0);

    if (f == frequency && qc == q)
        return;

    frequency = f;
    q = qc;
    design = designStateVariableFilter (f, qc, sampleRate);
}

// The targets stay, so the amount ramps up from 0 again; at amount 0 a waiting routing can be
// taken over directly.
void SaturationDynamics::reset() noexcept
{
    clear();
    amount = 0.0;
    wet = 0.0;
    channel = pendingChannel;
    component = pendingComponent;
    routingPending = false;
}

void SaturationDynamics::process (StereoPair x, bool mono) noexcept
{
    if (amount == 0.0 && targetAmount == 0.0)
        return;

    amount = rampTowards (amount, routingPending ? 0.0 : targetAmount, amountStep);
    wet = rampTowards (wet, targetWet, wetStep);

    // The switch happens at zero amount, and the filter, ring and envelopes restart so that
    // nothing of the old routing reaches the new one. The ramp up begins with the next sample.
    if (routingPending && amount == 0.0)
    {
        channel = pendingChannel;
        component = pendingComponent;
        routingPending = false;
        clear();
        return;
    }

    StereoPair routed;
    if (mono)
    {
        routed = (channel == 2 || channel == 4) ? StereoPair {} : StereoPair { x.left, 0.0 };
    }
    else
    {
        switch (channel)
        {
            case 1:
            {
                const auto m = 0.5 * (x.left + x.right);
                routed = { m, m };
                break;
            }
            case 2:
            {
                const auto s = 0.5 * (x.left - x.right);
                routed = { s, -s };
                break;
            }
            case 3:
                routed = { x.left, 0.0 };
                break;
            case 4:
                routed = { 0.0, x.right };
                break;
            default:
                routed = x;
                break;
        }
    }
    routed.left = sampleguards::clean (routed.left);
    routed.right = sampleguards::clean (routed.right);

    const auto y = svfProcessStereo (routed, filterState, design);

    if (lookahead > 0)
    {
        // Read before write, giving the band from lookahead samples ago. Adding ringFrames keeps
        // the index from going negative: index 3 with look-ahead 5 reads slot ringFrames - 2.
        delayedBand = lookaheadRing[(size_t) ((ringIndex - lookahead + ringFrames) % ringFrames)];
        lookaheadRing[(size_t) ringIndex] = y;
        ringIndex = (ringIndex + 1) % ringFrames;
    }
    else
    {
        delayedBand = y;
    }

    // The louder channel alone drives both envelopes.
    const auto power = std::max (y.left * y.left, y.right * y.right);
    {
        const auto k = power > envelope[0] ? fastAttack : fastRelease;
        envelope[0] = k * envelope[0] + (1.0 - k) * power;
        // The weight follows the same recursion with an input of 1, so dividing by it removes the
        // start-up bias: after the first sample both hold the factor 1 - k and the quotient is
        // exactly that sample's power.
        envelopeWeight[0] = k * envelopeWeight[0] + (1.0 - k);
    }
    {
        const auto k = slowCoefficient;
        envelope[1] = k * envelope[1] + (1.0 - k) * power;
        envelopeWeight[1] = k * envelopeWeight[1] + (1.0 - k);
    }

    // The logarithm and exponential run once per control period, starting with the first sample
    // after a clear; near silence the target stays 1.
    if (controlCounter % controlPeriodSamples == 0)
    {
        gainTarget = 1.0;
        if (envelope[1] > 1.0e-18 && envelope[0] > 1.0e-24)
            gainTarget = gainForPowers (amount, envelope[0] / std::max (1.0e-12, envelopeWeight[0]),
                                        envelope[1] / std::max (1.0e-12, envelopeWeight[1]));
    }
    controlCounter = (controlCounter + 1) % controlPeriodSamples;

    const auto k = gain > gainTarget ? gainFall : gainRise;
    gain = k * gain + (1.0 - k) * gainTarget;
    // Ends the exponential approach exactly on the target.
    if (std::abs (gain - gainTarget) < 1.0e-12)
        gain = gainTarget;
}
