/*
 * Drives a stereo clipping engine with synthetic signals and compares its output, sample by
 * sample, with values worked out from the input. A Rig pairs an engine with the history ring it
 * writes to, prepares it once and then feeds it blocks in place. The engine keeps its delay lines,
 * ramps and crossfades between calls, so several tests first run a stretch to fill that state and
 * then change a setting at the start of the next run. Expected outputs are found 65 samples back
 * in the input, whatever the oversampling. The ring tests check the records that processing leaves
 * behind.
 */
#include "dsp/engine/ClipCurve.h"
#include "dsp/engine/ClipEngine.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
// Total delay in samples expected at each oversampling setting: the input at index i is looked for
// at i + 65 in the output.
constexpr int clipLatency = 65;

// Builds settings with the clipper switched on. oversampling is an index, not a factor: 0 to 3
// select 1x, 2x, 4x and 8x. Fields not set here keep their ClipSettings defaults.
ClipSettings clipOn (int oversampling, float thresholdDb = 0.0f, int mode = 0)
{
    ClipSettings s;
    s.thresholdDb = thresholdDb;
    s.mode = mode;
    s.oversampling = oversampling;
    s.off = false;
    return s;
}

// One engine with its ring and a stereo signal run through it in blocks.
struct Rig
{
    explicit Rig (const ClipSettings& initial, double sampleRate = 48000.0)
        : ring (std::make_unique<ClipHistoryRing>()), engine (std::make_unique<ClipEngine> (*ring))
    {
        engine->prepare (sampleRate, initial);
    }

    // Processes left/right in place in blocks of blockSize; optional delta output.
    void run (std::vector<float>& left, std::vector<float>& right, const ClipSettings& s, int blockSize = 512,
              std::vector<float>* deltaLeft = nullptr, std::vector<float>* deltaRight = nullptr, int channels = 2)
    {
        // The two delta vectors go together: only deltaLeft is tested for null, and deltaRight is
        // then dereferenced too. The -99 fill makes a sample the engine did not write stand out in
        // the exact comparisons.
        if (deltaLeft != nullptr)
        {
            deltaLeft->assign (left.size(), -99.0f);
            deltaRight->assign (left.size(), -99.0f);
        }
        // The last block may be short: 1000 samples in blocks of 300 give 300, 300, 300 and 100.
        // blockSize must be positive, or start would not advance, and right must be at least as
        // long as left.
        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
            float* io[2] = { left.data() + start, right.data() + start };
            float* delta[2] = { deltaLeft != nullptr ? deltaLeft->data() + start : nullptr,
                                deltaRight != nullptr ? deltaRight->data() + start : nullptr };
            // Without a delta request the engine gets a null array rather than an array of null
            // pointers.
            engine->process (io, channels, n, s, deltaLeft != nullptr ? delta : nullptr);
        }
    }

    // Feeds the same signal to both channels and returns the left one, so the engine still runs in
    // stereo here. The signal is taken by value because run overwrites its buffers.
    std::vector<float> runMono (std::vector<float> signal, const ClipSettings& s, int blockSize = 512)
    {
        auto right = signal;
        run (signal, right, s, blockSize);
        return signal;
    }

    // Declared before engine so that it is built first and destroyed last: the engine is
    // constructed from a reference to it and writes its records there.
    std::unique_ptr<ClipHistoryRing> ring;
    std::unique_ptr<ClipEngine> engine;
};

std::vector<float> constant (size_t n, float value)
{
    return std::vector<float> (n, value);
}

std::vector<float> sine (size_t n, double frequency, double amplitude, double sampleRate = 48000.0)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) i / sampleRate));
    return x;
}

// The strict comparison keeps the earliest index when several samples share the largest magnitude;
// an all-zero signal gives 0.
int peakIndex (const std::vector<float>& x)
{
    int peak = 0;
    for (int i = 1; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) peak]))
            peak = i;
    return peak;
}

// Takes out all waiting records, oldest first. The buffer has room for a full ring, so one call
// empties it, and the vector is then cut to the number popped.
std::vector<ClipHistoryRecord> drain (ClipHistoryRing& ring)
{
    std::vector<ClipHistoryRecord> records (ClipHistoryRing::capacity);
    records.resize ((size_t) ring.pop (records.data(), (int) records.size()));
    return records;
}
} // namespace

