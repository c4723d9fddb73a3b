/*
 * Drives a stereo saturation stage with repeatable synthetic signals and compares its output with
 * a reference: a formula, the slower general path, or a twin stage run on its own. A test builds a
 * signal, prepares one or more stages, runs them block by block into output arrays and reduces the
 * result to a peak or a largest difference. Stages carry filter and control state from call to
 * call, so a comparison holds when both sides start fresh, get the same settings and see the same
 * samples in the same order. Kernel builds are selected by scoped objects that must outlive the
 * process calls they are meant to affect. When blending is on, the output arrays are also inputs,
 * so compared runs must start from equal fills.
 */
#include "dsp/saturation/HfSaturator.h"

#include "dsp/saturation/CpuFeatures.h"
#include "KernelBuilds.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace
{
constexpr double baseRate = 48000.0;
constexpr int factor = 4;
// This makes 192 kHz, and a block of 16 * 4 = 64 samples lasts a third of a millisecond. A
// 4096-sample signal is therefore 64 whole blocks, or about 21 ms.
constexpr double stageRate = baseRate * factor;
constexpr int blockSize = 16 * factor;

enum class Build
{
    plain,
    avx2
};

const char* buildName (Build b)
{
    return b == Build::plain ? "plain" : "avx2";
}

// Forces the kernel build that process picks for the lifetime of the object.
struct ScopedBuild
{
    // Only the plain choice installs an override. For avx2 the optional stays empty and the
    // stage's own selection stands, so a test must check avx2Available first, or it would run some
    // other build under the avx2 name.
    explicit ScopedBuild (Build b)
    {
        if (b == Build::plain)
            plain.emplace();
    }
    // The override is held in an optional so that it ends with this object. A ScopedBuild must
    // therefore be a named local that lives through the whole test body.
    std::optional<ScopedPlainKernels> plain;
};

bool avx2Available()
{
    return processorHasAvx2Fma();
}

// A band signal with content on both sides of the 4.2 kHz split, a level swell and a little noise.
struct TestSignal
{
    std::vector<double> left, right;

    // The generator is seeded explicitly, so two objects built with the same arguments hold the
    // same samples. Tests rely on this when they change one copy and keep the other as the
    // reference. With identicalChannels one noise value is drawn per sample instead of two, so the
    // left channel also differs from that of the two-channel signal with the same seed.
    explicit TestSignal (int n, bool identicalChannels = false, unsigned seed = 7)
        : left ((size_t) n), right ((size_t) n)
    {
        std::mt19937 random (seed);
        std::normal_distribution<double> noise (0.0, 0.01);
        constexpr double twoPi = 6.283185307179586;

        for (int i = 0; i < n; ++i)
        {
            const auto t = i / stageRate;
            // The swell runs from 0.15 to 0.5 at 3 Hz and reaches its top after a sixth of a
            // second, or 32000 samples. A 4096-sample signal sees just the start of it, rising
            // from 0.15 to about 0.164.
            const auto swell = 0.15 + 0.35 * (0.5 - 0.5 * std::cos (twoPi * 3.0 * t));
            const auto l =
                swell * (std::sin (twoPi * 3100.0 * t) + 0.5 * std::sin (twoPi * 7300.0 * t)) + noise (random);
            left[(size_t) i] = l;
            // Unless the channels are identical, the right one carries the 3100 Hz tone alone,
            // shifted by 0.6 radians, plus its own noise. The channels then differ in level, phase
            // and spectrum, so swapped or shared channel state shows up in a comparison.
            right[(size_t) i] =
                identicalChannels ? l : swell * (0.8 * std::sin (twoPi * 3100.0 * t + 0.6)) + noise (random);
        }
    }

    int size() const { return (int) left.size(); }
};

struct Output
{
    std::vector<double> left, right, side;

    // The fill goes into the two channels and stands for the signal that a blending stage mixes
    // into. The side array starts at zero whatever the fill is; tests that must prove it gets
    // written overwrite it with another value first.
    explicit Output (int n, double fill = 0.0)
        : left ((size_t) n, fill), right ((size_t) n, fill), side ((size_t) n, 0.0)
    {
    }
};

HfSaturator makeStage (double frequencyHz, int characterType, int channelMode = 0, bool mono = false)
{
    // The targets are set before prepare, so the stage starts with these settings in place.
    // Calling setTargets on a stage that is already running is a different case: it starts a
    // crossfade, which CharacterChangeCrossfadesThenHandsOverToTheNewKernel exercises.
    HfSaturator stage;
    stage.setTargets (frequencyHz, 0.0, channelMode, mono, characterType);
    stage.prepare (stageRate, factor);
    return stage;
}

enum class Path
{
    process,
    general
};

// Runs a whole signal through the stage in blocks, at a steady drive.
void run (HfSaturator& stage, Path path, const TestSignal& in, Output& out, double driveDb, bool blend, bool withSide)
{
    // The same value is passed as start and end drive, which keeps the drive free of a ramp; a
    // ramp would send process down the general path. The last block shrinks to what is left, so
    // the signal need not be a multiple of blockSize.
    for (int start = 0; start < in.size(); start += blockSize)
    {
        const auto n = std::min (blockSize, in.size() - start);
        const auto s = (size_t) start;
        // A null side pointer is more than a missing output: for a stereo stage with character 1
        // it makes process add the side signal into the channels.
        double* side = withSide ? out.side.data() + s : nullptr;
        if (path == Path::process)
            stage.process (in.left.data() + s, in.right.data() + s, out.left.data() + s, out.right.data() + s, n,
                           driveDb, driveDb, blend, side);
        else
            stage.processGeneral (in.left.data() + s, in.right.data() + s, out.left.data() + s, out.right.data() + s, n,
                                  driveDb, driveDb, blend, side);
    }
}

// Walks the length of a, so b must be at least as long. Tests that demand exact agreement expect
// 0.0 from it; the others allow a rounding tolerance.
double maxDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

double peak (const std::vector<double>& a)
{
    double m = 0.0;
    for (const auto v : a)
        m = std::max (m, std::abs (v));
    return m;
}

// Indexed by the characterType number given to setTargets, so the order must follow that
// numbering. The names appear in failure messages and choose nothing in the stage.
constexpr const char* characterNames[] = { "Warm Tape", "Warm Tube", "Clean Dense", "Bulk" };
} // namespace

