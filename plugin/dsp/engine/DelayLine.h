#pragma once

#include <cstdint>
#include <vector>

// A stereo delay of single-precision frames, either variable (a capacity fixed at prepare and a
// delay that may move below it) or fixed (the ring is exactly the delay long). Every sample is
// cleaned on the way in (not finite becomes 0, clamped to +-1e6).
//
// prepare and prepareFixed allocate (message thread or prepareToPlay); everything else is
// audio-thread safe: no allocation, no lock. A line that was never prepared passes frames through.
class DelayLine
{
public:
    // Variable line holding up to capacity samples of delay; delay clamped to 0..capacity.
    void prepare (int capacity, int delaySamples);

    // Fixed line of exactly delaySamples (negative means 0; 0 passes through without storing).
    void prepareFixed (int delaySamples);

    // Variable lines only: moves the read point without clearing; clamped to 0..capacity.
    void setDelay (int delaySamples) noexcept;

    // Zeroes both rings and rewinds; the delay stays.
    void clear() noexcept;

    // Delays one frame in place: frame[0] (left) and frame[1] (right) for the numChannels present
    // (0, 1 or 2). A channel that is absent stores silence, so it reads back as 0 later.
    void processFrame (int numChannels, float* frame) noexcept;

    // count frames at once, the same as count processFrame calls: channels[c] holds channel c's
    // samples, delayed in place for the numChannels present (0, 1 or 2); an absent channel's
    // array is neither read nor written (it may be null). Audio thread.
    void processBlock (int numChannels, float* const* channels, int count) noexcept;

    // The same from in to out (as if in were copied to out first); in and out do not overlap.
    void processBlock (int numChannels, const float* const* in, float* const* out, int count) noexcept;

    // The state processBlock would leave, without the delayed frames: only the last
    // min (count, keptFrames()) frames of each array are read, and nothing is written. Audio thread.
    void storeLatest (int numChannels, const float* const* channels, int count) noexcept;
    int keptFrames() const noexcept { return size; }

    // Silence: count frames of +0 on the numChannels present, whose arrays hold those zeros and
    // take the delayed frames, the same as processBlock; the line then knows how much of what it
    // holds is silence. holdsSilence: everything it holds is +0, so silence in gives silence
    // out and passSilence (count frames of it, no arrays) leaves the line as it is. Audio thread.
    void processSilence (int numChannels, float* const* channels, int count) noexcept;
    bool holdsSilence() const noexcept { return silentFrames >= size; }
    void passSilence (int count) noexcept;

    int getDelay() const noexcept { return delay; }
    bool isVariable() const noexcept { return variable != 0; }

private:
    // A variable line and a block no longer than its ring less the delay: the block's cleaned
    // frames go in first, then every read finds what a frame-by-frame run would.
    void writeThenRead (int numChannels, const float* const* in, float* const* out, int count) noexcept;

    std::vector<float> left, right;
    int32_t delay = 0;
    int32_t size = 0;
    int32_t writePos = 0;
    int32_t silentFrames = 0; // the latest frames stored that were all +0 (counted up to size)
    uint8_t variable = 0;
};
