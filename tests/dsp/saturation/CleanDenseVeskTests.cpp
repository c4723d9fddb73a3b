#include "KernelBuilds.h"
#include "dsp/saturation/CleanDenseVesk.h"
#include "dsp/saturation/CpuFeatures.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace
{
#include "dsp/saturation/CleanDenseVeskShaping.inl"
}

namespace
{
using kestrum::CleanDenseVesk;
using Route = CleanDenseVesk::BlockRoute;

constexpr double stageRate = 192000.0; // 4x of 48 kHz
constexpr const char* characterNames[] = { "Warm Tape", "Warm Tube", "Clean Dense", "Bulk" };

CleanDenseVesk::Config pathConfig (int character)
{
    CleanDenseVesk::Config config;
    config.character = character;
    config.extendedRange = true;
    return config;
}

std::unique_ptr<CleanDenseVesk> makeStage (int character, double rate = stageRate, int channels = 2)
{
    auto stage = std::make_unique<CleanDenseVesk>();
    EXPECT_TRUE (stage->prepare (rate, channels, pathConfig (character)));
    return stage;
}

// A band-like test signal: two partials with a slow swell, different on each channel, with a
// stretch of silence so the level-dependent parts (makeup fade, noise gate) are exercised too.
struct TestSignal
{
    std::vector<double> left, right;

    explicit TestSignal (int length, double peak = 0.5) : left ((size_t) length), right ((size_t) length)
    {
        for (int i = 0; i < length; ++i)
        {
            const auto t = i / stageRate;
            const auto swell = 0.5 - 0.5 * std::cos (2.0 * M_PI * 3.0 * t);
            const auto gate = (i / 1500) % 4 == 3 ? 0.0 : 1.0;
            left[(size_t) i] =
                gate * peak * swell * (std::sin (2.0 * M_PI * 440.0 * t) + 0.3 * std::sin (2.0 * M_PI * 3100.0 * t));
            right[(size_t) i] = gate * peak * swell * std::sin (2.0 * M_PI * 660.0 * t + 0.4);
        }
    }
};

// The per-sample blend over a whole buffer, as the reference for the kernels.
void runPerSample (CleanDenseVesk& stage, const double* inL, const double* inR, double* outL, double* outR, int n,
                   double driveDb)
{
    std::array<double, 2> in {}, out {};
    for (int i = 0; i < n; ++i)
    {
        in = { inL[i], inR[i] };
        stage.processSample (out, in, driveDb);
        outL[i] = out[0];
        outR[i] = out[1];
    }
}

enum class Build
{
    plain,
    avx2,
    avx512
};

// Runs processBlock with the requested kernel build; false when this processor lacks it.
bool runBlock (CleanDenseVesk& stage, Build build, const double* inL, const double* inR, double* outL, double* outR,
               int n, double driveStart, double driveEnd)
{
    if (build == Build::avx512)
    {
        if (!processorHasAvx512())
            return false;
        stage.processBlock (inL, inR, outL, outR, n, driveStart, driveEnd);
        return true;
    }
    if (build == Build::avx2)
    {
        if (!processorHasAvx2Fma())
            return false;
        ScopedAvx2Kernels avx2;
        stage.processBlock (inL, inR, outL, outR, n, driveStart, driveEnd);
        return true;
    }

    ScopedPlainKernels plain;
    stage.processBlock (inL, inR, outL, outR, n, driveStart, driveEnd);
    return true;
}
} // namespace

//==============================================================================
TEST (CleanDenseVeskTables, DriveGainsStayInRangeAndHitTheirReferencePoints)
{
    const auto* table = CleanDenseVesk::defaultDriveGainTable();
    constexpr int columns = CleanDenseVesk::driveTableColumns;

    for (int i = 0; i < CleanDenseVesk::driveTableRows * columns; ++i)
    {
        EXPECT_GE (table[i], 0.5) << i;
        EXPECT_LE (table[i], 8.0) << i;
    }

    for (int row = 0; row < CleanDenseVesk::driveTableRows; ++row)
        EXPECT_EQ (table[row * columns + columns - 1], 8.0) << row;

    // 0 dB: Warm Tape lowered by its magnet, the biased curves barely above unity.
    EXPECT_NEAR (table[0], 1.3425, 0.002);
    EXPECT_NEAR (table[columns], 1.0075, 0.0005);
    EXPECT_NEAR (table[2 * columns], 1.0101, 0.0005);
}

TEST (CleanDenseVeskTables, BoostAndAmplitudeTables)
{
    const auto* drive = CleanDenseVesk::defaultDriveGainTable();
    const auto* tubeRow = drive + CleanDenseVesk::driveTableColumns;
    const auto* boost = CleanDenseVesk::defaultBoostGainTable();
    constexpr int columns = CleanDenseVesk::driveTableColumns;

    for (int row = 0; row < CleanDenseVesk::boostTableRows; ++row)
    {
        for (int j = 0; j < columns; ++j)
        {
            const auto entry = boost[row * columns + j];
            if (row == 0 || j <= 24)
            {
                EXPECT_EQ (entry, tubeRow[j]) << row << " " << j;
            }
            EXPECT_GE (entry, 0.5);
            EXPECT_LE (entry, 48.0);
        }
    }

    const auto* amplitude = CleanDenseVesk::defaultAmplitudeGainTable();
    for (int i = 0; i < CleanDenseVesk::amplitudeTableSize; ++i)
    {
        EXPECT_GT (amplitude[i], 0.0) << i;
        EXPECT_TRUE (std::isfinite (amplitude[i])) << i;
    }
    // A small sine passes the curve at unity; a huge one is squashed to the curve's ceiling.
    EXPECT_NEAR (amplitude[0], 1.0, 1.0e-4);
    EXPECT_LT (amplitude[CleanDenseVesk::amplitudeTableSize - 1], 1.0e-3);
}

