// Both channels of a trapezoidal state-variable section side by side, with the arithmetic of
// tptsteps::sectionStep. The files that use it include it inside an anonymous namespace (one of them
// compiled for AVX2 with FMA), after <emmintrin.h>, processor/BandFilterDesign.h and
// dsp/SampleGuards.h; it calls only intrinsics, so nothing compiled for AVX2 can stand in for the
// plain build's code at link time.

struct SectionLanes
{
    __m128d a1, a2, a3, m0, m1, m2;

    explicit SectionLanes (const FilterSection& s) noexcept
        : a1 (_mm_set1_pd (s.a1)), a2 (_mm_set1_pd (s.a2)), a3 (_mm_set1_pd (s.a3)), m0 (_mm_set1_pd (s.m0)),
          m1 (_mm_set1_pd (s.m1)), m2 (_mm_set1_pd (s.m2))
    {
    }
};

inline __m128d flushLanes (__m128d x) noexcept
{
    const auto magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), x);
    return _mm_andnot_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (sampleguards::eqFlushThreshold)), x);
}

// False when a new state overflowed (or is not a number) on either channel; the states are then
// left as they were.
inline bool sectionLanes (const SectionLanes& s, __m128d x, __m128d& ic1, __m128d& ic2, __m128d& y) noexcept
{
    const auto d = _mm_sub_pd (x, ic2);
    const auto band = _mm_add_pd (_mm_mul_pd (s.a1, ic1), _mm_mul_pd (s.a2, d));
    const auto low = _mm_add_pd (_mm_add_pd (ic2, _mm_mul_pd (s.a2, ic1)), _mm_mul_pd (s.a3, d));
    const auto two = _mm_set1_pd (2.0);
    const auto next1 = _mm_sub_pd (_mm_mul_pd (two, band), ic1);
    const auto next2 = _mm_sub_pd (_mm_mul_pd (two, low), ic2);

    const auto bound = _mm_set1_pd (sampleguards::stateOverflowMagnitude);
    const auto sign = _mm_set1_pd (-0.0);
    const auto inBounds = _mm_and_pd (_mm_cmple_pd (_mm_andnot_pd (sign, next1), bound),
                                      _mm_cmple_pd (_mm_andnot_pd (sign, next2), bound));
    if (_mm_movemask_pd (inBounds) != 3)
        return false;

    ic1 = flushLanes (next1);
    ic2 = flushLanes (next2);
    y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (s.m0, x), _mm_mul_pd (s.m1, band)), _mm_mul_pd (s.m2, low));
    return true;
}
