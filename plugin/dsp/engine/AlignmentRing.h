#pragma once

#include "StereoPair.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A fixed 86-frame stereo delay: the saturators' latency. Everything in an engine instance that
// does not pass through a saturator goes through one of these so every path stays in step.
class AlignmentRing
{
public:
    static constexpr int alignmentLatency = 86;

    // Stores the frame and returns the one pushed alignmentLatency pushes earlier. Audio thread.
    StereoPair push (const StereoPair& frame) noexcept
    {
        const auto delayed = frames[(size_t) index];
        frames[(size_t) index] = frame;
        index = index == alignmentLatency - 1 ? 0 : index + 1;
        return delayed;
    }

    void clear() noexcept
    {
        frames.fill ({});
        index = 0;
    }

private:
    std::array<StereoPair, alignmentLatency> frames {};
    int32_t index = 0;
};
