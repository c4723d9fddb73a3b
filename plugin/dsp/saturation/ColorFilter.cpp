/*
 * Tilts the spectrum of a stereo signal in process and applies the exact inverse tilt in
 * deemphasize, for use around another processing step. The setters only move targets; process
 * glides the gain towards them, derives the coefficients and hands them to the inverse filter
 * delayLength calls later, so both ends of a delayed path match. Call process before deemphasize
 * for each sample, since it sets the coefficients deemphasize reads. Once the tilt has faded to
 * unity, process drops to a plain pass-through.
 */
#include "ColorFilter.h"

#include "TptSteps.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double smoothingSeconds = 0.03;
constexpr double lowestFrequencyHz = 10.0;
constexpr double highestFrequencyHz = 30000.0;
// The glide only approaches its target; snapping lets the exact comparisons with targetGain and
// 1.0 succeed.
constexpr double gainSnapTolerance = 1.0e-10;

// Above fs / 16 the tilt's corner stays at fs / 16, where tan (pi / 16) keeps it well shaped.
constexpr double cornerPrewarpLimit = 0.198912367379658;
} // namespace

// The coefficient delay line and its index keep their contents here; reset refills and rewinds
// them for the new length.
void ColorFilter::configure (double newSampleRate, double frequencyHz, double newColorDb,
                             int32_t newDelayLength) noexcept
{
    sampleRate = newSampleRate;
    frequency = frequencyHz;
    // At 48 kHz this is exp (-1 / 1440), about 0.9993 kept per sample.
    smoothing = std::exp (-1.0 / (smoothingSeconds * sampleRate));
    updatePrewarp();
    delayLength = std::clamp (newDelayLength, 0, maxDelayLength);
    setColor (newColorDb);
}

void ColorFilter::setColor (double newColorDb) noexcept
{
    if (newColorDb == colorDb)
        return;

    // The high band ends up gain squared above the low band, hence 40 and not 20: 6 dB gives
    // 1.413, whose square is 1.995.
    targetGain = std::pow (10.0, newColorDb / 40.0);
    colorDb = newColorDb;
    settleCount = 0;
}

void ColorFilter::setFrequency (double frequencyHz) noexcept
{
    if (frequencyHz == frequency)
        return;

    frequency = frequencyHz;
    settleCount = 0;

    // While inactive the update can wait, because process recomputes the prewarp on waking.
    if (active)
    {
        updatePrewarp();
        // 0 differs from the gain in use, so the next process call rebuilds the coefficients
        // although the gain itself has not moved.
        preGainUsed = 0.0;
    }
}

void ColorFilter::reset() noexcept
{
    updatePrewarp();
    // Jumps to the target without a glide.
    gain = targetGain;
    active = targetGain != 1.0;
    // The value at which process stops counting, so the filter starts out as settled.
    settleCount = delayLength + 1;
    delayIndex = 0;
    idleCount = 0;
    preGainUsed = 0.0;
    postUsed.gain = 0.0;

    normaliser = normaliserFor (gain);
    coefficientDelay.fill ({ gain, normaliser, prewarp });
    clearStates();

    setPreCoefficients (gain, normaliser, prewarp);
    preGainUsed = gain;
    postUsed = { gain, normaliser, prewarp };
    setPostCoefficients (postUsed);
}

