/*
 * Checks a stereo delay line by what goes in and what comes out of it. Impulses measure the real
 * latency of fixed and variable lines, and small signals show how clamping, clearing, sample
 * cleaning and mono frames behave. The last two tests run twin lines with the same preparation,
 * one taking single frames and the other whole blocks, so the frame form serves as the reference
 * for the in-place, copying and storing block forms. A line is prepared before use, except in the
 * test that checks an unprepared one.
 */
#include "dsp/engine/DelayLine.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Feeds an impulse (left 1, right -1) at frame 0 and returns the frame index where it leaves, or -1.
int impulseLatency (DelayLine& line, int framesToRun)
{
    // The first frame that is not silent ends the search, so the line must hold nothing but
    // silence when the impulse goes in.
    for (int i = 0; i < framesToRun; ++i)
    {
        // Opposite signs on the two channels let the checks below notice swapped or shared channel
        // memory as well as a wrong level.
        float frame[2] = { i == 0 ? 1.0f : 0.0f, i == 0 ? -1.0f : 0.0f };
        line.processFrame (2, frame);

        if (frame[0] != 0.0f || frame[1] != 0.0f)
        {
            EXPECT_EQ (frame[0], 1.0f);
            EXPECT_EQ (frame[1], -1.0f);
            return i;
        }
    }
    // No latency can be -1, so an impulse that never leaves within the given frames fails the
    // caller's comparison instead of passing for a delay.
    return -1;
}

// One row of the latency table. The capacity is read for variable lines only; fixed lines are
// sized by the requested delay alone.
struct DelayCase
{
    bool variable;
    int capacity;
    int requested;
    int expectedDelay;
};

class DelayLineLatency : public ::testing::TestWithParam<DelayCase>
{
};
} // namespace

// Compares the delay the line reports with the delay an impulse really takes, so a line that
// clamps one but not the other fails.
TEST_P (DelayLineLatency, ImpulseLeavesAfterTheClampedDelay)
{
    const auto c = GetParam();
    DelayLine line;

    if (c.variable)
        line.prepare (c.capacity, c.requested);
    else
        line.prepareFixed (c.requested);

    EXPECT_EQ (line.getDelay(), c.expectedDelay);
    // Ten frames beyond the expected delay are enough to report an impulse that is up to nine
    // frames late as a number; a later one gives -1.
    EXPECT_EQ (impulseLatency (line, c.expectedDelay + 10), c.expectedDelay);
}

INSTANTIATE_TEST_SUITE_P (DelayLine, DelayLineLatency,
                          ::testing::Values (DelayCase { false, 0, 0, 0 },      // fixed pass-through
                                             DelayCase { false, 0, 1, 1 },      // one frame
                                             DelayCase { false, 0, 65, 65 },    // clipper alignment
                                             DelayCase { false, 0, -3, 0 },     // negative acts as 0
                                             DelayCase { true, 100, 37, 37 },   // inside capacity
                                             DelayCase { true, 100, 100, 100 }, // at capacity
                                             DelayCase { true, 100, 150, 100 }, // clamped to capacity
                                             DelayCase { true, 100, -5, 0 },    // negative acts as 0
                                             DelayCase { true, 0, 10, 0 }));    // no capacity

TEST (DelayLine, SetDelayClampsAndKeepsContents)
{
    DelayLine line;
    line.prepare (100, 0);

    // Delay 0 passes through but still stores, so a later, longer delay reads history.
    for (int i = 0; i < 50; ++i)
    {
        float frame[2] = { (float) i, (float) -i };
        line.processFrame (2, frame);
        EXPECT_EQ (frame[0], (float) i);
    }

    // Frames 0 to 49 are stored by now and the next one is number 50, so a delay of 10 must return
    // frame 40. Were the contents dropped by setDelay, or not stored at delay 0, this would read
    // silence.
    line.setDelay (10);
    float frame[2] = { 50.0f, -50.0f };
    line.processFrame (2, frame);
    EXPECT_EQ (frame[0], 40.0f);
    EXPECT_EQ (frame[1], -40.0f);

    // The limits are the prepared capacity above and 0 below: 150 becomes 100 and -5 becomes 0.
    line.setDelay (150);
    EXPECT_EQ (line.getDelay(), 100);
    line.setDelay (-5);
    EXPECT_EQ (line.getDelay(), 0);
}

