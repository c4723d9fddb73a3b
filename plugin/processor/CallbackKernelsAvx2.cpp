// Built with AVX2: the callback's conversions and output stage four frames at a time. Only this
// file's own code is used here (nothing inline from the shared headers), so no copy built for
// AVX2 can stand in for a plain one at link time.

#include "CallbackKernels.h"

#include <immintrin.h>

#include <limits>

// The output stage must round as the plain expression does: no fused multiply-adds.
#pragma GCC optimize("fp-contract=off")

namespace
{
// The scalar and vector paths both clamp to this copy, so it has to change along with the shared
// limit or the builds would give different output.
constexpr double sampleLimitAvx2 = 1.0e6; // sampleguards::maxSampleMagnitude

// Scalar twin of the vector clean-up: 2.5e6 becomes 1.0e6, while NaN and infinities become 0.
double cleanOneAvx2 (double x) noexcept
{
    const auto magnitude = x < 0 ? -x : x;
    // Written as a negated comparison so that NaN, which fails every ordering test, enters the
    // branch too.
    if (!(magnitude <= std::numeric_limits<double>::max()))
        return 0.0;
    return x > sampleLimitAvx2 ? sampleLimitAvx2 : (x < -sampleLimitAvx2 ? -sampleLimitAvx2 : x);
}

template <bool raisePeak>
void mixAtRestLanesAvx2 (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                         double* peak) noexcept
{
    // With raisePeak unset the pointer is never touched and may be null.
    auto largestMagnitude = raisePeak ? *peak : 0.0;
    const auto low = _mm256_set1_pd (-sampleLimitAvx2), high = _mm256_set1_pd (sampleLimitAvx2);
    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm256_set1_pd (std::numeric_limits<double>::max());
    const auto mix = _mm256_set1_pd (m);
    auto peaks = _mm256_set1_pd (largestMagnitude);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto p = _mm256_mul_pd (_mm256_cvtps_pd (_mm_loadu_ps (wet + i)), _mm256_loadu_pd (gain + i));
        // An ordered comparison, false for NaN and infinity. The clamp alone would turn a NaN into
        // a limit value; the mask makes it 0.
        const auto finite = _mm256_cmp_pd (_mm256_and_pd (p, absMask), largest, _CMP_LE_OQ);
        const auto cleaned = _mm256_and_pd (_mm256_min_pd (_mm256_max_pd (p, low), high), finite);
        const auto d = _mm256_cvtps_pd (_mm_loadu_ps (dry + i));
        // Same order of operations as the scalar line below, so a frame gets the same result
        // whichever loop handles it.
        const auto r = _mm256_add_pd (d, _mm256_mul_pd (mix, _mm256_sub_pd (cleaned, d)));
        if constexpr (raisePeak)
            peaks = _mm256_max_pd (peaks, _mm256_and_pd (r, absMask));
        _mm_storeu_ps (y + i, _mm256_cvtpd_ps (r));
    }
    if constexpr (raisePeak)
    {
        // Reduces the four lane maxima to one before the remaining frames are added.
        double lanes[4];
        _mm256_storeu_pd (lanes, peaks);
        for (const auto lane : lanes)
            largestMagnitude = lane > largestMagnitude ? lane : largestMagnitude;
    }
    // Up to three frames are left after the vectors: n = 11 makes two passes and three single
    // steps.
    for (; i < n; ++i)
    {
        const auto d = (double) dry[i];
        const auto r = d + m * (cleanOneAvx2 ((double) wet[i] * gain[i]) - d);
        const auto magnitude = r < 0 ? -r : r;
        largestMagnitude = magnitude > largestMagnitude ? magnitude : largestMagnitude;
        y[i] = (float) r;
    }
    if constexpr (raisePeak)
        *peak = largestMagnitude;
}
} // namespace

namespace callbackkernels
{
void toPairsAvx2 (const float* left, const float* right, StereoPair* pairs, int n) noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        // Four floats widen to fill one register of doubles, so each pass writes eight doubles, or
        // four pairs.
        const auto l = _mm256_cvtps_pd (_mm_loadu_ps (left + k));
        const auto r = _mm256_cvtps_pd (_mm_loadu_ps (right + k));
        // Unpacking works within each 128-bit half, so this holds l0 r0 l2 r2, out of frame order.
        const auto even = _mm256_unpacklo_pd (l, r); // frames 0 and 2
        const auto odd = _mm256_unpackhi_pd (l, r);  // frames 1 and 3
        auto* const out = &pairs[k].left;
        // Selector 0x20 joins the two low halves into frames 0 and 1, and 0x31 the high halves
        // into frames 2 and 3, restoring the order.
        _mm256_storeu_pd (out, _mm256_permute2f128_pd (even, odd, 0x20));
        _mm256_storeu_pd (out + 4, _mm256_permute2f128_pd (even, odd, 0x31));
    }
    for (; k < n; ++k)
    {
        pairs[k].left = (double) left[k];
        pairs[k].right = (double) right[k];
    }
}

void fromPairsAvx2 (const StereoPair* pairs, float* left, float* right, int n) noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const auto* const in = &pairs[k].left;
        // Loads frames 0 and 1, then 2 and 3, which relies on the pairs being plain consecutive
        // doubles.
        const auto a = _mm256_loadu_pd (in), b = _mm256_loadu_pd (in + 4);
        // Regrouping the halves first lets the unpack below produce l0 l1 l2 l3 in order;
        // unpacking a and b directly would give l0 l2 l1 l3.
        const auto even = _mm256_permute2f128_pd (a, b, 0x20); // frames 0 and 2
        const auto odd = _mm256_permute2f128_pd (a, b, 0x31);  // frames 1 and 3
        // Narrowing to float rounds just as the casts in the loop below do under the same rounding
        // mode.
        _mm_storeu_ps (left + k, _mm256_cvtpd_ps (_mm256_unpacklo_pd (even, odd)));
        _mm_storeu_ps (right + k, _mm256_cvtpd_ps (_mm256_unpackhi_pd (even, odd)));
    }
    for (; k < n; ++k)
    {
        left[k] = (float) pairs[k].left;
        right[k] = (float) pairs[k].right;
    }
}

void mixAtRestAvx2 (const float* wet, const float* dry, const double* gain, double m, float* y, int n,
                    double* peak) noexcept
{
    // Chooses the variant once per block, so the loop without a peak carries no work for it.
    if (peak != nullptr)
        mixAtRestLanesAvx2<true> (wet, dry, gain, m, y, n, peak);
    else
        mixAtRestLanesAvx2<false> (wet, dry, gain, m, y, n, nullptr);
}
} // namespace callbackkernels