TEST (CleanDenseVeskTables, BuiltOncePerProcessFromAnyThread)
{
    const double* seen[8][3] {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back (
            [&slot]
            {
                slot[0] = CleanDenseVesk::defaultDriveGainTable();
                slot[1] = CleanDenseVesk::defaultBoostGainTable();
                slot[2] = CleanDenseVesk::defaultAmplitudeGainTable();
            });
    for (auto& t : threads)
        t.join();

    for (const auto& slot : seen)
    {
        EXPECT_EQ (slot[0], CleanDenseVesk::defaultDriveGainTable());
        EXPECT_EQ (slot[1], CleanDenseVesk::defaultBoostGainTable());
        EXPECT_EQ (slot[2], CleanDenseVesk::defaultAmplitudeGainTable());
    }

    // Every default stage binds the same tables and makes none of its own.
    const auto a = makeStage (0);
    const auto b = makeStage (3, 96000.0);
    EXPECT_FALSE (a->hasCustomTables());
    EXPECT_EQ (a->getDriveGainTable(), CleanDenseVesk::defaultDriveGainTable());
    EXPECT_EQ (b->getBoostGainTable(), CleanDenseVesk::defaultBoostGainTable());
    EXPECT_EQ (b->getAmplitudeGainTable(), CleanDenseVesk::defaultAmplitudeGainTable());
}

TEST (CleanDenseVeskTables, OtherBiasBuildsItsOwnTables)
{
    auto config = pathConfig (2);
    config.bias = 0.21;
    CleanDenseVesk stage;
    ASSERT_TRUE (stage.prepare (stageRate, 2, config));
    ASSERT_TRUE (stage.hasCustomTables());
    EXPECT_NE (stage.getDriveGainTable(), CleanDenseVesk::defaultDriveGainTable());

    constexpr int cleanRow = 2 * CleanDenseVesk::driveTableColumns;
    EXPECT_NE (stage.getDriveGainTable()[cleanRow + 40], CleanDenseVesk::defaultDriveGainTable()[cleanRow + 40]);

    // Preparing again with the default bias lets the private set go.
    ASSERT_TRUE (stage.prepare (stageRate, 2, pathConfig (2)));
    EXPECT_FALSE (stage.hasCustomTables());
}

//==============================================================================
TEST (CleanDenseVesk, PreparationLimits)
{
    struct Case
    {
        double rate;
        int channels;
        bool accepted;
    };
    const Case cases[] = { { 7999.0, 2, false },
                           { 8000.0, 2, true },
                           { 6144000.0, 2, true },
                           { 6144000.5, 2, false },
                           { std::numeric_limits<double>::quiet_NaN(), 2, false },
                           { std::numeric_limits<double>::infinity(), 2, false },
                           { 96000.0, 0, false },
                           { 96000.0, 3, false },
                           { 96000.0, 1, true } };

    const TestSignal signal (64);
    for (const auto& c : cases)
    {
        CleanDenseVesk stage;
        ASSERT_TRUE (stage.prepare (96000.0, 2, pathConfig (1)));
        EXPECT_EQ (stage.prepare (c.rate, c.channels, pathConfig (1)), c.accepted) << c.rate << " " << c.channels;
        EXPECT_EQ (stage.isPrepared(), c.accepted);

        // A refused stage is silent: it writes nothing, not even zeros.
        std::vector<double> outL (64, 123.0), outR (64, 123.0);
        stage.processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 64, 18.0, 18.0);
        std::array<double, 2> out { 5.0, 5.0 };
        stage.processSample (out, { 0.5, 0.5 }, 18.0);
        if (!c.accepted)
        {
            EXPECT_EQ (outL[10], 123.0);
            EXPECT_EQ (outR[10], 123.0);
            EXPECT_EQ (out[0], 0.0);
        }
        else
        {
            EXPECT_NE (outL[10], 123.0);
        }
    }
}

TEST (CleanDenseVesk, ConfigurationIsClampedAndCrossfadeFollowsTheRate)
{
    auto config = pathConfig (7);
    config.bias = 2.0;
    config.dynamicBiasDepth = std::numeric_limits<double>::quiet_NaN();
    config.sag = -1.0;
    CleanDenseVesk stage;
    ASSERT_TRUE (stage.prepare (96000.0, 2, config));
    EXPECT_EQ (stage.getCharacter(), 2);
    EXPECT_EQ (stage.getConfig().bias, 0.35);
    EXPECT_EQ (stage.getConfig().dynamicBiasDepth, 0.0);
    EXPECT_EQ (stage.getConfig().sag, 0.0);
    EXPECT_EQ (stage.getRampLength(), 3840);
}

TEST (CleanDenseVesk, DriveZeroGivesExactZerosAndRestartsTheTexture)
{
    const TestSignal signal (512);
    for (int character = 0; character < 4; ++character)
    {
        auto stage = makeStage (character);
        std::vector<double> outL (512), outR (512);
        stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 512, 20.0, 20.0);
        EXPECT_EQ (stage->isTextureActive(), character == 0) << characterNames[character];

        for (const auto driveDb : { 0.0, -3.0, std::numeric_limits<double>::quiet_NaN() })
        {
            stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 512, driveDb,
                                 driveDb);
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_EQ (outL[(size_t) i], 0.0) << characterNames[character] << " " << driveDb;
                ASSERT_EQ (outR[(size_t) i], 0.0);
            }
            EXPECT_FALSE (stage->isTextureActive());
            EXPECT_FALSE (stage->isTubeStageActive());
        }
    }
}

TEST (CleanDenseVesk, NonFiniteAndHugeInputsGiveFiniteClampedOutput)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1000.0, -1000.0, 1.0e300 };
    const TestSignal signal (256);

    for (const auto build : { Build::plain, Build::avx2, Build::avx512 })
        for (int character = 0; character < 4; ++character)
            for (const auto driveDb : { 3.0, 18.0, 36.0 })
            {
                auto stage = makeStage (character);
                auto left = signal.left;
                auto right = signal.right;
                for (size_t i = 0; i < left.size(); i += 7)
                {
                    left[i] = bad[(i / 7) % 6];
                    right[(i + 3) % right.size()] = bad[(i / 7 + 2) % 6];
                }
                std::vector<double> outL (256), outR (256);
                if (!runBlock (*stage, build, left.data(), right.data(), outL.data(), outR.data(), 256, driveDb,
                               driveDb))
                    continue;
                for (size_t i = 0; i < 256; ++i)
                {
                    ASSERT_TRUE (std::isfinite (outL[i]) && std::isfinite (outR[i]))
                        << characterNames[character] << " " << driveDb << " " << i;
                    ASSERT_LE (std::abs (outL[i]), 8.0);
                    ASSERT_LE (std::abs (outR[i]), 8.0);
                }
            }
}

TEST (CleanDenseVesk, HugeInputsAreProcessedAsTheClampLimit)
{
    for (const auto build : { Build::plain, Build::avx2, Build::avx512 })
        for (int character = 0; character < 4; ++character)
        {
            auto huge = makeStage (character);
            auto limit = makeStage (character);
            std::vector<double> hugeL (64, 1000.0), hugeR (64, -1000.0), limitL (64, 32.0), limitR (64, -32.0);
            std::vector<double> a (64), b (64), c (64), d (64);
            if (!runBlock (*huge, build, hugeL.data(), hugeR.data(), a.data(), b.data(), 64, 24.0, 24.0))
                continue;
            runBlock (*limit, build, limitL.data(), limitR.data(), c.data(), d.data(), 64, 24.0, 24.0);
            EXPECT_EQ (a, c) << characterNames[character];
            EXPECT_EQ (b, d) << characterNames[character];
        }
}