TEST (DelayLine, SetDelayLeavesFixedLinesAlone)
{
    DelayLine line;
    line.prepareFixed (8);
    line.setDelay (2);
    EXPECT_EQ (line.getDelay(), 8);
    EXPECT_FALSE (line.isVariable());
    // The reported delay alone would not show a moved read position, so the impulse confirms that
    // the ring still works with 8 frames.
    EXPECT_EQ (impulseLatency (line, 20), 8);
}

TEST (DelayLine, ClearSilencesTheRingAndKeepsTheDelay)
{
    for (const auto variable : { false, true })
    {
        DelayLine line;
        if (variable)
            line.prepare (16, 4);
        else
            line.prepareFixed (4);

        float frame[2] = { 1.0f, 1.0f };
        line.processFrame (2, frame);
        line.clear();

        EXPECT_EQ (line.getDelay(), 4);
        // The stored 1 would leave on the fourth silent frame, at i = 3; eight frames run well
        // past that point.
        for (int i = 0; i < 8; ++i)
        {
            float silent[2] = { 0.0f, 0.0f };
            line.processFrame (2, silent);
            EXPECT_EQ (silent[0], 0.0f);
            EXPECT_EQ (silent[1], 0.0f);
        }
    }
}

TEST (DelayLine, CleansNonFiniteAndHugeSamples)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    // Pairs of input and expected output: non-finite samples become 0, finite ones beyond a
    // magnitude of one million are clamped to it with their sign kept, and ordinary ones pass
    // unchanged.
    const std::vector<std::pair<float, float>> cases { { nan, 0.0f },      { inf, 0.0f },        { -inf, 0.0f },
                                                       { 3.0e7f, 1.0e6f }, { -3.0e7f, -1.0e6f }, { 0.25f, 0.25f } };

    // Delay 0 covers cleaning on the direct path, delay 3 covers it for samples that go through
    // the ring.
    for (const auto delay : { 0, 3 })
    {
        DelayLine line;
        line.prepareFixed (delay);

        for (const auto& [in, expected] : cases)
        {
            float frame[2] = { in, in };
            line.processFrame (2, frame);
            // With delay 3 the third zero frame pushes the sample out, and with delay 0 the loop
            // is skipped and the frame still holds the direct result. Either way the frame ends up
            // with this case's sample.
            for (int i = 0; i < delay; ++i)
            {
                frame[0] = frame[1] = 0.0f;
                line.processFrame (2, frame);
            }
            EXPECT_EQ (frame[0], expected) << "delay " << delay << " input " << in;
            EXPECT_EQ (frame[1], expected);
        }
    }
}

TEST (DelayLine, MonoFramesLeaveTheRightRingSilent)
{
    DelayLine line;
    line.prepare (8, 3);

    // A stereo frame, then the line goes mono: the right ring must not replay the old sample.
    float stereo[2] = { 1.0f, 1.0f };
    line.processFrame (2, stereo);
    for (int i = 0; i < 8; ++i)
    {
        // The array has a single element, so a call with one channel may touch frame[0] only.
        float mono[1] = { 0.0f };
        line.processFrame (1, mono);
    }

    for (int i = 0; i < 8; ++i)
    {
        float frame[2] = { 0.0f, 0.0f };
        line.processFrame (2, frame);
        EXPECT_EQ (frame[1], 0.0f);
    }

    // The left channel must still work as a normal delay in mono: 0.5 goes in, two zero frames
    // follow, and the third returns it.
    float mono[1] = { 0.5f };
    line.processFrame (1, mono);
    for (int i = 0; i < 2; ++i)
    {
        float m[1] = { 0.0f };
        line.processFrame (1, m);
    }
    float m[1] = { 0.0f };
    line.processFrame (1, m);
    EXPECT_EQ (m[0], 0.5f);
}

