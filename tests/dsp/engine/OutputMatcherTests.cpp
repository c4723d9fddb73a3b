/*
 * Feeds a matcher pairs of dry and wet samples and checks the level difference it measures, the
 * gains it derives and how its output gain moves. The fixture prepares the matcher at 48 kHz,
 * sends commands through an atomic and pushes a 1 kHz sine through process one sample at a time. A
 * start command opens a measurement of 96000 counted samples, which ends in the matched or the
 * failed state. The tests then read the published state, difference and gains, so the number of
 * samples run before each check matters.
 */
#include "dsp/engine/OutputMatcher.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double sampleRate = 48000.0;
// Two seconds at 48 kHz. The tests below expect the result on exactly the last of these samples,
// so this must agree with the matcher's own window.
constexpr int windowSamples = 96000;

// Converts decibels to an amplitude factor, hence the division by 20: 6 dB gives about 1.995 and
// -6 dB about 0.501.
double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

class OutputMatcherFixture : public ::testing::Test
{
protected:
    void SetUp() override { matcher.prepare (sampleRate); }

    // Stores the command and has it taken at once, so a test can check the new state before any
    // sample is processed.
    void command (int32_t c)
    {
        matcher.command.store (c);
        matcher.takeCommand();
    }

    // Runs a sine as dry and the same sine scaled as wet; returns the last output pair.
    OutputMatcher::Pair run (int samples, double wetGainToDry, bool bypassed = false, bool enabled = true,
                             double dryAmplitude = 0.5)
    {
        // The right channel is the inverted left one, so the pair has no mid content. While
        // bypassed, the dry pair is passed in both places and wetGainToDry has no effect.
        OutputMatcher::Pair out;
        for (int i = 0; i < samples; ++i, ++time)
        {
            const auto x = dryAmplitude * std::sin (2.0 * M_PI * 1000.0 * time / sampleRate);
            const OutputMatcher::Pair dry { x, -x };
            const OutputMatcher::Pair wet { x * wetGainToDry, -x * wetGainToDry };
            out = matcher.process (dry, bypassed ? dry : wet, bypassed, enabled);
        }
        return out;
    }

    OutputMatcher matcher;
    // Keeps counting across run calls, so the sine continues without a phase jump when a test
    // splits its signal into several runs.
    long time = 0;
};

// One level offset and the difference it must produce. The sign flips because the difference is
// the correction: wet 6 dB above dry expects -6.
struct MatchCase
{
    double wetOverDryDb;
    double expectedDifferenceDb;
};

class OutputMatcherLevels : public OutputMatcherFixture, public ::testing::WithParamInterface<MatchCase>
{
};
} // namespace

