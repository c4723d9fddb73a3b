#include "dsp/saturation/CpuFeatures.h"
#include "dsp/saturation/SaturationBank.h"
#include "dsp/saturation/SaturatorTestBands.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

// Random bands, characters, drives, qualities and routings, changing from block to block, through
// the bank and through each band's own processBlock, summed in the same order. Where bands share a
// quality, a character and a steady drive the bank runs their clean-dense recursions side by side,
// four (AVX-512) or two (AVX2) at a time (and their high-frequency stages two at a time); the two sums differ only by rounding, so they stay within 1e-10 of each other, while a
// mixed-up lane, a missed state or a band switched at another sample shows far above it.
namespace
{
using saturatortest::RandomBands;

constexpr double fs = 48000.0;
constexpr int bandCount = 9; // an odd count leaves one band of a pair without a partner

struct BandSet
{
    BandSaturator saturators[bandCount];
    BandSaturator* pointers[bandCount];

    BandSet()
    {
        for (int b = 0; b < bandCount; ++b)
            pointers[b] = &saturators[b];
    }
};

struct Trial
{
    const char* name;
    bool mono;
    bool plainKernels;         // the plain build: no band runs beside another
    int blockSamples;          // 0: random lengths 1..64 (the engine's chunks), mostly 16
    bool sharedChains = false; // families also share the harmonics range, stereo routing and idle dynamics
    int families = 3;          // band b joins family b % families: with two, groups of four form
    bool avx2Kernels = false;  // the AVX2 build on an AVX-512 processor: bands run two side by side
};
} // namespace

class SaturationBankRandom : public ::testing::TestWithParam<Trial>
{
};