TEST (ClipEngine, LatencyIs65ByImpulseInEveryModeAndState)
{
    // Before prepare the engine reports no latency.
    EXPECT_EQ (ClipEngine (*std::make_unique<ClipHistoryRing>()).getLatencySamples(), 0);

    for (int mode = 0; mode < 4; ++mode)
    {
        for (const int state : { 0, 1, 2 }) // clipping below the ceiling, mix 0, off
        {
            auto s = clipOn (mode);
            s.mix = state == 1 ? 0.0f : 1.0f;
            s.off = state == 2;
            Rig rig (s);
            EXPECT_EQ (rig.engine->getLatencySamples(), clipLatency);

            auto x = constant (400, 0.0f);
            // 0.25 lies below the 0 dB ceiling of 1.0, so nothing is clipped and the peak marks
            // the delay alone. The oversampling filters spread the impulse over neighbouring
            // samples, hence the wide tolerance on its height.
            x[100] = 0.25f;
            const auto y = rig.runMono (x, s);
            EXPECT_EQ (peakIndex (y), 100 + clipLatency) << "mode " << mode << ", state " << state;
            EXPECT_NEAR (y[100 + clipLatency], 0.25f, 0.15f);
        }
    }

    // Halfway through a crossfade from 4x to 8x both paths are heard and still line up.
    auto s = clipOn (2);
    Rig rig (s);
    rig.runMono (constant (512, 0.0f), s);
    s.oversampling = 3;
    auto x = constant (2048, 0.0f);
    // The switch takes 260 samples of warm-up and then a 1440-sample fade. The impulse goes in at
    // 960 and is due out at 1025, where the 8x path has a weight of 766 / 1440, about 0.53. If the
    // two paths had different delays, the mixture would peak elsewhere or show two peaks.
    x[260 + 700] = 0.25f;
    const auto y = rig.runMono (x, s);
    EXPECT_GT (rig.engine->getPathWeight (3), 0.0f);
    EXPECT_EQ (peakIndex (y), 260 + 700 + clipLatency);
}

TEST (ClipEngine, MixZeroAndOffGiveTheCleanedInputDelayed)
{
    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 2.0f);
    std::vector<float> left (3000), right (3000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise (random);
        right[i] = noise (random);
    }
    left[10] = std::numeric_limits<float>::quiet_NaN();
    left[20] = std::numeric_limits<float>::infinity();
    right[30] = -std::numeric_limits<float>::infinity();
    right[40] = 3.0e7f;

    // Mirrors the engine's input cleaning: NaN and infinities become 0 and finite values are held
    // within 1e6 either way, so the 3e7 planted above is expected as 1e6.
    const auto cleaned = [] (float v) { return std::isfinite (v) ? std::clamp (v, -1.0e6f, 1.0e6f) : 0.0f; };

    for (int mode = 0; mode < 4; ++mode)
    {
        for (const bool off : { false, true })
        {
            // Drive and threshold are set so that any trace of the clipped path would change the
            // result. Exactly one bypass is tested per pass: either mix 0 with the clipper on, or
            // off with mix 1.
            auto s = clipOn (mode, -12.0f);
            s.driveDb = 12.0f;
            s.mix = off ? 1.0f : 0.0f;
            s.off = off;
            Rig rig (s);

            auto outLeft = left, outRight = right;
            std::vector<float> deltaLeft, deltaRight;
            rig.run (outLeft, outRight, s, 300, &deltaLeft, &deltaRight);

            for (size_t i = 0; i < left.size(); ++i)
            {
                // The first 65 outputs are the empty delay line. The index test has to come first,
                // because i is unsigned and i - clipLatency would wrap for smaller values.
                const auto expectedLeft = i >= (size_t) clipLatency ? cleaned (left[i - clipLatency]) : 0.0f;
                const auto expectedRight = i >= (size_t) clipLatency ? cleaned (right[i - clipLatency]) : 0.0f;
                ASSERT_EQ (outLeft[i], expectedLeft) << "mode " << mode << ", off " << off << ", sample " << i;
                ASSERT_EQ (outRight[i], expectedRight);
                if (off)
                {
                    ASSERT_EQ (deltaLeft[i], 0.0f);
                }
            }
            if (off)
            {
                EXPECT_TRUE (rig.engine->isIdle());
                EXPECT_EQ (rig.ring->writeIndex.load(), 0u);
            }
        }
    }
}

