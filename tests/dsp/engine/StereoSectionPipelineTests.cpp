#include "dsp/SampleGuards.h"
#include "dsp/engine/FilterSectionProcessing.h"
#include "dsp/engine/StereoSectionPipeline.h"
#include "dsp/saturation/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Which sets have a low-pass term in their output (m2): a bell passes its input at unit gain and
// has none, shelves and cuts do. The pipeline runs bell-like stages with one product less.
enum class Outputs
{
    withLowPass,
    bellLike,
    mixed // every other set bell-like
};

std::vector<FilterSectionSet> makeSets (const std::vector<int>& sectionCounts, unsigned seed, double stateScale,
                                        Outputs outputs = Outputs::withLowPass)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<FilterSectionSet> sets (sectionCounts.size());
    for (size_t k = 0; k < sets.size(); ++k)
    {
        auto& set = sets[k];
        set.channel = 0;
        set.sectionCount = sectionCounts[k];
        for (int j = 0; j < set.sectionCount; ++j)
        {
            auto& s = set.sections[j];
            s.setCoefficients (0.01 + 0.5 * unit (rng), 0.2 + 1.5 * unit (rng));
            s.m0 = 1.0;
            s.m1 = 2.0 * unit (rng) - 1.0;
            s.m2 = 0.5 * unit (rng);
            if (outputs == Outputs::bellLike || (outputs == Outputs::mixed && k % 2 == 1))
                s.m2 = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 2; ++i)
                    set.state[c][j][i] = stateScale * (2.0 * unit (rng) - 1.0);
        }
    }
    return sets;
}

std::vector<StereoPair> makeChunk (int count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<StereoPair> chunk ((size_t) count);
    for (auto& x : chunk)
        x = { dist (rng), dist (rng) };
    return chunk;
}

// The pipeline's builds: plain (SSE2), AVX2/FMA and AVX-512, each run through the ordinary dispatch.
enum class Build
{
    plain,
    avx2,
    avx512
};

std::vector<Build> buildsOfThisMachine()
{
    std::vector<Build> builds { Build::plain };
    if (processorHasAvx2Fma())
        builds.push_back (Build::avx2);
    if (processorHasAvx512())
        builds.push_back (Build::avx512);
    return builds;
}

const char* nameOf (Build build)
{
    return build == Build::plain ? "plain" : build == Build::avx2 ? "avx2" : "avx512";
}

// Forces the dispatch to the build while it lives.
struct ScopedBuild
{
    explicit ScopedBuild (Build build)
        : plain (build == Build::plain ? std::make_unique<ScopedPlainKernels>() : nullptr),
          avx2 (build == Build::avx2 ? std::make_unique<ScopedAvx2Kernels>() : nullptr)
    {
    }

    std::unique_ptr<ScopedPlainKernels> plain;
    std::unique_ptr<ScopedAvx2Kernels> avx2;
};

// The pipeline against each set's own processBlock in turn, for every build the machine offers.
// A relative tolerance is taken times the largest output of the reference.
void expectPipelineMatches (const std::vector<int>& sectionCounts, int count, double stateScale, double tolerance,
                            Outputs outputs = Outputs::withLowPass, bool relative = false)
{
    auto reference = makeSets (sectionCounts, 3, stateScale, outputs);
    auto chunkReference = makeChunk (count, 4);
    for (auto& set : reference)
        set.processBlock (chunkReference.data(), count);
    if (relative)
    {
        double peak = 0.0;
        for (const auto& x : chunkReference)
            peak = std::max ({ peak, std::abs (x.left), std::abs (x.right) });
        tolerance *= peak;
    }

    for (const auto build : buildsOfThisMachine())
    {
        const auto plain = build == Build::plain;
        auto sets = makeSets (sectionCounts, 3, stateScale, outputs);
        std::vector<FilterSectionSet*> pointers;
        for (auto& set : sets)
            pointers.push_back (&set);
        auto chunk = makeChunk (count, 4);
        {
            const ScopedBuild forced (build);
            runStereoSectionPipeline (pointers.data(), (int) pointers.size(), chunk.data(), count);
        }

        const auto bound = plain ? 0.0 : tolerance;
        for (int i = 0; i < count; ++i)
        {
            ASSERT_NEAR (chunk[(size_t) i].left, chunkReference[(size_t) i].left, bound)
                << nameOf (build) << " frame " << i;
            ASSERT_NEAR (chunk[(size_t) i].right, chunkReference[(size_t) i].right, bound)
                << nameOf (build) << " frame " << i;
        }
        for (size_t k = 0; k < sets.size(); ++k)
            for (int j = 0; j < sets[k].sectionCount; ++j)
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < 2; ++s)
                        ASSERT_NEAR (sets[k].state[c][j][s], reference[k].state[c][j][s], bound * 1.0e3)
                            << nameOf (build) << " set " << k;
    }
}
} // namespace