//==============================================================================
TEST (HfSaturator, HfWeightFollowsBandFrequency)
{
    // The weight is exactly 0 up to 1000 Hz and exactly 1 from 2400 Hz; other tests pick their
    // frequencies by these limits. The value between them matches a smoothstep over log frequency:
    // ln 1.8 / ln 2.4 = 0.671, and 3 * 0.671^2 - 2 * 0.671^3 = 0.747. A NaN frequency must give 0,
    // so that it cannot spread into the mix.
    EXPECT_EQ (HfSaturator::hfWeightForFrequency (800.0), 0.0);
    EXPECT_EQ (HfSaturator::hfWeightForFrequency (1000.0), 0.0);
    EXPECT_EQ (HfSaturator::hfWeightForFrequency (2400.0), 1.0);
    EXPECT_EQ (HfSaturator::hfWeightForFrequency (3000.0), 1.0);
    EXPECT_NEAR (HfSaturator::hfWeightForFrequency (1800.0), 0.747, 0.001);
    EXPECT_EQ (HfSaturator::hfWeightForFrequency (std::nan ("")), 0.0);

    EXPECT_EQ (HfSaturator::topWeightForFrequency (8500.0), 1.0);
    EXPECT_NEAR (HfSaturator::topWeightForFrequency (16000.0), 0.62, 1.0e-12);
}

// With weight 0 a blending stage has nothing to add, so the channels must keep their contents bit
// for bit, even at 12 dB of drive. The side array belongs to the stage alone and must still be
// written, since a caller would otherwise read stale samples from it.
TEST (HfSaturator, BandBelowOneKilohertzLeavesCleanDenseResultAndZeroesSide)
{
    const TestSignal in (4096);
    auto stage = makeStage (800.0, 1);
    EXPECT_EQ (stage.getHfWeight(), 0.0);

    Output out (in.size(), 0.125);
    // Filled with something other than zero, so that the zeros checked below must come from the
    // stage.
    std::fill (out.side.begin(), out.side.end(), 3.0);
    run (stage, Path::process, in, out, 12.0, true, true);

    for (int i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ (out.left[(size_t) i], 0.125);
        ASSERT_EQ (out.right[(size_t) i], 0.125);
        ASSERT_EQ (out.side[(size_t) i], 0.0);
    }
    EXPECT_TRUE (stage.isClean());
}

// Checks the mix formula out = (1 - w) * previous + w * stage. At 3000 Hz w is 1 and the 0.2 fill
// vanishes; at 1800 Hz w is about 0.747, so the fill contributes about 0.253 * 0.2 = 0.051. The
// run without blend delivers the stage signal before weighting, which is why it can serve as the
// stage term for both frequencies.
TEST (HfSaturator, FullWeightReplacesAndPartialWeightBlends)
{
    const TestSignal in (4096);

    for (const auto frequency : { 3000.0, 1800.0 })
    {
        SCOPED_TRACE (frequency);
        // Two separate stages are needed because a run moves the internal state on. Running the
        // signal twice through one stage would compare a fresh start with a continued one.
        auto blended = makeStage (frequency, 0);
        auto alone = makeStage (frequency, 0);

        Output withCleanDense (in.size(), 0.2), withoutBlend (in.size());
        run (blended, Path::process, in, withCleanDense, 12.0, true, false);
        run (alone, Path::process, in, withoutBlend, 12.0, false, false);

        const auto w = HfSaturator::hfWeightForFrequency (frequency);
        // Guards against an empty pass: two silent stages would satisfy the mix formula too.
        EXPECT_GT (peak (withoutBlend.left), 1.0e-3);
        for (size_t i = 0; i < withoutBlend.left.size(); ++i)
        {
            ASSERT_NEAR (withCleanDense.left[i], (1.0 - w) * 0.2 + w * withoutBlend.left[i], 1.0e-12);
            ASSERT_NEAR (withCleanDense.right[i], (1.0 - w) * 0.2 + w * withoutBlend.right[i], 1.0e-12);
        }
    }
}

//==============================================================================
// Both paths and both builds over every character and a spread of drives.
struct KernelCase
{
    int character;
    double driveDb;
    double frequencyHz;
    bool blend;
};

// The parameter is the kernel build, so each TEST_P body runs once for plain and once for avx2.
// The body makes its own skip check and override, in that order.
class HfSaturatorKernels : public ::testing::TestWithParam<Build>
{
};

TEST_P (HfSaturatorKernels, KernelEqualsGeneralPath)
{
    const auto build = GetParam();
    if (build == Build::avx2 && !avx2Available())
        GTEST_SKIP() << "no AVX2/FMA on this processor";
    const ScopedBuild forced (build);

    // The general path is the reference: the kernels run the same steps in their own arrangement,
    // so they agree to rounding (and fused multiply-adds in the AVX2 build): about 1e-15 on
    // outputs of a few hundredths.
    constexpr double tolerance = 1.0e-12;
    const TestSignal in (8192);

    // The cases spread over low, middle and high drive for each character. Those that blend sit at
    // 1800 or 1500 Hz, where the weight lies below 1 and the fill really enters the result; the
    // others sit at 3000 Hz or above, where the weight is full.
    const KernelCase cases[] = {
        { 0, 0.5, 3000.0, false },  { 0, 6.0, 3000.0, false },   { 0, 24.0, 12000.0, false },
        { 0, 36.0, 1800.0, true },  { 1, 1.0, 3000.0, false },   { 1, 12.0, 3000.0, false },
        { 1, 30.0, 1800.0, true },  { 1, 36.0, 16000.0, false }, { 2, 2.0, 3000.0, false },
        { 2, 12.0, 1800.0, true },  { 2, 36.0, 3000.0, false },  { 3, 1.0, 3000.0, false },
        { 3, 18.0, 3000.0, false }, { 3, 36.0, 1500.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (characterNames[c.character]) + " at " + std::to_string (c.driveDb) + " dB, " +
                      std::to_string (c.frequencyHz) + " Hz, " + buildName (build));
        auto kernelStage = makeStage (c.frequencyHz, c.character);
        auto generalStage = makeStage (c.frequencyHz, c.character);
        auto alternatingStage = makeStage (c.frequencyHz, c.character);

        // All three outputs start from the same 0.1, because the blending cases read it as input.
        Output kernelOut (in.size(), 0.1), generalOut (in.size(), 0.1), alternatingOut (in.size(), 0.1);
        run (kernelStage, Path::process, in, kernelOut, c.driveDb, c.blend, true);
        run (generalStage, Path::general, in, generalOut, c.driveDb, c.blend, true);

        // The two paths share one state, so they can take turns block by block.
        for (int start = 0, block = 0; start < in.size(); start += blockSize, ++block)
        {
            // Even blocks go through process and odd ones through processGeneral, 64 of each over
            // 8192 samples. If one path failed to update a piece of state that it does not need
            // itself, the other would start its next block from a stale value, which the two
            // separate runs above could not reveal. The block length is fixed here, so the signal
            // must be a multiple of blockSize.
            const auto s = (size_t) start;
            auto& o = alternatingOut;
            if (block % 2 == 0)
                alternatingStage.process (in.left.data() + s, in.right.data() + s, o.left.data() + s,
                                          o.right.data() + s, blockSize, c.driveDb, c.driveDb, c.blend,
                                          o.side.data() + s);
            else
                alternatingStage.processGeneral (in.left.data() + s, in.right.data() + s, o.left.data() + s,
                                                 o.right.data() + s, blockSize, c.driveDb, c.driveDb, c.blend,
                                                 o.side.data() + s);
        }
        EXPECT_LT (maxDifference (alternatingOut.left, generalOut.left), tolerance);
        EXPECT_LT (maxDifference (alternatingOut.side, generalOut.side), tolerance);

        // These checks show that the comparison had content: the requested character is active and
        // the reference is not silent.
        EXPECT_TRUE (kernelStage.isCharacterActive (c.character));
        EXPECT_GT (peak (generalOut.left), 1.0e-4);
        EXPECT_LT (maxDifference (kernelOut.left, generalOut.left), tolerance);
        EXPECT_LT (maxDifference (kernelOut.right, generalOut.right), tolerance);
        EXPECT_LT (maxDifference (kernelOut.side, generalOut.side), tolerance);
        // Character 1 is the one that produces a side signal. For the rest the array must be
        // exactly zero, not merely small, hence the equality.
        if (c.character == 1)
            EXPECT_GT (peak (generalOut.side), 1.0e-6);
        else
            EXPECT_EQ (peak (kernelOut.side), 0.0);
    }
}