TEST (ClipEngine, HardCeilingsAndGainsAt1x)
{
    struct Case
    {
        // The expected value is the input times the drive gain, held to the ceiling, then times
        // the output gain. In the fourth row 2.0 is cut to 1.0 and raised by 6 dB to 1.9952623; in
        // the sixth 0.01 x 63.0957 = 0.631 is cut to the -24 dB ceiling of 0.0630957.
        float driveDb, thresholdDb, outputDb, input, expected;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.5f, 0.5f },
        { 0.0f, 0.0f, 0.0f, 2.0f, 1.0f },
        { 0.0f, 0.0f, 0.0f, -3.0f, -1.0f },
        { 0.0f, 0.0f, 6.0f, 2.0f, 1.9952623f },
        { 0.0f, -1.0f, 0.0f, 2.0f, 0.8912509f },
        { 36.0f, -24.0f, 0.0f, 0.01f, 0.0630957f },
        { 36.0f, -24.0f, 0.0f, 0.0005f, 0.0315479f }, // 0.0005 x 63.0957, below the ceiling
    };

    for (const auto& c : cases)
    {
        auto s = clipOn (0, c.thresholdDb);
        s.driveDb = c.driveDb;
        s.outputDb = c.outputDb;
        Rig rig (s);
        const auto y = rig.runMono (constant (200, c.input), s);
        // The step arrives exactly at index 65 and at full value, which shows that the settings
        // given to prepare apply at once instead of ramping in.
        EXPECT_EQ (y[clipLatency - 1], 0.0f);
        EXPECT_NEAR (y[clipLatency], c.expected, 2.0e-6f) << c.driveDb << " " << c.thresholdDb << " " << c.input;
        EXPECT_NEAR (y[199], c.expected, 2.0e-6f);
    }

    // What the clipper removed, and clipped plus removed gives back the driven input.
    auto s = clipOn (0);
    Rig rig (s);
    std::vector<float> left { 0.5f, 2.0f, -3.0f }, right { 0.0f, 0.0f, 0.0f };
    left.resize (100, 0.0f);
    right.resize (100, 0.0f);
    std::vector<float> deltaLeft, deltaRight;
    // The three inputs come out at 65, 66 and 67. Their deltas are 0.5 - 0.5 = 0, 2 - 1 = 1 and -3
    // - (-1) = -2, so the sign of the removed part follows the input.
    rig.run (left, right, s, 512, &deltaLeft, &deltaRight);
    EXPECT_EQ (deltaLeft[clipLatency], 0.0f);
    EXPECT_EQ (deltaLeft[clipLatency + 1], 1.0f);
    EXPECT_EQ (deltaLeft[clipLatency + 2], -2.0f);
    EXPECT_EQ (left[clipLatency + 2], -1.0f);
}

TEST (ClipCurve, SoftKneeBlendAndAntiderivative)
{
    const ClipCurve<double> soft (1.0, 1.0, 1.0);
    // p and q bound the knee: below p the input passes unchanged and from q on the curve sits at
    // the ceiling. The values fit a parabola x - (x - p)^2 / (2 (q - p)), which at 1.0 gives 1 -
    // 0.9025 / 3.8 = 0.7625.
    EXPECT_NEAR (soft.p, 0.05, 1e-12);
    EXPECT_NEAR (soft.q, 1.95, 1e-12);
    EXPECT_EQ (soft.clip (0.04), 0.04);
    EXPECT_NEAR (soft.clip (1.0), 0.7625, 1e-12);
    EXPECT_EQ (soft.clip (1.95), 1.0);
    EXPECT_EQ (soft.clip (-5.0), -1.0);

    const ClipCurve<float> softAt1x (1.0f, 1.0f, 1.0f);
    EXPECT_NEAR (softAt1x.clip (1.0f), 0.7625f, 1e-6f);

    // Softness 0 is exactly hard; a blend of 0.5 is the mean of the two curves.
    const ClipCurve<double> noKnee (0.8, 0.0, 1.0), hard (0.8, 0.0, 0.0), half (0.8, 0.7, 0.5), full (0.8, 0.7, 1.0),
        hardOnly (0.8, 0.7, 0.0);
    for (double x = -3.0; x <= 3.0; x += 0.01)
    {
        // The third constructor argument is the blend. With softness 0 the soft curve has no knee
        // left, so blend 1 and blend 0 must agree to the last bit.
        ASSERT_EQ (noKnee.clip (x), hard.clip (x));
        ASSERT_NEAR (half.clip (x), 0.5 * (full.clip (x) + hardOnly.clip (x)), 1e-12);
    }

    // The antiderivative clipping is the average of the curve over the step from a to b.
    std::mt19937 random (11);
    std::uniform_real_distribution<double> uniform (-3.0, 3.0);
    for (const auto& curve : { hard, half, full, ClipCurve<double> (0.5, 0.3, 0.2) })
    {
        for (int trial = 0; trial < 200; ++trial)
        {
            const auto a = uniform (random), b = uniform (random);
            double average = 0.0;
            constexpr int steps = 4000;
            // Midpoint sum over 4000 slices of the step. a and b come in either order, so falling
            // steps are covered as well as rising ones.
            for (int i = 0; i < steps; ++i)
                average += curve.clip (a + (b - a) * ((double) i + 0.5) / steps) / steps;
            ASSERT_NEAR (curve.antiderivativeClip (a, b), average, 1e-5) << a << " " << b;
        }
    }

    // Constant above the ceiling takes the near-equal branch and gives exactly the ceiling.
    EXPECT_EQ (hard.antiderivativeClip (2.0, 2.0) / 0.8, 1.0);
}

