#pragma once

#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VESK_SAMPLE_GUARDS_SSE2 1
#endif

// The guards every DSP stage applies to what it takes in and what it keeps.
// One place, so that every stage treats NaN, overflow and denormals alike.
namespace sampleguards
{
constexpr double maxSampleMagnitude = 1.0e6;      // EQ and engine stages
constexpr double saturationInputMagnitude = 32.0; // clean-dense, high-frequency and body stages
constexpr double saturationAddedMagnitude = 8.0;  // what a saturation stage may add per sample
constexpr double stateOverflowMagnitude = 1.0e12; // a recursive state beyond this is reset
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

// clean over count values (out[i] = clean (in[i], limit)); in and out may be the same array.
// The compiler does not turn the clamp into the processor's min and max on its own (their rule
// for a value that is not a number differs, which the finite test makes irrelevant here), so the
// loop uses them directly. Any thread.
inline void cleanBlock (const double* in, double* out, int count, double limit = maxSampleMagnitude) noexcept
{
    int i = 0;
#if VESK_SAMPLE_GUARDS_SSE2
    const auto low = _mm_set1_pd (-limit), high = _mm_set1_pd (limit);
    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm_set1_pd (std::numeric_limits<double>::max());
    for (; i + 2 <= count; i += 2)
    {
        const auto v = _mm_loadu_pd (in + i);
        const auto finite = _mm_cmple_pd (_mm_and_pd (v, absMask), largest);
        _mm_storeu_pd (out + i, _mm_and_pd (_mm_min_pd (_mm_max_pd (v, low), high), finite));
    }
#endif
    for (; i < count; ++i)
        out[i] = clean (in[i], limit);
}

inline void cleanBlock (const float* in, float* out, int count, float limit = (float) maxSampleMagnitude) noexcept
{
    int i = 0;
#if VESK_SAMPLE_GUARDS_SSE2
    const auto low = _mm_set1_ps (-limit), high = _mm_set1_ps (limit);
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
    for (; i + 4 <= count; i += 4)
    {
        const auto v = _mm_loadu_ps (in + i);
        const auto finite = _mm_cmple_ps (_mm_and_ps (v, absMask), largest);
        _mm_storeu_ps (out + i, _mm_and_ps (_mm_min_ps (_mm_max_ps (v, low), high), finite));
    }
#endif
    for (; i < count; ++i)
        out[i] = clean (in[i], limit);
}

// Values below the threshold in magnitude become exactly 0, so recursions never run on denormals.
inline double flush (double x, double threshold = eqFlushThreshold) noexcept
{
    return std::abs (x) < threshold ? 0.0 : x;
}

// True when a recursive state must be reset: not a number or beyond the overflow bound.
inline bool overflowed (double state) noexcept
{
    return !(std::abs (state) <= stateOverflowMagnitude);
}
} // namespace sampleguards