// Short bursts over a quiet bed: the crest factors of the full band and of the detector band rise
// far above their thresholds at every attack, so the transient reduction, its fast and slow
// glides and the lift of the quiet bed all move, control tick by control tick.
TEST_P (HfSaturatorKernels, KernelEqualsGeneralPathThroughTransients)
{
    const auto build = GetParam();
    if (build == Build::avx2 && !avx2Available())
        GTEST_SKIP() << "no AVX2/FMA on this processor";
    const ScopedBuild forced (build);

    // 16384 samples are about 85 ms, enough for four bursts, starting at samples 0, 4800, 9600 and
    // 14400.
    TestSignal in (16384);
    for (int i = 0; i < in.size(); ++i)
    {
        const auto s = (size_t) i;
        const auto t = i / stageRate;
        const auto burst = i % 4800 < 96 ? 0.9 : 0.0; // 0.5 ms every 25 ms
        // The bed is scaled down to a few thousandths against bursts of 0.9 and 0.63. Both burst
        // tones complete whole cycles in 25 ms (7000 Hz makes 175, 3400 Hz makes 85), so each
        // burst starts at phase zero and differs from the last mainly in the state it meets. The
        // unequal tones and levels keep the two channels' transients apart.
        in.left[s] = 0.02 * in.left[s] + burst * std::sin (6.283185307179586 * 7000.0 * t);
        in.right[s] = 0.02 * in.right[s] + 0.7 * burst * std::sin (6.283185307179586 * 3400.0 * t);
    }

    for (int character = 0; character < 4; ++character)
    {
        // One moderate and one high drive, since the size of the reduction and the lift may depend
        // on how hard the stage is driven.
        for (const auto drive : { 6.0, 30.0 })
        {
            SCOPED_TRACE (std::string (characterNames[character]) + " at " + std::to_string (drive) + " dB, " +
                          buildName (build));
            auto kernelStage = makeStage (3000.0, character);
            auto generalStage = makeStage (3000.0, character);
            Output kernelOut (in.size()), generalOut (in.size());
            run (kernelStage, Path::process, in, kernelOut, drive, false, true);
            run (generalStage, Path::general, in, generalOut, drive, false, true);

            EXPECT_GT (peak (generalOut.left), 1.0e-3);
            EXPECT_LT (maxDifference (kernelOut.left, generalOut.left), 1.0e-12);
            EXPECT_LT (maxDifference (kernelOut.right, generalOut.right), 1.0e-12);
            EXPECT_LT (maxDifference (kernelOut.side, generalOut.side), 1.0e-12);
        }
    }
}

TEST_P (HfSaturatorKernels, OutputsStayBoundedAndFinite)
{
    const auto build = GetParam();
    if (build == Build::avx2 && !avx2Available())
        GTEST_SKIP() << "no AVX2/FMA on this processor";
    const ScopedBuild forced (build);

    // Hostile input: NaN and infinities on one channel, far beyond full scale, and steps.
    TestSignal in (4096);
    // NaN lands on the left channel at each multiple of 97, and infinities of alternating sign on
    // the right at multiples of 131. The three-sample steps to 1000 are written last, so at index
    // 0 the step replaces the infinity and the first one left is the negative one at 131. The
    // spacings differ, so the disturbances meet the stage in changing combinations.
    for (int i = 0; i < in.size(); ++i)
    {
        const auto s = (size_t) i;
        in.left[s] *= 40.0;
        if (i % 97 == 0)
            in.left[s] = std::nan ("");
        if (i % 131 == 0)
            in.right[s] = (i / 131) % 2 == 0 ? INFINITY : -INFINITY;
        if (i % 500 < 3)
            in.right[s] = 1000.0;
    }

    for (int character = 0; character < 4; ++character)
    {
        for (const auto drive : { 0.25, 6.0, 24.0, 36.0 })
        {
            // Both paths need their own run here, because agreement between them is tested on
            // well-behaved signals and says nothing about how each takes in bad samples.
            for (const auto path : { Path::process, Path::general })
            {
                SCOPED_TRACE (std::string (characterNames[character]) + " at " + std::to_string (drive) + " dB");
                auto stage = makeStage (3000.0, character);
                Output out (in.size());
                run (stage, path, in, out, drive, false, true);

                for (size_t i = 0; i < out.left.size(); ++i)
                {
                    for (const auto v : { out.left[i], out.right[i], out.side[i] })
                    {
                        // The assertions stop at the first bad sample, which keeps one escaped NaN
                        // from producing thousands of messages. The limit of 8 also holds for the
                        // side signal, not just for the channels.
                        ASSERT_TRUE (std::isfinite (v));
                        ASSERT_LE (std::abs (v), 8.0);
                    }
                }
            }
        }
    }
}

// Pins down how input is cleaned before it reaches any state. NaN and infinity become 0, while
// finite values are clamped to 32 in magnitude: 1000 becomes 32 and -1e300 becomes -32. Infinity
// thus does not become 32. The outputs must be exactly equal for the whole signal, so no trace of
// a bad sample may stay in a filter or detector.
TEST_P (HfSaturatorKernels, NonFiniteInputCountsAsZeroAndHugeInputAsTheLimit)
{
    const auto build = GetParam();
    if (build == Build::avx2 && !avx2Available())
        GTEST_SKIP() << "no AVX2/FMA on this processor";
    const ScopedBuild forced (build);

    // Both copies use the default seed and are identical until the loop below replaces the same
    // positions in each, every 61st sample.
    TestSignal hostile (4096), tame (4096);
    for (int i = 0; i < hostile.size(); i += 61)
    {
        const auto s = (size_t) i;
        hostile.left[s] = (i / 61) % 2 == 0 ? std::nan ("") : INFINITY;
        tame.left[s] = 0.0;
        hostile.right[s] = (i / 61) % 2 == 0 ? 1000.0 : -1.0e300;
        tame.right[s] = (i / 61) % 2 == 0 ? 32.0 : -32.0;
    }

    for (int character = 0; character < 4; ++character)
    {
        for (const auto path : { Path::process, Path::general })
        {
            SCOPED_TRACE (characterNames[character]);
            auto a = makeStage (3000.0, character);
            auto b = makeStage (3000.0, character);
            Output outA (hostile.size()), outB (tame.size());
            run (a, path, hostile, outA, 12.0, false, true);
            run (b, path, tame, outB, 12.0, false, true);
            EXPECT_EQ (maxDifference (outA.left, outB.left), 0.0);
            EXPECT_EQ (maxDifference (outA.right, outB.right), 0.0);
            EXPECT_EQ (maxDifference (outA.side, outB.side), 0.0);
        }
    }
}

