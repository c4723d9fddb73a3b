#pragma once

#include <cmath>
#include <limits>

// The guards every DSP stage applies to what it takes in and what it keeps.
// One place, so that every stage treats NaN, overflow and denormals alike.
namespace sampleguards
{
constexpr double maxSampleMagnitude = 1.0e6;       // EQ and engine stages
constexpr double saturationInputMagnitude = 32.0;  // clean-dense, high-frequency and body stages
constexpr double saturationAddedMagnitude = 8.0;   // what a saturation stage may add per sample
constexpr double stateOverflowMagnitude = 1.0e12;  // a recursive state beyond this is reset
constexpr double eqFlushThreshold = 1.0e-30;

// Not finite becomes 0, then clamped to +-limit. Written without branches so that loops over
// samples vectorise: a value that is not finite fails the magnitude test and gives 0.
inline double clean (double x, double limit = maxSampleMagnitude) noexcept
{
    const auto clamped = x > limit ? limit : (x < -limit ? -limit : x);
    return std::abs (x) <= std::numeric_limits<double>::max() ? clamped : 0.0;
}

inline float clean (float x, float limit = (float) maxSampleMagnitude) noexcept
{
    const auto clamped = x > limit ? limit : (x < -limit ? -limit : x);
    return std::abs (x) <= std::numeric_limits<float>::max() ? clamped : 0.0f;
}

// Values below the threshold in magnitude become exactly 0, so recursions never run on denormals.
inline double flush (double x, double threshold = eqFlushThreshold) noexcept
{
    return std::abs (x) < threshold ? 0.0 : x;
}

// True when a recursive state must be reset: not a number or beyond the overflow bound.
inline bool overflowed (double state) noexcept
{
    return ! (std::abs (state) <= stateOverflowMagnitude);
}
} // namespace sampleguards
