// Built with AVX2: cleanBlock four doubles or eight floats at a time. Nothing from the shared
// header's inline functions is used here, so no AVX2 copy of them reaches the plain build.

#include "SampleGuardsWide.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
// The plain rule for the last few values: not finite gives 0, then the clamp.
template <typename T>
T cleanOne (T x, T limit) noexcept
{
    const auto magnitude = x < 0 ? -x : x;
    if (!(magnitude <= std::numeric_limits<T>::max()))
        return (T) 0;
    return x > limit ? limit : (x < -limit ? -limit : x);
}
} // namespace

namespace sampleguards
{
void cleanBlockAvx2 (const double* in, double* out, int count, double limit) noexcept
{
    int i = 0;
    const auto low = _mm256_set1_pd (-limit), high = _mm256_set1_pd (limit);
    const auto absMask = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto largest = _mm256_set1_pd (std::numeric_limits<double>::max());
    for (; i + 4 <= count; i += 4)
    {
        const auto v = _mm256_loadu_pd (in + i);
        const auto finite = _mm256_cmp_pd (_mm256_and_pd (v, absMask), largest, _CMP_LE_OQ);
        _mm256_storeu_pd (out + i, _mm256_and_pd (_mm256_min_pd (_mm256_max_pd (v, low), high), finite));
    }
    for (; i < count; ++i)
        out[i] = cleanOne (in[i], limit);
}

void cleanBlockAvx2 (const float* in, float* out, int count, float limit) noexcept
{
    int i = 0;
    const auto low = _mm256_set1_ps (-limit), high = _mm256_set1_ps (limit);
    const auto absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const auto largest = _mm256_set1_ps (std::numeric_limits<float>::max());
    for (; i + 8 <= count; i += 8)
    {
        const auto v = _mm256_loadu_ps (in + i);
        const auto finite = _mm256_cmp_ps (_mm256_and_ps (v, absMask), largest, _CMP_LE_OQ);
        _mm256_storeu_ps (out + i, _mm256_and_ps (_mm256_min_ps (_mm256_max_ps (v, low), high), finite));
    }
    for (; i < count; ++i)
        out[i] = cleanOne (in[i], limit);
}
} // namespace sampleguards