TEST (DelayLine, UnpreparedLinePassesThrough)
{
    DelayLine line;
    // Without any preparation the line acts as delay 0, yet it still cleans: the NaN on the right
    // has to come out as 0.
    float frame[2] = { 0.5f, std::numeric_limits<float>::quiet_NaN() };
    line.processFrame (2, frame);
    EXPECT_EQ (frame[0], 0.5f);
    EXPECT_EQ (frame[1], 0.0f);
    EXPECT_FALSE (line.isVariable());
}

TEST (DelayLine, ProcessingAllocatesNothing)
{
    DelayLine variableLine, fixedLine;
    variableLine.prepare (4096, 2134);
    fixedLine.prepareFixed (65);

    // Counting begins after both lines are prepared, so only processing, delay changes and
    // clearing are held to the no-allocation rule.
    AllocationCounter counter;
    for (int i = 0; i < 10000; ++i)
    {
        float frame[2] = { 0.1f, -0.1f };
        variableLine.processFrame (2, frame);
        // The channel count runs through 0, 1 and 2, so a frame without channels has to be
        // accepted too.
        fixedLine.processFrame (i % 3, frame);
        // Requests reach 4999 on a capacity of 4096, which takes the clamped path as well as the
        // ordinary one.
        variableLine.setDelay (i % 5000);
    }
    variableLine.clear();
    EXPECT_EQ (counter.allocations(), 0u);
}

// The block form against frame-by-frame calls on a twin line: variable and fixed lines, delays
// shorter and longer than a block, blocks that cross the ring's end, channel counts that change
// between blocks and non-finite input, all bit for bit.
TEST (DelayLine, BlockEqualsFrameByFrame)
{
    struct LineCase
    {
        bool variable;
        int capacity;
        int delay;
    };
    const LineCase cases[] = { { true, 4096, 2134 }, { true, 64, 3 },   { true, 300, 151 }, { true, 16, 0 },
                               { true, 0, 0 },       { false, 0, 65 },  { false, 0, 1 },    { false, 0, 256 },
                               { false, 0, 257 },    { false, 0, 0 } };
    // Twelve rounds pass through these six sizes twice. The cases above set them against delays
    // such as 151, which is longer than a block of 64 but shorter than one of 200.
    const int blockSizes[] = { 1, 7, 64, 200, 512, 3 };

    for (const auto& c : cases)
    {
        DelayLine framed, blocked;
        if (c.variable)
        {
            framed.prepare (c.capacity, c.delay);
            blocked.prepare (c.capacity, c.delay);
        }
        else
        {
            framed.prepareFixed (c.delay);
            blocked.prepareFixed (c.delay);
        }

        // The sample count runs on across rounds, so the signal continues from block to block and
        // the bad samples fall at changing positions within the blocks.
        int sample = 0;
        for (int round = 0; round < 12; ++round)
        {
            const auto count = blockSizes[round % 6];
            // Rounds 3, 7 and 11 are mono, and stereo rounds follow the first two, so both forms
            // must leave the right ring in the same state.
            const auto channels = round % 4 == 3 ? 1 : 2;
            std::vector<float> left ((size_t) count), right ((size_t) count);
            for (int i = 0; i < count; ++i, ++sample)
            {
                left[(size_t) i] =
                    sample % 97 == 5 ? std::numeric_limits<float>::quiet_NaN() : std::sin (0.01f * (float) sample);
                right[(size_t) i] = sample % 89 == 7 ? 3.0e7f : -0.5f * std::cos (0.013f * (float) sample);
            }

            // The reference works on copies, because the block call below overwrites left and
            // right in place.
            auto expectedLeft = left, expectedRight = right;
            for (int i = 0; i < count; ++i)
            {
                float frame[2] = { expectedLeft[(size_t) i], expectedRight[(size_t) i] };
                framed.processFrame (channels, frame);
                expectedLeft[(size_t) i] = frame[0];
                expectedRight[(size_t) i] = frame[1];
            }

            float* const arrays[] = { left.data(), right.data() };
            blocked.processBlock (channels, arrays, count);

            for (int i = 0; i < count; ++i)
            {
                // NaN never equals itself, so a NaN that slips through uncleaned fails here even
                // if both forms let it pass.
                ASSERT_EQ (left[(size_t) i], expectedLeft[(size_t) i]) << "delay " << c.delay << " round " << round;
                ASSERT_EQ (right[(size_t) i], expectedRight[(size_t) i]) << "delay " << c.delay << " round " << round;
            }
        }
    }
}

