// Both channels of two bands' trapezoidal state-variable sections side by side in one AVX2
// register, with the arithmetic of tptsteps::sectionStep. The AVX2 files that use it include it
// inside an anonymous namespace, after <immintrin.h>, processor/BandFilterDesign.h and
// dsp/SampleGuards.h.

// Both channels of two bands' sections: lanes { a L, a R, b L, b R }.
struct SectionPairLanes
{
    __m256d a1, a2, a3, m0, m1, m2;

    SectionPairLanes (const FilterSection& a, const FilterSection& b) noexcept
        : a1 (_mm256_setr_pd (a.a1, a.a1, b.a1, b.a1)), a2 (_mm256_setr_pd (a.a2, a.a2, b.a2, b.a2)),
          a3 (_mm256_setr_pd (a.a3, a.a3, b.a3, b.a3)), m0 (_mm256_setr_pd (a.m0, a.m0, b.m0, b.m0)),
          m1 (_mm256_setr_pd (a.m1, a.m1, b.m1, b.m1)), m2 (_mm256_setr_pd (a.m2, a.m2, b.m2, b.m2))
    {
    }
};

inline __m256d flushPairLanes (__m256d x) noexcept
{
    const auto magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), x);
    return _mm256_andnot_pd (_mm256_cmp_pd (magnitude, _mm256_set1_pd (sampleguards::eqFlushThreshold), _CMP_LT_OQ), x);
}

// sectionLanes on four lanes: false when a new state of any lane overflowed (or is not a number);
// the states are then left as they were.
inline bool sectionPairLanes (const SectionPairLanes& s, __m256d x, __m256d& ic1, __m256d& ic2, __m256d& y) noexcept
{
    const auto d = _mm256_sub_pd (x, ic2);
    const auto band = _mm256_add_pd (_mm256_mul_pd (s.a1, ic1), _mm256_mul_pd (s.a2, d));
    const auto low = _mm256_add_pd (_mm256_add_pd (ic2, _mm256_mul_pd (s.a2, ic1)), _mm256_mul_pd (s.a3, d));
    const auto two = _mm256_set1_pd (2.0);
    const auto next1 = _mm256_sub_pd (_mm256_mul_pd (two, band), ic1);
    const auto next2 = _mm256_sub_pd (_mm256_mul_pd (two, low), ic2);

    const auto bound = _mm256_set1_pd (sampleguards::stateOverflowMagnitude);
    const auto sign = _mm256_set1_pd (-0.0);
    const auto inBounds = _mm256_and_pd (_mm256_cmp_pd (_mm256_andnot_pd (sign, next1), bound, _CMP_LE_OQ),
                                         _mm256_cmp_pd (_mm256_andnot_pd (sign, next2), bound, _CMP_LE_OQ));
    if (_mm256_movemask_pd (inBounds) != 15)
        return false;

    ic1 = flushPairLanes (next1);
    ic2 = flushPairLanes (next2);
    y = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (s.m0, x), _mm256_mul_pd (s.m1, band)), _mm256_mul_pd (s.m2, low));
    return true;
}
