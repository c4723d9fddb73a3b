/*
 * Checks the level detector of dynamic bands: its filter design, its envelope and gain, and its
 * routed output. The frame-by-frame step is first checked against values worked out by hand or by
 * a small reference filter. It then becomes the reference for the faster forms, which take a chunk
 * of frames for one detector or for a bank of detectors side by side. Those comparisons run twin
 * detectors with the same design and input, and most repeat for each instruction set the processor
 * has. Design must come before stepping, and a refused chunk must leave its detector untouched.
 */
#include "dsp/engine/DetectorFilter.h"
#include "dsp/engine/FilterSectionProcessing.h"
#include "dsp/saturation/CpuFeatures.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;
// Serves both as the gain of a Butterworth filter at its corner and as the scale of the mid and
// side signals.
constexpr double halfRoot2 = 0.7071067811865476;

// Evaluates the section on the unit circle, where z1 is a delay of one sample: it is 1 at 0 Hz and
// -1 at 24000 Hz, half the sample rate. The square of z1 is the delay of two samples.
std::complex<double> responseAt (const FilterSection& s, double hz)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * hz / sampleRate);
    return stateVariableResponse (s, z1, z1 * z1);
}

// The builds of the vector paths, each taken through the ordinary dispatch: eight lanes where the
// processor has AVX-512, four with AVX2 and FMA, and the plain one.
enum class Kernels
{
    avx512,
    avx2,
    plain
};
constexpr Kernels allKernels[] = { Kernels::avx512, Kernels::avx2, Kernels::plain };

// Tests must ask this before they force a build, because forcing does not check the processor
// itself.
bool kernelsAvailable (Kernels kernels)
{
    switch (kernels)
    {
        case Kernels::avx512:
            return processorHasAvx512();
        case Kernels::avx2:
            return processorHasAvx2Fma();
        case Kernels::plain:
            return true;
    }
    // Reached only by a value outside the enumerators; it gives the function a result on every
    // path.
    return true;
}

// The leading space lets the name follow directly after a number in a failure message, as in
// "channel 2 avx2".
const char* kernelsName (Kernels kernels)
{
    return kernels == Kernels::avx512 ? " avx512" : kernels == Kernels::avx2 ? " avx2" : " plain";
}

// Selects a build for as long as the object lives. Only the guard for the requested build is
// created, and its destructor ends the override at the end of the loop pass. For avx512 both
// pointers stay null and the ordinary dispatch picks the widest build, which is why the caller
// must first skip processors without it.
class ForcedKernels
{
public:
    explicit ForcedKernels (Kernels kernels)
        : plain (kernels == Kernels::plain ? std::make_unique<ScopedPlainKernels>() : nullptr),
          avx2 (kernels == Kernels::avx2 ? std::make_unique<ScopedAvx2Kernels>() : nullptr)
    {
    }

private:
    std::unique_ptr<ScopedPlainKernels> plain;
    std::unique_ptr<ScopedAvx2Kernels> avx2;
};

// The smallest settings that make a band's detector work; the remaining fields keep their defaults
// unless a test sets them. Across these tests type 0 is a Bell and types 1 and 2 are shelves,
// while channels 0 to 4 are stereo, mid, side, left and right.
BandSettings dynamicBand (int type, int channel = 0)
{
    BandSettings s;
    s.enabled = true;
    s.dynamic = true;
    s.type = type;
    s.channel = channel;
    return s;
}
} // namespace

TEST (DetectorFilter, DesignPicksTheBandsRegion)
{
    struct Case
    {
        int type;
        double probeHz, expectedMagnitude;
    };
    // Bell-like types get a unity band-pass at the centre; shelves a Butterworth low- or high-pass.
    const Case cases[] = { { 0, 2000.0, 1.0 },       { 0, 20.0, 0.0 },         { 5, 2000.0, 1.0 },  { 3, 2000.0, 1.0 },
                           { 1, 0.0, 1.0 },          { 1, 2000.0, halfRoot2 }, { 1, 23999.0, 0.0 }, { 2, 24000.0, 1.0 },
                           { 2, 2000.0, halfRoot2 }, { 2, 0.0, 0.0 } };
    for (const auto& c : cases)
    {
        DetectorFilter detector;
        detector.design (dynamicBand (c.type), 2000.0, 2.0, sampleRate);
        // The tolerance leaves room for a band-pass that is small but not zero away from its
        // centre. At 20 Hz, a hundredth of the centre frequency, with Q 2 the magnitude is about
        // 0.01 / 2 = 0.005.
        EXPECT_NEAR (std::abs (responseAt (detector.section, c.probeHz)), c.expectedMagnitude, 1.0e-2)
            << "type " << c.type << " at " << c.probeHz;
        // A magnitude of 1 would also fit an inverted or shifted signal, so the Bell's phase at
        // the centre must be zero too.
        if (c.type == 0 && c.probeHz == 2000.0)
        {
            EXPECT_NEAR (std::arg (responseAt (detector.section, c.probeHz)), 0.0, 1.0e-12);
        }
    }
}

TEST (DetectorFilter, DesignGuardsFrequencyAndQ)
{
    DetectorFilter detector;
    // A NaN frequency falls to the lower limit of 10 Hz, and Q 50 is cut to 20, which shows as k =
    // 1 / 20 = 0.05.
    detector.design (dynamicBand (0), std::numeric_limits<double>::quiet_NaN(), 50.0, sampleRate);
    EXPECT_DOUBLE_EQ (detector.section.g, std::tan (pi * 10.0 / sampleRate));
    EXPECT_EQ (detector.section.k, 0.05);

    // The frequency is cut to 22800 Hz, below half the sample rate, where the tangent would run
    // away. A NaN for Q takes the lower limit 0.1, so k is 10.
    detector.design (dynamicBand (0), 40000.0, std::numeric_limits<double>::quiet_NaN(), sampleRate);
    EXPECT_DOUBLE_EQ (detector.section.g, std::tan (pi * 22800.0 / sampleRate));
    EXPECT_EQ (detector.section.k, 10.0);
}

