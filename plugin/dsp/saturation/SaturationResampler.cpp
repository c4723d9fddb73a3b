/*
 * Defines the filter tables, the histories' upkeep and the plain SSE2 block steps, and picks a
 * build on every process call. The block steps come from SaturationResamplerBody.inl, included
 * after One, Two and Wide so that it compiles against them. Each build receives the unit's own
 * histories by reference, so the filter state stays in the unit whichever build runs.
 */
#include "SaturationResampler.h"

#include "CpuFeatures.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

namespace saturationresampling
{
namespace
{
// Upsampling needs a gain of 2 to make up for the doubled rate, decimation a gain of 1, so every
// tap is scaled alike: the centre 0.920001510893747 becomes 0.4600007554468735. The symmetry and
// the cutoff are unchanged.
constexpr InterpolationTaps halved (const InterpolationTaps& t) noexcept
{
    InterpolationTaps h { 0.5 * t.centre, {}, {} };
    for (std::size_t i = 0; i < t.even.size(); ++i)
    {
        h.even[i] = 0.5 * t.even[i];
        h.odd[i] = 0.5 * t.odd[i];
    }
    return h;
}
} // namespace

// A Kaiser-windowed sinc (beta 8.6, cutoff 0.46 of the low rate), each phase normalised to 1.
constexpr InterpolationTaps interpolationTapsValues {
    0.920001510893747,
    { 2.0425972606434656e-05, -8.064249373679967e-05, 0.0001452306198367052, -0.00011273954271737147,
      -0.00022431583494834028, 0.001194163879891187, -0.003225355950421646, 0.006781563108942336, -0.012254845624856047,
      0.019836451180874126, -0.029397567327613193, 0.04041784158309423, -0.05199328024170049, 0.06293741033177831,
      -0.07196459305925255, 0.07791949795134956 },
    { 4.996965353963048e-05, -0.00021207329601046778, 0.0005892503014827979, -0.0012863209669406116,
      0.002356960243456942, -0.0037250020945711064, 0.005095645327964822, -0.005876750994148749, 0.0051276666584742425,
      -0.001534634321283875, -0.006633341152909217, 0.02174244124338055, -0.04767095123088549, 0.0932746190679116,
      -0.19040339196597758, 0.6291059135265166 }
};

// The extern declarations in the header give these two constants external linkage; without them a
// namespace-scope const would be private to this file and the other builds could not link to it.
const InterpolationTaps interpolationTaps = interpolationTapsValues;
const InterpolationTaps decimationTaps = halved (interpolationTapsValues);

// A Kaiser-windowed half-band (beta 7, half length 8), odd taps summing to 1.
const HalfBandTaps halfBandTaps { -0.0036244731541242373, 0.031208352003639594, -0.13240562947543055,
                                  0.6048217506259153 };
// Written out rather than derived: 0.6048217506259153 above is 0.3024108753129576 here. An edit to
// one table needs the matching edit in the other.
const HalfBandTaps halfBandDecimationTaps { -0.0018122365770621186, 0.015604176001819797, -0.06620281473771528,
                                            0.3024108753129576 };

//==============================================================================
template <int historyLength>
void History<historyLength>::reset() noexcept
{
    // Starting at historyLength leaves that many zero frames before the position, so the first
    // windows read silence instead of running off the front of the array.
    frames.fill ({});
    position = historyLength;
}

template <int historyLength>
void History<historyLength>::makeRoom (int32_t count) noexcept
{
    // With History<32> the array holds 96 frames: position 80 and count 16 still fit, while
    // position 90 and count 10 trigger the move. The position does not advance by count here.
    if (position + count <= (int32_t) frames.size())
        return;
    // In that case frames 58 to 89 move to 0 to 31 and position becomes 32. Source and destination
    // can overlap, for example from position 40, hence memmove. A count above blockFrames would
    // not fit even after the move.
    std::memmove (frames.data(), frames.data() + (position - historyLength), sizeof (StereoPair) * historyLength);
    position = historyLength;
}

// The member definitions are visible in this file alone, so a history of another length needs its
// own instantiation here to link.
template struct History<32>;
template struct History<8>;

//==============================================================================
// The plain build: one frame per SSE2 register, a pair of frames as two.
namespace
{
// Left sits in the low lane and right in the high one, which relies on the two doubles of a
// StereoPair being adjacent.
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

// Multiply and add round separately here, whereas the fused versions round once; this is where the
// last bits differ between builds.
inline One mulAdd (One sum, double tap, One x) noexcept
{
    return { _mm_add_pd (sum.v, _mm_mul_pd (_mm_set1_pd (tap), x.v)) };
}

struct Two
{
    static constexpr int32_t frames = 2;
    One first, second;

    static Two load (const StereoPair* p) noexcept { return { One::load (p), One::load (p + 1) }; }
    static void store (StereoPair* p, Two x) noexcept
    {
        One::store (p, x.first);
        One::store (p + 1, x.second);
    }
    static Two zero() noexcept { return { One::zero(), One::zero() }; }
};

inline Two operator+ (Two a, Two b) noexcept
{
    return { a.first + b.first, a.second + b.second };
}

inline Two operator* (Two a, double tap) noexcept
{
    return { a.first * tap, a.second * tap };
}

inline Two mulAdd (Two sum, double tap, Two x) noexcept
{
    return { mulAdd (sum.first, tap, x.first), mulAdd (sum.second, tap, x.second) };
}

// Frames f0 f1 and s0 s1 go out as f0 s0 f1 s1, four frames from p on.
inline void storeInterleaved (Two first, Two second, StereoPair* p) noexcept
{
    One::store (p, first.first);
    One::store (p + 1, second.first);
    One::store (p + 2, first.second);
    One::store (p + 3, second.second);
}

// count is the number of pairs, so 2 * count frames are read: for count 3, in[0], in[2], in[4] go
// to even and in[1], in[3], in[5] to odd.
inline void splitFrames (const StereoPair* in, StereoPair* even, StereoPair* odd, int32_t count) noexcept
{
    for (int32_t k = 0; k < count; ++k)
    {
        even[k] = in[2 * k];
        odd[k] = in[2 * k + 1];
    }
}

using Wide = Two;

#include "SaturationResamplerBody.inl"
} // namespace

//==============================================================================
void FirUpsampler2x::process (const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    // The widest build is tested first, because a processor with AVX-512 normally passes the AVX2
    // test too and would stop there.
    if (hasAvx512())
        avx512::firUpsample (input, in, count, out);
    else if (hasAvx2Fma())
        avx2::firUpsample (input, in, count, out);
    else
        firUpsampleBlock (input, in, count, out);
}

void FirDownsampler2x::process (const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    // Both histories go in together, as each output frame draws on the two phases and they must
    // stay in step.
    if (hasAvx512())
        avx512::firDownsample (even, odd, in, count, out);
    else if (hasAvx2Fma())
        avx2::firDownsample (even, odd, in, count, out);
    else
        firDownsampleBlock (even, odd, in, count, out);
}

void HalfbandUpsampler2x::process (const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    if (hasAvx512())
        avx512::halfbandUpsample (input, in, count, out);
    else if (hasAvx2Fma())
        avx2::halfbandUpsample (input, in, count, out);
    else
        halfbandUpsampleBlock (input, in, count, out);
}

void HalfbandDownsampler2x::process (const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    if (hasAvx512())
        avx512::halfbandDownsample (even, odd, in, count, out);
    else if (hasAvx2Fma())
        avx2::halfbandDownsample (even, odd, in, count, out);
    else
        halfbandDownsampleBlock (even, odd, in, count, out);
}
} // namespace saturationresampling