TEST (ClipEngine, ParameterChangesRampLinearlyInGainOver20ms)
{
    auto s = clipOn (0, -1.0f);
    Rig rig (s);
    // Fills the delay with a level above the ceiling. The output then traces the ceiling itself,
    // and later changes in it are the ramp.
    rig.runMono (constant (512, 2.0f), s);

    s.thresholdDb = -6.0f;
    const auto y = rig.runMono (constant (2048, 2.0f), s);
    const auto k0 = std::pow (10.0f, -0.05f), k1 = std::pow (10.0f, -0.3f);

    // The ramp starts with this block's first input and reaches the output 65 samples later.
    EXPECT_NEAR (y[clipLatency - 1], k0, 1e-6f);
    for (int t = 0; t < 960; ++t)
        ASSERT_NEAR (y[(size_t) (clipLatency + t)], k0 + (k1 - k0) * (float) (t + 1) / 960.0f, 2e-5f) << t;
    // 480 of 960 steps are done here, so the gain is the plain mean of 0.8913 and 0.5012, about
    // 0.696. A ramp that was linear in decibels would be at -3.5 dB, about 0.668.
    EXPECT_NEAR (y[clipLatency + 479], 0.5f * (k0 + k1), 1e-4f);
    // The ramp must land on its target exactly and stay there, without rounding drift.
    EXPECT_EQ (y[clipLatency + 959], y[2047]);
}

TEST (ClipEngine, ModeChangeWarmsTheNewPathUnheardThenCrossfadesWithoutAStep)
{
    const auto signal = sine (8192, 1000.0, 1.0);
    auto s4 = clipOn (2, -6.0f);
    auto s8 = clipOn (3, -6.0f);

    // Three engines hear the same signal: one changes from 4x to 8x after 1024 samples, the others
    // stay at 4x and 8x throughout. The steady two supply the exact output to expect before,
    // during and after the change.
    Rig switching (s4), stay4 (s4), always8 (s8);
    const auto head = std::vector<float> (signal.begin(), signal.begin() + 1024);
    const auto tail = std::vector<float> (signal.begin() + 1024, signal.end());
    switching.runMono (head, s4);
    stay4.runMono (head, s4);
    always8.runMono (head, s8);

    const auto y = switching.runMono (tail, s8, 256);
    const auto y4 = stay4.runMono (tail, s4, 256);
    const auto y8 = always8.runMono (tail, s8, 256);

    // The 8x path runs unheard for 260 samples: the output is the 4x output, bit for bit.
    for (int i = 0; i < 260; ++i)
        ASSERT_EQ (y[(size_t) i], y4[(size_t) i]) << i;

    // Then a linear 30 ms crossfade; afterwards the output is the 8x path alone.
    for (int i = 260; i < 260 + 1440; ++i)
    {
        // The weight starts at 1 / 1440 on sample 260 and reaches 1 on sample 1699. From then on
        // the match with y8 is exact, which needs the warm-up to leave the new path in the same
        // state as one that has run from the start.
        const auto w = (float) (i - 259) / 1440.0f;
        ASSERT_NEAR (y[(size_t) i], (1.0f - w) * y4[(size_t) i] + w * y8[(size_t) i], 2e-4f) << i;
    }
    for (size_t i = 260 + 1440; i < y.size(); ++i)
        ASSERT_EQ (y[i], y8[i]) << i;

    // No step: the sample-to-sample change never exceeds the steady signal's largest.
    float steadyStep = 0.0f, switchStep = 0.0f;
    // The largest change between neighbouring samples of the steady 4x output is the yardstick; a
    // click at either end of the fade would exceed it by more than the 1% allowed.
    for (size_t i = 1; i < y.size(); ++i)
    {
        steadyStep = std::max (steadyStep, std::abs (y4[i] - y4[i - 1]));
        switchStep = std::max (switchStep, std::abs (y[i] - y[i - 1]));
    }
    EXPECT_LE (switchStep, steadyStep * 1.01f);
    EXPECT_EQ (switching.engine->getPathWeight (3), 1.0f);
    EXPECT_EQ (switching.engine->getPathWeight (2), 0.0f);
}