//==============================================================================
// Kernels against the blended per-sample path at weight 1.0, for drives without the overdrive
// blend or the Warm Tube branch (below 12 dB), with them (12..24 dB) and in the extended range.
// The plain build evaluates the same formulas in another order (reciprocals for divisions), the
// AVX2 build also fuses multiply-adds, so the two differ from the blend only by rounding (seen:
// below 1e-15 on outputs up to 0.1); 1e-12 leaves room for other compilers.
struct KernelCase
{
    int character;
    double driveDb;
    Build build;
};

class CleanDenseKernel : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P (CleanDenseKernel, EqualsTheBlendedPathAtFullWeight)
{
    constexpr double tolerance = 1.0e-12;
    constexpr int blockSize = 96, numBlocks = 80;
    const auto param = GetParam();
    const TestSignal signal (blockSize * numBlocks, 0.8);

    auto kernelStage = makeStage (param.character);
    auto blendStage = makeStage (param.character);
    std::vector<double> kernelL (blockSize), kernelR (blockSize), blendL (blockSize), blendR (blockSize);

    auto worst = 0.0, largest = 0.0;
    for (int block = 0; block < numBlocks; ++block)
    {
        const auto* inL = signal.left.data() + block * blockSize;
        const auto* inR = signal.right.data() + block * blockSize;
        if (!runBlock (*kernelStage, param.build, inL, inR, kernelL.data(), kernelR.data(), blockSize, param.driveDb,
                       param.driveDb))
            GTEST_SKIP() << "no such build on this processor";
        ASSERT_EQ (kernelStage->getLastBlockRoute(), param.build == Build::avx512 ? Route::kernelAvx512
                                                     : param.build == Build::avx2 ? Route::kernelAvx2
                                                                                  : Route::kernel);

        runPerSample (*blendStage, inL, inR, blendL.data(), blendR.data(), blockSize, param.driveDb);
        for (int i = 0; i < blockSize; ++i)
        {
            worst = std::max ({ worst, std::abs (kernelL[(size_t) i] - blendL[(size_t) i]),
                                std::abs (kernelR[(size_t) i] - blendR[(size_t) i]) });
            largest = std::max ({ largest, std::abs (blendL[(size_t) i]), std::abs (blendR[(size_t) i]) });
        }
    }

    EXPECT_LT (worst, tolerance);
    EXPECT_GT (largest, 1.0e-6); // the comparison saw the stage working
    EXPECT_EQ (kernelStage->isTextureActive(), blendStage->isTextureActive());
    EXPECT_EQ (kernelStage->isTubeStageActive(), blendStage->isTubeStageActive());
}

std::vector<KernelCase> kernelCases()
{
    std::vector<KernelCase> cases;
    for (const auto build : { Build::plain, Build::avx2, Build::avx512 })
        for (int character = 0; character < 4; ++character)
            for (const auto driveDb : { 0.5, 6.0, 12.0, 16.5, 24.0, 30.0, 36.0 })
                cases.push_back ({ character, driveDb, build });
    return cases;
}

std::string kernelCaseName (const ::testing::TestParamInfo<KernelCase>& param)
{
    const char* caseNames[] = { "WarmTape", "WarmTube", "CleanDense", "Bulk" };
    return std::string (caseNames[param.param.character]) + "_" + std::to_string ((int) (param.param.driveDb * 10)) +
           "tenthDb_" +
           (param.param.build == Build::plain ? "Plain" : param.param.build == Build::avx2 ? "Avx2" : "Avx512");
}

INSTANTIATE_TEST_SUITE_P (CharactersDrivesBuilds, CleanDenseKernel, ::testing::ValuesIn (kernelCases()),
                          kernelCaseName);

TEST (CleanDenseVesk, BuildsAndRoutesHandOverFromBlockToBlock)
{
    // One stage switching between plain kernels, AVX2 kernels, AVX-512 kernels and the per-sample
    // path block by block follows a stage that runs the per-sample path throughout.
    constexpr int blockSize = 64, numBlocks = 30;
    const TestSignal signal (blockSize * numBlocks);

    for (int character = 0; character < 4; ++character)
    {
        auto switching = makeStage (character);
        auto reference = makeStage (character);
        std::vector<double> aL (blockSize), aR (blockSize), bL (blockSize), bR (blockSize);
        auto worst = 0.0;
        for (int block = 0; block < numBlocks; ++block)
        {
            const auto* inL = signal.left.data() + block * blockSize;
            const auto* inR = signal.right.data() + block * blockSize;
            const auto driveDb = block < 10 ? 9.0 : 27.0;
            switch (block % 3)
            {
                case 0:
                    runBlock (*switching, Build::plain, inL, inR, aL.data(), aR.data(), blockSize, driveDb, driveDb);
                    break;
                case 1:
                {
                    const auto build = block % 2 == 0 ? Build::avx2 : Build::avx512;
                    if (!runBlock (*switching, build, inL, inR, aL.data(), aR.data(), blockSize, driveDb, driveDb))
                        runBlock (*switching, Build::plain, inL, inR, aL.data(), aR.data(), blockSize, driveDb,
                                  driveDb);
                    break;
                }
                default:
                    runPerSample (*switching, inL, inR, aL.data(), aR.data(), blockSize, driveDb);
                    break;
            }
            runPerSample (*reference, inL, inR, bL.data(), bR.data(), blockSize, driveDb);
            for (int i = 0; i < blockSize; ++i)
                worst = std::max (
                    { worst, std::abs (aL[(size_t) i] - bL[(size_t) i]), std::abs (aR[(size_t) i] - bR[(size_t) i]) });
        }
        EXPECT_LT (worst, 1.0e-12) << characterNames[character];
    }
}

//==============================================================================
// Groups of stages through processBlockGroup against twins through their own processBlock, in each
// build: the plain build runs each stage alone, the AVX2 build two side by side, the AVX-512 build
// four. Each stage has its own signal level, drive and silences (so the Warm Tape generators
// restart at different samples, and the Warm Tube branch runs in some stages of a group and not in
// others); blocks of odd, short and long lengths cross the kernels' runs. Groups of other
// characters, with a stage at 0 dB or of fewer than four stages take the narrower forms. The twins
// differ from the group only by rounding (seen: 0 to 1e-16); a swapped lane or a state left
// behind shows far above 1e-12.
struct GroupCase
{
    const char* name;
    std::vector<int> characters;
    std::vector<double> drives;
    bool sideBySide; // all run one character's kernel above 0 dB
};