TEST (DetectorFilter, EnvelopeCoefficientsFollowOnlyWhatTheyDependOn)
{
    auto settings = dynamicBand (0);
    settings.attack = 10.0;
    settings.release = 100.0;
    DetectorFilter detector;
    detector.design (settings, 1000.0, 1.0, sampleRate);
    // The power average has a fixed time of 5 ms, or 240 samples at this rate, while attack and
    // release come from the settings in milliseconds: 480 and 4800 samples here.
    EXPECT_DOUBLE_EQ (detector.powerCoefficient, std::exp (-1.0 / (0.005 * sampleRate)));
    EXPECT_DOUBLE_EQ (detector.attackCoefficient, std::exp (-1.0 / (0.01 * sampleRate)));
    EXPECT_DOUBLE_EQ (detector.releaseCoefficient, std::exp (-1.0 / (0.1 * sampleRate)));

    // Markers show which coefficients a redesign recomputes.
    detector.powerCoefficient = detector.releaseCoefficient = detector.section.g = -1.0;
    detector.design (settings, 1000.0, 1.0, sampleRate);
    EXPECT_EQ (detector.section.g, -1.0); // nothing changed: no work at all

    // Changing the attack must refresh the attack coefficient but keep the markers in the power
    // and release ones. The section is designed again as well, so its marker disappears.
    settings.attack = 20.0;
    detector.design (settings, 1000.0, 1.0, sampleRate);
    EXPECT_DOUBLE_EQ (detector.attackCoefficient, std::exp (-1.0 / (0.02 * sampleRate)));
    EXPECT_EQ (detector.powerCoefficient, -1.0);
    EXPECT_EQ (detector.releaseCoefficient, -1.0);
    EXPECT_NE (detector.section.g, -1.0);

    // A new sample rate touches everything measured in samples, so the markers left from the step
    // before must now be replaced.
    detector.design (settings, 1000.0, 1.0, 44100.0);
    EXPECT_DOUBLE_EQ (detector.powerCoefficient, std::exp (-1.0 / (0.005 * 44100.0)));
    EXPECT_DOUBLE_EQ (detector.releaseCoefficient, std::exp (-1.0 / (0.1 * 44100.0)));
}

// The band-passed detector signal comes back in the band's own channel placement.
TEST (DetectorFilter, RoutedOutputFollowsThePlacement)
{
    std::mt19937 generator (7);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);

    for (const bool mono : { false, true })
    {
        for (int channel = 0; channel < 5; ++channel)
        {
            const auto settings = dynamicBand (0, channel);
            DetectorFilter detector;
            detector.design (settings, 1000.0, 1.0, sampleRate);
            // The reference filters with a copy of the designed coefficients but keeps its own
            // memory, one pair of states for each of two signals.
            const auto section = detector.section;
            double reference[2][2] {};

            for (int i = 0; i < 256; ++i)
            {
                const auto l = uniform (generator);
                const auto r = mono ? 0.0 : uniform (generator);
                StereoPair input { l, r };
                // The last argument says that the detector hears this frame; the third says
                // whether the input is mono.
                dynamicDetector (detector, input, mono, settings, true);

                // Builds the detector input by hand. Placements 1 to 4 use one signal in x0 and
                // leave x1 at zero, and only stereo fills both. Mono input has no side and no
                // right signal, so those two placements hear silence.
                double x0 = l, x1 = 0.0;
                switch (channel)
                {
                    case 1:
                        x0 = mono ? l : (l + r) * halfRoot2;
                        break;
                    case 2:
                        x0 = mono ? 0.0 : (l - r) * halfRoot2;
                        break;
                    case 3:
                        x0 = l;
                        break;
                    case 4:
                        x0 = mono ? 0.0 : r;
                        break;
                    default:
                        x1 = mono ? 0.0 : r;
                        break;
                }
                // The step replaces its argument with the filtered value, so from here on x0 and
                // x1 are outputs.
                stepFilterSection (section, reference[0], x0);
                stepFilterSection (section, reference[1], x1);

                // Returns the filtered signal to left and right. Leaving the filter aside, left
                // 0.6 and right 0.2 give a mid of about 0.566, which returns as 0.4 on both sides,
                // and a side of about 0.283, which returns as 0.2 and -0.2. Together they restore
                // 0.6 and 0.2.
                StereoPair expected;
                switch (channel)
                {
                    case 1:
                        expected = mono ? StereoPair { x0, 0.0 } : StereoPair { x0 * halfRoot2, x0 * halfRoot2 };
                        break;
                    case 2:
                        expected = { x0 * halfRoot2, -x0 * halfRoot2 };
                        break;
                    case 3:
                        expected = { x0, 0.0 };
                        break;
                    case 4:
                        expected = { 0.0, x0 };
                        break;
                    default:
                        expected = { x0, x1 };
                        break;
                }
                // Exact equality holds only while the detector and this reference do the same
                // arithmetic in the same order; regrouping a product in either one can break it.
                ASSERT_EQ (detector.routedOutput.left, expected.left) << "channel " << channel << " mono " << mono;
                ASSERT_EQ (detector.routedOutput.right, expected.right) << "channel " << channel << " mono " << mono;
            }
        }
    }
}