TEST (ClipEngine, SwitchingOnFromIdleWarmsUpThenRampsIn)
{
    auto off = clipOn (1, -6.0f);
    off.off = true;
    Rig rig (off);
    const auto signal = sine (6000, 500.0, 1.0);
    rig.runMono (std::vector<float> (signal.begin(), signal.begin() + 1000), off);
    EXPECT_TRUE (rig.engine->isIdle());

    // A mode change while idle is not heard and keeps the engine idle.
    off.oversampling = 3;
    // For i below 65 the expected samples come from the previous run, so this also shows that the
    // dry delay line carries on across the change of mode.
    auto y = rig.runMono (std::vector<float> (signal.begin() + 1000, signal.begin() + 2000), off);
    EXPECT_TRUE (rig.engine->isIdle());
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ (y[i], signal[1000 + i - clipLatency]);

    auto on = off;
    on.off = false;
    // This engine is on from the first sample and hears the same signal, so its output is what the
    // switched engine has to reach once its ramp ends.
    Rig reference (on);
    reference.runMono (std::vector<float> (signal.begin(), signal.begin() + 2000), on);

    y = rig.runMono (std::vector<float> (signal.begin() + 2000, signal.end()), on, 128);
    EXPECT_TRUE (rig.engine->isWarming() || !rig.engine->isIdle());
    const auto clipped = reference.runMono (std::vector<float> (signal.begin() + 2000, signal.end()), on, 128);

    // 259 samples of the delayed dry signal, then a 960-sample ramp into the clipped signal.
    for (int i = 0; i < 259; ++i)
        ASSERT_EQ (y[(size_t) i], signal[(size_t) (2000 + i - clipLatency)]) << i;
    for (int i = 259; i < 259 + 960; ++i)
    {
        // The ramp is at 1 / 960 on sample 259 and at 1 on sample 1218, 20 ms in all. Dry and
        // clipped signals carry the same 65-sample delay, so they can be blended sample by sample.
        const auto amount = (float) (i - 258) / 960.0f;
        const auto dry = signal[(size_t) (2000 + i - clipLatency)];
        ASSERT_NEAR (y[(size_t) i], dry + amount * (clipped[(size_t) i] - dry), 1e-4f) << i;
    }
    for (size_t i = 259 + 960; i < y.size(); ++i)
        ASSERT_EQ (y[i], clipped[i]);
}

TEST (ClipEngine, SineClippedAtMinus6DbSitsAtTheCeilingInEveryMode)
{
    const auto ceiling = std::pow (10.0f, -0.3f);
    for (int mode = 0; mode < 4; ++mode)
    {
        for (const int curve : { 0, 1 })
        {
            auto s = clipOn (mode, -6.0f, curve);
            Rig rig (s);
            const auto y = rig.runMono (sine (9600, 1000.0, 1.0), s);
            float peak = 0.0f;
            // Skips the start, where the delay and the filters are still filling.
            for (size_t i = 1000; i < y.size(); ++i)
                peak = std::max (peak, std::abs (y[i]));

            // The oversampled paths' filters may ring a little above a hard corner: within 0.5 dB.
            const auto tolerance = mode == 0 ? 1e-6f : ceiling * 0.06f;
            EXPECT_NEAR (peak, ceiling, tolerance) << "mode " << mode << ", curve " << curve;
        }
    }

    // NaN and infinities in give finite output, with the clipper clipping around them.
    for (int mode = 0; mode < 4; ++mode)
    {
        auto s = clipOn (mode, -6.0f);
        s.driveDb = 36.0f;
        Rig rig (s);
        auto x = sine (4000, 1000.0, 1.0);
        // The stride of 37 leaves remainder 1 when divided by 3, so the planted values take turns:
        // NaN at 0, +infinity at 37, -infinity at 74, then NaN again.
        for (size_t i = 0; i < x.size(); i += 37)
            x[i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                              : (i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                            : -std::numeric_limits<float>::infinity());
        auto right = x;
        std::vector<float> deltaLeft, deltaRight;
        rig.run (x, right, s, 512, &deltaLeft, &deltaRight);
        for (size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (x[i]) && std::abs (x[i]) < 1.0f) << "mode " << mode << ", sample " << i;
            ASSERT_TRUE (std::isfinite (deltaLeft[i]));
        }
    }
}

