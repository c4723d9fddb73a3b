// Built with AVX-512: cleanBlock eight doubles or sixteen floats at a time. Like the AVX2 build,
// it uses none of the shared header's inline functions, so no copy of them built for AVX-512 can
// stand in for the plain one.

#include "SampleGuardsWide.h"

#include <immintrin.h>

#include <limits>

namespace
{
// The plain rule for the last few values: not finite gives 0, then the clamp.
template <typename T>
T cleanOneAvx512 (T x, T limit) noexcept
{
    const auto magnitude = x < 0 ? -x : x;
    if (!(magnitude <= std::numeric_limits<T>::max()))
        return (T) 0;
    return x > limit ? limit : (x < -limit ? -limit : x);
}
} // namespace

namespace sampleguards
{
void cleanBlockAvx512 (const double* in, double* out, int count, double limit) noexcept
{
    int i = 0;
    const auto low = _mm512_set1_pd (-limit), high = _mm512_set1_pd (limit);
    const auto absMask = _mm512_castsi512_pd (_mm512_set1_epi64 (0x7fffffffffffffffLL));
    const auto largest = _mm512_set1_pd (std::numeric_limits<double>::max());
    for (; i + 8 <= count; i += 8)
    {
        const auto v = _mm512_loadu_pd (in + i);
        // Not finite fails the test, and its lanes become +0 as in the other builds.
        const auto finite = _mm512_cmp_pd_mask (_mm512_and_pd (v, absMask), largest, _CMP_LE_OQ);
        _mm512_storeu_pd (out + i, _mm512_maskz_mov_pd (finite, _mm512_min_pd (_mm512_max_pd (v, low), high)));
    }
    for (; i < count; ++i)
        out[i] = cleanOneAvx512 (in[i], limit);
}

void cleanBlockAvx512 (const float* in, float* out, int count, float limit) noexcept
{
    int i = 0;
    const auto low = _mm512_set1_ps (-limit), high = _mm512_set1_ps (limit);
    const auto absMask = _mm512_castsi512_ps (_mm512_set1_epi32 (0x7fffffff));
    const auto largest = _mm512_set1_ps (std::numeric_limits<float>::max());
    for (; i + 16 <= count; i += 16)
    {
        const auto v = _mm512_loadu_ps (in + i);
        const auto finite = _mm512_cmp_ps_mask (_mm512_and_ps (v, absMask), largest, _CMP_LE_OQ);
        _mm512_storeu_ps (out + i, _mm512_maskz_mov_ps (finite, _mm512_min_ps (_mm512_max_ps (v, low), high)));
    }
    for (; i < count; ++i)
        out[i] = cleanOneAvx512 (in[i], limit);
}
} // namespace sampleguards