TEST (CleanDenseVesk, GroupOfStagesGivesEachStagesOwnBlock)
{
    const std::vector<GroupCase> cases = {
        { "WarmTapeTextures", { 0, 0, 0, 0 }, { 7.0, 13.0, 22.5, 34.0 }, true },
        { "WarmTubeBranchInSome", { 1, 1, 1, 1 }, { 6.0, 14.0, 11.0, 30.0 }, true },
        { "CleanDense", { 2, 2, 2, 2 }, { 3.0, 18.0, 27.0, 36.0 }, true },
        { "BulkTones", { 3, 3, 3, 3 }, { 9.0, 16.0, 25.0, 33.0 }, true },
        { "MixedCharacters", { 0, 0, 1, 0 }, { 12.0, 18.0, 18.0, 24.0 }, false },
        { "OneAtZeroDecibels", { 2, 2, 2, 2 }, { 12.0, 0.0, 18.0, 24.0 }, false },
        { "ThreeStages", { 0, 0, 0 }, { 9.0, 18.0, 27.0 }, true },
        { "TwoStages", { 3, 3 }, { 9.0, 27.0 }, true },
        { "OneStage", { 1 }, { 20.0 }, true },
    };
    constexpr int blockLengths[] = { 96, 1, 7, 64, 65, 130, 33, 2, 128 };
    constexpr int totalLength = 96 + 1 + 7 + 64 + 65 + 130 + 33 + 2 + 128;
    constexpr int rounds = 6;
    constexpr double peaks[] = { 0.8, 0.3, 1.2, 0.05 };
    const TestSignal signal (totalLength * rounds + 4 * 700, 1.0);

    enum class GroupBuild
    {
        plain,
        avx2,
        avx512
    };
    for (const auto build : { GroupBuild::plain, GroupBuild::avx2, GroupBuild::avx512 })
    {
        if ((build == GroupBuild::avx2 && !processorHasAvx2Fma()) ||
            (build == GroupBuild::avx512 && !processorHasAvx512()))
            continue;
        std::optional<ScopedPlainKernels> plain;
        std::optional<ScopedAvx2Kernels> avx2;
        if (build == GroupBuild::plain)
            plain.emplace();
        if (build == GroupBuild::avx2)
            avx2.emplace();
        const auto buildName = build == GroupBuild::plain ? "plain" : build == GroupBuild::avx2 ? "AVX2" : "AVX-512";

        for (const auto& c : cases)
        {
            const auto count = (int) c.characters.size();
            std::vector<std::unique_ptr<CleanDenseVesk>> grouped, twins;
            for (int k = 0; k < count; ++k)
            {
                grouped.push_back (makeStage (c.characters[(size_t) k]));
                twins.push_back (makeStage (c.characters[(size_t) k]));
            }
            std::vector<std::vector<double>> inL ((size_t) count), inR ((size_t) count);
            for (int k = 0; k < count; ++k)
                for (size_t i = 0; i < signal.left.size() - 4 * 700; ++i)
                {
                    inL[(size_t) k].push_back (peaks[k] * signal.left[i + 700 * (size_t) k]);
                    inR[(size_t) k].push_back (peaks[k] * signal.right[i + 700 * (size_t) k]);
                }

            std::vector<double> outL[4], outR[4], twinL (130), twinR (130);
            for (auto& o : outL)
                o.resize (130);
            for (auto& o : outR)
                o.resize (130);
            auto worst = 0.0, largest = 0.0;
            auto sawSideBySide = false;
            size_t position = 0;
            for (int round = 0; round < rounds; ++round)
                for (const auto n : blockLengths)
                {
                    CleanDenseVesk* stages[4];
                    CleanDenseVesk::KernelBuffers buffers[4];
                    for (int k = 0; k < count; ++k)
                    {
                        stages[k] = grouped[(size_t) k].get();
                        buffers[k] = { inL[(size_t) k].data() + position, inR[(size_t) k].data() + position,
                                       outL[k].data(), outR[k].data() };
                    }
                    CleanDenseVesk::processBlockGroup (stages, buffers, c.drives.data(), count, n);

                    const auto expected = build == GroupBuild::plain ? Route::kernel
                                          : build == GroupBuild::avx2
                                              ? (count == 1 ? Route::kernelAvx2 : Route::kernelPairAvx2)
                                          : count == 4 ? Route::kernelQuadAvx512
                                          : count == 1 ? Route::kernelAvx512
                                                       : Route::kernelPairAvx512;
                    sawSideBySide = sawSideBySide || stages[0]->getLastBlockRoute() == expected;
                    if (c.sideBySide)
                    {
                        ASSERT_EQ (stages[0]->getLastBlockRoute(), expected) << c.name << ", " << buildName;
                    }
                    else
                    {
                        ASSERT_NE (stages[0]->getLastBlockRoute(), Route::kernelQuadAvx512) << c.name;
                    }

                    for (int k = 0; k < count; ++k)
                    {
                        twins[(size_t) k]->processBlock (inL[(size_t) k].data() + position,
                                                         inR[(size_t) k].data() + position, twinL.data(), twinR.data(),
                                                         n, c.drives[(size_t) k], c.drives[(size_t) k]);
                        for (int i = 0; i < n; ++i)
                        {
                            worst = std::max ({ worst, std::abs (outL[k][(size_t) i] - twinL[(size_t) i]),
                                                std::abs (outR[k][(size_t) i] - twinR[(size_t) i]) });
                            largest = std::max (largest, std::abs (twinL[(size_t) i]));
                        }
                    }
                    position += (size_t) n;
                }

            EXPECT_LT (worst, 1.0e-12) << c.name << ", " << buildName;
            EXPECT_GT (largest, 1.0e-4) << c.name << ", " << buildName;
            EXPECT_TRUE (sawSideBySide || !c.sideBySide) << c.name << ", " << buildName;
            for (int k = 0; k < count; ++k)
            {
                EXPECT_EQ (grouped[(size_t) k]->isTextureActive(), twins[(size_t) k]->isTextureActive()) << c.name;
                EXPECT_EQ (grouped[(size_t) k]->isTubeStageActive(), twins[(size_t) k]->isTubeStageActive()) << c.name;
            }
        }
    }
}

