// The AVX2/FMA build of the saturation resamplers' block steps, compiled with -mavx2 -mfma: a pair
// of frames in one 256-bit register, one frame in a 128-bit one, sums of products fused. Everything
// here besides the four entry points has internal linkage, so none of it can replace plain code at
// link time.

#include "SaturationResampler.h"

#include <cstddef>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

namespace saturationresampling
{
namespace
{
struct One
{
    static constexpr int32_t frames = 1;
    __m128d v;

    static One load (const StereoPair* p) noexcept { return { _mm_loadu_pd (&p->left) }; }
    static void store (StereoPair* p, One x) noexcept { _mm_storeu_pd (&p->left, x.v); }
    static One zero() noexcept { return { _mm_setzero_pd() }; }
};

inline One operator+ (One a, One b) noexcept
{
    return { _mm_add_pd (a.v, b.v) };
}

inline One operator* (One a, double tap) noexcept
{
    return { _mm_mul_pd (a.v, _mm_set1_pd (tap)) };
}

inline One mulAdd (One sum, double tap, One x) noexcept
{
    return { _mm_fmadd_pd (_mm_set1_pd (tap), x.v, sum.v) };
}

struct Two
{
    static constexpr int32_t frames = 2;
    __m256d v;

    static Two load (const StereoPair* p) noexcept { return { _mm256_loadu_pd (&p->left) }; }
    static void store (StereoPair* p, Two x) noexcept { _mm256_storeu_pd (&p->left, x.v); }
    static Two zero() noexcept { return { _mm256_setzero_pd() }; }
};

inline Two operator+ (Two a, Two b) noexcept
{
    return { _mm256_add_pd (a.v, b.v) };
}

inline Two operator* (Two a, double tap) noexcept
{
    return { _mm256_mul_pd (a.v, _mm256_set1_pd (tap)) };
}

inline Two mulAdd (Two sum, double tap, Two x) noexcept
{
    return { _mm256_fmadd_pd (_mm256_set1_pd (tap), x.v, sum.v) };
}

inline void storeInterleaved (Two first, Two second, StereoPair* p) noexcept
{
    _mm256_storeu_pd (&p->left, _mm256_permute2f128_pd (first.v, second.v, 0x20));
    _mm256_storeu_pd (&p[2].left, _mm256_permute2f128_pd (first.v, second.v, 0x31));
}

// Two pairs of frames per step: { in[0], in[2] } and { in[1], in[3] } from two loads.
inline void splitFrames (const StereoPair* in, StereoPair* even, StereoPair* odd, int32_t count) noexcept
{
    int32_t k = 0;
    for (; k + 1 < count; k += 2)
    {
        const auto a = _mm256_loadu_pd (&in[2 * k].left), b = _mm256_loadu_pd (&in[2 * k + 2].left);
        _mm256_storeu_pd (&even[k].left, _mm256_permute2f128_pd (a, b, 0x20));
        _mm256_storeu_pd (&odd[k].left, _mm256_permute2f128_pd (a, b, 0x31));
    }
    for (; k < count; ++k)
    {
        even[k] = in[2 * k];
        odd[k] = in[2 * k + 1];
    }
}

using Wide = Two;

#include "SaturationResamplerBody.inl"
} // namespace

namespace avx2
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
} // namespace avx2
} // namespace saturationresampling