TEST (StereoSectionPipeline, EqualsTheSetsRunOneAfterAnother)
{
    struct Case
    {
        std::vector<int> sections;
        int count;
        Outputs outputs = Outputs::withLowPass;
        bool relative = false;
    };
    const Case cases[] = {
        { { 1 }, 16 },
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 16 },
        { { 1, 1, 1 }, 16 },                        // odd section count
        { { 2, 3, 1, 8 }, 5 },                      // fewer frames than sections
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 1 }, // a single frame
        { { 0, 1, 0 }, 9 },                         // sets without sections
        { { 1, 2, 1, 1 }, 3 },                      // as many frames as a group of stages is skewed
        { { 4, 1 }, 2 },                            // a group and a padded one, two frames
        { { 8, 8 }, 64 },                           // the engine's usual segment
        { { 8, 8 }, maxPipelineFrames },            // the longest chunk
        { { 2, 3, 1, 8 }, 40 },                     // long chunks: a group of four pairs and one of three
        { { 1, 1, 1 }, 33 },                        // one padded pair of pairs
        { { 1 }, 64 },                              // a single padded pair
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 64, Outputs::bellLike },
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 16, Outputs::bellLike },
        { { 2, 3, 1, 8 }, 40, Outputs::mixed },   // bell-like groups beside others
        { { 1, 1, 1, 1, 1 }, 9, Outputs::mixed }, // the shortest chunk a group of four stages takes
        { { 3, 1, 1, 2, 1, 4, 1 }, 17, Outputs::bellLike },
        // Four stages to a vector: padded lists, groups of one to four vectors, a control period
        // shorter than a group's skew, and the most stages the pipeline takes.
        { { 1, 1, 1, 1, 1 }, 16, Outputs::mixed },
        { { 8, 8, 8, 8, 8 }, 16 },
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 17, Outputs::bellLike },
        { { 1, 1, 1, 1, 1, 1, 1 }, 13 },
        { { 2, 1 }, 4 },
        // 128 random sections reach outputs far above 1: rounding relative to the largest.
        { { 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8 }, 64, Outputs::mixed, true },
        { { 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8 }, 16, Outputs::mixed, true },
        // Long chunks of odd lengths, and one longer than the pipeline takes at once.
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 301, Outputs::bellLike },
        { { 2, 3, 1, 8, 1 }, maxPipelineFrames - 1, Outputs::mixed },
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 2 * maxPipelineFrames + 37, Outputs::mixed },
    };
    for (const auto& c : cases)
        expectPipelineMatches (c.sections, c.count, 0.5, c.relative ? 1.0e-13 : 1.0e-12, c.outputs, c.relative);
}

// A state beyond the overflow bound resets exactly where the section step resets it: states that
// start beyond it, and states that start within it and pass it during the chunk (some return
// below it before the chunk ends).
TEST (StereoSectionPipeline, OverflowResetsLikeTheSectionStep)
{
    for (const auto scale : { 3.0e12, 0.9e12, 0.7e12 })
        for (const auto count : { 16, 64, maxPipelineFrames })
            expectPipelineMatches ({ 1, 2, 1, 1, 3, 1, 1, 1, 1, 2, 1 }, count, scale, 0.0);
}