// Two equal channels must stay equal to the last bit, so a kernel has to apply the same operations
// to both. A difference as small as one rounding step would put a side component into a centred
// signal.
TEST_P (HfSaturatorKernels, IdenticalChannelsGiveIdenticalOutputs)
{
    const auto build = GetParam();
    if (build == Build::avx2 && !avx2Available())
        GTEST_SKIP() << "no AVX2/FMA on this processor";
    const ScopedBuild forced (build);

    const TestSignal in (4096, true);

    for (int character = 0; character < 4; ++character)
    {
        SCOPED_TRACE (characterNames[character]);
        // Warm Tube on a Left band (no stereo component) and, for every character, a stereo band
        // with a side array: the side signal stays out of the channels.
        for (const auto channelMode : { 0, 3 })
        {
            // Mode 0 is the stereo case and mode 3 the one without a stereo component. Both get a
            // side array, so the mode alone decides whether character 1 fills it.
            auto stage = makeStage (3000.0, character, channelMode);
            Output out (in.size());
            run (stage, Path::process, in, out, 18.0, false, true);
            EXPECT_GT (peak (out.left), 1.0e-4);
            EXPECT_EQ (maxDifference (out.left, out.right), 0.0);

            if (character == 1 && channelMode == 0)
                EXPECT_GT (peak (out.side), 1.0e-5) << "a mono signal on a stereo band still blooms";
            else
                EXPECT_EQ (peak (out.side), 0.0);
        }
    }
}

// The name generator replaces the numeric suffix of each test with the build name, so a failure
// reads as plain or avx2. GoogleTest requires these suffixes to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (Builds, HfSaturatorKernels, ::testing::Values (Build::plain, Build::avx2),
                          [] (const auto& testInfo) { return std::string (buildName (testInfo.param)); });

// The mono flag decides here, not the samples: the input channels differ, and character 1 in mode
// 0 would otherwise produce a side signal. The array is filled with ones beforehand, so the stage
// must actively write the zeros.
TEST (HfSaturator, MonoInputGivesNoSideSignal)
{
    const TestSignal in (4096);
    auto stage = makeStage (3000.0, 1, 0, true);
    Output out (in.size());
    std::fill (out.side.begin(), out.side.end(), 1.0);
    run (stage, Path::process, in, out, 18.0, false, true);
    EXPECT_EQ (peak (out.side), 0.0);
    EXPECT_EQ (stage.getStereo(), 0.0);
}

TEST (HfSaturator, StereoWarmTubeWithoutSideArrayFoldsSideIntoChannels)
{
    // Only the general path can fold the side signal into the channels; it must run then.
    const TestSignal in (4096, true);
    // The second stage provides the reference by keeping channels and side apart. The folded
    // result must then be left + side and right - side, each clamped to 8 after the addition, so
    // the sum cannot exceed the bound that the channels keep on their own.
    auto folded = makeStage (3000.0, 1);
    auto separate = makeStage (3000.0, 1);
    Output foldedOut (in.size()), separateOut (in.size());
    run (folded, Path::process, in, foldedOut, 18.0, false, false);
    run (separate, Path::general, in, separateOut, 18.0, false, true);

    for (size_t i = 0; i < foldedOut.left.size(); ++i)
    {
        const auto s = separateOut.side[i];
        ASSERT_NEAR (foldedOut.left[i], std::clamp (separateOut.left[i] + s, -8.0, 8.0), 1.0e-12);
        ASSERT_NEAR (foldedOut.right[i], std::clamp (separateOut.right[i] - s, -8.0, 8.0), 1.0e-12);
    }
    // The input channels are identical, so any difference between the outputs can come only from
    // the side signal, which enters them with opposite signs.
    EXPECT_GT (maxDifference (foldedOut.left, foldedOut.right), 1.0e-5);
}

//==============================================================================
TEST (HfSaturator, DriveChangeRingsOutThenCostsNothing)
{
    const TestSignal in (blockSize);
    auto stage = makeStage (3000.0, 0);
    Output out (blockSize);

    // The same 64 samples are repeated 200 times, about 67 ms, so that the filters and detectors
    // hold something worth ringing out.
    for (int block = 0; block < 200; ++block)
        stage.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), blockSize, 12.0, 12.0, false,
                       nullptr);
    ASSERT_FALSE (stage.isClean());

    // The ramp from 12 dB to 0 runs the general path; from there the state rings out on its own.
    stage.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), blockSize, 12.0, 0.0, false,
                   nullptr);
    EXPECT_FALSE (stage.isClean());

    const std::vector<double> silence ((size_t) blockSize, 0.0);
    // -1 means that the stage has not become clean yet, and the loop ends at the first block after
    // which it has. It gives up after 20000 blocks, about 6.7 s, which leaves room to tell a
    // ring-out beyond the 5 s limit from one that never ends.
    int blocksToClean = -1;
    double firstTail = 0.0;
    for (int block = 0; block < 20000 && blocksToClean < 0; ++block)
    {
        // The input goes on during the ring-out. The stage can become clean only because input at
        // zero drive no longer feeds its state.
        stage.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), blockSize, 0.0, 0.0, false,
                       nullptr);
        if (block == 0)
            firstTail = peak (out.left);
        if (stage.isClean())
            blocksToClean = block;
    }

    ASSERT_GE (blocksToClean, 0) << "the ring-out never finished";
    EXPECT_GT (firstTail, 0.0) << "the tail of the last drive decays instead of stopping";
    // Converts blocks to seconds: 300 blocks, for example, would be 300 * 64 / 192000 = 0.1 s.
    EXPECT_LT (blocksToClean * blockSize / stageRate, 5.0);

    // Clean at zero drive: zeros without blend, the clean-dense result untouched with it, and the
    // state stays clean whatever comes in.
    Output blended (blockSize, 0.3);
    // The two calls differ in who owns the output. Without blend the stage must overwrite the tail
    // left in out with zeros; with blend it must leave the 0.3 alone.
    stage.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), blockSize, 0.0, 0.0, false,
                   nullptr);
    stage.process (in.left.data(), in.right.data(), blended.left.data(), blended.right.data(), blockSize, 0.0, 0.0,
                   true, nullptr);
    EXPECT_EQ (peak (out.left), 0.0);
    EXPECT_EQ (peak (out.right), 0.0);
    EXPECT_EQ (blended.left[0], 0.3);
    EXPECT_EQ (blended.right[(size_t) blockSize - 1], 0.3);
    EXPECT_TRUE (stage.isClean());
}

