// One frame (128-bit) and two frames (256-bit) of a stereo pair, with the FMA sums of products of
// the resamplers' block steps. Included inside the anonymous namespace of SaturationResamplerAvx2.cpp
// and SaturationResamplerAvx512.cpp, so each build has its own internal copy and the two builds
// give the same values for the lanes they share.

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
