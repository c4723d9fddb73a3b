#pragma once

#include "dsp/engine/StereoPair.h"

#include <array>
#include <cstdint>

// The linear-phase resamplers of the saturation paths, in steps of two: a 65-tap polyphase FIR
// between the base rate and twice it, and a 15-tap half-band for every further doubling. All run
// in double precision on stereo frames; each keeps its input in rings stored twice, so that every
// tap reads a contiguous window without wrapping, and uses the symmetry of its taps. Latencies:
// 16 low-rate samples for each FIR unit, 4 for each half-band unit. Audio thread; no allocation.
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

// fs to 2 fs: one frame in, two out in time order.
class FirUpsampler2x
{
public:
    void reset() noexcept;
    void process (StereoPair x, StereoPair* out) noexcept;

private:
    static constexpr int ringSize = 64;
    std::array<StereoPair, 2 * ringSize> ring {};
    int32_t index = 0;
};

// 2 fs to fs: the two oversampled frames of one low-rate sample in, one frame out.
class FirDownsampler2x
{
public:
    void reset() noexcept;
    StereoPair process (const StereoPair* in) noexcept;

private:
    static constexpr int ringSize = 64;
    std::array<StereoPair, 2 * ringSize> even {};
    std::array<StereoPair, 2 * ringSize> odd {};
    int32_t index = 0;
};

// A doubling above 2 fs: one frame in, two out in time order.
class HalfbandUpsampler2x
{
public:
    void reset() noexcept;
    void process (StereoPair x, StereoPair* out) noexcept;

private:
    static constexpr int ringSize = 8;
    std::array<StereoPair, 2 * ringSize> ring {};
    int32_t index = 0;
};

// A halving above fs: two frames in, one out.
class HalfbandDownsampler2x
{
public:
    void reset() noexcept;
    StereoPair process (const StereoPair* in) noexcept;

private:
    static constexpr int ringSize = 8;
    std::array<StereoPair, 2 * ringSize> even {};
    std::array<StereoPair, 2 * ringSize> odd {};
    int32_t index = 0;
};
} // namespace saturationresampling
