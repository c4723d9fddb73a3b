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
#include "SaturationResamplerAvx2Lanes.inl"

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
