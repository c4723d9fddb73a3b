// The AVX2 build of the saturation path's layout changes: four frames per pair of registers.

#include "dsp/engine/StereoPair.h"

#include <immintrin.h>

// A count of 0 or less writes nothing.
void splitFramesAvx2 (const StereoPair* frames, double* left, double* right, int count) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const auto a = _mm256_loadu_pd (&frames[k].left), b = _mm256_loadu_pd (&frames[k + 2].left);
        // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3. Unpacking works within 128-bit halves and
        // gives L0 L2 L1 L3, so the permute swaps the middle two to restore time order.
        _mm256_storeu_pd (left + k, _mm256_permute4x64_pd (_mm256_unpacklo_pd (a, b), _MM_SHUFFLE (3, 1, 2, 0)));
        _mm256_storeu_pd (right + k, _mm256_permute4x64_pd (_mm256_unpackhi_pd (a, b), _MM_SHUFFLE (3, 1, 2, 0)));
    }
    // For count 6, four frames go through the registers and the last two through here.
    for (; k < count; ++k)
    {
        left[k] = frames[k].left;
        right[k] = frames[k].right;
    }
}

void mergeFramesAvx2 (const double* left, const double* right, StereoPair* frames, int count) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const auto l = _mm256_loadu_pd (left + k), r = _mm256_loadu_pd (right + k);
        // even is L0 R0 L2 R2 and odd is L1 R1 L3 R3; joining their low halves gives frames 0 and
        // 1, their high halves 2 and 3.
        const auto even = _mm256_unpacklo_pd (l, r), odd = _mm256_unpackhi_pd (l, r);
        _mm256_storeu_pd (&frames[k].left, _mm256_permute2f128_pd (even, odd, 0x20));
        _mm256_storeu_pd (&frames[k + 2].left, _mm256_permute2f128_pd (even, odd, 0x31));
    }
    for (; k < count; ++k)
        frames[k] = { left[k], right[k] };
}
