/*
 * Drives BodyStage with short stereo blocks and checks what it adds to the wet buffers. Signals
 * are generated at the oversampled rate, so a block of 16 input samples holds 16 times the factor
 * values per channel. A stage gets its targets, is prepared, and then processes the wet buffers in
 * place, so tests that measure the added part copy the wet signal first. Filter and envelope state
 * carries over between blocks, which is why a running phase is passed from one generated block to
 * the next.
 */
#include "dsp/saturation/BodyStage.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double baseRate = 48000.0;

struct Signal
{
    std::vector<double> dryL, dryR, wetL, wetR;
};

// count input samples of a sine at the stage's oversampled rate, with a wet part of a fifth of it.
Signal sineSignal (int factor, int count, double hz, double amplitude, int& phase)
{
    Signal s;
    // The count is in input samples, while the vectors hold oversampled ones: 16 at factor 4 gives
    // 64 values per channel.
    const auto n = (size_t) (factor * count);
    s.dryL.resize (n);
    s.dryR.resize (n);
    s.wetL.resize (n);
    s.wetR.resize (n);
    // The caller's phase advances with every oversampled sample. A 16-sample block of 1000 Hz at
    // 48 kHz covers only a third of a cycle, so restarting at zero would put a jump at each block
    // edge.
    for (size_t k = 0; k < n; ++k, ++phase)
    {
        const auto v = amplitude * std::sin (2.0 * pi * hz * phase / (factor * baseRate));
        s.dryL[k] = v;
        s.dryR[k] = -0.5 * v;
        s.wetL[k] = 0.2 * v;
        s.wetR[k] = -0.1 * v;
    }
    return s;
}

BodyStage preparedStage (int factor, double amount, double frequencyHz)
{
    BodyStage stage;
    // The targets go in before prepare, so the tests can read amount and weights for them without
    // processing a block first.
    stage.setTargets (amount, frequencyHz);
    stage.prepare (factor * baseRate, factor);
    return stage;
}
} // namespace

TEST (BodyStage, PreparesAtTheInputRate)
{
    const auto stage = preparedStage (4, 0.0, 1000.0);
    EXPECT_EQ (stage.getOversampling(), 4);
    // 960 samples are 20 ms at 48 kHz; the same time counted at the 192 kHz passed to prepare
    // would be 3840.
    EXPECT_EQ (stage.getHoldLength(), 960);
    EXPECT_TRUE (stage.isQuiet());
    EXPECT_FALSE (stage.isActive());

    const auto clamped = preparedStage (16, 0.0, 1000.0);
    EXPECT_EQ (clamped.getOversampling(), 8);
}

TEST (BodyStage, WeightsFollowTheBandFrequency)
{
    struct Case
    {
        double frequencyHz, weightA, weightB;
    };
    const Case cases[] = { { 1000.0, 1.0, 0.0 }, { 1500.0, 1.0, 0.0 }, { 10000.0, 0.52, 0.45 }, { 4000.0, 0.0, 0.45 } };
    for (const auto& c : cases)
    {
        const auto stage = preparedStage (2, 1.0, c.frequencyHz);
        if (c.weightA > 0.0) // 0: not checked
        {
            EXPECT_NEAR (stage.getWeightA(), c.weightA, 1.0e-12) << c.frequencyHz;
        }
        // Unlike weightA, a zero here is a real expectation: the 1000 and 1500 Hz cases require
        // weightB to vanish.
        EXPECT_NEAR (stage.getWeightB(), c.weightB, 1.0e-12) << c.frequencyHz;
    }
}

TEST (BodyStage, AtRestItLeavesTheWetSignalAndMovesNothing)
{
    auto stage = preparedStage (4, 0.0, 1000.0);
    int phase = 0;
    for (int block = 0; block < 100; ++block)
    {
        auto s = sineSignal (4, 16, 1000.0, 0.5, phase);
        const auto before = s.wetL;
        // Counting starts after the signal and its copy are built, because those vectors allocate.
        AllocationCounter counter;
        stage.process (s.dryL.data(), s.dryR.data(), s.wetL.data(), s.wetR.data(), 16);
        ASSERT_EQ (counter.allocations(), 0u);
        ASSERT_EQ (s.wetL, before);
    }
    EXPECT_TRUE (stage.isQuiet());
    EXPECT_EQ (stage.getAmount(), 0.0);
}