TEST (DetectorFilter, CleansItsInputAndResetsWhenItStopsBeingFinite)
{
    const auto settings = dynamicBand (0);
    DetectorFilter detector;
    detector.design (settings, 1000.0, 1.0, sampleRate);

    // The step cleans the caller's pair in place: NaN becomes 0 and large values are clamped to
    // one million with their sign kept.
    StereoPair input { std::numeric_limits<double>::quiet_NaN(), -1.0e9 };
    EXPECT_TRUE (std::isfinite (dynamicDetector (detector, input, false, settings, true)));
    EXPECT_EQ (input.left, 0.0);
    EXPECT_EQ (input.right, -1.0e6);

    // A frame the detector does not hear is replaced by silence, also in the caller's pair, so
    // callers that need the input later must pass a copy.
    StereoPair unheard { 0.5, 0.5 };
    dynamicDetector (detector, unheard, false, settings, false);
    EXPECT_EQ (unheard.left, 0.0);
    EXPECT_EQ (unheard.right, 0.0);

    // An infinite power or gain affects the whole detector, so each of the two must lead to a full
    // reset: a returned gain of 0 and cleared memory.
    for (auto* field : { &detector.power, &detector.gainDb })
    {
        // Non-zero values go in first, since a reset could not be told from memory that was zero
        // all along.
        detector.state[0][0] = 0.3;
        detector.routedOutput = { 0.1, 0.1 };
        *field = std::numeric_limits<double>::infinity();
        StereoPair x { 0.1, 0.1 };
        EXPECT_EQ (dynamicDetector (detector, x, false, settings, true), 0.0);
        EXPECT_EQ (detector.gainDb, 0.0);
        EXPECT_EQ (detector.power, 0.0);
        EXPECT_EQ (detector.state[0][0], 0.0);
        EXPECT_EQ (detector.routedOutput.left, 0.0);
    }

    // An overflowing channel state resets that channel only; the step goes on.
    detector.state[0][0] = 0.3;
    detector.state[1][0] = 5.0e12;
    StereoPair x { 0.1, 0.1 };
    dynamicDetector (detector, x, false, settings, true);
    EXPECT_EQ (detector.state[1][0], 0.0);
    EXPECT_EQ (detector.state[1][1], 0.0);
    // The first channel goes on from its own memory, so one channel's overflow must not silence
    // the other.
    EXPECT_NE (detector.state[0][0], 0.0);
    EXPECT_EQ (detector.routedOutput.right, 0.0);
}

TEST (DetectorFilter, StepAllocatesNothing)
{
    const auto settings = dynamicBand (1);
    DetectorFilter detector;
    // Counting starts before the design, so both design and stepping are held to the rule.
    AllocationCounter counter;
    detector.design (settings, 1000.0, 1.0, sampleRate);
    for (int i = 0; i < 1024; ++i)
    {
        StereoPair x { std::sin (i * 0.1), std::cos (i * 0.1) };
        dynamicDetector (detector, x, false, settings, true);
    }
    EXPECT_EQ (counter.allocations(), 0u);
}

// The chunk's levels against the exact 10 log10 over the whole range a detector power takes,
// the floor and exact powers of two and ten included, in every build the machine has.
TEST (DetectorFilter, ChunkLevelsMatchTheExactLogarithm)
{
    // Hand-picked powers come first: zero and values around the floor, exact powers of two and
    // ten, and neighbouring values around the square root of two and its inverse.
    std::vector<double> powers = { 0.0,
                                   1.0e-30,
                                   1.0e-18,
                                   1.0e-17,
                                   0.5,
                                   1.0,
                                   2.0,
                                   10.0,
                                   1.0e-3,
                                   0.7071067811865476,
                                   1.4142135623730951,
                                   1.4142135623730954,
                                   1.0e12 };
    std::mt19937 rng (3);
    // The exponents reach from below the floor of 1e-18 to above 1e12, so the random powers cover
    // the clamped part as well as the whole working range.
    std::uniform_real_distribution<double> exponent (-19.0, 13.0);
    while (powers.size() < 1000)
        powers.push_back (std::pow (10.0, exponent (rng)));

    for (const auto kernels : allKernels)
    {
        if (!kernelsAvailable (kernels))
            continue;
        const ForcedKernels forced (kernels);
        for (size_t start = 0; start < powers.size(); start += maxDetectorChunkFrames)
        {
            // Odd lengths exercise the partial vector at the end.
            const auto count = (int) std::min<size_t> (maxDetectorChunkFrames - start % 7, powers.size() - start);
            double levels[maxDetectorChunkFrames];
            detectorLevelsDb (powers.data() + start, levels, count);
            for (int k = 0; k < count; ++k)
            {
                // Powers below 1e-18 count as 1e-18, or -180 dB, which keeps the logarithm of zero
                // out. The tolerance grows with the size of the level: about 1.8e-12 at the floor,
                // and 1e-14 for levels within 1 dB of zero.
                const auto exact = 10.0 * std::log10 (std::max (powers[start + (size_t) k], 1.0e-18));
                ASSERT_NEAR (levels[k], exact, 1.0e-14 * std::max (1.0, std::abs (exact)))
                    << powers[start + (size_t) k] << kernelsName (kernels);
            }
        }
    }
}

