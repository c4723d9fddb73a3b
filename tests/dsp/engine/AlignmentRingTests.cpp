#include "dsp/engine/AlignmentRing.h"

#include <gtest/gtest.h>

#include <vector>

// The block form against single pushes on a twin ring: counts below, at and beyond the ring's
// length, runs that cross its end, in place and into another array.
TEST (AlignmentRing, BlockEqualsPushes)
{
    const int counts[] = { 1, 5, 86, 87, 64, 200, 3, 171 };
    for (const bool inPlace : { false, true })
    {
        AlignmentRing pushed, blocked;
        int frame = 0;
        for (int round = 0; round < 24; ++round)
        {
            const auto count = counts[round % 8];
            std::vector<StereoPair> in ((size_t) count), out ((size_t) count);
            for (auto& x : in)
            {
                x = { 0.5 * frame, -0.25 * frame };
                ++frame;
            }

            auto* target = inPlace ? in.data() : out.data();
            std::vector<StereoPair> expected;
            for (const auto& x : in)
                expected.push_back (pushed.push (x));
            blocked.process (in.data(), target, count);

            for (int i = 0; i < count; ++i)
            {
                ASSERT_EQ (target[i].left, expected[(size_t) i].left)
                    << "round " << round << (inPlace ? " in place" : "");
                ASSERT_EQ (target[i].right, expected[(size_t) i].right) << "round " << round;
            }
        }
    }
}