StereoPair ColorFilter::process (StereoPair x) noexcept
{
    if (!active && targetGain == 1.0)
        return x;

    if (!active)
    {
        updatePrewarp();
        preGainUsed = 0.0;
    }
    active = true;

    gain = smoothing * gain + (1.0 - smoothing) * targetGain;
    if (std::abs (gain - targetGain) < gainSnapTolerance)
        gain = targetGain;

    const auto gainChanged = gain != preGainUsed;
    if (gainChanged)
        normaliser = normaliserFor (gain);

    CoefficientTriple delayed { gain, normaliser, prewarp };
    // Reading the slot before overwriting it gives a delay of exactly delayLength calls: with 3,
    // the entry of call 0 returns at call 3. Length 0 uses the current values and avoids a modulo
    // by 0.
    if (delayLength >= 1)
    {
        delayed = coefficientDelay[(size_t) delayIndex];
        coefficientDelay[(size_t) delayIndex] = { gain, normaliser, prewarp };
        delayIndex = (delayIndex + 1) % delayLength;
    }

    if (gainChanged)
    {
        setPreCoefficients (gain, normaliser, prewarp);
        preGainUsed = gain;
    }

    if (delayed != postUsed)
    {
        setPostCoefficients (delayed);
        postUsed = delayed;
    }

    // Both filters must be at unity before idling. With delayLength 3, the fourth such call in a
    // row switches off.
    if (gain == 1.0 && delayed.gain == 1.0 && targetGain == 1.0)
    {
        settleCount = 0;
        if (idleCount >= delayLength)
        {
            active = false;
            clearStates();
            return x;
        }
        ++idleCount;
    }
    else
    {
        idleCount = 0;
        // Counts only calls resting on a target other than 1, up to delayLength + 1.
        if (gain == 1.0 || gain != targetGain)
            settleCount = 0;
        else if (settleCount <= delayLength)
            ++settleCount;
    }

    const double in[2] = { x.left, x.right };
    double out[2];
    for (int c = 0; c < 2; ++c)
    {
        bool overflowed = false;
        const auto low = tptsteps::onePoleLowPass (preCoefficient, in[c], preState[c], overflowed);
        // The high band is what the low-pass leaves over, so equal gains of 1 return the input; an
        // overflow mutes this sample.
        out[c] = overflowed ? 0.0 : preLowGain * low + preHighGain * (in[c] - low);
    }
    return { out[0], out[1] };
}

StereoPair ColorFilter::deemphasize (StereoPair h) noexcept
{
    const double in[2] = { h.left, h.right };
    double out[2];
    for (int c = 0; c < 2; ++c)
    {
        bool overflowed = false;
        const auto low = tptsteps::onePoleLowPass (postCoefficient, in[c], postState[c], overflowed);
        out[c] = overflowed ? 0.0 : postLowGain * low + postHighGain * (in[c] - low);
    }
    return { out[0], out[1] };
}

void ColorFilter::updatePrewarp() noexcept
{
    auto f = std::isfinite (frequency) ? frequency : lowestFrequencyHz;
    // Stays below half the sample rate, where the tangent diverges: 22800 Hz at 48 kHz, 30000 Hz
    // at 96 kHz.
    f = std::clamp (f, lowestFrequencyHz, std::min (0.475 * sampleRate, highestFrequencyHz));
    const auto t = std::tan (pi * f / sampleRate);
    prewarp = f <= sampleRate / 16.0 ? t : cornerPrewarpLimit;
    // Exactly 1 up to fs / 16. For 6 kHz at 48 kHz it is (0.4142 / 0.1989)^2, about 4.34.
    ratio = (t / prewarp) * (t / prewarp);
}

// Returns the divisor that gives the pre filter unity gain at the set frequency. With ratio 1 the
// formula reduces to e: for e = 2, sqrt (20 / 5) = 2.
double ColorFilter::normaliserFor (double e) const noexcept
{
    if (ratio == 1.0)
        return e;
    const auto e2 = e * e;
    return std::sqrt ((e2 * e2 * ratio + e2) / (e2 + ratio));
}

// For e = 2 and m = 2 the low band gets 0.5 and the high band 2.
void ColorFilter::setPreCoefficients (double e, double m, double g) noexcept
{
    preCoefficient = g * e / (1.0 + g * e);
    preLowGain = 1.0 / m;
    preHighGain = e * e / m;
}

// Places the corner at prewarp / gain, against prewarp * gain in the pre filter, which swaps pole
// and zero and cancels the tilt. The gain must not be 0.
void ColorFilter::setPostCoefficients (const CoefficientTriple& t) noexcept
{
    postCoefficient = t.prewarp / (t.gain + t.prewarp);
    postLowGain = t.normaliser;
    postHighGain = t.normaliser / (t.gain * t.gain);
}

void ColorFilter::clearStates() noexcept
{
    preState[0] = preState[1] = 0.0;
    postState[0] = postState[1] = 0.0;
}