TEST (ClipEngine, NewlyRequestedDeltaStartsFromSilence)
{
    // Delay each path adds after its own filters to reach 65 samples. The oversampled paths take
    // 54, 62 and 64 samples, which leaves 11, 3 and 1; the 1x path needs all 65. A newly requested
    // delta has to come through that line empty, without leftovers from an earlier time.
    const int pathDelays[] = { 65, 11, 3, 1 };
    for (int mode = 0; mode < 4; ++mode)
    {
        auto s = clipOn (mode, -6.0f);
        Rig rig (s);
        auto left = sine (2048, 1000.0, 1.0), right = left;
        rig.run (left, right, s); // no delta requested: its delay line does not run

        left = sine (2048, 1000.0, 1.0);
        right = left;
        std::vector<float> deltaLeft, deltaRight;
        rig.run (left, right, s, 512, &deltaLeft, &deltaRight);
        for (int i = 0; i < pathDelays[mode]; ++i)
            ASSERT_EQ (deltaLeft[(size_t) i], 0.0f) << "mode " << mode << ", sample " << i;
        EXPECT_NE (deltaLeft[(size_t) pathDelays[mode] + 200], 0.0f);
    }
}

TEST (ClipEngine, ChunkingAndBlockSizesDoNotChangeTheOutput)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        auto s = clipOn (mode, -3.0f, 1);
        // Equal settings and input, but one engine gets a single block of 3000 and the other 81
        // blocks of 37 and a last one of 3. Exact equality means no state may depend on where a
        // block ends.
        Rig whole (s), pieces (s);
        const auto x = sine (3000, 700.0, 1.5);
        const auto a = whole.runMono (x, s, 3000);
        const auto b = pieces.runMono (x, s, 37);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << "mode " << mode << ", sample " << i;
    }
}