// Zero input has to give exactly zero, even at 24 dB, so a curve with an offset must cancel its
// own resting value completely. The channels start at 1.0 so that an unwritten block would be
// noticed.
TEST (HfSaturator, SilenceStaysSilent)
{
    for (int character = 0; character < 4; ++character)
    {
        auto stage = makeStage (3000.0, character);
        const std::vector<double> silence (4096, 0.0);
        Output out (4096, 1.0);
        for (int start = 0; start < 4096; start += blockSize)
            stage.process (silence.data() + start, silence.data() + start, out.left.data() + start,
                           out.right.data() + start, blockSize, 24.0, 24.0, false, out.side.data() + start);
        EXPECT_EQ (peak (out.left), 0.0) << characterNames[character];
        EXPECT_EQ (peak (out.right), 0.0);
        EXPECT_EQ (peak (out.side), 0.0);
    }
}

TEST (HfSaturator, CharacterChangeCrossfadesThenHandsOverToTheNewKernel)
{
    const TestSignal in (blockSize * 2400);
    auto stage = makeStage (3000.0, 0);
    Output out (in.size());
    // Forty blocks, about 13 ms, get the first character going before the change. They land at the
    // start of out, which the loop below writes again.
    run (stage, Path::process, TestSignal (blockSize * 40), out, 12.0, false, false);
    EXPECT_TRUE (stage.isCharacterActive (0));

    // The targets change on a running stage here, so the old and new characters must overlap for a
    // while instead of switching at once.
    stage.setTargets (3000.0, 0.0, 0, false, 2);
    std::vector<double> previous;
    double largestStep = 0.0, last = 0.0;
    for (int start = 0; start < in.size(); start += blockSize)
    {
        const auto s = (size_t) start;
        stage.process (in.left.data() + s, in.right.data() + s, out.left.data() + s, out.right.data() + s, blockSize,
                       12.0, 12.0, false, nullptr);
        for (int i = 0; i < blockSize; ++i)
        {
            // Tracks the largest jump between neighbouring samples, across block borders as well,
            // since last survives from one block to the next. A hard switch or a reset of the
            // filters in the middle of the signal would show up as a single large step.
            largestStep = std::max (largestStep, std::abs (out.left[s + (size_t) i] - last));
            last = out.left[s + (size_t) i];
        }
    }

    // The weight must arrive at exactly 1, not just come near it. The loop gives the crossfade
    // 2400 blocks, or 0.8 s, to finish and hand over.
    EXPECT_EQ (stage.getCharacterWeight (2), 1.0);
    EXPECT_TRUE (stage.isCharacterActive (2));
    EXPECT_FALSE (stage.isCharacterActive (0)) << "the old character's bank is cleared once the kernel takes over";
    EXPECT_LT (largestStep, 0.5);
}

// One stage gets 8 samples per call and the other the same samples as 3 + 5. If the control tick
// counter started again with each call, the split stage would update its controls at other samples
// and drift away, so the outputs must match exactly. The test uses 8 times oversampling, unlike
// the other tests with their factor of 4.
TEST (HfSaturator, ControlTickPhaseCarriesAcrossCalls)
{
    const TestSignal in (8 * 64);
    constexpr int oversampling = 8;

    for (int character = 0; character < 4; ++character)
    {
        HfSaturator whole, split;
        for (auto* s : { &whole, &split })
        {
            // As in makeStage, the targets come first and prepare second; it is written out here
            // because makeStage fixes the rate and the factor.
            s->setTargets (5000.0, 0.0, 0, false, character);
            s->prepare (baseRate * oversampling, oversampling);
        }

        Output a (in.size()), b (in.size());
        for (int start = 0; start < in.size(); start += 8)
        {
            const auto s = (size_t) start;
            whole.process (in.left.data() + s, in.right.data() + s, a.left.data() + s, a.right.data() + s, 8, 20.0,
                           20.0, false, a.side.data() + s);
            split.process (in.left.data() + s, in.right.data() + s, b.left.data() + s, b.right.data() + s, 3, 20.0,
                           20.0, false, b.side.data() + s);
            split.process (in.left.data() + s + 3, in.right.data() + s + 3, b.left.data() + s + 3,
                           b.right.data() + s + 3, 5, 20.0, 20.0, false, b.side.data() + s + 3);
        }
        EXPECT_EQ (maxDifference (a.left, b.left), 0.0) << characterNames[character];
        EXPECT_EQ (maxDifference (a.side, b.side), 0.0);
    }
}

TEST (HfSaturator, AudioThreadCallsDoNotAllocate)
{
    const TestSignal in (blockSize);
    auto stage = makeStage (1800.0, 1);
    Output out (blockSize);

    // Created after the signal, stage and output, so that their vectors stay out of the count. The
    // calls that follow cover a steady drive with blend and side array, a ramp that has no side
    // array, zero drive, and a change of frequency and character on the running stage.
    AllocationCounter counter;
    stage.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), blockSize, 12.0, 12.0, true,
                   out.side.data());
    stage.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), blockSize, 12.0, 6.0, true,
                   nullptr);
    stage.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), blockSize, 0.0, 0.0, true,
                   nullptr);
    stage.setTargets (5000.0, 0.5, 3, false, 3);
    stage.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), blockSize, 6.0, 6.0, false,
                   nullptr);
    EXPECT_EQ (counter.allocations(), 0u);
}

