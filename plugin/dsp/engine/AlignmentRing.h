#pragma once

#include "StereoPair.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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
        if (count >= alignmentLatency)
        {
            // The stored frames out first, then the input but its last 86 frames, which stay.
            const auto kept = count - alignmentLatency;
            if (in == out)
            {
                double held[2 * alignmentLatency]; // raw storage: a StereoPair array would be zeroed first
                std::memcpy (held, in + kept, sizeof (held));
                std::memmove (out + alignmentLatency, in, sizeof (StereoPair) * (size_t) kept);
                storedOut (out);
                std::memcpy (frames.data(), held, sizeof (held));
            }
            else
            {
                storedOut (out);
                std::memcpy (out + alignmentLatency, in, sizeof (StereoPair) * (size_t) kept);
                std::memcpy (frames.data(), in + kept, sizeof (StereoPair) * alignmentLatency);
            }
            index = 0;
            return;
        }

        int done = 0;
        while (done < count)
        {
            const auto run = std::min (count - done, alignmentLatency - index);
            auto* slot = frames.data() + index;
            // Whole runs: the stored frames out, the new ones in (a swap when in and out are the
            // same array).
            if (in != out)
            {
                std::copy (slot, slot + run, out + done);
                std::copy (in + done, in + done + run, slot);
            }
            else
            {
                std::swap_ranges (slot, slot + run, out + done);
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
    static_assert (std::is_trivially_copyable_v<StereoPair> && sizeof (StereoPair) == 2 * sizeof (double));

    // The 86 stored frames, oldest first.
    void storedOut (StereoPair* out) const noexcept
    {
        const auto older = alignmentLatency - index;
        std::memcpy (out, frames.data() + index, sizeof (StereoPair) * (size_t) older);
        std::memcpy (out + older, frames.data(), sizeof (StereoPair) * (size_t) index);
    }

    std::array<StereoPair, alignmentLatency> frames {};
    int32_t index = 0;
};