TEST (ClipEngine, HistoryWritesOneRecordPerMillisecondFromSequenceOne)
{
    struct RateCase
    {
        double sampleRate;
        uint32_t samplesPerRecord;
        float publishedRate;
    };
    // A record spans about one millisecond in whole samples, so 44100 Hz gives 44. The 4000 Hz and
    // NaN rates are not accepted and fall back to 48 samples at 48000 Hz, while 8000 Hz is still
    // taken as it is.
    const RateCase rates[] = { { 48000.0, 48, 48000.0f }, { 44100.0, 44, 44100.0f },
                               { 96000.0, 96, 96000.0f }, { 8000.0, 8, 8000.0f },
                               { 4000.0, 48, 48000.0f },  { std::numeric_limits<double>::quiet_NaN(), 48, 48000.0f } };

    for (const auto& rate : rates)
    {
        for (int mode = 0; mode < 4; ++mode)
        {
            const auto s = clipOn (mode);
            Rig rig (s, rate.sampleRate);
            EXPECT_EQ (rig.ring->sampleRate.load(), rate.publishedRate);

            rig.runMono (constant (1000, 0.25f), s); // capture off: nothing written
            EXPECT_EQ (rig.ring->writeIndex.load(), 0u);

            const auto epochBefore = rig.ring->epoch.load();
            rig.ring->clipCaptureEnabled.store (true);
            auto x = sine (rate.samplesPerRecord * 20, 1000.0, 0.5, rate.publishedRate);
            // At 48 samples per record this is sample 146, the third one of records[3], which
            // covers 144 to 191. At 1x the spike must show in that record alone; 2.0 against a
            // ceiling of 1.0 is 20 log10 (2) = 6.0206 dB over.
            x[(size_t) rate.samplesPerRecord * 3 + 2] = 2.0f;
            rig.runMono (x, s, 100);

            const auto records = drain (*rig.ring);
            ASSERT_EQ (records.size(), 20u);
            for (size_t r = 0; r < records.size(); ++r)
            {
                EXPECT_EQ (records[r].sequence, r + 1);
                EXPECT_EQ (records[r].epoch, epochBefore + 1);
                EXPECT_EQ (records[r].state, mode);
                EXPECT_EQ (records[r].samplesPerRecord, rate.samplesPerRecord);
                EXPECT_EQ (records[r].sampleRate, rate.publishedRate);
                EXPECT_LE (records[r].inputMin, 0.0f);
                EXPECT_GE (records[r].inputMax, 0.0f);
            }
            if (mode == 0)
            {
                EXPECT_NEAR (records[3].overDb, 6.0206f, 1e-4f);
                EXPECT_EQ (records[3].inputMax, 2.0f);
                EXPECT_EQ (records[3].outputMax, 1.0f);
                EXPECT_EQ (records[2].overDb, 0.0f);
                EXPECT_NEAR (rig.ring->overDbMax.load(), 6.0206f, 1e-4f);
            }
            else
            {
                // The spike reaches the oversampled clipper after the interpolator's delay.
                float deepest = 0.0f;
                for (const auto& record : records)
                    deepest = std::max (deepest, record.overDb);
                EXPECT_GT (deepest, 0.0f);
                EXPECT_GT (rig.ring->overDbMax.load(), 0.0f);
            }

            // Capture off and on again: a new epoch, counted from 1.
            rig.ring->clipCaptureEnabled.store (false);
            // This short run lets the engine see the flag off before it goes on again. Turning
            // capture on, off and on moves the epoch three times, hence epochBefore + 3 below.
            rig.runMono (constant (10, 0.0f), s);
            rig.ring->clipCaptureEnabled.store (true);
            rig.runMono (constant (rate.samplesPerRecord, 0.1f), s);
            const auto again = drain (*rig.ring);
            ASSERT_EQ (again.size(), 1u);
            EXPECT_EQ (again[0].sequence, 1u);
            EXPECT_EQ (again[0].epoch, epochBefore + 3);

            // resetMeters starts another epoch as well.
            rig.engine->resetMeters();
            rig.runMono (constant (rate.samplesPerRecord, 0.1f), s);
            EXPECT_EQ (drain (*rig.ring).at (0).epoch, epochBefore + 4);
        }
    }
}

TEST (ClipHistoryRing, FullRingDropsTheNewRecordAndCountsIt)
{
    auto ring = std::make_unique<ClipHistoryRing>();
    EXPECT_EQ (ring->records[100].sampleRate, 48000.0f);
    EXPECT_EQ (ring->records[100].samplesPerRecord, 48u);

    // The second start index makes the 32-bit counters wrap after 2001 pushes, in the middle of
    // filling the ring. Order, full and empty must hold across that wrap just as they do from 0.
    for (const uint32_t startIndex : { 0u, 4294967295u - 2000u })
    {
        ring->writeIndex.store (startIndex);
        ring->readIndex.store (startIndex);
        ring->droppedRecords.store (0);

        ClipHistoryRecord record;
        for (uint32_t i = 0; i < ClipHistoryRing::capacity; ++i)
        {
            record.sequence = i + 1;
            ASSERT_TRUE (ring->push (record));
        }
        record.sequence = 9999;
        EXPECT_FALSE (ring->push (record));
        EXPECT_EQ (ring->droppedRecords.load(), 1u);

        ClipHistoryRecord first;
        ASSERT_EQ (ring->pop (&first, 1), 1);
        EXPECT_EQ (first.sequence, 1u);
        // Popping one record frees one slot, so this push succeeds and the ring is full again,
        // holding 2 to 4096 followed by 5000.
        record.sequence = 5000;
        EXPECT_TRUE (ring->push (record));

        const auto rest = drain (*ring);
        ASSERT_EQ (rest.size(), ClipHistoryRing::capacity);
        EXPECT_EQ (rest.front().sequence, 2u);
        EXPECT_EQ (rest.back().sequence, 5000u);
        EXPECT_EQ (ring->pop (&first, 1), 0);
    }

    // The engine goes on collecting while the ring is full.
    auto s = clipOn (0);
    Rig rig (s);
    rig.ring->clipCaptureEnabled.store (true);
    // This is enough signal for 4100 records of 48 samples. The ring holds 4096, so the last four
    // are dropped and the oldest stay.
    rig.runMono (constant (48 * 4100, 0.5f), s, 4800);
    EXPECT_EQ (rig.ring->droppedRecords.load(), 4u);
    EXPECT_EQ (drain (*rig.ring).back().sequence, 4096u);
}

