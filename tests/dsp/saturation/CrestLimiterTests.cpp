/*
 * Drives CrestLimiter with synthetic signals and compares its output with a plain delay of the
 * harmonics, which is what it must give whenever it has nothing to reduce. The limiter receives
 * the harmonics and the input they came from but returns only the harmonics, delayed, plus a
 * correction, so several tests rebuild that delay themselves. Further tests hold the block form to
 * the per-sample form with exact equality, and the sliding minimum of gains to a brute-force
 * search. Random generators have fixed seeds, and paired limiters must receive the same samples,
 * routing and weight changes in the same order, because both carry state from call to call.
 */
#include "KernelBuilds.h"
#include "dsp/saturation/CrestLimiter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fs = 48000.0;
constexpr int delay = CrestLimiter::lookaheadSamples;

// Spreads one total drive over the three drive fields, filling each before the next: 30 dB becomes
// 24 + 6 + 0 and 36 dB becomes 24 + 6 + 6. Anything above 36 dB is dropped by the last clamp.
BandSettings band (double frequencyHz, double q, double totalDriveDb)
{
    BandSettings s;
    s.enabled = true;
    s.kestrum = true;
    s.frequency = frequencyHz;
    s.q = q;
    s.drive = std::min (totalDriveDb, 24.0);
    s.driveExtra = std::clamp (totalDriveDb - 24.0, 0.0, 6.0);
    s.driveBoost = std::clamp (totalDriveDb - 30.0, 0.0, 6.0);
    return s;
}

CrestLimiter preparedLimiter (const BandSettings& s)
{
    CrestLimiter limiter;
    limiter.prepare (fs, s);
    return limiter;
}
} // namespace

// Four of the five cases change a single setting of the 200 Hz, Q 0.5, 30 dB band, which has
// weight 1 in the sine test below, so each shows that this one setting is enough to bring the
// weight to 0. Clean Dense also has its drive at 0.
TEST (CrestLimiter, InactiveCasesAreAPureDelay)
{
    struct Case
    {
        const char* name;
        BandSettings settings;
    };
    auto outsideRange = band (200.0, 0.5, 30.0);
    // The band sits at 200 Hz, below the new lower edge of 500 Hz.
    outsideRange.harmonicsLow = 500.0;
    auto cleanDense = band (200.0, 0.5, 0.0); // the saturator hands Clean Dense over with no drive
    cleanDense.cleanDense = true;

    const Case cases[] = {
        { "Clean Dense", cleanDense },
        { "band above 4.5 kHz", band (4600.0, 0.5, 30.0) },
        { "Q 0.99", band (200.0, 0.99, 30.0) },
        { "drive 6 dB", band (200.0, 0.5, 6.0) },
        { "band outside the harmonics range", outsideRange },
    };

    for (const auto& c : cases)
    {
        auto limiter = preparedLimiter (c.settings);
        EXPECT_EQ (limiter.getWeight(), 0.0) << c.name;

        std::mt19937 random (5);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        std::vector<StereoPair> harmonics;
        // Room for all 4000 pairs is taken before the counter starts, so push_back never allocates
        // inside the counted loop and an allocation there points at the limiter.
        harmonics.reserve (4000);
        AllocationCounter counter;
        for (int n = 0; n < 4000; ++n)
        {
            // Loud clicks on a noisy input: a running limiter would touch them.
            const auto click = n % 500 == 0 ? 20.0 : 1.0;
            harmonics.push_back ({ click * noise (random), noise (random) });
            const StereoPair x { click * noise (random), noise (random) };
            const auto y = limiter.process (harmonics.back(), x, 0, 0, false, 0.0, 1.0);
            // The first `delay` outputs come from an empty delay line and must be zero. The
            // comparison is exact, so even multiplying by a gain very close to 1 would fail.
            const auto expected = n >= delay ? harmonics[(size_t) (n - delay)] : StereoPair {};
            ASSERT_EQ (y.left, expected.left) << c.name << " sample " << n;
            ASSERT_EQ (y.right, expected.right) << c.name << " sample " << n;
        }
        EXPECT_EQ (counter.allocations(), 0u);
    }
}