TEST_P (OutputMatcherLevels, MatchesTheLouderSideToTheQuieter)
{
    const auto c = GetParam();
    const auto wetScale = dbToGain (c.wetOverDryDb);

    command (OutputMatcher::startCommand);
    EXPECT_EQ (matcher.state.load(), OutputMatcher::measuringState);

    // Stops one sample short of the window to show that no result is published early; the single
    // sample after it must complete the measurement.
    run (windowSamples - 1, wetScale);
    EXPECT_EQ (matcher.state.load(), OutputMatcher::measuringState);
    run (1, wetScale);

    ASSERT_EQ (matcher.state.load(), OutputMatcher::matchedState);
    EXPECT_NEAR (matcher.differenceDb.load(), c.expectedDifferenceDb, 0.01);
    const auto d = c.expectedDifferenceDb;
    // Only the louder side is turned down, so neither gain exceeds 1. With d = -6 the wet gain is
    // about 0.501 and the dry gain 1; with d = 3 the wet gain is 1 and the dry gain about 0.708.
    EXPECT_NEAR (matcher.getWetGain(), dbToGain (std::min (d, 0.0)), 1.0e-3);
    EXPECT_NEAR (matcher.getDryGain(), dbToGain (-std::max (d, 0.0)), 1.0e-3);

    // After the 12 ms glide has settled the processed output carries the wet correction...
    run (24000, wetScale);
    // Half a second is over 40 time constants. The comparison is exact, so the glide has to land
    // on its target and not merely come close.
    EXPECT_EQ (matcher.getGain(), matcher.getWetGain());
    // Dry is zero here, so whatever comes out can only be the wet pair times its gain.
    OutputMatcher::Pair probe = matcher.process ({ 0.0, 0.0 }, { 0.25, -0.25 }, false, true);
    EXPECT_NEAR (probe.left, 0.25 * matcher.getWetGain(), 1.0e-9);
    EXPECT_NEAR (probe.right, -0.25 * matcher.getWetGain(), 1.0e-9);

    // ...and the bypassed (dry) output the dry one.
    run (24000, wetScale, true);
    probe = matcher.process ({ 0.25, -0.25 }, { 0.25, -0.25 }, true, true);
    EXPECT_NEAR (probe.left, 0.25 * matcher.getDryGain(), 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (OutputMatcher, OutputMatcherLevels,
                          ::testing::Values (MatchCase { 6.0, -6.0 },     // processed louder: output drops 6 dB
                                             MatchCase { -3.0, 3.0 },     // processed quieter: dry drops 3 dB
                                             MatchCase { -20.0, 12.0 },   // clamped at +12
                                             MatchCase { 20.0, -12.0 })); // clamped at -12

TEST_F (OutputMatcherFixture, GainGlidesWithTwelveMillisecondTimeConstant)
{
    command (OutputMatcher::startCommand);
    run (windowSamples, dbToGain (6.0));
    const auto target = matcher.getWetGain();

    // One time constant after the match the gain has gone 1 - 1/e of the way.
    run ((int) (0.012 * sampleRate), dbToGain (6.0));
    const auto progress = (1.0 - matcher.getGain()) / (1.0 - target);
    EXPECT_NEAR (progress, 1.0 - std::exp (-1.0), 0.01);
}

TEST_F (OutputMatcherFixture, SilenceOrNonFiniteInputFails)
{
    // The same matcher goes through the three inputs in turn, so this also shows that a new start
    // works after a failure. An amplitude of 1.0e-5 is about -103 dB mean square and counts as
    // silence.
    for (const auto amplitude : { 0.0, 1.0e-5, std::numeric_limits<double>::quiet_NaN() })
    {
        command (OutputMatcher::startCommand);
        run (windowSamples, 1.0, false, true, amplitude);
        EXPECT_EQ (matcher.state.load(), OutputMatcher::failedState) << amplitude;
        EXPECT_EQ (matcher.differenceDb.load(), 0.0f);
        EXPECT_EQ (matcher.getWetGain(), 1.0);
        EXPECT_EQ (matcher.getDryGain(), 1.0);
        EXPECT_TRUE (matcher.isIdle());
    }
}

TEST_F (OutputMatcherFixture, ResetGlidesBackAndBecomesIdle)
{
    command (OutputMatcher::startCommand);
    run (windowSamples + 4800, dbToGain (6.0));
    EXPECT_FALSE (matcher.isIdle());

    command (OutputMatcher::resetCommand);
    EXPECT_EQ (matcher.state.load(), OutputMatcher::idleState);
    EXPECT_EQ (matcher.differenceDb.load(), 0.0f);
    // Read before any further sample is processed: the state is already idle while the gain still
    // sits near 0.501.
    EXPECT_LT (matcher.getGain(), 0.6); // no jump: the gain glides

    // One millisecond is a twelfth of the time constant, so the gain has only risen to about 0.54.
    run (48, dbToGain (6.0));
    EXPECT_GT (matcher.getGain(), 0.5);
    EXPECT_LT (matcher.getGain(), 1.0);

    run (48000, dbToGain (6.0));
    EXPECT_EQ (matcher.getGain(), 1.0);
    EXPECT_TRUE (matcher.isIdle());
}

TEST_F (OutputMatcherFixture, BypassPausesTheMeasurement)
{
    command (OutputMatcher::startCommand);
    run (windowSamples / 2, dbToGain (6.0));
    // This stretch is as long as a whole window, so counting it would finish the measurement and
    // fail the state check that follows.
    run (windowSamples, dbToGain (6.0), true); // bypassed: not counted
    EXPECT_EQ (matcher.state.load(), OutputMatcher::measuringState);
    run (windowSamples / 2, dbToGain (6.0));
    EXPECT_EQ (matcher.state.load(), OutputMatcher::matchedState);
    EXPECT_NEAR (matcher.differenceDb.load(), -6.0, 0.01);
}

TEST_F (OutputMatcherFixture, MonitorsAndOfflineRenderingPassUnchanged)
{
    command (OutputMatcher::startCommand);
    run (windowSamples + 4800, dbToGain (6.0));
    ASSERT_LT (matcher.getGain(), 0.6);

    const OutputMatcher::Pair wet { 0.3, -0.7 };
    // The last argument disables matching for this call. The output must equal wet exactly,
    // although the gain still stands near 0.5.
    auto out = matcher.process ({ 0.1, 0.1 }, wet, false, false);
    EXPECT_EQ (out.left, wet.left);
    EXPECT_EQ (out.right, wet.right);

    matcher.setOff (true);
    EXPECT_TRUE (matcher.isIdle());
    out = matcher.process ({ 0.1, 0.1 }, wet, false, true);
    EXPECT_EQ (out.left, wet.left);
    EXPECT_EQ (out.right, wet.right);

    // A new start while off is taken but does not measure.
    command (OutputMatcher::startCommand);
    run (windowSamples, 1.0);
    EXPECT_EQ (matcher.state.load(), OutputMatcher::measuringState);
}

TEST_F (OutputMatcherFixture, CleansItsOutput)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Each channel is cleaned by itself: NaN on the left becomes 0 while the right is limited to
    // 1.0e6.
    auto out = matcher.process ({ 0.0, 0.0 }, { nan, 5.0e7 }, false, true);
    EXPECT_EQ (out.left, 0.0);
    EXPECT_EQ (out.right, 1.0e6);

    command (OutputMatcher::startCommand);
    run (windowSamples + 4800, dbToGain (6.0));
    // Repeated with a gain of about 0.5 applied. Even halved, -5.0e7 is far beyond the limit, so
    // the limit must hold after the gain as well.
    out = matcher.process ({ 0.0, 0.0 }, { std::numeric_limits<double>::infinity(), -5.0e7 }, false, true);
    EXPECT_EQ (out.left, 0.0);
    EXPECT_TRUE (std::isfinite (out.right));
    EXPECT_GE (out.right, -1.0e6);
}

TEST_F (OutputMatcherFixture, ProcessingAllocatesNothing)
{
    // Created after SetUp, so allocations made by prepare are not counted. The runs cover the
    // start, the full measurement, the glide and the reset.
    AllocationCounter counter;
    command (OutputMatcher::startCommand);
    run (windowSamples + 1000, dbToGain (6.0));
    command (OutputMatcher::resetCommand);
    run (1000, 1.0);
    EXPECT_EQ (counter.allocations(), 0u);
}