//==============================================================================
TEST (HfSaturator, DriveCurvesSpanTheirRanges)
{
    struct Span
    {
        int character;
        double atZero, atMax;
    };
    // Gains at 0 and 36 dB for each character. The curve starts below 1 rather than at it, and a
    // drive beyond the range must hold the end value, which the 99 dB check covers.
    const Span spans[] = { { 0, 0.65, 7.2504875 }, { 1, 0.6, 6.717525 }, { 2, 0.45, 4.95765 }, { 3, 0.95, 11.89715 } };

    for (const auto& span : spans)
    {
        SCOPED_TRACE (characterNames[span.character]);
        EXPECT_NEAR (HfSaturator::driveCurveGain (span.character, 0.0), span.atZero, 1.0e-12);
        EXPECT_NEAR (HfSaturator::driveCurveGain (span.character, 36.0), span.atMax, 1.0e-12);
        EXPECT_NEAR (HfSaturator::driveCurveGain (span.character, 99.0), span.atMax, 1.0e-12);

        double previous = 0.0;
        // A step of 0.25 is exact in binary, so the loop really ends on 36.0 after 145 points. The
        // gain may stay level but never fall as the drive rises; starting previous at 0 also makes
        // the first check reject a negative gain.
        for (double d = 0.0; d <= 36.0; d += 0.25)
        {
            const auto g = HfSaturator::driveCurveGain (span.character, d);
            EXPECT_GE (g, previous);
            previous = g;
        }
    }

    // Points inside the range pin the shape between the ends. For character 3 a straight line from
    // 0.95 at 0 dB to 7.75 at 24 dB would give 2.65 at 6 dB, but 1.94875 is expected. With x = 6 /
    // 24 that fits 0.95 + 6.8 * (0.45x + 0.55x^2), and the point for character 2 at 1 dB fits the
    // same form between 0.45 and 3.25.
    EXPECT_NEAR (HfSaturator::driveCurveGain (2, 1.0), 0.5051736111111111, 1.0e-12);
    EXPECT_NEAR (HfSaturator::driveCurveGain (2, 24.0), 3.25, 1.0e-12);
    EXPECT_NEAR (HfSaturator::driveCurveGain (2, 30.0), 4.0566625, 1.0e-12);
    EXPECT_NEAR (HfSaturator::driveCurveGain (3, 6.0), 1.94875, 1.0e-12);
    EXPECT_NEAR (HfSaturator::driveCurveGain (3, 24.0), 7.75, 1.0e-12);
    EXPECT_NEAR (HfSaturator::driveCurveGain (0, 24.0), 4.75, 1.0e-12);
}

TEST (HfSaturator, LevelMakeupRestoresTheFundamental)
{
    // Zero and negative levels give exactly 1, a huge level is held at 6, and a tiny one comes out
    // near 1, so the makeup leaves quiet signals almost unchanged and cannot grow without limit.
    EXPECT_EQ (HfSaturator::levelMakeup (0, 0.0), 1.0);
    EXPECT_EQ (HfSaturator::levelMakeup (0, -2.0), 1.0);
    EXPECT_EQ (HfSaturator::levelMakeup (3, 1.0e9), 6.0);
    EXPECT_NEAR (HfSaturator::levelMakeup (1, 1.0e-4), 1.0, 1.0e-3);

    // The makeup times the curve's measured gain on a sine is 1 between the table's points.
    constexpr double twoPi = 6.283185307179586;
    for (int row = 0; row < 8; ++row)
    {
        constexpr double biases[] = { 0.09, 0.26, 0.12, 0.24, -0.07, -0.22, -0.1, -0.2 };
        // The sign can be dropped: the curve for -c is the curve for c turned about the origin,
        // and a sine gives both the same power around the mean.
        const double bias = std::abs (biases[row]);
        for (const auto q : { 0.3, 1.1, 2.7 })
        {
            const auto c = bias;
            // x / sqrt(x^2 + 1) has the slope (c^2 + 1)^-1.5 at c, so multiplying by t makes the
            // slope at rest 1, and subtracting u makes zero input give zero. For c = 0.26, t is
            // about 1.103 and u about 0.252.
            const auto t = std::pow (c * c + 1.0, 1.5), u = c / std::sqrt (c * c + 1.0);
            double sum = 0.0, sumOfSquares = 0.0;
            constexpr int points = 4096;
            for (int n = 0; n < points; ++n)
            {
                // Samples at the middle of 4096 equal steps cover exactly one period, so the sums
                // below are averages over a full cycle without a doubled end point.
                const auto x = q * std::sin (twoPi * (n + 0.5) / points) + c;
                const auto y = t * (x / std::sqrt (x * x + 1.0) - u);
                sum += y;
                sumOfSquares += y * y;
            }
            const auto mean = sum / points;
            // The mean is removed first, because the offset curve adds a constant that is not
            // signal. Twice the remaining power gives the squared amplitude of a sine of equal
            // power: an undistorted q * sin has power q^2 / 2 and comes out with a gain of exactly
            // 1. Harmonics count toward this gain.
            const auto gain = std::sqrt (2.0 * (sumOfSquares / points - mean * mean)) / q;
            EXPECT_NEAR (HfSaturator::levelMakeup (row, q) * gain, 1.0, 0.01) << "row " << row << " q " << q;
        }
    }
}

//==============================================================================
// Two stages through processPair against twins of them through their own process: where both run
// one character's kernel (AVX2/FMA) their sample-by-sample passes run side by side, and every lane
// must give what its own stage gives. Stage b starts a few samples late, so the two stages' control
// ticks fall on different samples; the block lengths cover runs of one, odd, whole and two kernel
// runs.
struct PairStage
{
    int character;
    double frequencyHz, driveDb;
    bool blend, mono;
};

struct PairCase
{
    PairStage a, b;
    bool pairs; // both run one character's kernel
};

