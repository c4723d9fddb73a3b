#include "SaturationResampler.h"

#include <cstddef>

namespace saturationresampling
{
namespace
{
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

// Each tap pair is added before the multiply; left and right run side by side.
inline void accumulate (StereoPair& sum, double tap, const StereoPair& a, const StereoPair& b) noexcept
{
    sum.left += tap * (a.left + b.left);
    sum.right += tap * (a.right + b.right);
}

template <std::size_t size>
inline int32_t push (std::array<StereoPair, size>& ring, int32_t index, StereoPair x) noexcept
{
    constexpr auto length = (int32_t) (size / 2);
    index = (index - 1) & (length - 1);
    ring[(std::size_t) index] = x;
    ring[(std::size_t) (index + length)] = x;
    return index;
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

const InterpolationTaps interpolationTaps = interpolationTapsValues;
const InterpolationTaps decimationTaps = halved (interpolationTapsValues);

// A Kaiser-windowed half-band (beta 7, half length 8), odd taps summing to 1.
const HalfBandTaps halfBandTaps { -0.0036244731541242373, 0.031208352003639594, -0.13240562947543055,
                                  0.6048217506259153 };
const HalfBandTaps halfBandDecimationTaps { -0.0018122365770621186, 0.015604176001819797, -0.06620281473771528,
                                            0.3024108753129576 };

//==============================================================================
void FirUpsampler2x::reset() noexcept
{
    ring.fill ({});
    index = 0;
}

void FirUpsampler2x::process (StereoPair x, StereoPair* out) noexcept
{
    index = push (ring, index, x);
    const auto* w = ring.data() + index; // w[j] = x[n - j]
    const auto& taps = interpolationTaps;

    // Two partial sums per phase keep the dependency chains short.
    StereoPair first[2] { { taps.centre * w[16].left, taps.centre * w[16].right }, {} };
    StereoPair second[2] {};
    for (int i = 0; i < 16; i += 2)
    {
        accumulate (first[0], taps.even[(std::size_t) i], w[i], w[32 - i]);
        accumulate (first[1], taps.even[(std::size_t) i + 1], w[i + 1], w[31 - i]);
        accumulate (second[0], taps.odd[(std::size_t) i], w[i], w[31 - i]);
        accumulate (second[1], taps.odd[(std::size_t) i + 1], w[i + 1], w[30 - i]);
    }
    out[0] = { first[0].left + first[1].left, first[0].right + first[1].right };
    out[1] = { second[0].left + second[1].left, second[0].right + second[1].right };
}

//==============================================================================
void FirDownsampler2x::reset() noexcept
{
    even.fill ({});
    odd.fill ({});
    index = 0;
}

StereoPair FirDownsampler2x::process (const StereoPair* in) noexcept
{
    index = push (even, index, in[0]);
    const auto* e = even.data() + index;    // e[j] = u[n - j]
    const auto* o = odd.data() + index + 1; // o[j] = v[n - 1 - j]: this frame's odd sample enters next time
    const auto& taps = decimationTaps;

    StereoPair evenSum[2] { { taps.centre * e[16].left, taps.centre * e[16].right }, {} };
    StereoPair oddSum[2] {};
    for (int i = 0; i < 16; i += 2)
    {
        accumulate (evenSum[0], taps.even[(std::size_t) i], e[i], e[32 - i]);
        accumulate (evenSum[1], taps.even[(std::size_t) i + 1], e[i + 1], e[31 - i]);
        accumulate (oddSum[0], taps.odd[(std::size_t) i], o[i], o[31 - i]);
        accumulate (oddSum[1], taps.odd[(std::size_t) i + 1], o[i + 1], o[30 - i]);
    }
    const StereoPair sum { (evenSum[0].left + evenSum[1].left) + (oddSum[0].left + oddSum[1].left),
                           (evenSum[0].right + evenSum[1].right) + (oddSum[0].right + oddSum[1].right) };

    odd[(std::size_t) index] = in[1];
    odd[(std::size_t) index + ringSize] = in[1];
    return sum;
}

//==============================================================================
void HalfbandUpsampler2x::reset() noexcept
{
    ring.fill ({});
    index = 0;
}

void HalfbandUpsampler2x::process (StereoPair x, StereoPair* out) noexcept
{
    index = push (ring, index, x);
    const auto* w = ring.data() + index;

    StereoPair second {};
    for (int k = 0; k < 4; ++k)
        accumulate (second, halfBandTaps[(std::size_t) k], w[k], w[7 - k]);
    out[0] = w[4];
    out[1] = second;
}

//==============================================================================
void HalfbandDownsampler2x::reset() noexcept
{
    even.fill ({});
    odd.fill ({});
    index = 0;
}

StereoPair HalfbandDownsampler2x::process (const StereoPair* in) noexcept
{
    index = push (even, index, in[0]);
    const auto* e = even.data() + index;
    const auto* o = odd.data() + index + 1; // o[j] = v[m - 1 - j]

    StereoPair sum { 0.5 * e[4].left, 0.5 * e[4].right };
    for (int k = 0; k < 4; ++k)
        accumulate (sum, halfBandDecimationTaps[(std::size_t) k], o[7 - k], o[k]);

    odd[(std::size_t) index] = in[1];
    odd[(std::size_t) index + ringSize] = in[1];
    return sum;
}
} // namespace saturationresampling