TEST (BodyStage, AddsABoundedBodyAndRestsAgainAfterward)
{
    for (const auto factor : { 1, 2, 4, 8 })
    {
        auto stage = preparedStage (factor, 1.0, 1000.0);
        int phase = 0;
        double largestAdded = 0.0, energyAdded = 0.0;
        for (int block = 0; block < 300; ++block)
        {
            // Loud enough to hit every clamp, then a plain sine.
            auto s = sineSignal (factor, 16, 1000.0, block < 20 ? 40.0 : 0.3, phase);
            const auto before = s.wetL;
            stage.process (s.dryL.data(), s.dryR.data(), s.wetL.data(), s.wetR.data(), 16);
            for (size_t k = 0; k < before.size(); ++k)
            {
                const auto added = s.wetL[k] - before[k];
                ASSERT_TRUE (std::isfinite (added));
                largestAdded = std::max (largestAdded, std::abs (added));
                // Measured from input sample 3200, long after the loud part ended at sample 320,
                // so the energy comes from the plain sine.
                if (block >= 200)
                    energyAdded += added * added;
            }
        }
        EXPECT_LE (largestAdded, 8.0) << factor;
        EXPECT_GT (energyAdded, 0.0) << factor;
        EXPECT_FALSE (stage.isQuiet());

        // Body off and silence: the tails ring out (the peak hold's 220 ms release takes longest)
        // and the stage comes to rest.
        stage.setTargets (0.0, 1000.0);
        std::vector<double> zeros ((size_t) (16 * factor), 0.0), wetL (zeros), wetR (zeros);
        // The limit is 640000 input samples, about 13 s at 48 kHz, so a stage that never rests
        // fails the check below instead of looping forever.
        for (int block = 0; block < 40000 && !stage.isQuiet(); ++block)
        {
            std::fill (wetL.begin(), wetL.end(), 0.0);
            std::fill (wetR.begin(), wetR.end(), 0.0);
            stage.process (zeros.data(), zeros.data(), wetL.data(), wetR.data(), 16);
        }
        EXPECT_TRUE (stage.isQuiet()) << factor;
        EXPECT_FALSE (stage.isActive()) << factor;
    }
}

TEST (BodyStage, LiftsWhatLiesBelowTheEnvelope)
{
    // A loud burst sets the envelope; the quieter sine that follows is lifted in phase with itself.
    auto stage = preparedStage (2, 1.0, 500.0);
    int phase = 0;
    for (int block = 0; block < 30; ++block)
    {
        auto s = sineSignal (2, 16, 500.0, 0.8, phase);
        stage.process (s.dryL.data(), s.dryR.data(), s.wetL.data(), s.wetR.data(), 16);
    }
    double correlation = 0.0;
    for (int block = 0; block < 8; ++block)
    {
        auto s = sineSignal (2, 16, 500.0, 0.05, phase);
        const auto before = s.wetL;
        stage.process (s.dryL.data(), s.dryR.data(), s.wetL.data(), s.wetR.data(), 16);
        // Each product is positive where the added part has the sign of the dry sample, so a
        // positive sum means the lift reinforces the sine rather than cancelling it.
        for (size_t k = 0; k < before.size(); ++k)
            correlation += (s.wetL[k] - before[k]) * s.dryL[k];
    }
    EXPECT_GT (correlation, 0.0);
}

TEST (BodyStage, NonFiniteInputStaysFinite)
{
    auto stage = preparedStage (4, 1.0, 3000.0);
    std::vector<double> dry (64), wetL (64), wetR (64);
    for (int block = 0; block < 200; ++block)
    {
        for (size_t k = 0; k < dry.size(); ++k)
        {
            dry[k] = k % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : (k % 3 == 1 ? 1.0e30 : -0.2);
            // With a wet signal of zero, the buffer afterwards holds just what the stage added, so
            // the bound of 8.0 applies to it directly.
            wetL[k] = wetR[k] = 0.0;
        }
        stage.process (dry.data(), dry.data(), wetL.data(), wetR.data(), 16);
        for (size_t k = 0; k < dry.size(); ++k)
        {
            ASSERT_TRUE (std::isfinite (wetL[k]));
            ASSERT_LE (std::abs (wetL[k]), 8.0);
        }
    }
}
