// The AVX-512 build of the saturation resamplers' block steps, compiled with -mavx512f -mavx512dq
// -mavx512vl beside -mavx2 -mfma: four consecutive frames in one 512-bit register, the rest of a
// block as in the AVX2 build (a pair in a 256-bit register, one frame in a 128-bit one). Each lane
// gets the AVX2 build's arithmetic, so both builds give the same values. Everything here besides
// the four entry points has internal linkage, so none of it can replace other code at link time.

#include "SaturationResampler.h"

#include <cstddef>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

namespace saturationresampling
{
namespace
{
#include "SaturationResamplerAvx2Lanes.inl"

struct Four
{
    static constexpr int32_t frames = 4;
    __m512d v;

    static Four load (const StereoPair* p) noexcept { return { _mm512_loadu_pd (&p->left) }; }
    static void store (StereoPair* p, Four x) noexcept { _mm512_storeu_pd (&p->left, x.v); }
    static Four zero() noexcept { return { _mm512_setzero_pd() }; }
};

inline Four operator+ (Four a, Four b) noexcept
{
    return { _mm512_add_pd (a.v, b.v) };
}

inline Four operator* (Four a, double tap) noexcept
{
    return { _mm512_mul_pd (a.v, _mm512_set1_pd (tap)) };
}

inline Four mulAdd (Four sum, double tap, Four x) noexcept
{
    return { _mm512_fmadd_pd (_mm512_set1_pd (tap), x.v, sum.v) };
}

// Frames f0..f3 and s0..s3 as f0 s0 f1 s1 and f2 s2 f3 s3 (two doubles per frame).
inline void storeInterleaved (Four first, Four second, StereoPair* p) noexcept
{
    const auto low = _mm512_setr_epi64 (0, 1, 8, 9, 2, 3, 10, 11);
    const auto high = _mm512_setr_epi64 (4, 5, 12, 13, 6, 7, 14, 15);
    _mm512_storeu_pd (&p->left, _mm512_permutex2var_pd (first.v, low, second.v));
    _mm512_storeu_pd (&p[4].left, _mm512_permutex2var_pd (first.v, high, second.v));
}

// Four frames of each per step: even { in[0], in[2], in[4], in[6] }, odd the others, from two loads.
inline void splitFrames (const StereoPair* in, StereoPair* even, StereoPair* odd, int32_t count) noexcept
{
    const auto evenIndex = _mm512_setr_epi64 (0, 1, 4, 5, 8, 9, 12, 13);
    const auto oddIndex = _mm512_setr_epi64 (2, 3, 6, 7, 10, 11, 14, 15);
    int32_t k = 0;
    for (; k + 3 < count; k += 4)
    {
        const auto a = _mm512_loadu_pd (&in[2 * k].left), b = _mm512_loadu_pd (&in[2 * k + 4].left);
        _mm512_storeu_pd (&even[k].left, _mm512_permutex2var_pd (a, evenIndex, b));
        _mm512_storeu_pd (&odd[k].left, _mm512_permutex2var_pd (a, oddIndex, b));
    }
    for (; k < count; ++k)
    {
        even[k] = in[2 * k];
        odd[k] = in[2 * k + 1];
    }
}

using Wide = Four;

#include "SaturationResamplerBody.inl"
} // namespace

namespace avx512
{
void firUpsample (History<32>& input, const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    firUpsampleBlock (input, in, count, out);
}

void firDownsample (History<32>& even, History<32>& odd, const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    firDownsampleBlock (even, odd, in, count, out);
}

void halfbandUpsample (History<8>& input, const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    halfbandUpsampleBlock (input, in, count, out);
}

void halfbandDownsample (History<8>& even, History<8>& odd, const StereoPair* in, int32_t count,
                         StereoPair* out) noexcept
{
    halfbandDownsampleBlock (even, odd, in, count, out);
}
} // namespace avx512
} // namespace saturationresampling