// The sine has a period of 240 samples, so one second holds 200 equal periods with equal peaks.
// Since no peak stands out from the others, the gain must stay at exactly 1 and the output must be
// the delayed harmonics bit for bit.
TEST (CrestLimiter, SteadySineIsNeverReduced)
{
    auto limiter = preparedLimiter (band (200.0, 0.5, 30.0));
    ASSERT_EQ (limiter.getWeight(), 1.0);

    std::vector<StereoPair> harmonics;
    for (int n = 0; n < 48000; ++n)
    {
        const auto w = 2.0 * pi * 200.0 / fs;
        const auto x = 0.5 * std::sin (w * n);
        // The third harmonic is shifted by dryDelaySamples because the limiter expects harmonics
        // that lag their input by that much. Without the shift, the two would add up in a
        // different phase than in real use and the peaks would not be the intended ones.
        const auto h = 0.2 * std::sin (3.0 * w * (n - CrestLimiter::dryDelaySamples));
        harmonics.push_back ({ h, h });
        const auto y = limiter.process (harmonics.back(), { x, x }, 0, 0, false, 1.0, 1.0);
        ASSERT_EQ (limiter.getGain(), 1.0) << n;
        const auto expected = n >= delay ? harmonics[(size_t) (n - delay)] : StereoPair {};
        ASSERT_EQ (y.left, expected.left) << n;
    }
    // Rules out a hollow pass: an idle stage would also give a pure delay.
    EXPECT_TRUE (limiter.isRunning());
}

// Measures the reduction on the sum of harmonics and dry signal, not on the limiter's output
// alone. The lower bound is the depth limit: 20 log10(0.55) is about -5.2 dB.
TEST (CrestLimiter, ClickIsLimitedByAtMostFivePointTwoDbAheadOfTime)
{
    auto limiter = preparedLimiter (band (200.0, 0.5, 30.0));

    std::mt19937 random (9);
    std::normal_distribution<double> noise (0.0, 1.0e-3);

    constexpr int clickAt = 24000;
    constexpr int length = clickAt + 400;
    const auto totalLatency = CrestLimiter::dryDelaySamples + delay;
    std::vector<double> input (length), harmonics (length), correction (length), uncorrected (length);

    for (int n = 0; n < length; ++n)
    {
        input[(size_t) n] = n == clickAt ? 1.0 : noise (random);
        // The harmonics leave the saturation path 38 samples after its input.
        const auto source =
            n >= CrestLimiter::dryDelaySamples ? input[(size_t) (n - CrestLimiter::dryDelaySamples)] : 0.0;
        harmonics[(size_t) n] = 0.5 * source;

        const auto y =
            limiter.process ({ harmonics[(size_t) n], 0.0 }, { input[(size_t) n], 0.0 }, 3, 0, false, 0.0, 1.0);
        const auto delayedHarmonics = n >= delay ? harmonics[(size_t) (n - delay)] : 0.0;
        // What remains after taking away the delayed harmonics is the limiter's own contribution.
        // It has to lower the dry part as well, so it can exceed the harmonics: at the click the
        // sum is 0.5 + 1.0 = 1.5, and a gain of 0.55 needs a correction of -0.675, which makes
        // y.left about -0.175.
        correction[(size_t) n] = y.left - delayedHarmonics;
        // What the engine hears: the saturator's output plus its input delayed by 86 samples.
        uncorrected[(size_t) n] = delayedHarmonics + (n >= totalLatency ? input[(size_t) (n - totalLatency)] : 0.0);
    }

    const auto clickOut = clickAt + totalLatency;
    const auto ratio =
        (uncorrected[(size_t) clickOut] + correction[(size_t) clickOut]) / uncorrected[(size_t) clickOut];
    // The small tolerance covers rounding in the subtraction and division. The upper bound makes
    // sure that the click is reduced almost to the full depth and not just touched.
    EXPECT_GE (ratio, 0.55 - 1.0e-6);
    EXPECT_LT (ratio, 0.6);

    // The gain falls before the click reaches the output.
    auto earliest = -1;
    // Searches only the lookahead stretch before the click. The signal there is noise of about
    // 1e-3, so the correction is small too and the threshold has to lie far below that level. The
    // first hit must come more than 8 samples early, so a gain that drops only at the click fails.
    for (int n = clickOut - delay; n < clickOut; ++n)
        if (std::abs (correction[(size_t) n]) > 1.0e-9 && earliest < 0)
            earliest = n;
    ASSERT_GE (earliest, 0);
    EXPECT_LT (earliest, clickOut - 8);
}

