#include "BlockConvolutionReference.h"
#include "dsp/engine/LinearPhase.h"
#include "dsp/saturation/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>

// The partitioned convolution against the block convolution it replaced: the same outputs,
// within single-precision rounding, with bands moving in every channel placement, a band on each
// component path, a listen band set and cleared, a sustain path that comes in late, a long warm-up
// and a reset; in the AVX2/FMA build of the multiply-accumulate and in the plain one.
namespace
{
constexpr int blockSamples = vorel::LinearPhase::blockSamples;

enum BandType
{
    bell,
    lowShelf,
    highShelf,
    lowCut,
    highCut
};

struct Scenario
{
    const char* name;
    double rate;
    bool mono;
    bool warmupAndReset;
    bool plainKernels = false; // the plain build of the multiply-accumulate on an AVX2 machine
};

void PrintTo (const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

// Eight bands over the spectrum in every placement, one on the sustain path only and one on the
// transient path only.
LinearPhaseSnapshot initialBands()
{
    LinearPhaseSnapshot snapshot;
    const int types[] = { bell, lowShelf, bell, highShelf, bell, lowCut, bell, highCut };
    const double hz[] = { 120.0, 300.0, 900.0, 6000.0, 2500.0, 40.0, 11000.0, 18000.0 };
    for (int b = 0; b < 8; ++b)
    {
        auto& band = snapshot.bands[(size_t) b];
        band.enabled = true;
        band.type = types[b];
        band.frequency = hz[b];
        band.gain = b % 2 == 0 ? 5.0 : -4.0;
        band.q = 0.8 + 0.2 * b;
        band.channel = b % 5;
        band.slopeIndex = 1;
        snapshot.enableFade[(size_t) b] = 1.0;
        snapshot.transientWeight[(size_t) b] = 1.0;
        snapshot.sustainWeight[(size_t) b] = 1.0;
    }
    snapshot.transientWeight[2] = 0.0; // sustain only
    snapshot.sustainWeight[4] = 0.0;   // transient only
    snapshot.enableFade[6] = 0.0;      // fades in while running
    return snapshot;
}

class LinearPhaseEquivalence : public ::testing::TestWithParam<Scenario>
{
};

TEST_P (LinearPhaseEquivalence, PartitionedConvolutionMatchesTheBlockConvolution)
{
    const auto& scenario = GetParam();
    const auto forcePlain = scenario.plainKernels ? std::make_unique<ScopedPlainKernels>() : nullptr;
    auto renderer = std::make_unique<vorel::LinearPhase>();
    auto reference = std::make_unique<BlockConvolutionReference>();
    renderer->prepare (scenario.rate, scenario.mono);
    reference->prepare (scenario.rate, scenario.mono);
    ASSERT_EQ (renderer->getLatencySamples(), reference->getLatencySamples());

    auto snapshot = initialBands();
    const auto latencyBlocks = renderer->getLatencySamples() / blockSamples;
    const auto sustainStart = 3;
    const auto listenFrom = latencyBlocks + 4, listenTo = latencyBlocks + 12;
    const auto resetBlock = scenario.warmupAndReset ? latencyBlocks + 16 : -1;
    const auto blocks = latencyBlocks + 26 + (scenario.warmupAndReset ? latencyBlocks : 0);
    if (scenario.warmupAndReset)
        renderer->warmupSamples = reference->warmupSamples = 6 * blockSamples;

    std::mt19937 random (21u);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    auto pair = [&] { return StereoPair { noise (random), noise (random) }; };

    double worstMain = 0.0, worstDelta = 0.0, peak = 0.0, deltaPeak = 0.0;
    for (int n = 0; n < blocks * blockSamples; ++n)
    {
        const auto block = n / blockSamples;
        if (renderer->isBlockEnd())
        {
            ASSERT_TRUE (reference->isBlockEnd());
            // Moving: a gain every block, a frequency every other block, a band fading in, a
            // listen band set and cleared.
            snapshot.bands[0].gain = 5.0 + 2.0 * std::sin (0.7 * block);
            if (block % 2 == 0)
                snapshot.bands[3].frequency *= 1.03;
            snapshot.enableFade[6] = std::clamp ((block - latencyBlocks) / 6.0, 0.0, 1.0);
            snapshot.listenBand = block >= listenFrom && block < listenTo ? 1 : -1;
        }
        if (block == resetBlock && n % blockSamples == 0)
        {
            renderer->reset();
            reference->reset();
        }
        snapshot.dynamicGain[4] = -3.0 + 2.0 * std::sin (0.001 * n);

        StereoPair in[5] = { pair(), pair(), pair(), block >= sustainStart ? pair() : StereoPair {}, pair() };
        StereoPair copy[5] = { in[0], in[1], in[2], in[3], in[4] };
        std::array<StereoPair, 4> a, b;
        renderer->processSample (a, in[0], in[1], in[2], in[3], snapshot, in[4]);
        reference->processSample (b, copy[0], copy[1], copy[2], copy[3], snapshot, copy[4]);

        ASSERT_EQ (a[1].left, b[1].left) << "n " << n;
        ASSERT_EQ (a[1].right, b[1].right) << "n " << n;
        ASSERT_EQ (a[2].left, b[2].left) << "n " << n;
        ASSERT_EQ (a[2].right, b[2].right) << "n " << n;
        if (scenario.mono)
        {
            ASSERT_EQ (a[0].right, 0.0);
            ASSERT_EQ (a[3].right, 0.0);
        }
        worstMain = std::max ({ worstMain, std::abs (a[0].left - b[0].left), std::abs (a[0].right - b[0].right) });
        worstDelta = std::max ({ worstDelta, std::abs (a[3].left - b[3].left), std::abs (a[3].right - b[3].right) });
        peak = std::max ({ peak, std::abs (b[0].left), std::abs (b[0].right) });
        deltaPeak = std::max (deltaPeak, std::abs (b[3].left - copy[4].left));
    }

    // The outputs peak near 2 (noise of 0.5 through gains up to +7 dB); single-precision
    // transforms of this length round at a few parts in 1e7 of that.
    EXPECT_GT (peak, 0.5);
    EXPECT_GT (deltaPeak, 0.05) << "the listen difference never sounded";
    EXPECT_LT (worstMain, 2.0e-6 * peak) << "largest difference " << worstMain << " of " << peak;
    EXPECT_LT (worstDelta, 2.0e-6 * peak) << "largest difference " << worstDelta;
    std::ostringstream figures;
    figures << std::scientific << worstMain / peak << " / " << worstDelta / peak;
    RecordProperty ("largestDifferencesOfPeak", figures.str());
}

INSTANTIATE_TEST_SUITE_P (RatesAndModes, LinearPhaseEquivalence,
                          ::testing::Values (Scenario { "stereo44k1", 44100.0, false, false },
                                             Scenario { "stereo48k", 48000.0, false, false },
                                             Scenario { "stereo96k", 96000.0, false, false },
                                             Scenario { "stereo192k", 192000.0, false, false },
                                             Scenario { "mono48k", 48000.0, true, false },
                                             Scenario { "warmupAndReset48k", 48000.0, false, true },
                       Scenario { "plainKernels48k", 48000.0, false, false, true }),
                          [] (const auto& test) { return std::string (test.param.name); });
} // namespace
