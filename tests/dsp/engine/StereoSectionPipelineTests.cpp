#include "dsp/engine/StereoSectionPipeline.h"
#include "dsp/saturation/CpuFeatures.h"

#include <gtest/gtest.h>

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

// The pipeline against each set's own processBlock in turn, for both builds the machine offers.
void expectPipelineMatches (const std::vector<int>& sectionCounts, int count, double stateScale, double tolerance,
                            Outputs outputs = Outputs::withLowPass)
{
    auto reference = makeSets (sectionCounts, 3, stateScale, outputs);
    auto chunkReference = makeChunk (count, 4);
    for (auto& set : reference)
        set.processBlock (chunkReference.data(), count);

    for (const bool plain : { true, false })
    {
        if (!plain && !processorHasAvx2Fma())
            continue;

        auto sets = makeSets (sectionCounts, 3, stateScale, outputs);
        std::vector<FilterSectionSet*> pointers;
        for (auto& set : sets)
            pointers.push_back (&set);
        auto chunk = makeChunk (count, 4);
        {
            const auto forcePlain = plain ? std::make_unique<ScopedPlainKernels>() : nullptr;
            runStereoSectionPipeline (pointers.data(), (int) pointers.size(), chunk.data(), count);
        }

        const auto bound = plain ? 0.0 : tolerance;
        for (int i = 0; i < count; ++i)
        {
            ASSERT_NEAR (chunk[(size_t) i].left, chunkReference[(size_t) i].left, bound) << "plain " << plain;
            ASSERT_NEAR (chunk[(size_t) i].right, chunkReference[(size_t) i].right, bound);
        }
        for (size_t k = 0; k < sets.size(); ++k)
            for (int j = 0; j < sets[k].sectionCount; ++j)
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < 2; ++s)
                        ASSERT_NEAR (sets[k].state[c][j][s], reference[k].state[c][j][s], bound * 1.0e3)
                            << "plain " << plain << " set " << k;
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
        { { 8, 8 }, 64 },                           // the longest chunk
        { { 2, 3, 1, 8 }, 40 },                     // long chunks: a group of four pairs and one of three
        { { 1, 1, 1 }, 33 },                        // one padded pair of pairs
        { { 1 }, 64 },                              // a single padded pair
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 64, Outputs::bellLike },
        { { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 16, Outputs::bellLike },
        { { 2, 3, 1, 8 }, 40, Outputs::mixed },     // bell-like groups beside others
        { { 1, 1, 1, 1, 1 }, 9, Outputs::mixed },   // the shortest chunk a group of four stages takes
        { { 3, 1, 1, 2, 1, 4, 1 }, 17, Outputs::bellLike },
    };
    for (const auto& c : cases)
        expectPipelineMatches (c.sections, c.count, 0.5, 1.0e-12, c.outputs);
}

// A state beyond the overflow bound resets exactly where the section step resets it.
TEST (StereoSectionPipeline, OverflowResetsLikeTheSectionStep)
{
    expectPipelineMatches ({ 1, 2, 1, 1, 3 }, 16, 3.0e12, 0.0);
}