// Stops after exactly `delay` samples, when no harmonics have come out yet. A nonzero output could
// therefore only be a correction, computed for samples that the delay line does not hold. The peak
// at sample 3 gives the limiter a reason to reduce during that time.
TEST (CrestLimiter, FirstSamplesAfterClearCarryNoCorrection)
{
    auto limiter = preparedLimiter (band (200.0, 0.5, 36.0));
    std::vector<StereoPair> harmonics;
    for (int n = 0; n < delay; ++n)
    {
        harmonics.push_back ({ n == 3 ? 5.0 : 0.01, 0.0 });
        const auto y = limiter.process (harmonics.back(), { n == 3 ? 10.0 : 0.02, 0.0 }, 0, 0, false, 0.0, 1.0);
        EXPECT_EQ (y.left, 0.0);
        EXPECT_EQ (y.right, 0.0);
    }
}

// The stage must be seen running first, or the idle check at the end would prove nothing. After
// the weight is set to 0 it may take some time to stop, so the loop feeds it for up to four
// seconds and leaves as soon as it is idle.
TEST (CrestLimiter, ReturnsToIdleWhenTheWeightGoes)
{
    auto limiter = preparedLimiter (band (200.0, 0.5, 30.0));
    std::mt19937 random (2);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    for (int n = 0; n < 9600; ++n)
        limiter.process ({ noise (random), noise (random) }, { noise (random), noise (random) }, 0, 0, false, 0.0, 1.0);
    ASSERT_TRUE (limiter.isRunning());

    limiter.setDriveWeight (0.0, 0.0, 96000.0);
    for (int n = 0; n < 4 * 48000 && limiter.isRunning(); ++n)
        limiter.process ({ noise (random), noise (random) }, { noise (random), noise (random) }, 0, 0, false, 0.0, 1.0);
    EXPECT_FALSE (limiter.isRunning());
}

// Feeds two limiters with equal settings the same signal, one in blocks of 1 to 16 samples and one
// sample by sample. State left wrong by one block shows up in later ones, so the run is long and
// the limiters are never prepared again within a case.
TEST (CrestLimiter, BlockFormGivesTheSamplesOfTheStepsThroughIdleRunningAndRoutingChanges)
{
    // Bands that keep the stage idle, keep it running, or switch it between the two at block
    // boundaries (as the saturator's control changes do), with routing changes between blocks.
    struct Case
    {
        const char* name;
        BandSettings settings;
        bool toggleWeight;
    };
    const Case cases[] = { { "idle high band", band (6000.0, 0.5, 30.0), false },
                           { "idle narrow band", band (200.0, 1.5, 30.0), false },
                           { "running", band (200.0, 0.5, 30.0), false },
                           { "weight comes and goes", band (300.0, 0.6, 24.0), true } };

    for (const auto& c : cases)
    {
        auto byBlock = preparedLimiter (c.settings), bySample = preparedLimiter (c.settings);
        std::mt19937 random (7);
        std::uniform_real_distribution<double> noise (-0.5, 0.5);
        std::uniform_int_distribution<int> length (1, 16), routing (0, 4), chance (0, 99);
        int32_t channel = 0, component = 0;
        bool mono = false;
        auto worst = 0.0;

        for (int block = 0; block < 3000; ++block)
        {
            // Routing changes in about 2 of 100 blocks, so most changes are followed by a long
            // stretch in which their effects can settle. The values stay fixed within a block
            // because processBlock takes one routing for all its samples.
            if (chance (random) < 2)
            {
                channel = routing (random);
                component = routing (random) % 3;
                mono = chance (random) < 20;
            }
            // Both limiters get the new weight before either processes the block, so they switch
            // at the same sample. Half of the changes set it to 0, which lets the stage go idle,
            // and the others bring it back.
            if (c.toggleWeight && chance (random) < 3)
            {
                const auto w = chance (random) < 50 ? 0.0 : CrestLimiter::driveWeightFor (24.0);
                byBlock.setDriveWeight (w, 0.0, 96000.0);
                bySample.setDriveWeight (w, 0.0, 96000.0);
            }

            const auto n = length (random);
            StereoPair harmonics[16], input[16], out[16];
            double tubeWeights[16], bodyRatios[16];
            for (int i = 0; i < n; ++i)
            {
                harmonics[i] = { 0.3 * noise (random), 0.3 * noise (random) };
                // Now and then a click, so the running stage has peaks to limit.
                const auto click = chance (random) == 0 ? 8.0 : 1.0;
                input[i] = { click * noise (random), click * noise (random) };
                tubeWeights[i] = 0.5;
                bodyRatios[i] = 0.8;
            }

            byBlock.processBlock (harmonics, input, n, channel, component, mono, tubeWeights, bodyRatios, out);
            for (int i = 0; i < n; ++i)
            {
                const auto y = bySample.process (harmonics[i], input[i], channel, component, mono, 0.5, 0.8);
                // Keeps the largest difference over the whole case, so one deviating sample in any
                // block makes the final check fail.
                worst = std::max ({ worst, std::abs (y.left - out[i].left), std::abs (y.right - out[i].right) });
            }
        }
        EXPECT_EQ (worst, 0.0) << c.name;
        EXPECT_EQ (byBlock.isRunning(), bySample.isRunning()) << c.name;
    }
}