//==============================================================================
// The AVX2 and AVX-512 kernels run their recursions over a stretch without the tiny-value flushes,
// and again with them when a state came below the flush level (or to 0). Bursts that fall silent at
// different samples let every state decay through the flush level somewhere inside a stretch and
// then rest at exactly 0; one stage at a time and four side by side, each build must give bit for
// bit what it gives flushing at every step (the plain build always does). A stretch that skipped its
// second run, or restored the wrong start, would keep tiny values (or lose them) where the
// reference has zeros.
TEST (CleanDenseVesk, DecayThroughTheFlushLevelGivesWhatEveryStepFlushesGive)
{
    struct DecayCase
    {
        int character;
        double driveDb;
    };
    const DecayCase cases[] = { { 0, 18.0 }, { 1, 9.0 }, { 1, 30.0 }, { 2, 12.0 }, { 3, 27.0 } };
    constexpr double rate = 96000.0;
    constexpr int length = 230000; // long enough for the 7 Hz DC blocker and the envelopes to flush
    constexpr int blockLengths[] = { 100, 64, 37, 128, 1, 90, 65 };
    const TestSignal signal (5000, 0.9);

    // Stage k sounds for its own number of samples, then is silent.
    std::vector<std::vector<double>> inL (4), inR (4);
    for (int k = 0; k < 4; ++k)
    {
        inL[(size_t) k].assign ((size_t) length, 0.0);
        inR[(size_t) k].assign ((size_t) length, 0.0);
        const auto sounding = 1200 + 900 * k;
        for (int i = 0; i < sounding; ++i)
        {
            inL[(size_t) k][(size_t) i] = signal.left[(size_t) i];
            inR[(size_t) k][(size_t) i] = signal.right[(size_t) (i + 37 * k)];
        }
    }

    for (const auto build : { KernelBuild::plain, KernelBuild::avx2, KernelBuild::avx512 })
    {
        if (!kernelBuildAvailable (build))
            continue;
        const ScopedKernelBuild chosen (build);
        const auto buildName = kernelBuildName (build);

        for (const auto& c : cases)
            for (const auto count : { 1, 4 })
            {
                std::vector<std::unique_ptr<CleanDenseVesk>> deferred, everyStep;
                for (int k = 0; k < count; ++k)
                {
                    deferred.push_back (makeStage (c.character, rate));
                    everyStep.push_back (makeStage (c.character, rate));
                }
                const std::vector<double> drives (4, c.driveDb);
                std::vector<double> outL[2][4], outR[2][4];
                for (auto& side : outL)
                    for (auto& o : side)
                        o.resize (128);
                for (auto& side : outR)
                    for (auto& o : side)
                        o.resize (128);

                const auto run = [&] (std::vector<std::unique_ptr<CleanDenseVesk>>& stages, int side, int position,
                                      int n)
                {
                    CleanDenseVesk* group[4];
                    CleanDenseVesk::KernelBuffers buffers[4];
                    for (int k = 0; k < count; ++k)
                    {
                        group[k] = stages[(size_t) k].get();
                        buffers[k] = { inL[(size_t) k].data() + position, inR[(size_t) k].data() + position,
                                       outL[side][k].data(), outR[side][k].data() };
                    }
                    if (count == 1)
                        group[0]->processBlock (buffers[0].inLeft, buffers[0].inRight, buffers[0].outLeft,
                                                buffers[0].outRight, n, c.driveDb, c.driveDb);
                    else
                        CleanDenseVesk::processBlockGroup (group, buffers, drives.data(), count, n);
                };

                auto sawTiny = false;
                auto mismatches = 0;
                auto position = 0;
                for (auto block = 0; position < length; ++block)
                {
                    const auto n = std::min (blockLengths[block % 7], length - position);
                    run (deferred, 0, position, n);
                    {
                        const CleanDenseVesk::ScopedEveryStepFlushes reference;
                        run (everyStep, 1, position, n);
                    }
                    for (int k = 0; k < count; ++k)
                        for (int i = 0; i < n; ++i)
                            for (const auto* out : { &outL, &outR })
                            {
                                const auto a = (*out)[0][k][(size_t) i], b = (*out)[1][k][(size_t) i];
                                mismatches += a != b || std::signbit (a) != std::signbit (b);
                                sawTiny = sawTiny || (b != 0.0 && std::abs (b) < 1.0e-25);
                            }
                    position += n;
                }

                const auto name = std::string (characterNames[c.character]) + " at " + std::to_string (c.driveDb) +
                                  " dB, " + std::to_string (count) + " stage(s), " + buildName;
                EXPECT_EQ (mismatches, 0) << name;
                EXPECT_TRUE (sawTiny) << name; // the states passed through the flush range
                for (int k = 0; k < count; ++k)
                {
                    EXPECT_EQ (outL[0][k][0], 0.0) << name; // and came to rest at exactly 0
                    EXPECT_EQ (outR[0][k][0], 0.0) << name;
                    EXPECT_NE (deferred[(size_t) k]->getLastBlockRoute(), Route::perSample) << name;
                }
            }
    }
}

// One Warm Tape band runs its magnet and noise without per-sample silence checks over runs where
// no generator meets silence, and with them elsewhere. Through silences that start and end at
// different samples of a run (its first and last, one channel or both, short ones and ones long
// enough for a generator to stop and restart), levels near the silence limit and in the gate's
// ramp, with and without the texture, each build must give bit for bit what it gives checking every
// sample. A steady run taken where a channel meets silence, or a generator state not carried
// between the two forms, shows as a difference in the noise.
TEST (CleanDenseVesk, WarmTapeRunsWithoutSilenceChecksGiveWhatCheckingEverySampleGives)
{
    struct Stretch
    {
        int length;
        double left, right; // peak of each channel; 0 is digital silence
    };
    // Sample counts chosen to put the changes at many positions of the 64-sample runs.
    const Stretch stretches[] = { { 6400, 0.6, 0.5 },  { 1, 0.0, 0.0 },     { 127, 0.6, 0.5 }, { 64, 0.0, 0.0 },
                                  { 63, 0.6, 0.5 },    { 5, 0.0, 0.4 },     { 700, 0.6, 0.5 }, { 70000, 0.0, 0.0 },
                                  { 3000, 3.0e-5, 2.0e-5 }, { 65, 0.6, 0.0 }, { 80000, 0.5, 0.0 },
                                  { 2000, 1.2e-4, 0.3 }, { 75000, 0.0, 0.0 }, { 129, 0.6, 0.5 }, { 1, 0.0, 0.6 },
                                  { 4000, 0.6, 0.5 } };
    std::vector<double> inL, inR;
    for (const auto& s : stretches)
        for (int i = 0; i < s.length; ++i)
        {
            const auto t = (double) inL.size() / stageRate;
            inL.push_back (s.left * std::sin (2.0 * M_PI * 440.0 * t));
            inR.push_back (s.right * std::sin (2.0 * M_PI * 660.0 * t + 0.4));
        }
    const auto length = (int) inL.size();
    constexpr int blockLengths[] = { 64, 1, 37, 128, 100, 65, 17 };

    for (const auto build : { Build::plain, Build::avx2, Build::avx512 })
        for (const auto textureOn : { true, false })
        {
            auto config = pathConfig (0);
            config.extendedRange = textureOn; // the texture is one of the character extras
            CleanDenseVesk steady, checked;
            ASSERT_TRUE (steady.prepare (stageRate, 2, config));
            ASSERT_TRUE (checked.prepare (stageRate, 2, config));
            std::vector<double> outL[2], outR[2];
            for (auto* o : { &outL[0], &outL[1], &outR[0], &outR[1] })
                o->resize (128);

            auto mismatches = 0;
            auto sawSignal = false;
            auto ran = true;
            auto position = 0;
            for (auto block = 0; position < length && ran; ++block)
            {
                const auto n = std::min (blockLengths[block % 7], length - position);
                ran = runBlock (steady, build, inL.data() + position, inR.data() + position, outL[0].data(),
                                outR[0].data(), n, 18.0, 18.0);
                if (!ran)
                    break;
                {
                    const CleanDenseVesk::ScopedSilenceChecksEverySample everySample;
                    runBlock (checked, build, inL.data() + position, inR.data() + position, outL[1].data(),
                              outR[1].data(), n, 18.0, 18.0);
                }
                ASSERT_EQ (steady.getLastBlockRoute(), checked.getLastBlockRoute());
                ASSERT_NE (steady.getLastBlockRoute(), Route::perSample);
                for (int i = 0; i < n; ++i)
                    for (const auto* out : { &outL, &outR })
                    {
                        const auto a = (*out)[0][(size_t) i], b = (*out)[1][(size_t) i];
                        mismatches += a != b || std::signbit (a) != std::signbit (b);
                        sawSignal = sawSignal || std::abs (b) > 1.0e-3;
                    }
                position += n;
            }
            if (!ran)
                continue;
            const auto name = std::string (build == Build::plain ? "plain" : build == Build::avx2 ? "AVX2" : "AVX-512") +
                              (textureOn ? ", texture" : ", no texture");
            EXPECT_EQ (mismatches, 0) << name;
            EXPECT_TRUE (sawSignal) << name;
            EXPECT_EQ (steady.isTextureActive(), textureOn) << name;
        }
}

