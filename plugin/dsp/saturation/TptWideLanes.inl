// Eight lanes of trapezoidal state-variable sections side by side in one AVX-512 register (both
// channels of four sections), with the arithmetic of tptsteps::sectionStep. The AVX-512 files that
// use it include it inside an anonymous namespace, after <immintrin.h>, processor/BandFilterDesign.h
// and dsp/SampleGuards.h.

struct SectionWideLanes
{
    __m512d a1, a2, a3, m0, m1, m2;
};

// The coefficients of sectionOf (k) in lanes 2k and 2k + 1, k = 0..3.
template <typename SectionOf>
SectionWideLanes sectionWideLanesOf (SectionOf sectionOf) noexcept
{
    const FilterSection& s0 = sectionOf (0);
    const FilterSection& s1 = sectionOf (1);
    const FilterSection& s2 = sectionOf (2);
    const FilterSection& s3 = sectionOf (3);
    const auto lanes = [&] (double FilterSection::*c)
    { return _mm512_setr_pd (s0.*c, s0.*c, s1.*c, s1.*c, s2.*c, s2.*c, s3.*c, s3.*c); };
    return { lanes (&FilterSection::a1), lanes (&FilterSection::a2), lanes (&FilterSection::a3),
             lanes (&FilterSection::m0), lanes (&FilterSection::m1), lanes (&FilterSection::m2) };
}

// One step of the sections on eight lanes without its check: the new states (flushed) in next1 and
// next2 and the output in y; returns the lanes whose new states stay in bounds (and are numbers).
inline __mmask8 sectionWideStep (const SectionWideLanes& s, __m512d x, __m512d ic1, __m512d ic2, __m512d& next1,
                                 __m512d& next2, __m512d& y) noexcept
{
    const auto d = _mm512_sub_pd (x, ic2);
    const auto band = _mm512_add_pd (_mm512_mul_pd (s.a1, ic1), _mm512_mul_pd (s.a2, d));
    const auto low = _mm512_add_pd (_mm512_add_pd (ic2, _mm512_mul_pd (s.a2, ic1)), _mm512_mul_pd (s.a3, d));
    const auto two = _mm512_set1_pd (2.0);
    const auto n1 = _mm512_sub_pd (_mm512_mul_pd (two, band), ic1);
    const auto n2 = _mm512_sub_pd (_mm512_mul_pd (two, low), ic2);

    const auto magnitude1 = _mm512_abs_pd (n1), magnitude2 = _mm512_abs_pd (n2);
    const auto bound = _mm512_set1_pd (sampleguards::stateOverflowMagnitude);
    const auto threshold = _mm512_set1_pd (sampleguards::eqFlushThreshold);
    next1 = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (magnitude1, threshold, _CMP_NLT_UQ), n1);
    next2 = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (magnitude2, threshold, _CMP_NLT_UQ), n2);
    y = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (s.m0, x), _mm512_mul_pd (s.m1, band)), _mm512_mul_pd (s.m2, low));
    return _mm512_cmp_pd_mask (magnitude1, bound, _CMP_LE_OQ) & _mm512_cmp_pd_mask (magnitude2, bound, _CMP_LE_OQ);
}

// sectionPairLanes on eight lanes: false when a new state of any lane overflowed (or is not a
// number); the states are then left as they were.
inline bool sectionWideLanes (const SectionWideLanes& s, __m512d x, __m512d& ic1, __m512d& ic2, __m512d& y) noexcept
{
    __m512d next1, next2, out;
    if (sectionWideStep (s, x, ic1, ic2, next1, next2, out) != 0xff)
        return false;
    ic1 = next1;
    ic2 = next2;
    y = out;
    return true;
}
