#pragma once

#include "StereoPair.h"

#include <algorithm>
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

    // count frames at once, the same as count pushes: out[i] is the frame pushed 86 pushes
    // before in[i]. in and out may be the same array. Audio thread.
    void process (const StereoPair* in, StereoPair* out, int count) noexcept
    {
        int done = 0;
        while (done < count)
        {
            const auto run = std::min (count - done, alignmentLatency - index);
            auto* slot = frames.data() + index;
            // Whole runs: the stored frames out, then the new ones in (through a copy when in
            // and out are the same array).
            if (in != out)
            {
                std::copy (slot, slot + run, out + done);
                std::copy (in + done, in + done + run, slot);
            }
            else
            {
                StereoPair delayed[alignmentLatency];
                std::copy (slot, slot + run, delayed);
                std::copy (in + done, in + done + run, slot);
                std::copy (delayed, delayed + run, out + done);
            }
            done += run;
            index += run;
            if (index == alignmentLatency)
                index = 0;
        }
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
