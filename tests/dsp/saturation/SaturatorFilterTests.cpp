/*
 * Checks the colour tilt filter, the band region filter and the harmonics range filter at a 48 kHz
 * sample rate. Frequency behaviour is measured by feeding a unit impulse through a per-sample step
 * and evaluating the recorded response at chosen frequencies, then comparing that with a
 * closed-form value. The later tests take the per-sample steps as the reference for the 16-sample
 * block forms, and the block forms in turn as the reference for the pair and quad forms. Noise
 * comes from fixed seeds, and state carries over between samples and blocks, so each form under
 * comparison needs its own state object and the same input in the same order.
 */
#include "dsp/saturation/BandRegionStep.h"
#include "dsp/saturation/ColorFilter.h"
#include "dsp/saturation/CpuFeatures.h"
#include "dsp/saturation/HarmonicsRangeFilter.h"
#include "KernelBuilds.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
// Several literals below depend on this rate: 960 samples are 20 ms, fs / 16 is 3 kHz and 0.475 fs
// is 22.8 kHz. Changing it means working those out again.
constexpr double fs = 48000.0;

double toDb (double x)
{
    return 20.0 * std::log10 (x);
}

// Magnitude of a (decayed) impulse response at a frequency.
double magnitudeAt (const std::vector<double>& response, double hz)
{
    // Evaluates the Fourier sum directly at one frequency, so hz need not fall on an FFT bin.
    // Whatever the response still holds after its last sample is missing from the sum, which is
    // why it has to have decayed by then.
    std::complex<double> sum;
    for (size_t n = 0; n < response.size(); ++n)
        sum += response[n] * std::polar (1.0, -2.0 * pi * hz * (double) n / fs);
    return std::abs (sum);
}

// The step is called once per sample in time order, with 1.0 first and zeros after. It has to
// start from cleared state, or the tail of earlier input would be mixed into the result. The
// default length is about 0.68 s at 48 kHz, which gives low or resonant bands time to ring out.
template <typename Step>
std::vector<double> impulseResponse (Step&& step, int length = 32768)
{
    std::vector<double> response ((size_t) length);
    for (int n = 0; n < length; ++n)
        response[(size_t) n] = step (n == 0 ? 1.0 : 0.0);
    return response;
}

// The tests that use this measure from the very first sample, so the gain must already be at its
// target when the filter is returned. Compare the setColor call further down, after which the gain
// takes time to arrive.
ColorFilter settledColor (double frequencyHz, double colorDb)
{
    ColorFilter filter;
    filter.configure (fs, frequencyHz, colorDb, 38);
    filter.reset();
    return filter;
}
} // namespace

//==============================================================================
TEST (ColorFilter, NineDbTiltOnOneKilohertzBand)
{
    auto filter = settledColor (1000.0, 9.0);
    ASSERT_TRUE (filter.isActive());

    const auto response = impulseResponse ([&] (double x) { return filter.process ({ x, x }).left; });

    // At 0 Hz the Fourier factor is 1 for each sample, so the plain sum is the DC gain. At half
    // the sample rate it alternates between 1 and -1, so the alternating sum is the Nyquist gain.
    double dc = 0.0, nyquist = 0.0;
    for (size_t n = 0; n < response.size(); ++n)
    {
        dc += response[n];
        nyquist += (n % 2 == 0 ? 1.0 : -1.0) * response[n];
    }

    // The tilt is split evenly around the band: 9 dB becomes -4.5 dB at the bottom and +4.5 dB at
    // the top, with 0 dB at 1 kHz.
    EXPECT_NEAR (toDb (std::abs (dc)), -4.5, 1.0e-9);
    EXPECT_NEAR (toDb (std::abs (nyquist)), 4.5, 1.0e-9);
    EXPECT_NEAR (toDb (magnitudeAt (response, 1000.0)), 0.0, 1.0e-9);
}

