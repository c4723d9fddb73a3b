/*
 * Each sample runs through three one-pole low-passes, whose differences form the bands, and a fast
 * and a slow power follower per band drive that band's weight. All of this is running state, so
 * process expects one call per sample in time order, after prepare has set the coefficients.
 */
#include "ComponentSplitter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fastSeconds = 0.001;
constexpr double slowSeconds = 0.03;
constexpr double riseSeconds = 0.00005;
constexpr double fallSeconds = 0.035;
constexpr double holdSeconds = 0.006;
// Offset and scale map the fast-to-slow amplitude ratio to an onset: 1.18 gives 0 and 2.23 gives
// 1, so a steady band, with a ratio near 1, lands below 0.
constexpr double onsetRatioOffset = 1.18;
constexpr double onsetRatioScale = 1.05;
constexpr double holdThreshold = 0.65;
constexpr double audiblePower = 1.0e-16;
constexpr double minimumPower = 1.0e-18;

inline double lowPassCoefficient (double cutoffHz, double sampleRate) noexcept
{
    // The cutoff is capped at 0.3 of the rate; at 8000 Hz the 5000 Hz split moves to 2400 Hz.
    return std::exp (-2.0 * pi * std::min (0.3 * sampleRate, cutoffHz) / sampleRate);
}

inline void onePole (StereoPair& state, double c, const StereoPair& x) noexcept
{
    state.left = c * state.left + (1.0 - c) * x.left;
    state.right = c * state.right + (1.0 - c) * x.right;
}
} // namespace

void ComponentSplitter::prepare (double sampleRate) noexcept
{
    c120 = lowPassCoefficient (120.0, sampleRate);
    c800 = lowPassCoefficient (800.0, sampleRate);
    c5000 = lowPassCoefficient (5000.0, sampleRate);
    fastCoefficient = std::exp (-1.0 / (fastSeconds * sampleRate));
    slowCoefficient = std::exp (-1.0 / (slowSeconds * sampleRate));
    riseCoefficient = std::exp (-1.0 / (riseSeconds * sampleRate));
    fallCoefficient = std::exp (-1.0 / (fallSeconds * sampleRate));
    // At 48 kHz this is 288 samples; very low rates still hold for one.
    holdLength = std::max ((int32_t) (holdSeconds * sampleRate), (int32_t) 1);
    reset();
}

void ComponentSplitter::reset() noexcept
{
    low120 = low800 = low5000 = {};
    for (int k = 0; k < numSplitBands; ++k)
    {
        fastPower[k] = slowPower[k] = weight[k] = 0.0;
        holdCounter[k] = 0;
    }
}

void ComponentSplitter::process (StereoPair out[2], const StereoPair& in) noexcept
{
    onePole (low120, c120, in);
    onePole (low800, c800, in);
    onePole (low5000, c5000, in);

    // The differences telescope, so the four bands sum back to the input.
    const StereoPair bands[numSplitBands] = {
        low120,
        { low800.left - low120.left, low800.right - low120.right },
        { low5000.left - low800.left, low5000.right - low800.right },
        { in.left - low5000.left, in.right - low5000.right },
    };

    StereoPair transient;
    for (int k = 0; k < numSplitBands; ++k)
    {
        // The louder channel sets one level for both, so left and right share a weight.
        const auto level = std::max (bands[k].left * bands[k].left, bands[k].right * bands[k].right);
        fastPower[k] = fastCoefficient * fastPower[k] + (1.0 - fastCoefficient) * level;
        slowPower[k] = slowCoefficient * slowPower[k] + (1.0 - slowCoefficient) * level;

        double target = 0.0;
        bool holdApplies = true;
        if (fastPower[k] > audiblePower)
        {
            // The root turns a power ratio into an amplitude ratio, and the floor keeps the
            // divisor above zero.
            const auto ratio = std::sqrt (fastPower[k] / std::max (slowPower[k], minimumPower));
            auto onset = (ratio - onsetRatioOffset) / onsetRatioScale;
            if (!std::isfinite (onset))
                onset = 0.0;

            if (onset > 1.0)
            {
                target = 1.0;
                holdCounter[k] = holdLength;
                holdApplies = false;
            }
            else
            {
                target = std::max (onset, 0.0);
                if (target > holdThreshold)
                {
                    holdCounter[k] = holdLength;
                    holdApplies = false;
                }
            }
        }

        // Only samples that did not restart the hold count it down, including those of a band gone
        // quiet. Raising the target to the current weight stops it falling but still lets it rise.
        if (holdApplies && holdCounter[k] > 0)
        {
            --holdCounter[k];
            target = std::max (weight[k], target);
        }

        const auto c = target > weight[k] ? riseCoefficient : fallCoefficient;
        // A mix of two values in 0..1 stays in 0..1. At 48 kHz the rise coefficient is about 0.66,
        // so a full onset lifts a weight of 0 to about 0.34 in one sample.
        weight[k] = c * weight[k] + (1.0 - c) * target;

        transient.left += weight[k] * bands[k].left;
        transient.right += weight[k] * bands[k].right;
    }

    out[0] = transient;
    out[1] = { in.left - transient.left, in.right - transient.right };
}
