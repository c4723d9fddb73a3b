/*
 * Converts audio between separate float channels and interleaved double pairs, and mixes a gained
 * wet signal with the dry one. Each entry point picks a build by processor support and block
 * length, so a block too short to fill one vector goes to a narrower build. The fallback here
 * handles four frames per pass where SSE2 is compiled in, and a scalar loop finishes the rest.
 * Nothing is kept between calls; a running peak lives with the caller and is carried through the
 * pointer.
 */
#include "CallbackKernels.h"

#include "dsp/SampleGuards.h"
#include "dsp/saturation/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Two doubles at a time.
template <bool raisePeak>
void mixAtRestSse2 (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                    double* peak) noexcept
{
    int i = 0;
    // Starting from the caller's value lets a peak build up over several blocks. The pointer is
    // read only when raisePeak is set, so it may be null otherwise.
    auto largestMagnitude = raisePeak ? *peak : 0.0;
#if VESK_SAMPLE_GUARDS_SSE2
    const auto low = _mm_set1_pd (-sampleguards::maxSampleMagnitude);
    const auto high = _mm_set1_pd (sampleguards::maxSampleMagnitude);
    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm_set1_pd (std::numeric_limits<double>::max());
    const auto mix = _mm_set1_pd (m);
    auto peaks = _mm_set1_pd (largestMagnitude);
    // Handles two frames, since the float conversion reads just the low two lanes; the caller
    // moves the upper two down for the second call.
    const auto half = [&] (__m128 w4, __m128 d4, const double* g)
    {
        const auto p = _mm_mul_pd (_mm_cvtps_pd (w4), _mm_loadu_pd (g));
        // False for NaN and for either infinity, so the mask turns those products into 0 after the
        // clamp.
        const auto finite = _mm_cmple_pd (_mm_and_pd (p, absMask), largest);
        const auto cleaned = _mm_and_pd (_mm_min_pd (_mm_max_pd (p, low), high), finite);
        const auto d = _mm_cvtps_pd (d4);
        // Multiply and add stay separate, so rounding matches the scalar loop below. A mix of 0
        // returns the dry sample.
        const auto r = _mm_add_pd (d, _mm_mul_pd (mix, _mm_sub_pd (cleaned, d)));
        if constexpr (raisePeak)
            peaks = _mm_max_pd (peaks, _mm_and_pd (r, absMask));
        return _mm_cvtpd_ps (r);
    };
    for (; i + 4 <= n; i += 4)
    {
        const auto w4 = _mm_loadu_ps (wet + i);
        const auto d4 = _mm_loadu_ps (dry + i);
        const auto lo = half (w4, d4, gain + i);
        const auto hi = half (_mm_movehl_ps (w4, w4), _mm_movehl_ps (d4, d4), gain + i + 2);
        _mm_storeu_ps (y + i, _mm_movelh_ps (lo, hi));
    }
    double lanes[2];
    _mm_storeu_pd (lanes, peaks);
    // Folds both lanes into the scalar maximum, which the remaining frames continue from.
    largestMagnitude = std::max (lanes[0], lanes[1]);
#endif
    // Takes what the vector loop left, three frames for n = 7, or the whole block without SSE2.
    for (; i < n; ++i)
    {
        const auto d = (double) dry[i];
        const auto r = d + m * (sampleguards::clean ((double) wet[i] * gain[i]) - d);
        largestMagnitude = std::max (largestMagnitude, std::abs (r));
        y[i] = (float) r;
    }
    if constexpr (raisePeak)
        *peak = largestMagnitude;
}
} // namespace

namespace callbackkernels
{
void toPairs (const float* left, const float* right, StereoPair* pairs, int n) noexcept
{
    // Widest first: a block of 6 skips AVX-512 even where it is available and can still use AVX2.
    if (n >= 8 && hasAvx512())
    {
        toPairsAvx512 (left, right, pairs, n);
        return;
    }
    if (n >= 4 && hasAvx2Fma())
    {
        toPairsAvx2 (left, right, pairs, n);
        return;
    }

    int k = 0;
#if VESK_SAMPLE_GUARDS_SSE2
    for (; k + 4 <= n; k += 4)
    {
        const auto l4 = _mm_loadu_ps (left + k), r4 = _mm_loadu_ps (right + k);
        const auto l01 = _mm_cvtps_pd (l4), r01 = _mm_cvtps_pd (r4);
        const auto l23 = _mm_cvtps_pd (_mm_movehl_ps (l4, l4)), r23 = _mm_cvtps_pd (_mm_movehl_ps (r4, r4));
        // Treats the pairs as one run of doubles, left then right, so StereoPair must hold exactly
        // those two with no padding.
        auto* const out = &pairs[k].left;
        // Interleaving the low lanes gives l0 r0 and the high lanes l1 r1.
        _mm_storeu_pd (out, _mm_unpacklo_pd (l01, r01));
        _mm_storeu_pd (out + 2, _mm_unpackhi_pd (l01, r01));
        _mm_storeu_pd (out + 4, _mm_unpacklo_pd (l23, r23));
        _mm_storeu_pd (out + 6, _mm_unpackhi_pd (l23, r23));
    }
#endif
    for (; k < n; ++k)
        pairs[k] = { (double) left[k], (double) right[k] };
}

void fromPairs (const StereoPair* pairs, float* left, float* right, int n) noexcept
{
    if (n >= 8 && hasAvx512())
    {
        fromPairsAvx512 (pairs, left, right, n);
        return;
    }
    if (n >= 4 && hasAvx2Fma())
    {
        fromPairsAvx2 (pairs, left, right, n);
        return;
    }

    int k = 0;
#if VESK_SAMPLE_GUARDS_SSE2
    for (; k + 4 <= n; k += 4)
    {
        const auto* const in = &pairs[k].left;
        // Each conversion leaves two floats in the low half; joining them gives l0 r0 l1 r1.
        const auto f01 = _mm_movelh_ps (_mm_cvtpd_ps (_mm_loadu_pd (in)), _mm_cvtpd_ps (_mm_loadu_pd (in + 2)));
        const auto f23 = _mm_movelh_ps (_mm_cvtpd_ps (_mm_loadu_pd (in + 4)), _mm_cvtpd_ps (_mm_loadu_pd (in + 6)));
        // Even positions of the two vectors are the lefts, odd positions the rights.
        _mm_storeu_ps (left + k, _mm_shuffle_ps (f01, f23, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (right + k, _mm_shuffle_ps (f01, f23, _MM_SHUFFLE (3, 1, 3, 1)));
    }
#endif
    for (; k < n; ++k)
    {
        left[k] = (float) pairs[k].left;
        right[k] = (float) pairs[k].right;
    }
}

void mixAtRest (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                double* peak) noexcept
{
    if (n >= 8 && hasAvx512())
        mixAtRestAvx512 (wet, dry, gain, m, y, n, peak);
    else if (n >= 4 && hasAvx2Fma())
        mixAtRestAvx2 (wet, dry, gain, m, y, n, peak);
    else if (peak != nullptr)
        mixAtRestSse2<true> (wet, dry, gain, m, y, n, peak);
    else
        mixAtRestSse2<false> (wet, dry, gain, m, y, n, nullptr);
}
} // namespace callbackkernels