// Each build sees the same seed and so the same signals. The reference limiter takes its steps
// outside the scoped build selection, which covers the processBlock call alone.
TEST (CrestLimiter, EveryBuildOfTheRunningBlockGivesTheSteps)
{
    // A running stage in full blocks and shorter ones, with Warm Tube weights and body ratios
    // that change from sample to sample (body ratios out of range and not finite too), clicks of
    // many heights, silent stretches (no peak to measure) and very loud ones: in each build the
    // block form must give the per-sample steps' outputs and gain exactly.
    for (const auto build : { KernelBuild::plain, KernelBuild::avx2, KernelBuild::avx512 })
    {
        if (!kernelBuildAvailable (build))
            continue;
        const auto settings = band (150.0, 0.5, 30.0);
        auto byBlock = preparedLimiter (settings), bySample = preparedLimiter (settings);
        // A weight of 0 would leave the stage idle, and the comparison would no longer reach the
        // running block.
        ASSERT_GT (byBlock.getWeight(), 0.0);
        std::mt19937 random (11);
        std::uniform_real_distribution<double> noise (-0.5, 0.5), unit (0.0, 1.0);
        std::uniform_int_distribution<int> shortLength (1, 15), chance (0, 99);
        const double oddRatios[] = { -0.3, 1.7, std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity() };
        int64_t mismatches = 0, n = 0;

        for (int block = 0; block < 3000; ++block)
        {
            const auto count = chance (random) < 80 ? 16 : shortLength (random);
            // Each stretch lasts 150 blocks, so 3000 blocks make five rounds of four. The last
            // round ends in the very loud stretch, which is where the final gain is read.
            const auto stretch = (block / 150) % 4; // ordinary, silent, ordinary, very loud
            const auto level = stretch == 1 ? 0.0 : stretch == 3 ? 3.0e4 : 1.0;
            StereoPair harmonics[16], input[16], out[16];
            double tubeWeights[16], bodyRatios[16];
            for (int i = 0; i < count; ++i)
            {
                // Clicks of many heights, so that the gains asked for spread over 0.55..1.
                const auto click = chance (random) < 4 ? 1.0 + 7.0 * unit (random) : 1.0;
                harmonics[i] = { level * 0.3 * noise (random), level * 0.3 * noise (random) };
                input[i] = { level * click * noise (random), level * click * noise (random) };
                tubeWeights[i] = unit (random);
                bodyRatios[i] = chance (random) < 3 ? oddRatios[chance (random) % 4] : unit (random);
            }

            {
                const ScopedKernelBuild scope (build);
                byBlock.processBlock (harmonics, input, count, 0, 0, false, tubeWeights, bodyRatios, out);
            }
            for (int i = 0; i < count; ++i, ++n)
            {
                const auto y = bySample.process (harmonics[i], input[i], 0, 0, false, tubeWeights[i], bodyRatios[i]);
                // Written as a negated equality so that a NaN output counts as a mismatch, since
                // NaN compares unequal to everything, itself included.
                if (!(y.left == out[i].left && y.right == out[i].right))
                    ++mismatches;
            }
            // The gain is compared after every block as well, because it is state carried into the
            // next one and can differ before any output does.
            ASSERT_EQ (byBlock.getGain(), bySample.getGain()) << kernelBuildName (build) << " block " << block;
        }
        EXPECT_EQ (mismatches, 0) << kernelBuildName (build) << " of " << n;
        // Shows that the limiter was reducing at the end of the run, so the equal outputs do not
        // come from a gain resting at 1.
        EXPECT_LT (byBlock.getGain(), 1.0) << kernelBuildName (build) << ": the clicks were limited";
    }
}