// A chunk of detector steps gives the per-frame steps' gain, envelope, states and routed output,
// for every placement, knee shape, ratio and range sign, a detector that hears nothing now and
// then (an external one whose sidechain comes and goes) and levels crossing the threshold.
TEST (DetectorFilter, ChunkEqualsPerFrameSteps)
{
    // A knee of 0 is a hard one. A negative range asks for gain reduction and a positive one for a
    // boost, and gaps makes the detector miss whole chunks.
    struct Case
    {
        int type, channel;
        double threshold, ratio, knee, range;
        bool gaps;
    };
    const Case cases[] = { { 0, 0, -30.0, 4.0, 0.0, -6.0, false },    { 0, 1, -20.0, 2.0, 6.0, 6.0, false },
                           { 0, 2, -25.0, 100.0, 12.0, -24.0, true }, { 1, 3, -30.0, 1.5, 3.0, -3.0, false },
                           { 2, 4, -22.0, 8.0, 0.0, 12.0, true },     { 0, 0, -30.0, 1.2, 0.0, -6.0, false } };

    for (const auto kernels : allKernels)
    {
        if (!kernelsAvailable (kernels))
            continue;
        const ForcedKernels forced (kernels);
        for (const auto& c : cases)
        {
            auto s = dynamicBand (c.type, c.channel);
            s.threshold = c.threshold;
            s.ratio = c.ratio;
            s.knee = c.knee;
            s.range = c.range;
            s.attack = 3.0;
            s.release = 60.0;

            // Both detectors get the same design and keep their own memory throughout, so a
            // difference in one chunk carries into the following ones and cannot hide.
            DetectorFilter chunked, framewise;
            chunked.design (s, 1500.0, 1.3, sampleRate);
            framewise.design (s, 1500.0, 1.3, sampleRate);

            std::mt19937 rng (7);
            std::normal_distribution<double> noise (0.0, 1.0);
            double worstGain = 0.0, worstState = 0.0, deepestGain = 0.0;
            for (int chunk = 0; chunk < 400; ++chunk)
            {
                // Lengths run from 1 to the longest chunk and start again, which covers full
                // vectors as well as every remainder.
                const auto count = 1 + chunk % maxDetectorChunkFrames;
                // Bursts well above and pauses well below the thresholds.
                const auto level = (chunk / 25) % 2 == 0 ? 0.5 : 0.003;
                StereoPair in[maxDetectorChunkFrames];
                bool hasInput[maxDetectorChunkFrames];
                for (int k = 0; k < count; ++k)
                {
                    in[k] = { level * noise (rng), level * noise (rng) };
                    // With gaps set, the detector hears nothing for nine chunks and then hears the
                    // next eighteen.
                    hasInput[k] = !c.gaps || (chunk / 9) % 3 != 0;
                }

                // A refused chunk leaves the detector behind its twin, so there would be nothing
                // left to compare after a refusal.
                ASSERT_TRUE (dynamicDetectorChunk (chunked, in, hasInput, count, s));
                for (int k = 0; k < count; ++k)
                {
                    // Works on a copy because the step cleans or silences its argument in place.
                    auto x = in[k];
                    dynamicDetector (framewise, x, false, s, hasInput[k]);
                }

                // Gains are compared at the end of each chunk. They may differ slightly, as the
                // chunk takes its levels from its own logarithm and the per-frame step does not.
                worstGain = std::max (worstGain, std::abs (chunked.gainDb - framewise.gainDb));
                deepestGain = std::max (deepestGain, std::abs (framewise.gainDb));
                worstState = std::max ({ worstState, std::abs (chunked.power - framewise.power),
                                         std::abs (chunked.state[0][0] - framewise.state[0][0]),
                                         std::abs (chunked.state[1][1] - framewise.state[1][1]),
                                         std::abs (chunked.routedOutput.left - framewise.routedOutput.left),
                                         std::abs (chunked.routedOutput.right - framewise.routedOutput.right) });
            }
            EXPECT_GT (deepestGain, 1.0) << "type " << c.type << " channel "
                                         << c.channel; // the gain computer was at work
            EXPECT_LT (worstGain, 1.0e-10) << "channel " << c.channel << kernelsName (kernels);
            // Identical arithmetic up to the logarithm: the section and the envelope agree exactly.
            EXPECT_EQ (worstState, 0.0) << "channel " << c.channel << kernelsName (kernels);
        }
    }
}

// A chunk whose detector would stop being finite is refused whole, so the per-frame steps reset
// it exactly where the value breaks; a chunk longer than the detector takes is refused too.
TEST (DetectorFilter, ChunkRefusesWhatOnlyThePerFrameStepsHandle)
{
    auto s = dynamicBand (0);
    DetectorFilter detector;
    detector.design (s, 1000.0, 1.0, sampleRate);
    StereoPair in[maxDetectorChunkFrames] {};
    bool hasInput[maxDetectorChunkFrames];
    std::fill (std::begin (hasInput), std::end (hasInput), true);
    // A non-zero first frame would move the filter state if any part of the chunk were run, so the
    // unchanged state below shows that nothing was.
    in[0] = { 0.5, -0.25 };
    detector.power = std::numeric_limits<double>::infinity();
    const auto before = detector.state[0][0];

    // The infinite power must still be there afterwards: the chunk only reports that it cannot go
    // on, and the reset is left to the per-frame step.
    EXPECT_FALSE (dynamicDetectorChunk (detector, in, hasInput, 16, s));
    EXPECT_EQ (detector.state[0][0], before);
    EXPECT_TRUE (std::isinf (detector.power));

    // A section state about to pass the overflow bound: the per-frame steps reset that section.
    detector.power = 0.0;
    detector.state[1][0] = 0.99e12;
    detector.state[1][1] = 0.99e12;
    EXPECT_FALSE (dynamicDetectorChunk (detector, in, hasInput, 16, s));
    EXPECT_EQ (detector.state[1][0], 0.99e12);

    // The input is silent and finite, so the length alone is the reason for this refusal.
    StereoPair longer[maxDetectorChunkFrames + 1] {};
    bool longerInput[maxDetectorChunkFrames + 1] {};
    EXPECT_FALSE (dynamicDetectorChunk (detector, longer, longerInput, maxDetectorChunkFrames + 1, s));
}