TEST (HfSaturator, PairOfStagesGivesEachStagesOwnProcess)
{
    const PairCase cases[] = {
        { { 0, 3000.0, 12.0, false, false }, { 0, 1800.0, 3.0, true, false }, true },
        { { 0, 12000.0, 36.0, true, false }, { 0, 2600.0, 20.0, false, true }, true },
        { { 1, 3000.0, 12.0, false, true }, { 1, 16000.0, 30.0, true, true }, true },   // mono: shared output
        { { 1, 3000.0, 18.0, false, false }, { 1, 1800.0, 6.0, true, true }, true },    // stereo side on a
        { { 1, 2500.0, 24.0, true, false }, { 1, 9000.0, 10.0, false, false }, true },  // side on both
        { { 2, 3000.0, 2.0, false, false }, { 2, 1500.0, 36.0, true, false }, true },
        { { 3, 5000.0, 18.0, false, false }, { 3, 2000.0, 1.0, false, true }, true },
        { { 0, 3000.0, 12.0, false, false }, { 3, 3000.0, 12.0, false, false }, false }, // characters differ
        { { 2, 3000.0, 12.0, false, false }, { 2, 800.0, 12.0, false, false }, false },  // b below the HF band
        { { 1, 3000.0, 0.0, false, false }, { 1, 3000.0, 12.0, false, false }, false },  // a at 0 dB rings out
    };
    // The lengths add up to 887 samples per round, which gives 63 calls over the signal. Single
    // samples and odd lengths shift where each later call falls against the control ticks.
    const int lengths[] = { 64, 64, 37, 1, 64, 128, 64, 63, 16, 64, 128, 128, 2, 64 };
    constexpr int lead = 5; // b's samples before the pairs
    // Different seeds give the stages different input, so a lane that read its neighbour's samples
    // would not match its own twin.
    const TestSignal inA (4096, false, 11), inB (4096, false, 23);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (characterNames[c.a.character]) + " beside " + characterNames[c.b.character] +
                      " at " + std::to_string (c.a.frequencyHz) + " / " + std::to_string (c.b.frequencyHz) + " Hz");
        const auto stageFor = [] (const PairStage& p) { return makeStage (p.frequencyHz, p.character, 0, p.mono); };
        // Each stage has a twin with equal settings and an equal fill. The twins never meet in one
        // call, so their output is the reference for what a lane should give.
        auto pairedA = stageFor (c.a), pairedB = stageFor (c.b), ownA = stageFor (c.a), ownB = stageFor (c.b);
        Output pairedOutA (inA.size(), 0.05), pairedOutB (inB.size(), -0.03), ownOutA (inA.size(), 0.05),
            ownOutB (inB.size(), -0.03);

        const auto callOf = [] (const TestSignal& in, Output& out, const PairStage& p, int start) -> HfSaturator::KernelCall
        {
            const auto s = (size_t) start;
            // A mono stage gets no side array, so its side output keeps its zeros in both runs.
            // The call holds bare pointers into the signal and output vectors, which must
            // therefore keep their size while it is in use.
            return { in.left.data() + s,  in.right.data() + s, out.left.data() + s,
                     out.right.data() + s, p.driveDb,          p.driveDb,
                     p.blend,              p.mono ? nullptr : out.side.data() + s };
        };
        const auto own = [] (HfSaturator& stage, const HfSaturator::KernelCall& k, int n)
        { stage.process (k.inLeft, k.inRight, k.outLeft, k.outRight, n, k.driveStartDb, k.driveEndDb, k.blend, k.side); };

        // Both copies of b process the lead, so they enter the loop in equal states, 5 samples
        // ahead of a.
        own (pairedB, callOf (inB, pairedOutB, c.b, 0), lead);
        own (ownB, callOf (inB, ownOutB, c.b, 0), lead);

        int pairedCalls = 0;
        // start moves on by the length just used before k selects the next one. The margin of 128
        // is the longest length, so with the lead included no call reads past the end of the
        // signals.
        for (int start = 0, k = 0; start + lead + 128 <= inA.size(); start += lengths[k], k = (k + 1) % 14)
        {
            const auto n = lengths[k];
            HfSaturator::processPair (pairedA, callOf (inA, pairedOutA, c.a, start), pairedB,
                                      callOf (inB, pairedOutB, c.b, start + lead), n);
            // A call counts when both stages report a paired run. Matching output alone could not
            // show this, because processing the stages one after the other gives the same samples.
            pairedCalls += pairedA.lastCallRanPaired() && pairedB.lastCallRanPaired() ? 1 : 0;
            own (ownA, callOf (inA, ownOutA, c.a, start), n);
            own (ownB, callOf (inB, ownOutB, c.b, start + lead), n);
        }

        // The same operations on each lane: equal but for the compiler's fused multiply-adds.
        constexpr double tolerance = 1.0e-13;
        EXPECT_LT (maxDifference (pairedOutA.left, ownOutA.left), tolerance);
        EXPECT_LT (maxDifference (pairedOutA.right, ownOutA.right), tolerance);
        EXPECT_LT (maxDifference (pairedOutA.side, ownOutA.side), tolerance);
        EXPECT_LT (maxDifference (pairedOutB.left, ownOutB.left), tolerance);
        EXPECT_LT (maxDifference (pairedOutB.right, ownOutB.right), tolerance);
        EXPECT_LT (maxDifference (pairedOutB.side, ownOutB.side), tolerance);
        EXPECT_GT (peak (ownOutA.left) + peak (ownOutB.left), 0.06); // beyond the initial fills
        if (c.a.character == 1 && !c.a.mono && c.a.driveDb > 0.0)
        {
            EXPECT_GT (peak (ownOutA.side), 1.0e-6);
        }
        // Requiring more than 40 of the 63 calls leaves room for lengths that do not pair. In the
        // other cases, or without AVX2, not a single call may claim to have paired.
        if (c.pairs && avx2Available())
            EXPECT_GT (pairedCalls, 40);
        else
            EXPECT_EQ (pairedCalls, 0);
    }
}

// Groups of stages (four, and fewer) through processGroup in each build against twins through
// their own process: where all of a group run one character's kernel the AVX-512 build runs their
// sample-by-sample passes side by side (a group of three with an idle lane), the AVX2 build two by
// two; each lane must give what its own stage gives. The stages start at different samples, so
// their control ticks fall apart.
struct GroupCase
{
    PairStage stages[4];
    bool inFour;    // all of the group run one character's kernel
    int count = 4; // the group is the first count stages
};