// The copying form (input and output apart) and the storing form (no delayed frames, only the
// frames the line keeps read) against frame-by-frame calls on a twin line: the same delayed
// frames bit for bit, and the same later state, seen through the frames that follow.
TEST (DelayLine, CopyingAndStoringFormsEqualFrameByFrame)
{
    struct LineCase
    {
        bool variable;
        int capacity;
        int delay;
    };
    const LineCase cases[] = { { true, 4096, 2134 }, { true, 700, 151 }, { true, 300, 151 }, { true, 64, 3 },
                               { true, 16, 0 },      { false, 0, 65 },   { false, 0, 1 },    { false, 0, 300 },
                               { false, 0, 0 } };
    // One pass over these sizes is 1365 frames and 24 rounds make three passes, 4095 frames in
    // all. That is enough for the line with delay 2134 to return real signal, not just its initial
    // silence.
    const int blockSizes[] = { 512, 7, 64, 200, 1, 513, 3, 65 };

    for (const auto& c : cases)
    {
        DelayLine framed, blocked;
        if (c.variable)
        {
            framed.prepare (c.capacity, c.delay);
            blocked.prepare (c.capacity, c.delay);
        }
        else
        {
            framed.prepareFixed (c.delay);
            blocked.prepareFixed (c.delay);
        }

        int sample = 0;
        for (int round = 0; round < 24; ++round)
        {
            const auto count = blockSizes[round % 8];
            const auto channels = round % 5 == 4 ? 1 : 2;
            // Storing rounds are 1, 4, 7 and so on, and mono rounds are 4, 9, 14 and 19, so mono
            // input meets both the storing and the copying form. The final round copies, which
            // lets it check what the last storing round left behind.
            const auto storing = round % 3 == 1;
            std::vector<float> left ((size_t) count), right ((size_t) count);
            for (int i = 0; i < count; ++i, ++sample)
            {
                left[(size_t) i] =
                    sample % 97 == 5 ? std::numeric_limits<float>::infinity() : std::sin (0.01f * (float) sample);
                right[(size_t) i] = sample % 89 == 7 ? -3.0e7f : -0.5f * std::cos (0.013f * (float) sample);
            }

            auto expectedLeft = left, expectedRight = right;
            for (int i = 0; i < count; ++i)
            {
                float frame[2] = { expectedLeft[(size_t) i], expectedRight[(size_t) i] };
                framed.processFrame (channels, frame);
                expectedLeft[(size_t) i] = frame[0];
                expectedRight[(size_t) i] = frame[1];
            }

            if (storing)
            {
                // Frames the line does not keep may hold anything.
                const auto kept = std::min (count, blocked.keptFrames());
                for (int i = 0; i < count - kept; ++i)
                    left[(size_t) i] = right[(size_t) i] = std::numeric_limits<float>::quiet_NaN();
                const float* const arrays[] = { left.data(), right.data() };
                // Only the latest keptFrames() frames may be read here. If the call touched an
                // older one, the NaN put there would be stored as 0 and a later copying round
                // would differ from the reference.
                blocked.storeLatest (channels, arrays, count);
                // Storing gives no output to compare, so its effect shows only in the frames of
                // later rounds.
                continue;
            }

            // The expected output never takes the value 9, so it marks places that the call did
            // not write.
            std::vector<float> outLeft ((size_t) count, 9.0f), outRight ((size_t) count, 9.0f);
            const float* const in[] = { left.data(), right.data() };
            float* const out[] = { outLeft.data(), outRight.data() };
            blocked.processBlock (channels, in, out, count);
            for (int i = 0; i < count; ++i)
            {
                ASSERT_EQ (outLeft[(size_t) i], expectedLeft[(size_t) i]) << "delay " << c.delay << " round " << round;
                if (channels == 2)
                    ASSERT_EQ (outRight[(size_t) i], expectedRight[(size_t) i])
                        << "delay " << c.delay << " round " << round;
                else
                    ASSERT_EQ (outRight[(size_t) i], 9.0f) << "an absent channel is not written";
            }
        }
    }
}