// Checks push and pushBlock against a direct search through a list of recent gains. The starting
// number 2^33 + 5 does not fit in 32 bits, so sample numbers must keep their full width.
TEST (CrestLimiter, WindowMinimumIsTheSmallestOfTheLastFortyNineGains)
{
    // Gains one at a time and in runs that start anywhere in a segment, from sample numbers far
    // from 0, with clears after which the numbers jump on; gains repeat and often sit at 1.
    struct Case
    {
        const char* name;
        int64_t firstSample;
        int maxRun; // 0: one push at a time
    };
    const Case cases[] = { { "one at a time", 0, 0 },
                           { "runs", 0, 16 },
                           { "runs from an odd number", 7, 16 },
                           { "short runs far on", (int64_t { 1 } << 33) + 5, 3 } };

    for (const auto& c : cases)
    {
        std::mt19937 random (3);
        // The upper bound is raised to 1 because the distribution needs a valid range even in the
        // case where maxRun is 0 and it is not used.
        std::uniform_int_distribution<int> chance (0, 999), run (1, std::max (1, c.maxRun));
        std::uniform_real_distribution<double> depth (0.55, 1.0);
        GainWindowMinimum window;
        std::vector<std::pair<int64_t, double>> since; // the gains since the last clear
        auto sampleNumber = c.firstSample;
        auto worst = 0.0;

        for (int step = 0; step < 20000; ++step)
        {
            // About 3 of 1000 steps clear the window and move the sample number on by 0 to 999.
            // Gains from before the clear must not count afterwards, even when the jump is shorter
            // than the span, so the reference list is emptied too.
            if (chance (random) < 3)
            {
                window.clear();
                since.clear();
                sampleNumber += chance (random);
            }
            const auto length = c.maxRun == 0 ? 1 : run (random);
            double gains[16], minima[16];
            for (int i = 0; i < length; ++i)
            {
                const auto pick = chance (random);
                // Half of the gains are 1 and some repeat the one before, which gives the window
                // ties to handle. A run's first gain has no predecessor in the array, so it is
                // drawn afresh instead.
                gains[i] = pick < 500 ? 1.0 : pick < 700 && i > 0 ? gains[i - 1] : depth (random);
            }
            if (c.maxRun == 0)
                minima[0] = window.push (sampleNumber, gains[0]);
            else
                window.pushBlock (sampleNumber, gains, length, minima);

            // The reference list grows by one gain per position, so minima[i] is held to the gains
            // up to i and may not take in later ones of the same run, although pushBlock was given
            // them all at once.
            for (int i = 0; i < length; ++i, ++sampleNumber)
            {
                since.emplace_back (sampleNumber, gains[i]);
                // Starts from 1, so a window holding fewer gains than the span acts as if the rest
                // were 1.
                auto expected = 1.0;
                for (const auto& [number, gain] : since)
                    if (number + GainWindowMinimum::span > sampleNumber)
                        expected = std::min (expected, gain);
                worst = std::max (worst, std::abs (minima[i] - expected));
            }
            // Keeps the search short. The 60 newest entries are enough because numbers are
            // consecutive between clears and the window reaches back fewer samples than that.
            if (since.size() > 200)
                since.erase (since.begin(), since.end() - 60);
        }
        EXPECT_EQ (worst, 0.0) << c.name;
    }
}
