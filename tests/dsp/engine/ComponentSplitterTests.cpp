#include "dsp/engine/ComponentSplitter.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;

StereoPair tone (int i, double hz)
{
    const auto v = std::sin (2.0 * pi * hz * i / sampleRate);
    return { v, 0.5 * v };
}
} // namespace

TEST (ComponentSplitter, TransientAndSustainAddUpToTheInput)
{
    ComponentSplitter splitter;
    splitter.prepare (sampleRate);
    std::mt19937 generator (11);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);

    AllocationCounter counter;
    for (int i = 0; i < 48000; ++i)
    {
        // Noise bursts with silence between them keep the weights moving.
        const auto gate = (i / 2400) % 2 == 0 ? 1.0 : 0.0;
        const StereoPair in { gate * uniform (generator), gate * uniform (generator) };
        StereoPair out[2];
        splitter.process (out, in);
        ASSERT_NEAR (out[0].left + out[1].left, in.left, 1.0e-15);
        ASSERT_NEAR (out[0].right + out[1].right, in.right, 1.0e-15);
    }
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (ComponentSplitter, SteadySineIsSustain)
{
    for (const auto hz : { 400.0, 2000.0, 9000.0 })
    {
        ComponentSplitter splitter;
        splitter.prepare (sampleRate);
        StereoPair out[2];
        double transientEnergy = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            splitter.process (out, tone (i, hz));
            if (i >= 24000)
                transientEnergy += out[0].left * out[0].left;
        }
        for (int k = 0; k < ComponentSplitter::numSplitBands; ++k)
            EXPECT_LT (splitter.getWeight (k), 0.01) << hz << " Hz, band " << k;
        EXPECT_LT (transientEnergy / 24000.0, 1.0e-4) << hz << " Hz";
    }
}

// A short burst after silence: the excited band's weight jumps to about 1, is held for the hold
// time once the onset measure falls, then releases with the 35 ms coefficient.
TEST (ComponentSplitter, OnsetRisesHoldsThenReleases)
{
    ComponentSplitter splitter;
    splitter.prepare (sampleRate);
    constexpr int band = 2; // 800..5000 Hz
    const int holdLength = (int) (0.006 * sampleRate);
    const auto fall = std::exp (-1.0 / (0.035 * sampleRate));

    std::vector<double> weights;
    StereoPair out[2];
    for (int i = 0; i < 4800; ++i)
    {
        splitter.process (out, i >= 2400 && i < 2496 ? tone (i, 2000.0) : StereoPair {});
        weights.push_back (splitter.getWeight (band));
    }
    for (int i = 0; i < 2400; ++i)
        ASSERT_EQ (weights[(size_t) i], 0.0);

    size_t peak = 0;
    for (size_t i = 0; i < weights.size(); ++i)
        if (weights[i] > weights[peak])
            peak = i;
    EXPECT_GT (weights[peak], 0.99);
    EXPECT_LT (peak, 2496u);

    // The hold: once the onset measure has fallen, the weight stands still for the hold time.
    // (While the measure is still above 1 the weight sits at 1; that is not the hold.)
    size_t plateauStart = 0, plateauEnd = 0;
    for (size_t start = peak; start < weights.size();)
    {
        auto end = start;
        while (end + 1 < weights.size() && std::abs (weights[end + 1] - weights[start]) <= 1.0e-12)
            ++end;
        if (weights[start] < 0.9999 && end - start > plateauEnd - plateauStart)
        {
            plateauStart = start;
            plateauEnd = end;
        }
        start = end + 1;
    }
    EXPECT_NEAR ((double) (plateauEnd - plateauStart), (double) holdLength, 1.0);
    EXPECT_GT (weights[plateauStart], 0.5);

    // The release: a pure 35 ms decay toward 0.
    for (size_t i = plateauEnd + 2; i < plateauEnd + 200; ++i)
        ASSERT_NEAR (weights[i] / weights[i - 1], fall, 1.0e-12) << i;
}

TEST (ComponentSplitter, ResetClearsEverything)
{
    ComponentSplitter splitter;
    splitter.prepare (sampleRate);
    StereoPair out[2];
    for (int i = 0; i < 2000; ++i)
        splitter.process (out, i < 100 ? tone (i, 3000.0) : StereoPair {});
    splitter.reset();

    ComponentSplitter fresh;
    fresh.prepare (sampleRate);
    for (int i = 0; i < 500; ++i)
    {
        StereoPair a[2], b[2];
        splitter.process (a, tone (i, 500.0));
        fresh.process (b, tone (i, 500.0));
        ASSERT_EQ (a[0].left, b[0].left);
        ASSERT_EQ (a[1].right, b[1].right);
    }
}