// Detectors side by side give each band's own per-frame steps: six bands (a full group of four and
// a partial one) in every placement, knee shape, ratio and range sign, two of them external with
// a sidechain that comes and goes, hearing different signals, in every build the machine has.
TEST (DetectorFilter, BankEqualsEachBandsOwnSteps)
{
    struct Case
    {
        int type, channel;
        double threshold, ratio, knee, range;
        bool external;
    };
    const Case cases[] = { { 0, 0, -30.0, 4.0, 0.0, -6.0, false },     { 0, 1, -20.0, 2.0, 6.0, 6.0, true },
                           { 0, 2, -25.0, 100.0, 12.0, -24.0, false }, { 1, 3, -30.0, 1.5, 3.0, -3.0, false },
                           { 2, 4, -22.0, 8.0, 0.0, 12.0, true },      { 0, 0, -28.0, 1.2, 24.0, -6.0, false } };
    // Six bands fill one group of four and leave two lanes for the next, which therefore has to be
    // padded.
    constexpr int bands = (int) std::size (cases);

    for (const auto kernels : allKernels)
    {
        if (!kernelsAvailable (kernels))
            continue;
        const ForcedKernels forced (kernels);
        BandSettings settings[bands];
        DetectorFilter banked[bands], framewise[bands];
        for (int b = 0; b < bands; ++b)
        {
            const auto& c = cases[b];
            auto& s = settings[b];
            s = dynamicBand (c.type, c.channel);
            s.threshold = c.threshold;
            s.ratio = c.ratio;
            s.knee = c.knee;
            s.range = c.range;
            s.attack = 1.0 + b;
            s.release = 40.0 + 10.0 * b;
            s.external = c.external;
            // Every band gets its own frequency, Q and envelope times, from 300 Hz with Q 0.7 up
            // to 1800 Hz with Q 1.7. Coefficients that end up in the wrong lane then change the
            // result.
            banked[b].design (s, 300.0 * (b + 1), 0.7 + 0.2 * b, sampleRate);
            framewise[b].design (s, 300.0 * (b + 1), 0.7 + 0.2 * b, sampleRate);
        }

        std::mt19937 rng (11);
        std::normal_distribution<double> noise (0.0, 1.0);
        double worstGain = 0.0, worstState = 0.0, deepestGain = 0.0;
        for (int chunk = 0; chunk < 300; ++chunk)
        {
            const auto count = 1 + (chunk * 5) % maxDetectorChunkFrames;
            const auto level = (chunk / 20) % 2 == 0 ? 0.5 : 0.003;
            // The sidechain changes its level every 13 chunks and the main signal every 20, so
            // their bursts drift apart. Loud and quiet meet in all four combinations, for example
            // both loud at chunk 13 and both quiet at chunk 26.
            const auto sidechainLevel = (chunk / 13) % 2 == 0 ? 0.004 : 0.8;
            StereoPair main[maxDetectorChunkFrames], side[maxDetectorChunkFrames];
            bool sideHeard[maxDetectorChunkFrames];
            for (int k = 0; k < count; ++k)
            {
                main[k] = { level * noise (rng), level * noise (rng) };
                side[k] = { sidechainLevel * noise (rng), sidechainLevel * noise (rng) };
                // In every third run of seven chunks the sidechain is heard only in the first half
                // of the chunk, so an external band loses its input between two frames of the same
                // call.
                sideHeard[k] = (chunk / 7) % 3 != 0 || k < count / 2;
            }
            // An input that is not finite now and then: every lane cleans its own.
            if (chunk % 17 == 3)
                main[count / 2].left = std::numeric_limits<double>::quiet_NaN();

            DetectorChunkLane lanes[bands];
            for (int b = 0; b < bands; ++b)
                lanes[b] = { &banked[b], &settings[b] };
            bool taken[bands];
            // One call steps all bands over the same frames and reports for each lane whether its
            // chunk was taken.
            dynamicDetectorChunks (lanes, bands, { main, side, sideHeard, count }, taken);

            for (int b = 0; b < bands; ++b)
            {
                ASSERT_TRUE (taken[b]) << "band " << b << " chunk " << chunk;
                for (int k = 0; k < count; ++k)
                {
                    // External bands listen to the sidechain and can miss frames; the others
                    // listen to the main signal and hear every frame.
                    auto x = cases[b].external ? side[k] : main[k];
                    dynamicDetector (framewise[b], x, false, settings[b], !cases[b].external || sideHeard[k]);
                }

                const auto& p = banked[b];
                const auto& q = framewise[b];
                worstGain = std::max (worstGain, std::abs (p.gainDb - q.gainDb));
                deepestGain = std::max (deepestGain, std::abs (q.gainDb));
                // Both filter states of both channels are compared, along with the envelope and
                // the output, since a swapped lane may show in only one of them.
                worstState = std::max (
                    { worstState, std::abs (p.power - q.power), std::abs (p.state[0][0] - q.state[0][0]),
                      std::abs (p.state[0][1] - q.state[0][1]), std::abs (p.state[1][0] - q.state[1][0]),
                      std::abs (p.state[1][1] - q.state[1][1]), std::abs (p.routedOutput.left - q.routedOutput.left),
                      std::abs (p.routedOutput.right - q.routedOutput.right) });
            }
        }
        EXPECT_GT (deepestGain, 1.0); // the gain computers were at work
        EXPECT_LT (worstGain, 1.0e-10) << kernelsName (kernels);
        EXPECT_EQ (worstState, 0.0) << kernelsName (kernels);
    }
}

// One lane of a group that would stop being finite is refused and left as it was; the others in
// its vector take their chunks as they would alone.
TEST (DetectorFilter, BankRefusesOnlyTheLaneThatBreaks)
{
    auto s = dynamicBand (0);
    s.threshold = -40.0;
    DetectorFilter banked[3], alone[3];
    for (int b = 0; b < 3; ++b)
    {
        banked[b].design (s, 500.0 * (b + 1), 1.0, sampleRate);
        alone[b].design (s, 500.0 * (b + 1), 1.0, sampleRate);
    }
    banked[1].state[1][0] = banked[1].state[1][1] = 0.99e12; // about to pass the overflow bound
    alone[1] = banked[1];

    StereoPair in[16];
    bool always[16];
    for (int k = 0; k < 16; ++k)
    {
        in[k] = { 0.3 * std::sin (0.1 * k), -0.2 * std::cos (0.07 * k) };
        always[k] = true;
    }

    DetectorChunkLane lanes[3];
    for (int b = 0; b < 3; ++b)
        lanes[b] = { &banked[b], &s };
    bool taken[3];
    // No band here is external, so the sidechain and its flags may be null.
    dynamicDetectorChunks (lanes, 3, { in, nullptr, nullptr, 16 }, taken);

    EXPECT_TRUE (taken[0]);
    EXPECT_FALSE (taken[1]);
    EXPECT_TRUE (taken[2]);
    // A refusal must restore or never touch the lane: its state is still the value set above and
    // its power is still the initial zero.
    EXPECT_EQ (banked[1].state[1][0], 0.99e12);
    EXPECT_EQ (banked[1].power, 0.0);
    for (const int b : { 0, 2 })
    {
        // The neighbours must match a chunk taken alone, which shows that the broken lane did not
        // leak into the vector it shares with them.
        ASSERT_TRUE (dynamicDetectorChunk (alone[b], in, always, 16, s));
        EXPECT_EQ (banked[b].state[0][0], alone[b].state[0][0]);
        EXPECT_EQ (banked[b].power, alone[b].power);
        EXPECT_NEAR (banked[b].gainDb, alone[b].gainDb, 1.0e-10);
    }
}