TEST (CleanDenseVesk, RampsCrossfadesAndMonoTakeThePerSamplePath)
{
    const TestSignal signal (64);
    std::vector<double> outL (64), outR (64), refL (64), refR (64);

    // A steady block runs the kernel; a ramp to 12.5 dB runs the blend with drives rising to the end.
    auto stage = makeStage (1);
    auto reference = makeStage (1);
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 64, 12.0, 12.0);
    EXPECT_NE (stage->getLastBlockRoute(), Route::perSample);
    runPerSample (*reference, signal.left.data(), signal.right.data(), refL.data(), refR.data(), 64, 12.0);

    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 64, 12.0, 12.5);
    EXPECT_EQ (stage->getLastBlockRoute(), Route::perSample);
    EXPECT_EQ (stage->getLastDrive(), 12.5);
    std::array<double, 2> out {};
    for (int i = 0; i < 64; ++i)
    {
        reference->processSample (out, { signal.left[(size_t) i], signal.right[(size_t) i] },
                                  12.0 + (i + 1) * 0.5 / 64);
        EXPECT_NEAR (outL[(size_t) i], out[0], 1.0e-9);
        EXPECT_NEAR (outR[(size_t) i], out[1], 1.0e-9);
    }

    // During a crossfade no kernel runs, even with a steady drive.
    stage->setCharacter (3);
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 64, 12.5, 12.5);
    EXPECT_EQ (stage->getLastBlockRoute(), Route::perSample);

    // Mono: every block takes the blend, and only the left channel carries a result.
    auto mono = makeStage (2, stageRate, 1);
    std::fill (outR.begin(), outR.end(), 7.0);
    mono->processBlock (signal.left.data(), nullptr, outL.data(), outR.data(), 64, 18.0, 18.0);
    EXPECT_EQ (mono->getLastBlockRoute(), Route::perSample);
    EXPECT_NE (outL[40], 0.0);
    EXPECT_EQ (outR[40], 0.0);

    // A switch off in the configuration also keeps the kernels out.
    auto config = pathConfig (2);
    config.antialiasing = false;
    CleanDenseVesk plainCurve;
    ASSERT_TRUE (plainCurve.prepare (stageRate, 2, config));
    plainCurve.processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 64, 18.0, 18.0);
    EXPECT_EQ (plainCurve.getLastBlockRoute(), Route::perSample);
}

TEST (CleanDenseVesk, CharacterCrossfadeLasts40MsAndEndsOneHot)
{
    auto stage = makeStage (0, 96000.0);
    ASSERT_EQ (stage->getRampLength(), 3840);
    const TestSignal signal (4000);
    std::vector<double> outL (4000), outR (4000);

    stage->setCharacter (2);
    EXPECT_EQ (stage->getRampRemaining(), 3840);
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 1920, 10.0, 10.0);
    EXPECT_NEAR (stage->getWeight (0), 0.5, 1.0e-9);
    EXPECT_NEAR (stage->getWeight (2), 0.5, 1.0e-9);

    // Asking again for the target leaves the crossfade running.
    stage->setCharacter (2);
    EXPECT_EQ (stage->getRampRemaining(), 1920);

    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 1919, 10.0, 10.0);
    EXPECT_EQ (stage->getRampRemaining(), 1);
    EXPECT_NE (stage->getWeight (2), 1.0);

    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 1, 10.0, 10.0);
    EXPECT_EQ (stage->getRampRemaining(), 0);
    EXPECT_EQ (stage->getWeight (0), 0.0);
    EXPECT_EQ (stage->getWeight (1), 0.0);
    EXPECT_EQ (stage->getWeight (2), 1.0);
    EXPECT_EQ (stage->getWeight (3), 0.0);

    // The first block after the last step runs the new character's kernel.
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 64, 10.0, 10.0);
    EXPECT_NE (stage->getLastBlockRoute(), Route::perSample);

    // An unknown type means Clean Dense, which is already selected.
    stage->setCharacter (7);
    EXPECT_EQ (stage->getRampRemaining(), 0);
}

TEST (CleanDenseVesk, CrossfadeIsSmooth)
{
    // A change of character under a steady tone moves the output without a step larger than the
    // tone's own sample-to-sample motion under either character.
    constexpr int length = 20000;
    std::vector<double> inL (length), inR (length), outL (length), outR (length);
    for (int i = 0; i < length; ++i)
        inL[(size_t) i] = inR[(size_t) i] = 0.4 * std::sin (2.0 * M_PI * 200.0 * i / 96000.0);

    for (int from = 0; from < 4; ++from)
    {
        const auto to = (from + 1) % 4;
        auto stage = makeStage (from, 96000.0);
        stage->processBlock (inL.data(), inR.data(), outL.data(), outR.data(), 10000, 18.0, 18.0);
        stage->setCharacter (to);
        stage->processBlock (inL.data() + 10000, inR.data() + 10000, outL.data() + 10000, outR.data() + 10000, 10000,
                             18.0, 18.0);
        auto steady = 0.0, fading = 0.0;
        for (int i = 5000; i < 10000; ++i)
            steady = std::max (steady, std::abs (outL[(size_t) i] - outL[(size_t) i - 1]));
        for (int i = 16000; i < 20000; ++i)
            steady = std::max (steady, std::abs (outL[(size_t) i] - outL[(size_t) i - 1]));
        for (int i = 10000; i < 14000; ++i)
            fading = std::max (fading, std::abs (outL[(size_t) i] - outL[(size_t) i - 1]));
        EXPECT_LT (fading, 2.0 * steady) << characterNames[from] << " to " << characterNames[to];
    }
}