TEST_P (SaturationBankRandom, FollowsThePerBandPathThroughRandomChanges)
{
    const auto trial = GetParam();
    constexpr int blocks = 1500;
    constexpr double tolerance = 1.0e-10;
    std::optional<ScopedPlainKernels> plain;
    if (trial.plainKernels)
        plain.emplace();
    std::optional<ScopedAvx2Kernels> avx2;
    if (trial.avx2Kernels)
        avx2.emplace();

    // Larger families share more, so that four bands of one kernel meet often.
    const auto groupsOfFour = trial.families == 2;
    int pairedBlocks = 0, quadBlocks = 0, hfPairedBlocks = 0, pairedRangeBlocks = 0;
    for (int seed = 0; seed < 3; ++seed)
    {
        RandomBands random ((uint32_t) (7000 + 31 * seed + trial.blockSamples + (trial.mono ? 5 : 0)));
        auto bank = std::make_unique<SaturationBank>();
        auto banked = std::make_unique<BandSet>();
        auto reference = std::make_unique<BandSet>();

        // Bands share a quality and a character more often than chance would have them, so that
        // pairs form; the rest differ, so that they fall back.
        BandSettings settings[bandCount];
        const auto sharedQuality = random.integer (0, 2);
        const auto family = [&] (BandSettings next, int b)
        {
            const auto first = b % trial.families;
            if (groupsOfFour)
                next.dynamics = 0.0; // dynamics move the drive, and a moving drive runs no kernel
            if (b >= trial.families && random.chance (groupsOfFour ? 0.95 : 0.8))
            {
                next.mode = settings[first].mode;
                next.cleanDense = settings[first].cleanDense;
                next.bulk = settings[first].bulk;
                if (groupsOfFour)
                {
                    // The stage, drive range and level too, so that the family runs one kernel.
                    next.component = settings[first].component;
                    next.drive = settings[first].drive;
                    next.driveExtra = settings[first].driveExtra;
                    next.driveBoost = settings[first].driveBoost;
                    next.mix = settings[first].mix;
                    next.frequency = settings[first].frequency; // high bands run the HF stage alone
                }
                if (trial.sharedChains)
                {
                    // So that the chains after the paths run as blocks, their ranges side by side.
                    next.harmonicsLow = settings[first].harmonicsLow;
                    next.harmonicsHigh = settings[first].harmonicsHigh;
                    next.channel = 0;
                    next.dynamics = 0.0;
                }
            }
            return next;
        };
        for (int b = 0; b < bandCount; ++b)
        {
            settings[b] = family (random.band(), b);
            const auto quality = random.chance (groupsOfFour ? 0.95 : 0.7) ? sharedQuality : random.integer (0, 2);
            for (auto* set : { banked.get(), reference.get() })
            {
                set->saturators[b].prepare (fs, settings[b], quality);
                set->saturators[b].dynamics.prepare (fs, settings[b], 38);
            }
        }

        std::vector<StereoPair> input ((size_t) (64 * blocks));
        for (size_t n = 0; n < input.size(); ++n)
        {
            const auto t = (double) n / fs;
            const auto burst = (n / 3000) % 3 == 2 ? 0.02 : 1.0;
            input[n] = { burst * (0.4 * std::sin (6.283185307179586 * 180.0 * t) + random.uniform (-0.2, 0.2)),
                         burst * (0.3 * std::sin (6.283185307179586 * 2300.0 * t + 0.5) + random.uniform (-0.2, 0.2)) };
        }

        auto worst = 0.0, largest = 0.0;
        size_t position = 0, allocations = 0;
        for (int block = 0; block < blocks; ++block)
        {
            for (int b = 0; b < bandCount; ++b)
            {
                if (block == 0 || !random.chance (0.005))
                    continue;
                auto& s = settings[b];
                auto apply = [&] (auto change)
                {
                    change (banked->saturators[b]);
                    change (reference->saturators[b]);
                };
                switch (random.integer (0, 5))
                {
                    case 0:
                        s = family (random.band(), b);
                        apply ([&] (BandSaturator& x) { x.setSettings (s); });
                        break;
                    case 1:
                    {
                        const auto q =
                            random.chance (groupsOfFour ? 0.9 : 0.5) ? sharedQuality : random.integer (0, 2);
                        apply ([&] (BandSaturator& x) { x.requestQuality (q); });
                        break;
                    }
                    case 2:
                    {
                        const auto f = s.frequency * random.uniform (0.8, 1.25);
                        apply (
                            [&] (BandSaturator& x)
                            {
                                x.setBandFrequency (f, s.q);
                                x.dynamics.setBand (f, s.q);
                            });
                        break;
                    }
                    case 3:
                        s.body = random.chance (0.5) ? 0.0 : random.uniform (0.0, 1.0);
                        apply ([&] (BandSaturator& x) { x.updateActivity (s.body); });
                        break;
                    case 4:
                        s.kestrum = !s.kestrum; // the band falls asleep or wakes
                        apply ([&] (BandSaturator& x) { x.setSettings (s); });
                        break;
                    default:
                        s.drive = random.uniform (0.0, 24.0);
                        apply ([&] (BandSaturator& x) { x.setSettings (s); });
                        break;
                }
            }

            const auto length =
                trial.blockSamples > 0 ? trial.blockSamples : (random.chance (0.7) ? 16 : random.integer (1, 64));
            const auto* x = input.data() + position;
            position += (size_t) length;

            StereoPair sum[64], expected[64], out[64];
            {
                AllocationCounter counter;
                bank->process (banked->pointers, bandCount, x, sum, length, trial.mono);
                allocations += counter.allocations();
            }

            std::fill (expected, expected + length, StereoPair {});
            for (auto& s : reference->saturators)
            {
                s.processBlock (x, x, out, length, trial.mono, s.dynamics);
                for (int i = 0; i < length; ++i)
                    expected[i] = { expected[i].left + out[i].left, expected[i].right + out[i].right };
            }

            for (int i = 0; i < length; ++i)
            {
                worst = std::max (
                    { worst, std::abs (sum[i].left - expected[i].left), std::abs (sum[i].right - expected[i].right) });
                largest = std::max ({ largest, std::abs (expected[i].left), std::abs (expected[i].right) });
            }

            for (const auto& s : banked->saturators)
                if (s.isAwake() && s.getHarmonicsRange().ranBesideAnother())
                {
                    ++pairedRangeBlocks;
                    break;
                }
            for (const auto& s : banked->saturators)
                if (s.isAwake() && (s.getPath (s.getCurrentQuality()).getCleanDense().getLastBlockRoute() ==
                                        kestrum::CleanDenseVesk::BlockRoute::kernelPairAvx2 ||
                                    s.getPath (s.getCurrentQuality()).getCleanDense().getLastBlockRoute() ==
                                        kestrum::CleanDenseVesk::BlockRoute::kernelPairAvx512))
                {
                    ++pairedBlocks;
                    break;
                }
            for (const auto& s : banked->saturators)
                if (s.isAwake() && s.getPath (s.getCurrentQuality()).getCleanDense().getLastBlockRoute() ==
                                       kestrum::CleanDenseVesk::BlockRoute::kernelQuadAvx512)
                {
                    ++quadBlocks;
                    break;
                }
            for (const auto& s : banked->saturators)
                if (s.isAwake() && s.getPath (s.getCurrentQuality()).getHf().lastCallRanPaired())
                {
                    ++hfPairedBlocks;
                    break;
                }
        }

        EXPECT_LT (worst, tolerance) << "seed " << seed;
        EXPECT_GT (largest, 1.0e-3) << "seed " << seed; // the saturation was heard
        EXPECT_EQ (allocations, 0u) << "seed " << seed;
    }

    if (trial.plainKernels || trial.avx2Kernels || !processorHasAvx512())
    {
        EXPECT_EQ (quadBlocks, 0);
    }
    else if (trial.families == 2)
    {
        EXPECT_GT (quadBlocks, blocks / 20); // four bands ran side by side (seen: 165..168 blocks)
    }

    if (trial.plainKernels || !processorHasAvx2Fma())
    {
        EXPECT_EQ (pairedBlocks, 0);
        EXPECT_EQ (hfPairedBlocks, 0);
        EXPECT_EQ (pairedRangeBlocks, 0);
    }
    else
    {
        EXPECT_GT (trial.families == 3 ? pairedBlocks : pairedBlocks + quadBlocks, blocks / 4); // side by side
        if (trial.families > 1) // one family's stage and character may keep every band off the HF stage
        {
            EXPECT_GT (hfPairedBlocks, blocks / 20); // fewer: only bands above 1 kHz run the stage
        }
        if (trial.sharedChains)
        {
            EXPECT_GT (pairedRangeBlocks, blocks / 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Trials, SaturationBankRandom,
                          ::testing::Values (Trial { "stereoEngineChunks", false, false, 0 },
                                             Trial { "monoEngineChunks", true, false, 0 },
                                             Trial { "stereoControlPeriods", false, false, 16 },
                                             Trial { "plainKernels", false, true, 0 },
                                             Trial { "stereoSharedChains", false, false, 0, true },
                                             Trial { "stereoGroupsOfFour", false, false, 0, false, 2 },
                                             Trial { "stereoGroupsOfFourAvx2", false, false, 0, false, 2, true },
                                             Trial { "sharedChainsGroupsOfFour", false, false, 16, true, 2 },
                                             // One family: the harmonics ranges run four side by side.
                                             Trial { "sharedChainsOneFamily", false, false, 0, true, 1 }),
                          [] (const ::testing::TestParamInfo<Trial>& case_) { return std::string (case_.param.name); });
