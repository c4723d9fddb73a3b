#pragma once

#include "dsp/engine/StereoPair.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The linear-phase resamplers of the saturation paths, in steps of two: a 65-tap polyphase FIR
// between the base rate and twice it, and a 15-tap half-band for every further doubling. All run
// in double precision on stereo frames and use the symmetry of their taps (each pair of equal taps
// is added before the multiply); the half-bands skip their zero taps and the decimators compute
// only the frames they keep. Latencies: 16 low-rate samples for each FIR unit, 4 for each half-band
// unit. Audio thread; no allocation.
//
// Each unit keeps its input in a time-ascending history, so that the taps of two consecutive output
// frames read contiguous windows and run side by side; a block of frames goes through in one call.
// On processors with AVX2 and FMA a build for that instruction set runs (chosen per call), and with
// AVX-512 one for that, four frames side by side; their results differ from the plain build's only
// in the last bits.
namespace saturationresampling
{
// The 65-tap low-pass with a gain of 2: a centre tap and sixteen pairs per phase, each phase
// summing to 1. Flat within 0.13 dB to 0.4 of the low rate, at least 86 dB down from 0.55 of it.
struct InterpolationTaps
{
    double centre;
    std::array<double, 16> even; // g_i: taps 2i and 64 - 2i
    std::array<double, 16> odd;  // h_i: taps 2i + 1 and 63 - 2i
};

// The half-band's odd-distance taps, outermost first; the centre is 1 and the other even-distance
// taps are 0. Within 0.2 dB to 0.3 of the low rate, at least 66 dB down from 0.8 of it.
using HalfBandTaps = std::array<double, 4>;

extern const InterpolationTaps interpolationTaps;
extern const InterpolationTaps decimationTaps; // interpolationTaps halved: gain 1
extern const HalfBandTaps halfBandTaps;
extern const HalfBandTaps halfBandDecimationTaps; // halfBandTaps halved, centre 0.5

// The input of a unit: the frames of the last call before `position`, older ones before them.
// When a call would run past the end, the newest historyLength frames move to the front. The
// functions are compiled in the plain build only (SaturationResampler.cpp).
template <int historyLength>
struct History
{
    static constexpr int32_t history = historyLength;
    static constexpr int32_t blockFrames = 64; // frames taken per step; longer calls take several
    std::array<StereoPair, (std::size_t) (historyLength + blockFrames)> frames {};
    int32_t position = historyLength;

    void reset() noexcept;

    // Makes room for count (at most blockFrames) new frames at position.
    void makeRoom (int32_t count) noexcept;
};

// fs to 2 fs: each frame in gives two out, in time order.
class FirUpsampler2x
{
public:
    void reset() noexcept { input.reset(); }
    void process (StereoPair x, StereoPair* out) noexcept { process (&x, 1, out); }
    void process (const StereoPair* in, int32_t count, StereoPair* out) noexcept;

    History<32> input;
};

// 2 fs to fs: the two oversampled frames of each low-rate sample in (2 count frames, in time
// order), one frame out each.
class FirDownsampler2x
{
public:
    void reset() noexcept
    {
        even.reset();
        odd.reset();
    }
    StereoPair process (const StereoPair* in) noexcept
    {
        StereoPair y;
        process (in, 1, &y);
        return y;
    }
    void process (const StereoPair* in, int32_t count, StereoPair* out) noexcept;

    History<32> even, odd;
};

// A doubling above 2 fs: each frame in gives two out, in time order.
class HalfbandUpsampler2x
{
public:
    void reset() noexcept { input.reset(); }
    void process (StereoPair x, StereoPair* out) noexcept { process (&x, 1, out); }
    void process (const StereoPair* in, int32_t count, StereoPair* out) noexcept;

    History<8> input;
};

// A halving above fs: two frames in for each frame out.
class HalfbandDownsampler2x
{
public:
    void reset() noexcept
    {
        even.reset();
        odd.reset();
    }
    StereoPair process (const StereoPair* in) noexcept
    {
        StereoPair y;
        process (in, 1, &y);
        return y;
    }
    void process (const StereoPair* in, int32_t count, StereoPair* out) noexcept;

    History<8> even, odd;
};

// The AVX2/FMA build of the units' block steps (SaturationResamplerAvx2.cpp); the units call them
// when hasAvx2Fma is true.
namespace avx2
{
void firUpsample (History<32>& input, const StereoPair* in, int32_t count, StereoPair* out) noexcept;
void firDownsample (History<32>& even, History<32>& odd, const StereoPair* in, int32_t count, StereoPair* out) noexcept;
void halfbandUpsample (History<8>& input, const StereoPair* in, int32_t count, StereoPair* out) noexcept;
void halfbandDownsample (History<8>& even, History<8>& odd, const StereoPair* in, int32_t count,
                         StereoPair* out) noexcept;
} // namespace avx2

// The AVX-512 build (SaturationResamplerAvx512.cpp), four frames per register; called when
// hasAvx512 is true. Its values are the AVX2 build's.
namespace avx512
{
void firUpsample (History<32>& input, const StereoPair* in, int32_t count, StereoPair* out) noexcept;
void firDownsample (History<32>& even, History<32>& odd, const StereoPair* in, int32_t count, StereoPair* out) noexcept;
void halfbandUpsample (History<8>& input, const StereoPair* in, int32_t count, StereoPair* out) noexcept;
void halfbandDownsample (History<8>& even, History<8>& odd, const StereoPair* in, int32_t count,
                         StereoPair* out) noexcept;
} // namespace avx512
} // namespace saturationresampling