TEST (ClipEngine, ProcessAllocatesNothing)
{
    auto s = clipOn (0, -6.0f);
    Rig rig (s);
    rig.ring->clipCaptureEnabled.store (true);
    std::vector<float> left = sine (1500, 1000.0, 1.0), right = left, deltaLeft (1500), deltaRight (1500);
    float* io[2] = { left.data(), right.data() };
    float* delta[2] = { deltaLeft.data(), deltaRight.data() };

    // Created after the vectors and the rig, so that their allocations are not counted.
    AllocationCounter counter;
    for (int block = 0; block < 24; ++block)
    {
        // Each block changes several settings at once. A block of 1500 samples is shorter than the
        // 260 + 1440 a change of oversampling takes, so new settings also arrive while a switch is
        // still under way.
        s.oversampling = block % 4;
        s.mode = block % 2;
        s.off = block % 7 == 6;
        s.thresholdDb = -1.0f - (float) block;
        rig.engine->process (io, 2, 1500, s, block % 3 == 0 ? delta : nullptr);
    }
    rig.engine->resetMeters();
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (ClipEngine, GuardsSettingsChannelsAndUnpreparedCalls)
{
    // Before prepare nothing is touched.
    {
        auto ring = std::make_unique<ClipHistoryRing>();
        ClipEngine engine (*ring);
        std::vector<float> left (64, 0.75f);
        float* io[1] = { left.data() };
        engine.process (io, 1, 64, clipOn (0), nullptr);
        // A prepared engine would give 0 here, since its first 65 outputs are silence; 0.75 shows
        // the buffer was left alone.
        EXPECT_EQ (left[0], 0.75f);
    }

    // Settings that are not finite take their defaults, everything is clamped.
    auto s = clipOn (7);
    s.driveDb = std::numeric_limits<float>::quiet_NaN();
    s.thresholdDb = std::numeric_limits<float>::infinity();
    s.outputDb = 50.0f;
    Rig rig (s);
    EXPECT_EQ (rig.engine->getCurrentMode(), 3);
    auto y = rig.runMono (constant (400, 2.0f), s);
    EXPECT_NEAR (y[399], 0.8912509f * std::pow (10.0f, 0.6f), 1e-4f); // threshold -1 dB, output +12 dB

    // Mono writes channel 0 only; a third channel is never touched.
    auto mono = clipOn (0);
    Rig monoRig (mono);
    std::vector<float> left (200, 2.0f), right (200, 5.0f), third (200, 7.0f);
    float* io[3] = { left.data(), right.data(), third.data() };
    // Three pointers are passed but the channel count is 1, so the 5.0 in the right buffer must
    // survive.
    monoRig.engine->process (io, 1, 200, mono, nullptr);
    EXPECT_EQ (left[199], 1.0f);
    EXPECT_EQ (right[199], 5.0f);
    monoRig.engine->process (io, 3, 200, mono, nullptr);
    EXPECT_EQ (third[199], 7.0f);
}

TEST (ClipEngine, ResetClearsSignalStateAndRestartsTheHistory)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        auto s = clipOn (mode, -6.0f);
        Rig rig (s);
        rig.ring->clipCaptureEnabled.store (true);
        rig.runMono (sine (2000, 1000.0, 1.0), s);
        EXPECT_GT (rig.ring->overDbMax.load(), 0.0f);
        const auto epoch = rig.ring->epoch.load();

        rig.engine->reset();
        EXPECT_EQ (rig.ring->overDbMax.load(), 0.0f);
        EXPECT_EQ (rig.ring->epoch.load(), epoch + 1);
        EXPECT_EQ (rig.engine->getCurrentMode(), mode);

        // Exact zeros show that nothing of the sine is left in the delay lines or filters; 300
        // samples are well past the 65-sample latency.
        const auto y = rig.runMono (constant (300, 0.0f), s);
        for (const auto v : y)
            ASSERT_EQ (v, 0.0f) << "mode " << mode;
    }
}
