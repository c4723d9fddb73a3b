// The band-region filter's block form (svfProcessBlock), compiled once per instruction set:
// BandRegionStep.cpp and BandRegionStepAvx2.cpp include it inside an anonymous namespace. A sample
// whose state overflows (or is not finite) goes through svfProcessStereo.

#include "TptLanes.inl"

inline void regionBlock (const StereoPair* in, StereoPair* out, int count, BandRegionState& state,
                         const BandRegionFilter& design) noexcept
{
    const SectionLanes bandPass (design.bandPassSection), highPass (design.highPassSection),
        lowPass (design.lowPassSection);
    const auto w = design.blend;
    const auto keep = _mm_set1_pd (1.0 - w), blend = _mm_set1_pd (w);
    const auto normalisation = _mm_set1_pd (design.normalisation);

    __m128d ic1[3], ic2[3];
    const auto load = [&]
    {
        for (int s = 0; s < 3; ++s)
        {
            ic1[s] = _mm_set_pd (state.sections[s][1][0], state.sections[s][0][0]);
            ic2[s] = _mm_set_pd (state.sections[s][1][1], state.sections[s][0][1]);
        }
    };
    const auto store = [&]
    {
        for (int s = 0; s < 3; ++s)
        {
            _mm_storel_pd (&state.sections[s][0][0], ic1[s]);
            _mm_storeh_pd (&state.sections[s][1][0], ic1[s]);
            _mm_storel_pd (&state.sections[s][0][1], ic2[s]);
            _mm_storeh_pd (&state.sections[s][1][1], ic2[s]);
        }
    };

    load();
    for (int i = 0; i < count; ++i)
    {
        const auto x = _mm_loadu_pd (&in[i].left);
        __m128d saved1[3], saved2[3];
        for (int s = 0; s < 3; ++s)
        {
            saved1[s] = ic1[s];
            saved2[s] = ic2[s];
        }

        __m128d bandPassOut, highPassOut, cascade;
        if (sectionLanes (bandPass, x, ic1[0], ic2[0], bandPassOut) &&
            sectionLanes (highPass, x, ic1[1], ic2[1], highPassOut) &&
            sectionLanes (lowPass, highPassOut, ic1[2], ic2[2], cascade))
        {
            cascade = _mm_mul_pd (cascade, normalisation);
            __m128d y;
            if (w == 0.0)
                y = bandPassOut;
            else if (w == 1.0)
                y = cascade;
            else
                y = _mm_add_pd (_mm_mul_pd (keep, bandPassOut), _mm_mul_pd (blend, cascade));
            _mm_storeu_pd (&out[i].left, y);
            continue;
        }

        // A state overflowed: this sample channel by channel, with its guards.
        for (int s = 0; s < 3; ++s)
        {
            ic1[s] = saved1[s];
            ic2[s] = saved2[s];
        }
        store();
        out[i] = svfProcessStereo (in[i], state, design);
        load();
    }
    store();
}