namespace
{
// The traits that decide which form a group can take; compareBankWithOwnSteps derives the other
// settings from the lane's position.
struct BankLane
{
    int type, channel;
    double knee;
    bool external;
};

// Runs lanes as one bank and each on its own per-frame steps over chunks of every length, bursts
// and pauses on both sources and a sidechain that comes and goes; returns the worst gain
// difference (dB) and the worst state, envelope or output difference, and the deepest gain.
struct BankComparison
{
    double worstGain = 0.0, worstState = 0.0, deepestGain = 0.0;
};

// The number of lanes must not exceed maxDetectorBankLanes, which is the size of the array that
// receives the answers. The seed fixes the noise, so a failing form can be run again with the same
// signals.
BankComparison compareBankWithOwnSteps (const std::vector<BankLane>& laneCases, unsigned seed)
{
    const auto bands = (int) laneCases.size();
    std::vector<BandSettings> settings ((size_t) bands);
    std::vector<DetectorFilter> banked ((size_t) bands), framewise ((size_t) bands);
    for (int b = 0; b < bands; ++b)
    {
        const auto& c = laneCases[(size_t) b];
        auto& s = settings[(size_t) b];
        s = dynamicBand (c.type, c.channel);
        // Settings differ from lane to lane so that mixed-up lanes show: lane 0 has threshold -24
        // dB and ratio 1.5, lane 1 has -26 dB and 2.5. The sign of the range alternates, so cuts
        // and boosts share a group.
        s.threshold = -24.0 - 2.0 * b;
        s.ratio = 1.5 + b;
        s.knee = c.knee;
        s.range = b % 2 == 0 ? -9.0 : 6.0;
        s.attack = 2.0 + b;
        s.release = 50.0 + 7.0 * b;
        s.external = c.external;
        banked[(size_t) b].design (s, 200.0 * (b + 1), 0.8 + 0.3 * b, sampleRate);
        framewise[(size_t) b].design (s, 200.0 * (b + 1), 0.8 + 0.3 * b, sampleRate);
    }

    std::mt19937 rng (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    BankComparison result;
    for (int chunk = 0; chunk < 300; ++chunk)
    {
        const auto count = 1 + (chunk * 7) % maxDetectorChunkFrames;
        const auto level = (chunk / 20) % 2 == 0 ? 0.6 : 0.002;
        const auto sidechainLevel = (chunk / 11) % 2 == 0 ? 0.003 : 0.9;
        StereoPair main[maxDetectorChunkFrames], side[maxDetectorChunkFrames];
        bool sideHeard[maxDetectorChunkFrames];
        for (int k = 0; k < count; ++k)
        {
            main[k] = { level * noise (rng), level * noise (rng) };
            side[k] = { sidechainLevel * noise (rng), sidechainLevel * noise (rng) };
            // In every third run of five chunks the sidechain is missing at the start of the chunk
            // and returns after the first third, so external lanes gain their input in the middle
            // of a call.
            sideHeard[k] = (chunk / 5) % 3 != 0 || k > count / 3;
        }

        std::vector<DetectorChunkLane> lanes ((size_t) bands);
        for (int b = 0; b < bands; ++b)
            lanes[(size_t) b] = { &banked[(size_t) b], &settings[(size_t) b] };
        bool taken[maxDetectorBankLanes];
        dynamicDetectorChunks (lanes.data(), bands, { main, side, sideHeard, count }, taken);

        for (int b = 0; b < bands; ++b)
        {
            // An ASSERT macro returns without a value and cannot be used in a function that
            // returns a result, so a refusal is recorded here and the comparison goes on.
            EXPECT_TRUE (taken[b]) << "band " << b << " chunk " << chunk;
            const bool external = laneCases[(size_t) b].external;
            auto& q = framewise[(size_t) b];
            for (int k = 0; k < count; ++k)
            {
                // Each lane steps its own copy, as lanes that share a source must all see it
                // unchanged.
                auto x = external ? side[k] : main[k];
                dynamicDetector (q, x, false, settings[(size_t) b], !external || sideHeard[k]);
            }

            const auto& p = banked[(size_t) b];
            result.worstGain = std::max (result.worstGain, std::abs (p.gainDb - q.gainDb));
            result.deepestGain = std::max (result.deepestGain, std::abs (q.gainDb));
            result.worstState = std::max (
                { result.worstState, std::abs (p.power - q.power), std::abs (p.state[0][0] - q.state[0][0]),
                  std::abs (p.state[0][1] - q.state[0][1]), std::abs (p.state[1][0] - q.state[1][0]),
                  std::abs (p.state[1][1] - q.state[1][1]), std::abs (p.routedOutput.left - q.routedOutput.left),
                  std::abs (p.routedOutput.right - q.routedOutput.right) });
        }
    }
    // The caller judges the numbers, so a failure can be reported with the name of the form and
    // the build.
    return result;
}
} // namespace

// The bank's vector build has shorter forms for groups whose lanes all share a trait (stereo
// placement, a Bell's band-pass section, the detector input only, soft knees): each form gives
// each band's own per-frame steps, and so do groups that mix them, a partial group included.
TEST (DetectorFilter, BankEqualsOwnStepsInEveryGroupForm)
{
    // A named set of lanes. The name appears only in failure messages, while the order of the
    // lanes decides which of them share a group.
    struct Form
    {
        const char* name;
        std::vector<BankLane> lanes;
    };
    // The first entry has only stereo Bells with soft knees, and the next ones break one trait at
    // a time: an external input, a hard knee, shelves among the Bells, other placements. The
    // longer lists put unlike groups into one call, with ten lanes leaving a partial group of two.
    const Form forms[] = {
        { "stereo Bells", { { 0, 0, 6.0, false }, { 0, 0, 3.0, false }, { 0, 0, 12.0, false }, { 0, 0, 1.0, false } } },
        { "stereo Bells, one external",
          { { 0, 0, 6.0, false }, { 0, 0, 6.0, true }, { 0, 0, 6.0, false }, { 0, 0, 6.0, false } } },
        { "stereo Bells, one hard knee",
          { { 0, 0, 6.0, false }, { 0, 0, 6.0, false }, { 0, 0, 0.0, false }, { 0, 0, 6.0, false } } },
        { "stereo shelves and Bells",
          { { 1, 0, 6.0, false }, { 2, 0, 6.0, false }, { 0, 0, 6.0, false }, { 1, 0, 0.0, true } } },
        { "Bells in every placement",
          { { 0, 1, 6.0, false }, { 0, 2, 6.0, false }, { 0, 3, 6.0, false }, { 0, 4, 6.0, false } } },
        { "two groups and a partial one",
          { { 0, 0, 6.0, false },
            { 0, 0, 6.0, false },
            { 0, 0, 6.0, false },
            { 0, 0, 6.0, false },
            { 2, 1, 0.0, true },
            { 0, 0, 6.0, false },
            { 1, 3, 6.0, false },
            { 0, 0, 6.0, false },
            { 0, 0, 6.0, false },
            { 0, 0, 6.0, false } } },
        { "four groups, each of its own form",
          { { 0, 0, 6.0, false },
            { 0, 0, 3.0, false },
            { 0, 0, 9.0, false },
            { 0, 0, 1.0, false },
            { 0, 0, 6.0, false },
            { 0, 0, 6.0, true },
            { 0, 0, 0.0, false },
            { 0, 0, 6.0, false },
            { 1, 0, 6.0, false },
            { 2, 0, 6.0, false },
            { 0, 0, 6.0, false },
            { 0, 0, 6.0, false },
            { 0, 4, 6.0, false },
            { 0, 1, 0.0, true },
            { 2, 2, 6.0, false },
            { 0, 3, 12.0, false } } },
    };

    for (const auto kernels : allKernels)
    {
        if (!kernelsAvailable (kernels))
            continue;
        const ForcedKernels forced (kernels);
        // The seed starts again for each build, so all builds hear the same noise, while each form
        // in the list gets noise of its own.
        unsigned seed = 21;
        for (const auto& form : forms)
        {
            const auto result = compareBankWithOwnSteps (form.lanes, seed++);
            EXPECT_GT (result.deepestGain, 1.0) << form.name; // the gain computers were at work
            EXPECT_LT (result.worstGain, 1.0e-10) << form.name << kernelsName (kernels);
            EXPECT_EQ (result.worstState, 0.0) << form.name << kernelsName (kernels);
        }
    }
}

// A lane whose memory is not finite when the chunk starts (a state, the envelope or the gain) is
// refused and left as it was, so its per-frame steps reset it; its neighbours in a group of
// stereo Bells take the chunk they take alone.
TEST (DetectorFilter, BankRefusesALaneWhoseMemoryIsNotFinite)
{
    // Both kinds of non-finite value are needed: NaN fails every ordered comparison while infinity
    // does not, so a check written for one can miss the other.
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    // Names one memory cell and the value to put in it before the chunk runs.
    struct Poison
    {
        int state; // 0..3: a channel's ic1 or ic2; 4: the envelope; 5: the gain
        double value;
    };
    const Poison poisons[] = { { 0, nan }, { 1, nan }, { 2, nan }, { 3, -inf }, { 0, inf }, { 4, nan }, { 5, inf } };

    auto s = dynamicBand (0);
    s.threshold = -40.0;
    StereoPair in[16];
    bool always[16];
    for (int k = 0; k < 16; ++k)
    {
        in[k] = { 0.3 * std::sin (0.1 * k), -0.2 * std::cos (0.07 * k) };
        always[k] = true;
    }

    for (const auto& poison : poisons)
    {
        // New detectors for every poison, so that nothing from the previous case remains.
        DetectorFilter banked[4], alone[4];
        for (int b = 0; b < 4; ++b)
        {
            banked[b].design (s, 400.0 * (b + 1), 1.0, sampleRate);
            alone[b].design (s, 400.0 * (b + 1), 1.0, sampleRate);
        }
        // The broken lane sits inside the group, with neighbours on both sides that could pick up
        // its values.
        auto& broken = banked[2];
        // The order of these pointers gives the index in Poison its meaning: 0 and 1 are the first
        // channel's states, 2 and 3 the second's, 4 the envelope and 5 the gain.
        double* memory[] = { &broken.state[0][0], &broken.state[0][1], &broken.state[1][0],
                             &broken.state[1][1], &broken.power,       &broken.gainDb };
        *memory[poison.state] = poison.value;

        DetectorChunkLane lanes[4];
        for (int b = 0; b < 4; ++b)
            lanes[b] = { &banked[b], &s };
        bool taken[4];
        dynamicDetectorChunks (lanes, 4, { in, nullptr, nullptr, 16 }, taken);

        EXPECT_FALSE (taken[2]) << "memory " << poison.state << " = " << poison.value;
        // NaN cannot be compared with itself, so the check asks only whether the cell is still not
        // finite, meaning that the refusal did not reset it.
        EXPECT_TRUE (std::isnan (*memory[poison.state]) || std::isinf (*memory[poison.state]));
        // The three healthy lanes must match a chunk taken alone: exactly in state and envelope,
        // and within the logarithm's small difference in gain.
        for (const int b : { 0, 1, 3 })
        {
            EXPECT_TRUE (taken[b]);
            ASSERT_TRUE (dynamicDetectorChunk (alone[b], in, always, 16, s));
            EXPECT_EQ (banked[b].state[0][0], alone[b].state[0][0]);
            EXPECT_EQ (banked[b].state[1][1], alone[b].state[1][1]);
            EXPECT_EQ (banked[b].power, alone[b].power);
            EXPECT_NEAR (banked[b].gainDb, alone[b].gainDb, 1.0e-10);
        }
    }
}

// A bank that keeps its tables between chunks gives what a fresh bank gives, chunk after chunk,
// while the bands' settings, designs and number change between the chunks: every change reaches
// the tables.
TEST (DetectorFilter, KeptBankFollowsEveryChangeOfItsBands)
{
    constexpr int bands = 6;
    BandSettings settings[bands];
    // Each band has two detectors that share one settings record. One goes through the kept bank
    // and the other through the call without a bank, so only outdated tables could make them
    // differ.
    DetectorFilter kept[bands], fresh[bands];
    for (int b = 0; b < bands; ++b)
    {
        settings[b] = dynamicBand (0);
        settings[b].threshold = -30.0;
        kept[b].design (settings[b], 300.0 * (b + 1), 1.0, sampleRate);
        fresh[b].design (settings[b], 300.0 * (b + 1), 1.0, sampleRate);
    }

    // One change per step, to a band in the first group, the partial group or the first lane
    // (whose tables the padding lanes repeat).
    const auto change = [&] (int step)
    {
        // Stepping by 5 among 6 bands visits 0, 5, 4, 3, 2, 1 in turn. Together with the nine
        // kinds of change, each kind falls on two bands; the threshold change, for example, falls
        // on bands 0 and 3.
        const auto b = (step * 5) % bands;
        auto& s = settings[b];
        switch (step % 9)
        {
            case 0:
                s.threshold -= 7.0;
                break;
            case 1:
                s.ratio = s.ratio > 3.0 ? 1.5 : 8.0;
                break;
            case 2:
                s.knee = s.knee > 0.0 ? 0.0 : 9.0;
                break;
            case 3:
                s.range = -s.range * 1.5;
                break;
            case 4:
                // Walks through all five placements, wrapping from 4 back to 0.
                s.channel = (s.channel + 1) % 5;
                break;
            case 5:
                s.external = !s.external;
                break;
            case 6:
                s.type = s.type == 0 ? 2 : 0;
                break;
            case 7:
                s.attack *= 2.0;
                break;
            default:
                s.release *= 0.5;
                break;
        }
        // The settings the gain computer and the placement read change without a new design; the
        // type and the envelope times come with one, and so does a new frequency now and then.
        if (step % 9 >= 6 || step % 4 == 3)
        {
            // The frequency factor runs through 1.0, 1.1 and 1.2. Both detectors must receive the
            // same design, or they would drift apart for a reason that has nothing to do with the
            // bank.
            const auto frequency = 300.0 * (b + 1) * (1.0 + 0.1 * (step % 3));
            kept[b].design (s, frequency, 1.0 + 0.05 * step, sampleRate);
            fresh[b].design (s, frequency, 1.0 + 0.05 * step, sampleRate);
        }
    };

    for (const auto kernels : allKernels)
    {
        if (!kernelsAvailable (kernels))
            continue;
        const ForcedKernels forced (kernels);
        // Each build starts with a new bank, so no tables pass from one build to another. Settings
        // and detector memory do carry over, equally on both sides.
        DetectorBank bank;
        std::mt19937 rng (5);
        std::normal_distribution<double> noise (0.0, 0.4);
        for (int chunk = 0; chunk < 200; ++chunk)
        {
            // The change comes before the second chunk of every three, so the kept tables are used
            // for at least one unchanged chunk between two changes.
            if (chunk % 3 == 1)
                change (chunk / 3);
            // Thirty chunks run six lanes and the next ten run three. Changes still reach the
            // bands left out, so the bank must have their current values when they return.
            const auto laneCount = chunk % 40 < 30 ? bands : 3; // the number of lanes changes too

            const auto count = 16;
            StereoPair main[16], side[16];
            bool heard[16];
            for (int k = 0; k < count; ++k)
            {
                main[k] = { noise (rng), noise (rng) };
                side[k] = { noise (rng), noise (rng) };
                // Every fifth frame is unheard, so external bands switch between signal and
                // silence several times within each chunk.
                heard[k] = k % 5 != 0;
            }
            DetectorChunkLane keptLanes[bands], freshLanes[bands];
            for (int b = 0; b < bands; ++b)
            {
                keptLanes[b] = { &kept[b], &settings[b] };
                freshLanes[b] = { &fresh[b], &settings[b] };
            }
            bool keptTaken[bands], freshTaken[bands];
            // This call keeps its tables in the bank from chunk to chunk; the one after it has no
            // bank to reuse and serves as the reference.
            dynamicDetectorChunks (bank, keptLanes, laneCount, { main, side, heard, count }, keptTaken);
            dynamicDetectorChunks (freshLanes, laneCount, { main, side, heard, count }, freshTaken);

            // Only the lanes that took part are compared, as the answers for the others are not
            // set.
            for (int b = 0; b < laneCount; ++b)
            {
                ASSERT_EQ (keptTaken[b], freshTaken[b]) << "band " << b << " chunk " << chunk;
                // Gains must be equal to the last bit here, unlike in the comparisons with
                // per-frame steps, because both sides go through the bank's own arithmetic.
                EXPECT_EQ (kept[b].gainDb, fresh[b].gainDb) << "band " << b << " chunk " << chunk;
                EXPECT_EQ (kept[b].power, fresh[b].power);
                EXPECT_EQ (kept[b].state[0][0], fresh[b].state[0][0]);
                EXPECT_EQ (kept[b].state[1][1], fresh[b].state[1][1]);
                EXPECT_EQ (kept[b].routedOutput.left, fresh[b].routedOutput.left);
                EXPECT_EQ (kept[b].routedOutput.right, fresh[b].routedOutput.right);
            }
            // Stops at the first chunk that differs. The detectors carry their memory forward, so
            // later chunks would only repeat the same failure.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}