TEST (CleanDenseVesk, SilenceAfterSignalDecaysToExactZero)
{
    const TestSignal signal (4096);
    const std::vector<double> silence (8192, 0.0);
    std::vector<double> outL (8192), outR (8192);

    for (int character = 0; character < 4; ++character)
    {
        auto stage = makeStage (character, 48000.0);
        stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 4096, 20.0, 20.0);
        for (int block = 0; block < 24; ++block)
            stage->processBlock (silence.data(), silence.data(), outL.data(), outR.data(), 8192, 20.0, 20.0);
        for (size_t i = 0; i < 8192; ++i)
        {
            ASSERT_EQ (outL[i], 0.0) << characterNames[character] << " " << i;
            ASSERT_EQ (outR[i], 0.0);
        }
    }
}

TEST (CleanDenseVesk, WarmTubeBranchRunsAboveTwelveDecibels)
{
    const TestSignal signal (256);
    std::vector<double> outL (256), outR (256);
    auto stage = makeStage (1);
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 256, 12.0, 12.0);
    EXPECT_FALSE (stage->isTubeStageActive());
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 256, 20.0, 20.0);
    EXPECT_TRUE (stage->isTubeStageActive());
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 256, 8.0, 8.0);
    EXPECT_FALSE (stage->isTubeStageActive());
}

TEST (CleanDenseVesk, ResetMakesTheStageRepeatItself)
{
    const TestSignal signal (512);
    std::vector<double> firstL (512), firstR (512), secondL (512), secondR (512);
    for (int character = 0; character < 4; ++character)
    {
        auto stage = makeStage (character);
        stage->processBlock (signal.left.data(), signal.right.data(), firstL.data(), firstR.data(), 512, 30.0, 30.0);
        stage->setCharacter ((character + 2) % 4);
        stage->reset();
        EXPECT_EQ (stage->getWeight ((character + 2) % 4), 1.0);
        stage->setCharacter (character);
        stage->reset();
        stage->processBlock (signal.left.data(), signal.right.data(), secondL.data(), secondR.data(), 512, 30.0, 30.0);
        EXPECT_EQ (firstL, secondL) << characterNames[character];
        EXPECT_EQ (firstR, secondR) << characterNames[character];
    }
}

TEST (CleanDenseVesk, ProcessingAllocatesNothing)
{
    const TestSignal signal (256);
    std::vector<double> outL (256), outR (256);
    auto stage = makeStage (0);
    AllocationCounter counter;
    for (const auto driveDb : { 0.0, 10.0, 30.0 })
        stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 256, driveDb, driveDb);
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 256, 30.0, 20.0);
    stage->setCharacter (3);
    stage->processBlock (signal.left.data(), signal.right.data(), outL.data(), outR.data(), 256, 20.0, 20.0);
    stage->reset();
    EXPECT_EQ (counter.allocations(), 0u);
}

//==============================================================================
TEST (CleanDenseVeskCurves, TubeCurveValuesAndAntialiasedMean)
{
    const auto r = [] (double u) { return softClipValue (u); };
    EXPECT_DOUBLE_EQ (tubeCurve (1.0), 0.8 * 0.8209166666666666 + 0.2 * r (1.0));
    EXPECT_DOUBLE_EQ (tubeCurve (-1.0), -0.8 * 0.29065 + 0.2 * r (-1.0));
    EXPECT_DOUBLE_EQ (tubeCurve (10.0), 0.8 * 0.8209166666666666 + 0.2 * 2.825);
    EXPECT_DOUBLE_EQ (r (5.65), 2.825);

    for (const auto u : { -3.0, -0.3, -0.01, 0.0, 0.2, 0.7, 1.5, 6.0 })
    {
        EXPECT_EQ (tubeCurveAntialiased (u, u), tubeCurve (u));
        // Arguments 1e-12 apart give the curve at their midpoint to full precision.
        EXPECT_NEAR (tubeCurveAntialiased (u + 1.0e-12, u), tubeCurve (u + 0.5e-12), 1.0e-14) << u;
    }

    // Wide intervals: the exact mean, against a fine numerical integral.
    const std::pair<double, double> intervals[] = { { -1.0, 2.0 }, { 0.1, 0.9 },   { -0.45, -0.02 },
                                                    { 0.6, 7.0 },  { -8.0, -0.5 }, { 0.7, 0.75 } };
    for (const auto& [lo, hi] : intervals)
    {
        constexpr int steps = 200000;
        auto sum = 0.0;
        for (int k = 0; k < steps; ++k)
            sum += tubeCurve (lo + (k + 0.5) * (hi - lo) / steps);
        EXPECT_NEAR (tubeCurveAntialiased (hi, lo), sum / steps, 1.0e-9) << lo << " " << hi;
        EXPECT_DOUBLE_EQ (tubeCurveAntialiased (lo, hi), tubeCurveAntialiased (hi, lo));
    }
}

TEST (CleanDenseVeskCurves, OneMinusExpMatchesTheLibrary)
{
    EXPECT_EQ (oneMinusExp (0.0), 0.0);
    EXPECT_EQ (oneMinusExp (-2.0), 0.0);
    EXPECT_EQ (oneMinusExp (37.5), 1.0);
    EXPECT_EQ (oneMinusExp (100.0), 1.0);
    for (const auto a : { 1.0e-9, 1.0e-4, 0.01, 0.3, 0.7, 1.0, 2.5, 10.0, 30.0 })
        EXPECT_NEAR (oneMinusExp (a), -std::expm1 (-a), 4.0e-16 * -std::expm1 (-a) + 1.0e-300) << a;
}

TEST (CleanDenseVeskCurves, NoiseGeneratorResetsOnSilence)
{
    CleanDenseVesk::TextureChannel t;
    t.seed = t.noiseState = 564445719u;
    t.noiseSmoothStep = 0.3;
    t.noiseLowStep = 0.05;
    t.noiseWanderStep = 1.0e-4;

    EXPECT_EQ (nextNoise (t, 0.0, 0.0), 0.0);
    EXPECT_FALSE (t.generatorActive);

    const auto first = nextNoise (t, 0.5, 0.3);
    const auto second = nextNoise (t, 0.5, 0.3);
    EXPECT_TRUE (t.generatorActive);
    EXPECT_NE (first, second);

    // Silence on a quiet channel resets it; the next run restarts the sequence from the seed.
    EXPECT_EQ (nextNoise (t, 0.0, 1.0e-6), 0.0);
    EXPECT_FALSE (t.generatorActive);
    EXPECT_EQ (t.noiseState, t.seed);
    EXPECT_EQ (nextNoise (t, 0.5, 0.3), first);
}