TEST (HfSaturator, GroupOfFourStagesGivesEachStagesOwnProcess)
{
    // Five full groups that can share a kernel come first, then three in which one member prevents
    // it, then groups of three, two and one. Entries left out of a shorter group are zeroed by the
    // initializer and never read, because the loops stop at count.
    const GroupCase cases[] = {
        { { { 0, 3000.0, 12.0, false, false },
            { 0, 1800.0, 3.0, true, false },
            { 0, 12000.0, 36.0, true, true },
            { 0, 2600.0, 20.0, false, false } },
          true },
        { { { 1, 3000.0, 12.0, false, true },
            { 1, 16000.0, 30.0, true, true },
            { 1, 2000.0, 6.0, false, true },
            { 1, 5000.0, 24.0, true, true } },
          true }, // mono: shared output
        { { { 1, 3000.0, 18.0, false, false },
            { 1, 1800.0, 6.0, true, true },
            { 1, 9000.0, 10.0, false, false },
            { 1, 2500.0, 24.0, true, true } },
          true }, // side signals on two
        { { { 2, 3000.0, 2.0, false, false },
            { 2, 1500.0, 36.0, true, false },
            { 2, 7000.0, 14.0, false, true },
            { 2, 4000.0, 9.0, true, false } },
          true },
        { { { 3, 5000.0, 18.0, false, false },
            { 3, 2000.0, 1.0, false, true },
            { 3, 11000.0, 28.0, true, false },
            { 3, 3000.0, 12.0, false, false } },
          true },
        { { { 0, 3000.0, 12.0, false, false },
            { 0, 2000.0, 12.0, false, false },
            { 0, 4000.0, 8.0, false, false },
            { 3, 3000.0, 12.0, false, false } },
          false }, // one character differs
        { { { 2, 3000.0, 12.0, false, false },
            { 2, 2500.0, 12.0, false, false },
            { 2, 800.0, 12.0, false, false },
            { 2, 6000.0, 12.0, false, false } },
          false }, // one below the HF band
        { { { 1, 3000.0, 12.0, false, false },
            { 1, 3000.0, 0.0, false, false },
            { 1, 3000.0, 12.0, false, false },
            { 1, 3000.0, 12.0, false, false } },
          false }, // one at 0 dB rings out
        // Groups of fewer: the AVX-512 build runs three in the four-lane kernel with an idle lane.
        { { { 0, 1800.0, 12.0, true, false },
            { 0, 9000.0, 24.0, false, false },
            { 0, 3000.0, 6.0, true, true } },
          true,
          3 },
        { { { 1, 2500.0, 18.0, true, false },
            { 1, 6000.0, 30.0, false, true },
            { 1, 4000.0, 9.0, true, false } },
          true,
          3 }, // side signals on two
        { { { 3, 4000.0, 15.0, true, false }, { 3, 12000.0, 3.0, false, false } }, true, 2 },
        { { { 2, 3000.0, 20.0, true, false } }, true, 1 },
        { { { 0, 3000.0, 12.0, false, false },
            { 1, 3000.0, 12.0, false, false },
            { 0, 3000.0, 12.0, false, false } },
          false,
          3 }, // one character differs
    };
    const int lengths[] = { 64, 64, 37, 1, 64, 128, 64, 63, 16, 64, 128, 128, 2, 64 };
    // The leads are all different and stay below the 16 samples that the main loop reserves for
    // them. For the longest lead, 11, the last possible read still ends inside the signal.
    const int leads[4] = { 0, 5, 11, 2 }; // each stage's samples before the groups
    const TestSignal inputs[4] { TestSignal (4096, false, 11), TestSignal (4096, false, 23),
                                 TestSignal (4096, false, 31), TestSignal (4096, false, 47) };

    const auto callOf = [] (const TestSignal& in, Output& out, const PairStage& p, int start) -> HfSaturator::KernelCall
    {
        const auto s = (size_t) start;
        return { in.left.data() + s,
                 in.right.data() + s,
                 out.left.data() + s,
                 out.right.data() + s,
                 p.driveDb,
                 p.driveDb,
                 p.blend,
                 p.mono ? nullptr : out.side.data() + s };
    };
    const auto own = [] (HfSaturator& stage, const HfSaturator::KernelCall& k, int n)
    { stage.process (k.inLeft, k.inRight, k.outLeft, k.outRight, n, k.driveStartDb, k.driveEndDb, k.blend, k.side); };

    for (const auto build : { KernelBuild::plain, KernelBuild::avx2, KernelBuild::avx512 })
    {
        if (!kernelBuildAvailable (build))
            continue;
        // The override lasts for one pass of the outer loop, so the grouped stages and their twins
        // run under the same build and the next build starts from a released override.
        const ScopedKernelBuild scope (build);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (kernelBuildName (build)) + ", " + characterNames[c.stages[0].character] +
                          " first");
            std::vector<HfSaturator> grouped, alone;
            std::vector<Output> groupedOut, aloneOut;
            const auto count = c.count;
            for (int k = 0; k < count; ++k)
            {
                const auto& p = c.stages[k];
                grouped.push_back (makeStage (p.frequencyHz, p.character, 0, p.mono));
                alone.push_back (makeStage (p.frequencyHz, p.character, 0, p.mono));
                // The fills are 0.05, 0.03, 0.01 and -0.01, different for each stage, so a lane
                // that blended into a neighbour's array would give a visibly wrong level.
                groupedOut.emplace_back (inputs[k].size(), 0.05 - 0.02 * k);
                aloneOut.emplace_back (inputs[k].size(), 0.05 - 0.02 * k);
            }
            for (int k = 0; k < count; ++k)
            {
                // The first stage has no lead and skips the call, so a zero-length block is not
                // part of what this test covers.
                if (leads[k] == 0)
                    continue;
                own (grouped[(size_t) k], callOf (inputs[k], groupedOut[(size_t) k], c.stages[k], 0), leads[k]);
                own (alone[(size_t) k], callOf (inputs[k], aloneOut[(size_t) k], c.stages[k], 0), leads[k]);
            }

            int callsInFour = 0, callsPaired = 0;
            for (int start = 0, j = 0; start + 16 + 128 <= inputs[0].size(); start += lengths[j], j = (j + 1) % 14)
            {
                const auto n = lengths[j];
                HfSaturator* stages[4];
                HfSaturator::KernelCall calls[4];
                for (int k = 0; k < count; ++k)
                {
                    // Taking addresses is fine here because the vector stopped growing in the
                    // setup loop; adding a stage later could move the others and leave these
                    // pointers dangling.
                    stages[k] = &grouped[(size_t) k];
                    calls[k] = callOf (inputs[k], groupedOut[(size_t) k], c.stages[k], start + leads[k]);
                }
                HfSaturator::processGroup (stages, calls, count, n);
                auto inFour = true, paired = true;
                for (int k = 0; k < count; ++k)
                {
                    // A call counts only if each stage of the group agrees, so a group in which
                    // just two members ran side by side adds to neither number.
                    inFour = inFour && grouped[(size_t) k].lastCallRanInFour();
                    paired = paired && grouped[(size_t) k].lastCallRanPaired();
                    own (alone[(size_t) k], callOf (inputs[k], aloneOut[(size_t) k], c.stages[k], start + leads[k]), n);
                }
                callsInFour += inFour ? 1 : 0;
                callsPaired += paired ? 1 : 0;
            }

            // The same operations on each lane: equal but for the compiler's fused multiply-adds.
            constexpr double tolerance = 1.0e-13;
            for (size_t k = 0; k < (size_t) count; ++k)
            {
                EXPECT_LT (maxDifference (groupedOut[k].left, aloneOut[k].left), tolerance) << k;
                EXPECT_LT (maxDifference (groupedOut[k].right, aloneOut[k].right), tolerance) << k;
                EXPECT_LT (maxDifference (groupedOut[k].side, aloneOut[k].side), tolerance) << k;
                const std::vector<double> fill (aloneOut[k].left.size(), 0.05 - 0.02 * (double) k);
                // Stages at or below 1000 Hz have weight 0 and are left out, since the 800 Hz
                // member is there to break up the group and not to be heard.
                if (c.stages[k].frequencyHz > 1000.0)
                {
                    EXPECT_GT (maxDifference (aloneOut[k].left, fill), 1.0e-3) << k; // the stage sounds
                }
            }
            const auto fourLanes =
                c.inFour && build == KernelBuild::avx512 && count >= HfSaturator::smallestFourLaneGroup;
            if (fourLanes)
            {
                EXPECT_GT (callsInFour, 40);
            }
            else
            {
                EXPECT_EQ (callsInFour, 0);
            }
            // A call in four lanes is expected to report as paired too. Without four lanes a group
            // of two or four splits into pairs, but in a group of three one stage is left over, so
            // nothing is claimed for it. Groups with mixed members may still contain a pair, which
            // is why they have no expectation here either.
            if (c.inFour && build != KernelBuild::plain && count > 1 && (count % 2 == 0 || fourLanes))
            {
                EXPECT_GT (callsPaired, 40);
            }
            if (build == KernelBuild::plain)
            {
                // The plain build has no side-by-side passes, so even a group of equal characters
                // must run one stage after another.
                EXPECT_EQ (callsPaired, 0);
            }
        }
    }
}