TEST (ColorFilter, HighBandKeepsItsCornerAndStaysUnityAtTheBand)
{
    // Above fs / 16 the corner stays at 3 kHz and the normaliser keeps the band at 0 dB.
    auto filter = settledColor (10000.0, 9.0);
    const auto response = impulseResponse ([&] (double x) { return filter.process ({ x, x }).left; });

    EXPECT_NEAR (toDb (magnitudeAt (response, 10000.0)), 0.0, 1.0e-9);
    // With the corner below the band, the tilt has already raised the level by 10 kHz. Bringing
    // that point back to 0 dB lowers the whole curve, so the low end falls beneath the -4.5 dB
    // that a centred 9 dB tilt would give.
    EXPECT_LT (toDb (magnitudeAt (response, 100.0)), -5.0);
}

TEST (ColorFilter, DeemphasisUndoesPreemphasis)
{
    for (const auto colorDb : { -9.0, -3.0, 4.5, 9.0 })
    {
        auto filter = settledColor (700.0, colorDb);
        std::mt19937 random (7);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        auto worst = 0.0;
        for (int n = 0; n < 4096; ++n)
        {
            const StereoPair x { noise (random), noise (random) };
            // Each sample is undone straight after it is shaped, without a delay in between. That
            // works because the gain is constant here, so the delayed de-emphasis coefficients
            // equal the current ones. The limit of 1e-13 leaves room for rounding only, and it
            // covers both channels.
            const auto y = filter.deemphasize (filter.process (x));
            worst = std::max ({ worst, std::abs (y.left - x.left), std::abs (y.right - x.right) });
        }
        EXPECT_LT (worst, 1.0e-13) << "colour " << colorDb;
    }
}

TEST (ColorFilter, ReturnsToBitExactPassThroughAtZeroDb)
{
    auto filter = settledColor (1000.0, 9.0);
    std::mt19937 random (3);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);

    // Noise fills the filter's memory before the colour is turned off, so the way back to
    // pass-through starts from a state that is not zero.
    for (int n = 0; n < 1000; ++n)
        filter.process ({ noise (random), noise (random) });

    filter.setColor (0.0);
    // Both hold a sample index, with -1 meaning not seen yet, and keep the first hit only. The
    // comparison with 1.0 is exact on purpose: the gain has to land on unity, not merely come
    // close to it.
    int samplesAtUnity = -1;
    int stoppedAt = -1;
    for (int n = 0; n < 48000; ++n)
    {
        const StereoPair x { noise (random), noise (random) };
        const auto y = filter.process (x);
        if (samplesAtUnity < 0 && filter.getGain() == 1.0)
            samplesAtUnity = n;
        if (stoppedAt < 0 && !filter.isActive())
            stoppedAt = n;
        // The sample on which the filter stops is itself held to exact equality, because stoppedAt
        // is set just before this check.
        if (stoppedAt >= 0)
        {
            ASSERT_EQ (y.left, x.left) << "sample " << n;
            ASSERT_EQ (y.right, x.right) << "sample " << n;
        }
    }

    // The de-emphasis coefficients follow the gain through the 38-sample delay; once they are at
    // unity the pair idles for another 38 samples and then stops.
    ASSERT_GE (samplesAtUnity, 0);
    // The two 38-sample waits add up to 76, so a gain that reaches unity at sample 1000 must stop
    // the filter at sample 1076.
    EXPECT_EQ (stoppedAt, samplesAtUnity + 2 * 38);
}

TEST (ColorFilter, ZeroDbIsUntouchedAndAllocatesNothing)
{
    auto filter = settledColor (1000.0, 0.0);
    EXPECT_FALSE (filter.isActive());

    // Created after the filter, so that configuring and resetting it come before the counter
    // exists and only the processing loop is observed.
    AllocationCounter counter;
    for (int n = 0; n < 256; ++n)
    {
        const StereoPair x { std::sin (0.01 * n), std::cos (0.02 * n) };
        const auto y = filter.process (x);
        ASSERT_EQ (y.left, x.left);
        ASSERT_EQ (y.right, x.right);
    }
    EXPECT_EQ (counter.allocations(), 0u);
}

//==============================================================================
struct RegionCase
{
    double frequencyHz;
    double q;
};

class BandRegionStepResponse : public ::testing::TestWithParam<RegionCase>
{
};