TEST (CleanDenseVeskCurves, AntialiasedPairIsTheAntiderivativeQuotient)
{
    const auto curve = makeBiasCurve (0.23);
    const auto f = [&curve] (double x) { return std::sqrt ((x + curve.bias) * (x + curve.bias) + 1.0); };
    const auto same = CleanDenseVesk::shapePairAntialiased ({ 0.3, -0.6 }, { 0.3, -0.6 }, curve);
    EXPECT_DOUBLE_EQ (same[0], biasedSigmoid (curve, 0.3));
    EXPECT_DOUBLE_EQ (same[1], biasedSigmoid (curve, -0.6));

    const auto apart = CleanDenseVesk::shapePairAntialiased ({ 0.301, -0.599 }, { 0.3, -0.6 }, curve);
    EXPECT_NEAR (apart[0], curve.scale * (f (0.301) - f (0.3)) / 0.001 - curve.scale * curve.offset, 1.0e-9);
    EXPECT_NEAR (apart[1], curve.scale * (f (-0.599) - f (-0.6)) / 0.001 - curve.scale * curve.offset, 1.0e-9);
}

//==============================================================================
// A band alone runs its recursions through its own one-band form; beside another band of the same
// character it runs them in the shared lanes of the group form, and among four in the four-band
// form of the AVX-512 build. All compute the same operations lane by lane, so one band must give
// bit for bit the same block each way, in every build, for
// every character and the parts of it that drive switches on (textures, head bump, the Warm Tube
// branch, Bulk's tones), over blocks of odd lengths and bursts that start and fall silent inside a
// run. A one-band form that lost a sample at a run's edge, or mixed up its channels, differs here.
TEST (CleanDenseVesk, BandAloneGivesBitForBitWhatItGivesBesideAnother)
{
    struct AloneCase
    {
        int character;
        double driveDb;
    };
    const AloneCase cases[] = { { 0, 6.0 },  { 0, 22.5 }, { 1, 9.0 },  { 1, 30.0 },
                                { 2, 14.0 }, { 2, 36.0 }, { 3, 10.0 }, { 3, 27.0 } };
    constexpr int blockLengths[] = { 1, 127, 7, 130, 64, 3, 256, 37, 65, 2 };
    constexpr int length = 170000;
    const TestSignal signal (length + 100, 0.9);

    // Bursts that start and end at samples no run boundary shares, on each channel at its own, with
    // silences long enough for each channel's envelope to fall below the texture's silence level
    // (its generator restarts) while the other still sounds.
    std::vector<double> inL ((size_t) length, 0.0), inR ((size_t) length, 0.0);
    for (int i = 0; i < length; ++i)
    {
        if (i % 100000 > 611 && i % 100000 < 25013)
            inL[(size_t) i] = signal.left[(size_t) i];
        if ((i + 40000) % 100000 < 25977)
            inR[(size_t) i] = signal.right[(size_t) i + 31];
    }
    std::vector<double> otherL (inR.rbegin(), inR.rend()), otherR (inL.rbegin(), inL.rend());

    for (const auto build : { KernelBuild::plain, KernelBuild::avx2, KernelBuild::avx512 })
    {
        if (!kernelBuildAvailable (build))
            continue;
        const ScopedKernelBuild chosen (build);
        const auto buildName = kernelBuildName (build);

        for (const auto& c : cases)
        {
            auto alone = makeStage (c.character);
            auto beside = makeStage (c.character);
            auto other = makeStage (c.character);
            std::unique_ptr<CleanDenseVesk> quad[4];
            for (auto& q : quad)
                q = makeStage (c.character);
            std::vector<double> aloneL (256), aloneR (256), besideL (256), besideR (256), scrapL (256), scrapR (256);
            std::vector<double> quadL[4], quadR[4];
            for (int k = 0; k < 4; ++k)
            {
                quadL[k].resize (256);
                quadR[k].resize (256);
            }
            const double drives[] = { c.driveDb, c.driveDb + 3.0, c.driveDb - 2.0, c.driveDb + 1.0 };

            auto mismatches = 0;
            auto largest = 0.0;
            auto sawAlone = false, sawBeside = false, sawQuad = false;
            for (int position = 0, block = 0; position < length; ++block)
            {
                const auto n = std::min (blockLengths[block % 10], length - position);
                alone->processBlock (inL.data() + position, inR.data() + position, aloneL.data(), aloneR.data(), n,
                                     c.driveDb, c.driveDb);
                CleanDenseVesk* pair[] = { beside.get(), other.get() };
                const CleanDenseVesk::KernelBuffers buffers[] = {
                    { inL.data() + position, inR.data() + position, besideL.data(), besideR.data() },
                    { otherL.data() + position, otherR.data() + position, scrapL.data(), scrapR.data() }
                };
                CleanDenseVesk::processBlockGroup (pair, buffers, drives, 2, n);
                CleanDenseVesk* four[4];
                CleanDenseVesk::KernelBuffers fourBuffers[4];
                for (int k = 0; k < 4; ++k)
                {
                    four[k] = quad[k].get();
                    const auto& in = k == 0 ? buffers[0] : k == 1 ? buffers[1] : k == 2 ? buffers[1] : buffers[0];
                    fourBuffers[k] = { k == 2 ? in.inRight : in.inLeft, k == 2 ? in.inLeft : in.inRight,
                                       quadL[k].data(), quadR[k].data() };
                }
                CleanDenseVesk::processBlockGroup (four, fourBuffers, drives, 4, n);
                sawQuad =
                    sawQuad || build != KernelBuild::avx512 || quad[0]->getLastBlockRoute() == Route::kernelQuadAvx512;
                sawAlone = sawAlone || alone->getLastBlockRoute() != Route::perSample;
                const auto sideBySide = build == KernelBuild::plain  ? Route::kernel
                                        : build == KernelBuild::avx2 ? Route::kernelPairAvx2
                                                                     : Route::kernelPairAvx512;
                sawBeside = sawBeside || beside->getLastBlockRoute() == sideBySide;

                for (int i = 0; i < n; ++i)
                {
                    const auto a = aloneL[(size_t) i], b = besideL[(size_t) i];
                    const auto p = aloneR[(size_t) i], q = besideR[(size_t) i];
                    const auto e = quadL[0][(size_t) i], f = quadR[0][(size_t) i];
                    mismatches += a != b || p != q || std::signbit (a) != std::signbit (b) ||
                                  std::signbit (p) != std::signbit (q);
                    mismatches += e != b || f != q || std::signbit (e) != std::signbit (b) ||
                                  std::signbit (f) != std::signbit (q);
                    largest = std::max ({ largest, std::abs (a), std::abs (p) });
                }
                position += n;
            }

            const auto name = std::string (characterNames[c.character]) + " at " + std::to_string (c.driveDb) +
                              " dB, " + buildName;
            EXPECT_EQ (mismatches, 0) << name;
            EXPECT_GT (largest, 1.0e-3) << name;
            EXPECT_TRUE (sawAlone && sawBeside && sawQuad) << name;
            EXPECT_EQ (alone->isTextureActive(), beside->isTextureActive()) << name;
        }
    }
}