// A cascade left to ring out in silence: chunk after chunk the pipeline keeps no state below the
// flush threshold (tiny states become exactly 0, as the section step makes them), stays within
// rounding of the sets run one after another, and ends all zero.
TEST (StereoSectionPipeline, DecayingStatesFlushToZeroAtEveryChunk)
{
    const std::vector<int> sections { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    for (const auto build : buildsOfThisMachine())
    {
        auto reference = makeSets (sections, 5, 1.0e-3, Outputs::bellLike);
        auto sets = makeSets (sections, 5, 1.0e-3, Outputs::bellLike);
        std::vector<FilterSectionSet*> pointers;
        for (auto& set : sets)
            pointers.push_back (&set);

        constexpr int count = maxPipelineFrames;
        bool allZero = false;
        for (int chunk = 0; chunk < 20000 && !allZero; ++chunk)
        {
            std::vector<StereoPair> expected ((size_t) count), actual ((size_t) count);
            for (auto& set : reference)
                set.processBlock (expected.data(), count);
            {
                const ScopedBuild forced (build);
                runStereoSectionPipeline (pointers.data(), (int) pointers.size(), actual.data(), count);
            }
            for (int i = 0; i < count; ++i)
            {
                ASSERT_NEAR (actual[(size_t) i].left, expected[(size_t) i].left, 1.0e-12) << nameOf (build);
                ASSERT_NEAR (actual[(size_t) i].right, expected[(size_t) i].right, 1.0e-12) << nameOf (build);
            }

            allZero = true;
            for (const auto& set : sets)
                for (const auto& channel : set.state)
                    for (const auto& section : channel)
                        for (const auto v : section)
                        {
                            ASSERT_TRUE (v == 0.0 || std::abs (v) >= sampleguards::eqFlushThreshold)
                                << nameOf (build) << " chunk " << chunk;
                            allZero = allZero && v == 0.0;
                        }
        }
        EXPECT_TRUE (allZero) << nameOf (build);
    }
}

// A low-pass state that starts close to the overflow bound and passes it in the middle of the
// chunk while the band-pass state stays far below it, and the chunk ends within the bound: the
// test of the band-pass state and of the final states do not see it, and the pipeline must still
// reset where the section step does.
TEST (StereoSectionPipeline, LowPassStatePassingTheBoundMidChunkResetsLikeTheSectionStep)
{
    constexpr int count = maxPipelineFrames;
    const auto makeSet = []
    {
        FilterSectionSet set;
        set.channel = 0;
        set.sectionCount = 1;
        set.sections[0].setCoefficients (0.01, 2.0);
        set.sections[0].m0 = 1.0;
        set.sections[0].m1 = 0.5;
        set.sections[0].m2 = 0.0;
        for (auto& channel : set.state)
            channel[0][1] = 0.999 * sampleguards::stateOverflowMagnitude;
        return set;
    };
    std::vector<StereoPair> input ((size_t) count);
    for (int i = 0; i < count; ++i)
        input[(size_t) i] = i < 11 ? StereoPair { 1.05e12, -1.05e12 } : StereoPair { 0.0, 0.0 };

    // The section step on its own: it resets during the chunk and ends within the bound.
    {
        auto set = makeSet();
        bool reset = false;
        double bandPassPeak = 0.0;
        for (const auto& x : input)
        {
            auto y = x.left;
            reset = !stepFilterSection (set.sections[0], set.state[0][0], y) || reset;
            bandPassPeak = std::max (bandPassPeak, std::abs (set.state[0][0][0]));
        }
        ASSERT_TRUE (reset);
        ASSERT_LE (std::abs (set.state[0][0][1]), sampleguards::stateOverflowMagnitude);
        ASSERT_LE (bandPassPeak, 0.25 * sampleguards::stateOverflowMagnitude);
    }

    auto reference = makeSet();
    auto expected = input;
    reference.processBlock (expected.data(), count);
    for (const auto build : buildsOfThisMachine())
    {
        auto set = makeSet();
        FilterSectionSet* pointer = &set;
        auto actual = input;
        {
            const ScopedBuild forced (build);
            runStereoSectionPipeline (&pointer, 1, actual.data(), count);
        }
        for (int i = 0; i < count; ++i)
        {
            ASSERT_EQ (actual[(size_t) i].left, expected[(size_t) i].left) << nameOf (build) << " frame " << i;
            ASSERT_EQ (actual[(size_t) i].right, expected[(size_t) i].right) << nameOf (build) << " frame " << i;
        }
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 2; ++s)
                ASSERT_EQ (set.state[c][0][s], reference.state[c][0][s]) << nameOf (build);
    }
}