TEST_P (BandRegionStepResponse, MatchesTheDesign)
{
    // The expected curve is computed from the same design object that the step runs on. A mismatch
    // therefore points at the step's recursion and not at how the coefficients were chosen.
    const auto param = GetParam();
    const auto design = designStateVariableFilter (param.frequencyHz, param.q, fs);
    BandRegionState state;
    const auto response = impulseResponse (
        [&] (double x) {
            return svfProcessStereo ({ x, 0.0 }, state, design).left;
        });

    for (const auto hz : { 50.0, 300.0, 1000.0, 2500.0, 9000.0 })
    {
        // These are the one-sample and two-sample delays on the unit circle, exp(-jw) and its
        // square, in which the section responses are expressed.
        const auto z1 = std::polar (1.0, -2.0 * pi * hz / fs);
        const auto z2 = z1 * z1;
        const auto bandPass = stateVariableResponse (design.bandPassSection, z1, z2);
        const auto cascade = stateVariableResponse (design.highPassSection, z1, z2) *
                             stateVariableResponse (design.lowPassSection, z1, z2) * design.normalisation;
        // The two paths are added as complex numbers before the magnitude is taken, because their
        // phases differ and adding magnitudes would give too large a value. A blend of 0 leaves
        // the band-pass alone, and 1 leaves the normalised high-pass and low-pass cascade alone.
        const auto expected = std::abs ((1.0 - design.blend) * bandPass + design.blend * cascade);
        // The relative part governs at ordinary levels, about 1e-7 for a gain of 1. The absolute
        // part takes over deep in the stopband, where a purely relative limit would shrink below
        // the error of the summed response.
        EXPECT_NEAR (magnitudeAt (response, hz), expected, 1.0e-9 + 1.0e-7 * expected) << hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Regions, BandRegionStepResponse,
                          ::testing::Values (RegionCase { 1000.0, 4.0 }, RegionCase { 1000.0, 0.75 },
                                             RegionCase { 300.0, 0.3 }, RegionCase { 5000.0, 1.0 }));

TEST (BandRegionStep, OverflowRestartsOnlyTheAffectedChannel)
{
    const auto design = designStateVariableFilter (1000.0, 1.0, fs);
    BandRegionState state;
    // 1e300 is still a finite number, so a check for non-finite input would let it through. The
    // right channel gets ordinary input in the same call to show that it keeps its own result.
    const auto out = svfProcessStereo ({ 1.0e300, 0.5 }, state, design);
    EXPECT_EQ (out.left, 0.0);
    EXPECT_NE (out.right, 0.0);
    // A zero output alone could hide a large value left in the filter's memory, which would spoil
    // later samples, so stored values are checked as well.
    for (const auto& channel : state.sections[0][0])
        EXPECT_EQ (channel, 0.0);

    // The state is reused rather than rebuilt, so the right channel still carries what it gathered
    // from the 0.5 above and has to stay finite beside the NaN.
    const auto nan = svfProcessStereo ({ std::numeric_limits<double>::quiet_NaN(), 0.0 }, state, design);
    EXPECT_EQ (nan.left, 0.0);
    EXPECT_TRUE (std::isfinite (nan.right));
}

//==============================================================================
struct RangeCase
{
    double lowHz;
    double highHz;
    bool enabled;
};

TEST (HarmonicsRangeFilter, WhichEdgesRun)
{
    // With fs at 48 kHz the low-pass limit of 0.475 fs is 22.8 kHz, so 30000 and 96000 leave that
    // edge off while 8000 turns it on. A low limit of 0 leaves the high-pass off. With neither
    // edge running, samples must come back exactly unchanged.
    const RangeCase cases[] = {
        { 0.0, 96000.0, false },  // the default range
        { 0.0, 30000.0, false },  // above 0.475 fs: no low-pass
        { 500.0, 96000.0, true }, // high-pass only
        { 0.0, 8000.0, true },    // low-pass only
        { std::numeric_limits<double>::quiet_NaN(), 96000.0, false },
    };

    for (const auto& c : cases)
    {
        HarmonicsRangeFilter filter;
        filter.prepare (fs, c.lowHz, c.highHz);
        EXPECT_EQ (filter.isEnabled(), c.enabled) << c.lowHz << ".." << c.highHz;

        if (!c.enabled)
        {
            for (int n = 0; n < 64; ++n)
            {
                const StereoPair h { std::sin (0.3 * n), -0.5 * std::sin (0.7 * n) };
                const auto y = filter.processStereo (h);
                ASSERT_EQ (y.left, h.left);
                ASSERT_EQ (y.right, h.right);
            }
        }
    }
}

TEST (HarmonicsRangeFilter, LowLimitFadesInAFourthOrderButterworthHighPass)
{
    HarmonicsRangeFilter filter;
    // Prepared with both edges off, so that the later setRange has to start the high-pass from an
    // amount of 0. Preparing with 500 Hz directly would not exercise the fade.
    filter.prepare (fs, 0.0, 96000.0);
    filter.setRange (500.0, 96000.0);
    EXPECT_TRUE (filter.isEnabled());
    EXPECT_EQ (filter.getHighPass().amount, 0.0);

    // 20 ms time constant.
    for (int n = 0; n < 960; ++n)
        filter.update();
    // 960 samples are one time constant, by which an exponential approach has covered 1 - 1/e,
    // about 0.632 of the way.
    EXPECT_NEAR (filter.getHighPass().amount, 1.0 - std::exp (-1.0), 1.0e-3);

    for (int n = 0; n < 48000; ++n)
        filter.update();
    // The amount has to reach exactly 1, since any remaining dry signal would show in the
    // stopband. No audio has been processed up to here, only update calls, so the impulse below
    // meets empty filter memory.
    ASSERT_EQ (filter.getHighPass().amount, 1.0);

    const auto response = impulseResponse ([&] (double x) { return filter.processStereo ({ x, x }).left; });
    // The bilinear transform maps a frequency f to tan(pi f / fs), so both the cutoff and the
    // measured frequency are warped before their ratio is taken.
    const auto warpedCutoff = std::tan (pi * 500.0 / fs);
    for (const auto hz : { 125.0, 250.0, 500.0, 1000.0, 4000.0 })
    {
        const auto ratio = warpedCutoff / std::tan (pi * hz / fs);
        // Fourth order puts the ratio to the power 2 * 4 = 8. At 500 Hz the ratio is 1 and the
        // level is about -3.01 dB; at 125 Hz the ratio is about 4 and the level about -48 dB.
        const auto butterworth = 1.0 / std::sqrt (1.0 + std::pow (ratio, 8.0));
        EXPECT_NEAR (toDb (magnitudeAt (response, hz)), toDb (butterworth), 1.0e-6) << hz << " Hz";
    }
}

TEST (HarmonicsRangeFilter, NonFiniteSampleClearsOnlyItsChannel)
{
    HarmonicsRangeFilter filter;
    filter.prepare (fs, 500.0, 8000.0);

    std::mt19937 random (11);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    for (int n = 0; n < 2000; ++n)
        filter.processStereo ({ noise (random), noise (random) });

    // The copy keeps the history of the 2000 noise samples and predicts the right channel, which
    // must carry on undisturbed. The fresh filter has no history and predicts the left channel,
    // which must restart from zero.
    auto reference = filter;
    HarmonicsRangeFilter fresh;
    fresh.prepare (fs, 500.0, 8000.0);

    // Drawn once and stored, because the filter and its reference must receive the same right
    // sample; a second draw would give a different number.
    const auto right = noise (random);
    const auto hit = filter.processStereo ({ std::numeric_limits<double>::infinity(), right });
    EXPECT_EQ (hit.left, 0.0);
    EXPECT_EQ (hit.right, reference.processStereo ({ 0.0, right }).right);

    // The fresh filter was not given the non-finite sample. The left outputs can therefore agree
    // only if that sample left nothing behind in the left channel.
    for (int n = 0; n < 500; ++n)
    {
        const StereoPair x { noise (random), noise (random) };
        const auto y = filter.processStereo (x);
        ASSERT_EQ (y.left, fresh.processStereo (x).left);
        ASSERT_EQ (y.right, reference.processStereo (x).right);
    }

    EXPECT_EQ (filter.processMono (std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST (HarmonicsChain, ChannelStepMatchesStereoStep)
{
    HarmonicsRangeFilter filter;
    filter.prepare (fs, 300.0, 5000.0);
    // The range filter serves only to design the low-pass. Both variables are copies with separate
    // memory, so running one form does not advance the other; channel 0 is left and 1 is right.
    auto stereo = filter.getLowPass();
    auto perChannel = stereo;

    for (int n = 0; n < 256; ++n)
    {
        const StereoPair x { std::sin (0.2 * n), std::cos (0.05 * n) };
        const auto y = stereo.processStereo (x);
        ASSERT_EQ (y.left, perChannel.processChannel (x.left, 0));
        ASSERT_EQ (y.right, perChannel.processChannel (x.right, 1));
    }
}

//==============================================================================
// The block forms against the per-sample steps they replace, bit for bit, through ordinary
// signal, samples that are not finite and states that overflow (which fall back to the steps).
namespace
{
// The fixed seed makes repeated calls return the same signal, so separate calls can be compared.
// The length must be greater than 900, because the troubled samples are written at fixed positions
// without a bounds check.
std::vector<StereoPair> troubledSignal (size_t length)
{
    std::mt19937 generator (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<StereoPair> x (length);
    for (size_t n = 0; n < length; ++n)
        x[n] = { noise (generator), 0.5 * noise (generator) };
    x[300].left = std::numeric_limits<double>::quiet_NaN();
    x[301].right = std::numeric_limits<double>::infinity();
    x[700] = { 1.0e300, -1.0e300 }; // drives the states past their bound
    x[900].right = 1.0e300;
    return x;
}

// Stricter than comparing with ==, since it tells 0.0 from -0.0, and also usable where == is not,
// since two NaNs with the same bits count as equal.
bool sameBits (StereoPair a, StereoPair b)
{
    return std::memcmp (&a, &b, sizeof (StereoPair)) == 0;
}
} // namespace

TEST (BandRegionStep, BlockFormIsTheStereoStep)
{
    // The plain build bit for bit; the AVX2/FMA and AVX-512 builds within the rounding of their
    // fused products. The second signal puts its troubles on the first and last sample of blocks.
    auto edges = troubledSignal (1600);
    // In blocks of 16, samples 320 and 800 are the first of their blocks (20 * 16 and 50 * 16),
    // while 335 and 1007 are the last (20 * 16 + 15 and 62 * 16 + 15). The troubles inherited from
    // troubledSignal, such as 300 = 18 * 16 + 12, lie inside a block.
    edges[320].left = std::numeric_limits<double>::quiet_NaN();
    edges[335].right = std::numeric_limits<double>::infinity();
    edges[800] = { 1.0e300, 1.0e300 };
    edges[1007].left = -1.0e300;
    enum class Build
    {
        plain,
        avx2,
        widest // AVX-512 where the processor has it
    };
    for (const auto& input : { troubledSignal (1600), edges })
        for (const auto build : { Build::plain, Build::avx2, Build::widest })
            for (const auto& design :
                 { designStateVariableFilter (800.0, 2.0, fs), designStateVariableFilter (3000.0, 0.4, fs),
                   designStateVariableFilter (120.0, 0.7, fs) })
            {
                const auto plainBuild = build == Build::plain;
                // The pointers let a scope object be created conditionally and still live to the
                // end of this pass, so it covers both the block run and the step run. For the
                // widest build both stay null and the default kernel choice applies.
                std::unique_ptr<ScopedPlainKernels> plain;
                std::unique_ptr<ScopedAvx2Kernels> avx2;
                if (plainBuild)
                    plain = std::make_unique<ScopedPlainKernels>();
                if (build == Build::avx2)
                    avx2 = std::make_unique<ScopedAvx2Kernels>();
                BandRegionState byStep, byBlock;
                std::vector<StereoPair> output (input.size());
                // The signal length must be a multiple of 16, here 100 blocks, or the last call
                // would run past the end. The state is kept from block to block, so an error at a
                // block boundary shows up in the samples after it.
                for (size_t start = 0; start < input.size(); start += 16)
                    svfProcessBlock (input.data() + start, output.data() + start, 16, byBlock, design);
                for (size_t n = 0; n < input.size(); ++n)
                {
                    const auto y = svfProcessStereo (input[n], byStep, design);
                    if (plainBuild)
                    {
                        ASSERT_TRUE (sameBits (y, output[n])) << n;
                    }
                    else
                    {
                        // A NaN on either side fails this check too, so the fallback has to
                        // deliver finite output at the troubled samples.
                        ASSERT_NEAR (y.left, output[n].left, 1.0e-13) << n;
                        ASSERT_NEAR (y.right, output[n].right, 1.0e-13) << n;
                    }
                }
            }
}

TEST (BandRegionStep, PairOfBandsIsEachBandsBlockForm)
{
    // Two and four bands side by side against each band's own block form, through overflows and
    // non-finite samples in one band only, in others only and in several, at blend weights 0, 1
    // and between.
    const auto troubled = troubledSignal (1600);
    // The clean signal is smooth and finite, so in a mixed group any disturbance in its band must
    // have leaked over from a neighbour.
    std::vector<StereoPair> clean (troubled.size()), shifted (troubled.size());
    for (size_t n = 0; n < clean.size(); ++n)
    {
        clean[n] = { std::sin (0.01 * (double) n), 0.5 * std::cos (0.023 * (double) n) };
        // Reading 250 samples ahead moves the troubles from 300, 301, 700 and 900 to 50, 51, 450
        // and 650, so two troubled bands do not fail in the same block.
        shifted[n] = troubled[(n + 250) % troubled.size()]; // its troubles at other samples
    }
    BandRegionFilter designs[] = { designStateVariableFilter (800.0, 2.0, fs),
                                   designStateVariableFilter (3000.0, 0.4, fs),
                                   designStateVariableFilter (120.0, 0.7, fs) };
    // Only the weight is overwritten and the rest of each design stays, which makes certain that
    // both end points and a true mixture are run whatever the design function chose.
    designs[0].blend = 0.0;
    designs[1].blend = 1.0;
    designs[2].blend = 0.35;
    using Signals = std::vector<const std::vector<StereoPair>*>;
    const Signals groups[] = { { &troubled, &clean },
                               { &clean, &troubled },
                               { &troubled, &troubled },
                               { &troubled, &clean, &clean, &clean },
                               { &clean, &clean, &clean, &troubled },
                               { &clean, &shifted, &clean, &troubled },
                               { &troubled, &shifted, &troubled, &shifted } };
    enum class Build
    {
        plain,
        avx2,
        widest // AVX-512 where the processor has it
    };
    for (const auto& signals : groups)
        for (const auto build : { Build::plain, Build::avx2, Build::widest })
            for (int d = 0; d < 3; ++d)
            {
                std::unique_ptr<ScopedPlainKernels> plain;
                std::unique_ptr<ScopedAvx2Kernels> avx2;
                if (build == Build::plain)
                    plain = std::make_unique<ScopedPlainKernels>();
                if (build == Build::avx2)
                    avx2 = std::make_unique<ScopedAvx2Kernels>();
                const auto size = signals.size();
                std::vector<BandRegionState> grouped (size), alone (size);
                std::vector<std::vector<StereoPair>> bands, expected;
                // These point into the grouped vector and the designs array, neither of which is
                // resized afterwards, so the addresses hold for the whole run. With two bands only
                // the first two entries are filled and used.
                BandRegionState* states[4];
                const BandRegionFilter* bandDesigns[4];
                for (size_t k = 0; k < size; ++k)
                {
                    bands.push_back (*signals[k]);
                    expected.emplace_back (signals[k]->size());
                    states[k] = &grouped[k];
                    // Rotates the designs so that neighbours differ. With d = 1, two bands get
                    // designs 1 and 2, with blends 1 and 0.35; four bands get 1, 2, 0 and 1.
                    bandDesigns[k] = &designs[((size_t) d + k) % 3];
                }
                for (size_t start = 0; start < troubled.size(); start += 16)
                {
                    StereoPair* blocks[4];
                    for (size_t k = 0; k < size; ++k)
                        blocks[k] = bands[k].data() + start;
                    // The grouped forms overwrite their blocks, so bands starts as a copy of the
                    // signals. The reference below reads the untouched originals and writes to
                    // expected, under the same kernel build.
                    if (size == 2)
                        svfProcessBlockPair (blocks[0], *states[0], *bandDesigns[0], blocks[1], *states[1],
                                             *bandDesigns[1], 16);
                    else
                        svfProcessBlockQuad (blocks, states, bandDesigns, 16);
                    for (size_t k = 0; k < size; ++k)
                        svfProcessBlock (signals[k]->data() + start, expected[k].data() + start, 16, alone[k],
                                         *bandDesigns[k]);
                }
                for (size_t k = 0; k < size; ++k)
                    for (size_t n = 0; n < troubled.size(); ++n)
                    {
                        // The builds' products may be fused differently by eight, four and two lanes.
                        ASSERT_NEAR (bands[k][n].left, expected[k][n].left, 1.0e-13) << k << " of " << size << ", " << n;
                        ASSERT_NEAR (bands[k][n].right, expected[k][n].right, 1.0e-13) << k << " of " << size << ", " << n;
                    }
            }
}

TEST (HarmonicsRangeFilter, BlockFormIsTheStereoStep)
{
    // Both edges at rest, then gliding to new limits, then one edge fading out.
    const auto input = troubledSignal (9600);
    HarmonicsRangeFilter byStep, byBlock;
    for (auto* filter : { &byStep, &byBlock })
        filter->prepare (fs, 200.0, 9000.0);

    std::vector<StereoPair> blockOut (input.begin(), input.end());
    for (size_t start = 0; start < input.size(); start += 16)
    {
        // Both changes fall on block boundaries, 200 and 400 blocks in, so the two filters get
        // them before the same sample. The first moves the limits from 200 and 9000 Hz to 500 and
        // 6000 Hz; the second drops the low limit to 0 and keeps the high one.
        if (start == 3200 || start == 6400)
            for (auto* filter : { &byStep, &byBlock })
                filter->setRange (start == 3200 ? 500.0 : 0.0, start == 3200 ? 6000.0 : 6000.0);

        if (byBlock.isEnabled())
            byBlock.processStereoBlock (blockOut.data() + start, 16);
        for (size_t n = start; n < start + 16; ++n)
        {
            auto y = input[n];
            if (byStep.isEnabled())
            {
                // The step form needs update before each sample to advance the glide, while the
                // block form is called without it and so has to advance the glide itself. Calling
                // update after the sample would put the two forms one step apart.
                byStep.update();
                y = byStep.processStereo (y);
            }
            ASSERT_TRUE (sameBits (y, blockOut[n])) << n;
        }
    }
}

TEST (HarmonicsRangeFilter, PairOfBandsIsEachBandsBlockForm)
{
    // Two and four filters side by side against each one's own block form, bit for bit, in all
    // three builds: non-finite samples and overflows in one band, others or several; the same
    // edges at rest (side by side), different edges, and one filter gliding to new limits (each
    // alone while it glides).
    const auto troubled = troubledSignal (4800);
    std::vector<StereoPair> clean (troubled.size()), shifted (troubled.size());
    for (size_t n = 0; n < clean.size(); ++n)
    {
        clean[n] = { std::sin (0.01 * (double) n), 0.5 * std::cos (0.023 * (double) n) };
        // Reading 900 samples ahead brings the overflow from sample 900 to sample 0, so the
        // shifted band meets it with empty filter memory. The others move to 4200, 4201 and 4600.
        shifted[n] = troubled[(n + 900) % troubled.size()]; // its troubles at other samples
    }

    struct Limits
    {
        double low, high;
    };
    struct Case
    {
        std::vector<Limits> bands;
        // Only the last band is retuned, so the remaining bands stay at rest while their neighbour
        // glides.
        double retuneLast; // a new high limit for the last band at sample 1600, 0 for none
        bool together;     // all bands rest with the same edges running
    };
    const Case cases[] = {
        { { { 0.0, 10000.0 }, { 0.0, 6000.0 } }, 0.0, true },     // the low-pass alone
        { { { 150.0, 12000.0 }, { 40.0, 3000.0 } }, 0.0, true },  // both edges
        { { { 300.0, 96000.0 }, { 80.0, 96000.0 } }, 0.0, true }, // the high-pass alone
        { { { 0.0, 10000.0 }, { 200.0, 10000.0 } }, 0.0, false }, // different edges
        { { { 100.0, 8000.0 }, { 100.0, 8000.0 } }, 4000.0, false },
        { { { 0.0, 10000.0 }, { 0.0, 6000.0 }, { 0.0, 14000.0 }, { 0.0, 2500.0 } }, 0.0, true },
        { { { 150.0, 12000.0 }, { 40.0, 3000.0 }, { 90.0, 8000.0 }, { 300.0, 5000.0 } }, 0.0, true },
        { { { 300.0, 96000.0 }, { 80.0, 96000.0 }, { 50.0, 96000.0 }, { 1000.0, 96000.0 } }, 0.0, true },
        { { { 0.0, 10000.0 }, { 0.0, 8000.0 }, { 200.0, 10000.0 }, { 0.0, 6000.0 } }, 0.0, false },
        { { { 100.0, 8000.0 }, { 100.0, 8000.0 }, { 100.0, 8000.0 }, { 100.0, 8000.0 } }, 4000.0, false },
    };
    using Signals = std::vector<const std::vector<StereoPair>*>;
    const Signals pairSignals[] = { { &troubled, &clean }, { &clean, &troubled }, { &troubled, &troubled } };
    const Signals quadSignals[] = { { &troubled, &clean, &clean, &clean },
                                    { &clean, &clean, &shifted, &troubled },
                                    { &troubled, &shifted, &troubled, &shifted } };

    for (const auto& c : cases)
        for (const auto& signals : c.bands.size() == 2 ? std::vector<Signals> (std::begin (pairSignals), std::end (pairSignals))
                                                       : std::vector<Signals> (std::begin (quadSignals), std::end (quadSignals)))
            for (const auto build : { KernelBuild::plain, KernelBuild::avx2, KernelBuild::avx512 })
            {
                // Skips a build that cannot be run here, so on such a machine the test passes
                // without having covered it.
                if (!kernelBuildAvailable (build))
                    continue;
                const ScopedKernelBuild forced (build);
                const auto size = c.bands.size();
                std::vector<HarmonicsRangeFilter> grouped (size), alone (size);
                std::vector<std::vector<StereoPair>> bands, expected;
                HarmonicsRangeFilter* filters[4];
                for (size_t k = 0; k < size; ++k)
                {
                    grouped[k].prepare (fs, c.bands[k].low, c.bands[k].high);
                    alone[k].prepare (fs, c.bands[k].low, c.bands[k].high);
                    bands.push_back (*signals[k]);
                    expected.push_back (*signals[k]);
                    filters[k] = &grouped[k];
                }
                auto blocksSideBySide = 0;
                for (size_t start = 0; start < troubled.size(); start += 16)
                {
                    // Sample 1600 is the start of block 100. The grouped filter and its reference
                    // are retuned together, otherwise their glides would start at different
                    // samples and the bits would differ.
                    if (start == 1600 && c.retuneLast > 0.0)
                    {
                        grouped.back().setRange (c.bands.back().low, c.retuneLast);
                        alone.back().setRange (c.bands.back().low, c.retuneLast);
                    }
                    StereoPair* blocks[4];
                    for (size_t k = 0; k < size; ++k)
                        blocks[k] = bands[k].data() + start;
                    if (size == 2)
                        HarmonicsRangeFilter::processStereoBlockPair (grouped[0], blocks[0], grouped[1], blocks[1], 16);
                    else
                        HarmonicsRangeFilter::processStereoBlockQuad (filters, blocks, 16);
                    auto all = true;
                    for (size_t k = 0; k < size; ++k)
                    {
                        alone[k].processStereoBlock (expected[k].data() + start, 16);
                        // Read after the grouped call of the same block. One band that ran alone
                        // is enough to keep the block from being counted.
                        all = all && grouped[k].ranBesideAnother();
                    }
                    blocksSideBySide += all ? 1 : 0;
                }
                for (size_t k = 0; k < size; ++k)
                    for (size_t n = 0; n < troubled.size(); ++n)
                    {
                        ASSERT_TRUE (sameBits (bands[k][n], expected[k][n]))
                            << kernelBuildName (build) << ", band " << k << " of " << size << ", high "
                            << c.bands[k].high << ", sample " << n;
                    }
                // Matching samples alone would not show that the bands shared a kernel, because
                // running each one alone gives the same bits. All 4800 / 16 = 300 blocks must
                // count, including those with troubled samples. The plain build is exempt.
                if (c.together && build != KernelBuild::plain)
                {
                    EXPECT_EQ (blocksSideBySide, (int) (troubled.size() / 16)) << kernelBuildName (build);
                }
            }
}
