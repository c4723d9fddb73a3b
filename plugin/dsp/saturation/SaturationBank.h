#pragma once

#include "BandSaturator.h"

#include <array>
#include <cstdint>

// The saturators of all sounding bands of one engine chunk, run together and summed. An awake,
// steady band goes through its path in parts, so that the band-region filters of two bands, and
// the clean-dense stages of bands whose paths run the same kernel over the same number of samples
// (same quality, same character, steady drives), run their sample-by-sample recursions side by
// side: four bands in one AVX-512 register, or two in one AVX2 register. Every other band, and
// every band in the plain build, runs its own processBlock. Each band keeps its own control state,
// fades, quality and sleep rules; the sum is what the bands' processBlock calls give, added in the
// order the bands are given.
//
// Audio thread; allocates nothing. Its buffers are members (about 80 KB): keep it off the stack.
class SaturationBank
{
public:
    static constexpr int maxBands = 16;
    static constexpr int maxFrames = 64; // per pass; longer calls run in passes of this length

    // count saturators (each with its own dynamics), samples frames of input (also the detector
    // input); writes their summed outputs to sum. Nothing happens for samples < 1.
    void process (BandSaturator* const* saturators, int32_t count, const StereoPair* input, StereoPair* sum,
                  int32_t samples, bool mono) noexcept;

private:
    void processFrames (BandSaturator* const* saturators, int32_t count, const StereoPair* input, StereoPair* sum,
                        int32_t samples, bool mono) noexcept;

    // After the clean-dense stage of one chunk: the rest of each pending band's path and its chain
    // after the path, the harmonics ranges two by two.
    void finishChunks (BandSaturator* const* group, const int* pending, int pendingCount, const StereoPair* input,
                       int32_t length, bool mono, int32_t offset) noexcept;

    std::array<SaturationPath::Chunk, maxBands> chunks {};
    std::array<std::array<SaturationPath::Output, SaturationPath::maxBlockSamples>, maxBands> paths {};
    std::array<std::array<StereoPair, SaturationPath::maxBlockSamples>, maxBands> harmonics {};
    std::array<std::array<StereoPair, SaturationPath::maxBlockSamples>, maxBands> regions {};
    std::array<std::array<StereoPair, maxFrames>, maxBands> outputs {};
};
