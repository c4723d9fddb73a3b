/*
 * Tests the band filter and its section cascades against references of their own: sets designed
 * directly with designBandFilter, twin filters, and values worked out by formula for gains and
 * glides. BandRunner feeds a filter one sample at a time with its control ticks in place, so a
 * test can look at the internal state between samples. Tables of designs, dynamics and structure
 * changes supply the cases. Comparisons are exact where two paths must give the same value, and
 * have a tolerance where the reference is reached by other arithmetic.
 */
#include "dsp/engine/BandFilter.h"
#include "dsp/engine/FilterSectionProcessing.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Sample counts below are times at this rate: 4800 samples are 0.1 s, 96000 are 2 s, and a control
// period of 16 is a third of a millisecond.
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;
const StereoPair silence {};

// Type numbers are those of the design table: 0 bell, 1 low shelf, 2 high shelf, 3 low cut, 4 high
// cut, 5 notch. Fields not set here keep the defaults of BandSettings.
BandSettings band (int type, double frequency = 1000.0, double gain = 0.0, double q = 1.0)
{
    BandSettings s;
    s.enabled = true;
    s.type = type;
    s.frequency = frequency;
    s.gain = gain;
    s.q = q;
    return s;
}

// Runs the band the way the engine does: a control tick before every sixteenth sample.
struct BandRunner
{
    BandFilter filter;
    int counter = 0;
    bool mono = false;

    explicit BandRunner (const BandSettings& s) { filter.prepare (s, sampleRate); }

    // The band filters in, while its own detector hears detectorInput and an external one hears
    // sidechain. Keeping them apart lets a test drive the dynamics with the audible input silent.
    StereoPair step (StereoPair in, StereoPair detectorInput, StereoPair sidechain = {},
                     bool sidechainAvailable = false)
    {
        // The tick runs before the first sample of a period, so settings passed while counter is 0
        // meet a tick on the very next step.
        if (counter == 0)
            filter.updateControl (sampleRate);
        counter = (counter + 1) % BandFilter::controlPeriodSamples;
        StereoPair out;
        filter.processSample (out, in, detectorInput, sidechain, mono, sidechainAvailable, false, true);
        return out;
    }

    StereoPair step (StereoPair in) { return step (in, in); }
};

// The fixed seed repeats the same samples on each run of a build, so a failed exact comparison can
// be reproduced. Left and right are separate draws.
std::vector<StereoPair> noise (int count, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<StereoPair> samples ((size_t) count);
    for (auto& s : samples)
        s = { uniform (generator), uniform (generator) };
    return samples;
}

// The Fourier sum at one frequency, found by turning a unit phasor by one sample's angle per step.
// At 1000 Hz and 48 kHz that angle is -7.5 degrees. For an impulse response that has died out by
// the end of x, the sum is the filter's complex response at hz.
std::complex<double> dft (const std::vector<double>& x, double hz)
{
    std::complex<double> sum = 0.0;
    const auto step = std::polar (1.0, -2.0 * pi * hz / sampleRate);
    std::complex<double> rotor = 1.0;
    for (auto v : x)
    {
        sum += v * rotor;
        rotor *= step;
    }
    return sum;
}

// The response an independent design of the band gives.
FilterSectionSet referenceDesign (const BandSettings& s)
{
    FilterSectionSet set;
    // The structural fields go in before the design call, whose arguments carry neither the type
    // nor the slopes.
    set.type = s.type;
    set.channel = s.channel;
    set.slopeIndex = s.slopeIndex;
    set.shelfShape = s.shelfShape;
    set.shelfSlope = s.shelfSlope;
    set.cutResonance = s.cutResonance;
    designBandFilter (set, s.frequency, s.gain, s.q, sampleRate, s.shelfShape);
    return set;
}

// One row of the design table. It leaves the channel out, which settingsFor adds, so a row serves
// any placement.
struct DesignCase
{
    const char* name;
    int type;
    double frequency, gain, q;
    int slopeIndex, shelfSlope, shelfShape;
    bool cutResonance;
};

// The numbers after the name are type, frequency, gain, Q, slopeIndex, shelfSlope and shelfShape.
// For the cuts slopeIndex does not rise with steepness: by the row names 0 is 12 dB, 1 is 24, 4 is
// 72, 5 is 6 and 6 is 18.
const DesignCase designCases[] = {
    { "BellBoost", 0, 1000.0, 6.0, 1.0, 0, 0, 1, false },
    { "BellNarrowCut", 0, 3000.0, -9.0, 4.0, 0, 0, 1, false },
    { "LowShelfOriginal", 1, 500.0, 6.0, 1.0, 0, 0, 1, false },
    { "LowShelf6dB", 1, 500.0, -8.0, 1.0, 0, 1, 1, false },
    { "HighShelf24dB", 2, 4000.0, 12.0, 1.0, 0, 3, 1, false },
    { "HighShelfVerySteep", 2, 4000.0, -6.0, 1.0, 0, 0, 3, false },
    { "LowCut12", 3, 1000.0, 0.0, 1.0, 0, 0, 1, false },
    { "LowCut72Resonant", 3, 1000.0, 0.0, 4.0, 4, 0, 1, true },
    { "LowCut6", 3, 1000.0, 0.0, 1.0, 5, 0, 1, false },
    { "LowCut18", 3, 1000.0, 0.0, 1.0, 6, 0, 1, false },
    { "HighCut24", 4, 2000.0, 0.0, 1.0, 1, 0, 1, false },
    { "HighCut6", 4, 2000.0, 0.0, 1.0, 5, 0, 1, false },
    { "Notch", 5, 1000.0, 0.0, 2.0, 0, 0, 1, false },
};

BandSettings settingsFor (const DesignCase& c, int channel)
{
    auto s = band (c.type, c.frequency, c.gain, c.q);
    s.slopeIndex = c.slopeIndex;
    s.shelfSlope = c.shelfSlope;
    s.shelfShape = c.shelfShape;
    s.cutResonance = c.cutResonance;
    s.channel = channel;
    return s;
}

// Pairs a design row with a channel number from 0 to 4, in the order of the placement names in
// responseCaseName.
class BandFilterResponse : public ::testing::TestWithParam<std::tuple<DesignCase, int>>
{
};
} // namespace

// An impulse into each input channel gives the four transfer paths; each must match the design
// placed in the band's channel.
TEST_P (BandFilterResponse, ImpulseResponseMatchesDesign)
{
    const auto& [c, channel] = GetParam();
    const auto settings = settingsFor (c, channel);
    // About 0.34 s. The impulse response must have decayed far below the tolerance by then, as dft
    // sees nothing after it.
    constexpr int length = 16384;

    std::vector<double> paths[2][2]; // [input channel][output channel]
    for (int input = 0; input < 2; ++input)
    {
        // A fresh runner for each input keeps the tail of the first impulse out of the second
        // measurement.
        BandRunner runner (settings);
        paths[input][0].resize (length);
        paths[input][1].resize (length);
        for (int i = 0; i < length; ++i)
        {
            const auto impulse = i == 0 ? 1.0 : 0.0;
            // Only one channel gets the impulse, so whatever appears on the other output is what
            // the placement mixes across.
            const auto out = runner.step (input == 0 ? StereoPair { impulse, 0.0 } : StereoPair { 0.0, impulse });
            paths[input][0][(size_t) i] = out.left;
            paths[input][1][(size_t) i] = out.right;
        }
    }

    const auto reference = referenceDesign (settings);
    for (const auto hz : { 40.0, 300.0, 700.0, 1000.0, 1500.0, 3000.0, 9000.0, 20000.0 })
    {
        const auto h = bandFilterResponse (reference, hz, sampleRate);
        // A mid band multiplies (L + R) / 2 by h, which adds half * (L + R) to both outputs. With
        // h = 2, half is 0.5, and an impulse on the left gives 1.5 left and 0.5 right. A side band
        // adds half * (L - R) on the left and subtracts it on the right, giving 1.5 and -0.5.
        const auto half = (h - 1.0) * 0.5;
        // std::complex starts at zero, so the cases that set no cross path expect silence there.
        std::complex<double> expected[2][2];
        switch (channel)
        {
            case 1:
                expected[0][0] = expected[1][1] = 1.0 + half, expected[0][1] = expected[1][0] = half;
                break;
            case 2:
                expected[0][0] = expected[1][1] = 1.0 + half, expected[0][1] = expected[1][0] = -half;
                break;
            case 3:
                expected[0][0] = h, expected[1][1] = 1.0;
                break;
            case 4:
                expected[0][0] = 1.0, expected[1][1] = h;
                break;
            default:
                expected[0][0] = expected[1][1] = h;
                break;
        }

        for (int input = 0; input < 2; ++input)
            for (int output = 0; output < 2; ++output)
                EXPECT_LT (std::abs (dft (paths[input][output], hz) - expected[input][output]), 1.0e-9)
                    << c.name << " channel " << channel << " at " << hz << " Hz, path " << input << "->" << output;
    }
}

namespace
{
// gtest needs unique names of letters, digits and underscores; this gives names such as
// BellBoost_Mid.
std::string responseCaseName (const ::testing::TestParamInfo<std::tuple<DesignCase, int>>& info)
{
    static const char* placements[] = { "Stereo", "Mid", "Side", "Left", "Right" };
    return std::string (std::get<0> (info.param).name) + "_" + placements[std::get<1> (info.param)];
}
} // namespace

// Range leaves out its end, so 13 rows times the channels 0 to 4 make 65 cases.
INSTANTIATE_TEST_SUITE_P (TypesAndPlacements, BandFilterResponse,
                          ::testing::Combine (::testing::ValuesIn (designCases), ::testing::Range (0, 5)),
                          responseCaseName);

// The comparison has no tolerance, so a band that split the signal into mid and side and rebuilt
// it with a rounding error would fail. For channel 1 and a left value of 0.3 the input is 0.3 and
// -0.3, whose mid is exactly 0.
TEST (BandFilter, MidAndSideLeaveTheOtherComponentUntouchedExactly)
{
    const auto input = noise (4096, 1);
    for (const auto& c : designCases)
    {
        for (const auto channel : { 1, 2 })
        {
            BandRunner runner (settingsFor (c, channel));
            for (const auto& x : input)
            {
                // Mid leaves pure side (L = -R) alone, Side leaves pure mid (L = R) alone.
                const StereoPair in { x.left, channel == 1 ? -x.left : x.left };
                const auto out = runner.step (in);
                ASSERT_EQ (out.left, in.left) << c.name << " channel " << channel;
                ASSERT_EQ (out.right, in.right) << c.name << " channel " << channel;
            }
        }
    }
}

// In mono the signal travels in the left slot and the right one stays 0. Stereo, mid and left
// bands must then act as the plain filter on that one channel.
TEST (BandFilter, MonoPlacements)
{
    const auto input = noise (2048, 2);
    for (int channel = 0; channel < 5; ++channel)
    {
        auto settings = band (2, 3000.0, 9.0);
        settings.channel = channel;
        BandRunner runner (settings);
        runner.mono = true;
        auto reference = referenceDesign (settings);

        for (const auto& x : input)
        {
            const StereoPair in { x.left, 0.0 };
            const auto out = runner.step (in);
            if (channel == 2 || channel == 4)
            {
                // No side and no right channel in mono: the band is transparent.
                ASSERT_EQ (out.left, in.left);
                ASSERT_EQ (out.right, 0.0);
            }
            else
            {
                // The reference has a state of its own and steps once per input sample, in order,
                // to keep level with the band.
                ASSERT_NEAR (out.left, reference.processChannel (in.left, 0), 1.0e-12) << "channel " << channel;
                ASSERT_EQ (out.right, 0.0);
            }
        }
    }
}

// Covers two ways of being off: a band that was never on must pass the very first sample
// unchanged, while one switched off at work has a fade and a gain release to finish first.
TEST (BandFilter, DisabledBandWhoseFadeEndedIsBitTransparent)
{
    const auto input = noise (48000, 3);

    auto off = band (0, 1000.0, 12.0);
    off.enabled = false;
    BandRunner fromStart (off);
    for (const auto& x : input)
    {
        const auto out = fromStart.step (x);
        ASSERT_EQ (out.left, x.left);
        ASSERT_EQ (out.right, x.right);
    }

    // A loud dynamic band switched off: it fades out, its dynamic gain releases, then it is transparent.
    auto on = band (0, 1000.0, 12.0);
    on.dynamic = true;
    on.threshold = -40.0;
    on.release = 20.0;
    BandRunner switchedOff (on);
    for (int i = 0; i < 4800; ++i)
        switchedOff.step (input[(size_t) i]);
    // Shows that the dynamic gain was really at work, so its return to 0 below means something.
    ASSERT_LT (switchedOff.filter.dynamicGainDb, -1.0);

    on.enabled = false;
    switchedOff.filter.setSettings (on, sampleRate);
    int transparentFrom = -1;
    for (int i = 0; i < (int) input.size(); ++i)
    {
        const auto& x = input[(size_t) i];
        const auto out = switchedOff.step (x);
        const bool settled = out.left == x.left && out.right == x.right && switchedOff.filter.dynamicGainDb == 0.0;
        // The first settled sample marks the start, and from there each later one must be settled
        // too. A match by chance in the middle of the fade would therefore fail the test at the
        // next sample that differs.
        if (settled && transparentFrom < 0)
            transparentFrom = i;
        if (transparentFrom >= 0)
        {
            ASSERT_TRUE (settled) << "sample " << i;
        }
    }
    EXPECT_GT (transparentFrom, 240); // it faded and released rather than cut off
    EXPECT_GE (transparentFrom, 0);
}

namespace
{
// One settled point of the gain curve. The test fixes the threshold at -30 dB, so
// levelOverThresholdDb alone sets the detector's level.
struct DynamicCase
{
    const char* name;
    int type; // a Bell hears a sine at its centre, a Low Shelf a DC level (no ripple in the power)
    double rangeDb, ratio, kneeDb, levelOverThresholdDb, expectedDb, toleranceDb;
};

// The values follow a curve of slope s = 1 - 1/ratio, signed like the range and clamped to it.
// Ratio 4 gives s = 0.75: 12 dB over would be 9 dB and is clamped to 6, 4 dB over gives 3. Inside
// a knee of width k the amount is s * (over + k/2)^2 / (2k): with k = 6 that is 0.75 * 9 / 12 =
// 0.5625 at the threshold and 0.75 * 4 / 12 = 0.25 at 1 dB below. The knee starts at -3 dB, so -4
// dB gives no gain.
const DynamicCase dynamicCases[] = {
    { "BellCutClampedAtRange", 0, -6.0, 4.0, 0.0, 12.0, -6.0, 1.0e-9 },
    { "BellBoostClampedAtRange", 0, 6.0, 4.0, 0.0, 12.0, 6.0, 1.0e-9 },
    { "ShelfCutBelowRange", 1, -12.0, 4.0, 0.0, 4.0, -3.0, 1.0e-9 },
    { "ShelfKneeAtThreshold", 1, -6.0, 4.0, 6.0, 0.0, -0.5625, 1.0e-9 },
    { "ShelfKneeAtThresholdRatio2", 1, 6.0, 2.0, 6.0, 0.0, 0.375, 1.0e-9 },
    { "BellBelowKnee", 0, -6.0, 4.0, 6.0, -4.0, 0.0, 0.0 },
    { "ShelfInsideKnee", 1, -6.0, 4.0, 6.0, -1.0, -0.25, 1.0e-9 },
};

class BandFilterDynamics : public ::testing::TestWithParam<DynamicCase>
{
};
} // namespace

// A steady 1 kHz sine on the detector of a 1 kHz dynamic Bell (its band-pass has unity gain there,
// so the detector power is the sine's mean square), or a steady DC level on a Low Shelf's low-pass.
TEST_P (BandFilterDynamics, SettlesAtTheGainComputersValue)
{
    const auto c = GetParam();
    auto settings = band (c.type, 1000.0, 0.0, 1.0);
    settings.dynamic = true;
    settings.threshold = -30.0;
    settings.range = c.rangeDb;
    settings.ratio = c.ratio;
    settings.knee = c.kneeDb;
    BandRunner runner (settings);

    // Turns decibels into an amplitude: -30 + 12 gives 10^(-18/20), about 0.126.
    const auto level = std::pow (10.0, (settings.threshold + c.levelOverThresholdDb) / 20.0);
    for (int i = 0; i < 96000; ++i)
    {
        // A sine's mean square is half its squared peak, so the factor sqrt (2) gives it the same
        // power as the steady level has.
        const auto v = c.type == 0 ? std::sqrt (2.0) * level * std::sin (2.0 * pi * 1000.0 * i / sampleRate) : level;
        // The tick flag and the designed gain are read before the step, which advances the counter
        // and may redesign the sections.
        const bool tick = runner.counter == 0;
        const auto designedBefore = runner.filter.active().designedGain;
        runner.step ({ 0.0, 0.0 }, { v, v });

        // The detector moves every sample; the sections are redesigned only at control ticks.
        if (!tick)
        {
            ASSERT_EQ (runner.filter.active().designedGain, designedBefore);
        }
    }

    // The tolerance of 0 in BellBelowKnee asks for the exact value.
    EXPECT_NEAR (runner.filter.dynamicGainDb, c.expectedDb, c.toleranceDb) << c.name;
    // The dynamic gain is what the sections are designed with at the next tick.
    runner.filter.updateControl (sampleRate);
    EXPECT_EQ (runner.filter.active().designedGain, runner.filter.gainDb + runner.filter.dynamicGainDb);
}

namespace
{
std::string dynamicCaseName (const ::testing::TestParamInfo<DynamicCase>& info)
{
    return info.param.name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (GainComputer, BandFilterDynamics, ::testing::ValuesIn (dynamicCases), dynamicCaseName);

// A settled dynamic band's ticks take a short path while only its dynamic gain moves. Whatever
// new setting then arrives, the band follows it exactly as the full tick would: the outputs, the
// glides and both designs equal those of a band whose ticks never take the short path.
TEST (BandFilter, SettledDynamicBandFollowsEveryNewSettingAsTheFullTickWould)
{
    struct Change
    {
        const char* name;
        void (*apply) (BandSettings&);
    };
    // Each entry starts from the same settled bell and changes a glide target, a detector setting,
    // the structure or a switch.
    const Change changes[] = {
        { "frequency", [] (BandSettings& s) { s.frequency = 2500.0; } },
        { "q", [] (BandSettings& s) { s.q = 4.0; } },
        { "gain", [] (BandSettings& s) { s.gain = -5.0; } },
        { "threshold", [] (BandSettings& s) { s.threshold = -12.0; } },
        { "attack and release",
          [] (BandSettings& s)
          {
              s.attack = 40.0;
              s.release = 5.0;
          } },
        { "placement", [] (BandSettings& s) { s.channel = 1; } },
        { "type to a shelf", [] (BandSettings& s) { s.type = 1; } },
        { "type to a cut", [] (BandSettings& s) { s.type = 3; } },
        { "dynamics off", [] (BandSettings& s) { s.dynamic = false; } },
        { "band off", [] (BandSettings& s) { s.enabled = false; } },
    };

    const auto input = noise (12000, 9);
    for (const auto& change : changes)
    {
        auto settings = band (0, 800.0, 3.0, 1.5);
        settings.dynamic = true;
        settings.threshold = -30.0;
        settings.range = -9.0;
        BandRunner quick (settings), full (settings);

        for (size_t i = 0; i < input.size(); ++i)
        {
            // 6000 is a multiple of 16, so the change arrives right before a tick and both twins
            // take it up on this sample.
            if (i == 6000)
            {
                auto next = settings;
                change.apply (next);
                // Each twin gets an object of its own, so the second call sees the same values
                // whatever the first does with its argument.
                auto copy = next;
                quick.filter.setSettings (next, sampleRate);
                full.filter.setSettings (copy, sampleRate);
            }
            // Checked on the last sample before the change: had the quick twin not reached the
            // short path, equal results would prove nothing.
            if (i == 5999)
            {
                ASSERT_TRUE (quick.filter.gainOnlyTicks) << change.name; // the short path was in use
            }
            // Cleared before each step, since a tick may set it again; this holds the twin on the
            // full path.
            full.filter.gainOnlyTicks = false;
            const auto a = quick.step (input[i]);
            const auto b = full.step (input[i]);
            ASSERT_EQ (a.left, b.left) << change.name << " at " << i;
            ASSERT_EQ (a.right, b.right) << change.name << " at " << i;
        }
        EXPECT_EQ (quick.filter.frequency, full.filter.frequency) << change.name;
        EXPECT_EQ (quick.filter.q, full.filter.q) << change.name;
        EXPECT_EQ (quick.filter.gainDb, full.filter.gainDb) << change.name;
        EXPECT_EQ (quick.filter.active().designedGain, full.filter.active().designedGain) << change.name;
        // A detector designed differently might not yet be audible in the outputs, so its
        // coefficients are compared directly.
        EXPECT_EQ (quick.filter.detector.section.a1, full.filter.detector.section.a1) << change.name;
        EXPECT_EQ (quick.filter.detector.attackCoefficient, full.filter.detector.attackCoefficient) << change.name;
    }
}

// The detector hears ten times the input against a threshold of -60 dB, which would drive a bell's
// dynamics hard. These types must keep the gain at exactly 0 and give the same output as a twin
// with dynamics off.
TEST (BandFilter, CutsAndNotchNeverGetADynamicGain)
{
    const auto input = noise (9600, 4);
    for (const auto type : { 3, 4, 5 })
    {
        auto settings = band (type, 1000.0, 0.0, 2.0);
        settings.dynamic = true;
        settings.threshold = -60.0;
        BandRunner dynamicBand (settings);
        settings.dynamic = false;
        BandRunner staticBand (settings);

        for (const auto& x : input)
        {
            const StereoPair loud { 10.0 * x.left, 10.0 * x.right };
            const auto a = dynamicBand.step (x, loud);
            const auto b = staticBand.step (x, loud);
            ASSERT_EQ (dynamicBand.filter.dynamicGainDb, 0.0) << "type " << type;
            ASSERT_EQ (a.left, b.left);
            ASSERT_EQ (a.right, b.right);
        }
    }
}

TEST (BandFilter, ExternalDetectorWithoutSidechainReleasesToZero)
{
    auto settings = band (0, 1000.0);
    settings.dynamic = true;
    settings.external = true;
    settings.threshold = -40.0;
    settings.release = 50.0;
    BandRunner runner (settings);

    auto sine = [] (int i) { return 0.5 * std::sin (2.0 * pi * 1000.0 * i / sampleRate); };
    for (int i = 0; i < 24000; ++i)
        runner.step ({}, {}, { sine (i), sine (i) }, true);
    // The sidechain sine has a mean level of about -9 dB, some 31 dB over the threshold. That
    // takes the gain to the end of the range, which these settings leave at its default.
    EXPECT_NEAR (runner.filter.dynamicGainDb, -6.0, 1.0e-6);

    // The sidechain goes away; a loud own signal must not take over.
    for (int i = 0; i < 4 * 48000; ++i)
        runner.step ({}, { sine (i), sine (i) }, { sine (i), sine (i) }, false);
    // Exactly 0 and not just close to it: the release has to arrive, not creep towards 0 for ever.
    // The four seconds are 80 times the release time of 50 ms.
    EXPECT_EQ (runner.filter.dynamicGainDb, 0.0);
    EXPECT_EQ (runner.filter.detector.gainDb, 0.0);
}

// The detector input carries the sine on both channels, so a right-channel detector that read its
// slot as it stands would move against the -60 dB threshold. In mono it must hear silence, and the
// gain stays at exactly 0.
TEST (BandFilter, SideAndRightDetectorsHearSilenceInMono)
{
    for (const auto channel : { 2, 4 })
    {
        auto settings = band (0, 1000.0);
        settings.dynamic = true;
        settings.threshold = -60.0;
        settings.channel = channel;
        BandRunner runner (settings);
        runner.mono = true;
        for (int i = 0; i < 4800; ++i)
        {
            const auto v = std::sin (2.0 * pi * 1000.0 * i / sampleRate);
            runner.step ({ v, 0.0 }, { v, v });
            ASSERT_EQ (runner.filter.dynamicGainDb, 0.0);
        }
    }
}

namespace
{
struct StructureChange
{
    const char* name;
    BandSettings from, to;
};

// Each pair differs in one structural field only: slopeIndex, type or channel. The notch carries
// the bell's gain of 12 dB for that reason, so that no glide mixes with the change under test.
std::vector<StructureChange> structureChanges()
{
    auto lowCut = band (3, 1000.0);
    auto steeper = lowCut;
    steeper.slopeIndex = 1;
    auto bell = band (0, 1000.0, 12.0);
    auto notch = band (5, 1000.0, 12.0);
    auto midBell = bell;
    midBell.channel = 1;
    return { { "CutSlope", lowCut, steeper }, { "BellToNotch", bell, notch }, { "StereoToMid", bell, midBell } };
}
} // namespace

// An audible band crossfades between its old and its new cascade over 20 ms with a raised cosine:
// the output nulls against two independent sets blended that way, and it moves no faster than
// the steady signal does.
TEST (BandFilter, StructureChangeOnAudibleBandCrossfades)
{
    for (auto change : structureChanges())
    {
        BandRunner runner (change.from);
        // Different frequencies left and right keep both mid and side busy, so a change of
        // placement shows in the output.
        auto sine = [] (int i) {
            return StereoPair { std::sin (2.0 * pi * 1000.0 * i / sampleRate),
                                std::cos (2.0 * pi * 700.0 * i / sampleRate) };
        };

        int i = 0;
        double steadyStep = 0.0;
        auto previous = runner.step (sine (i++));
        for (; i < 4800; ++i)
        {
            const auto out = runner.step (sine (i));
            // The largest jump between neighbouring samples before the change, kept as the
            // yardstick for the crossfade.
            steadyStep =
                std::max ({ steadyStep, std::abs (out.left - previous.left), std::abs (out.right - previous.right) });
            previous = out;
        }
        // 4800 is a multiple of 16, so a tick is due. The test runs it by hand below, to look at
        // both sets before a sample passes through them.
        ASSERT_EQ (runner.counter, 0);

        runner.filter.setSettings (change.to, sampleRate);
        runner.filter.updateControl (sampleRate);
        ASSERT_TRUE (runner.filter.crossfading) << change.name;
        // These are copies that include the filter states, so they can run beside the band without
        // disturbing it.
        auto oldSet = runner.filter.active();
        auto newSet = runner.filter.incoming();
        EXPECT_EQ (newSet.type, change.to.type);
        EXPECT_EQ (newSet.channel, change.to.channel);
        EXPECT_EQ (newSet.slopeIndex, change.to.slopeIndex);
        runner.counter = 1; // the tick for this sample has run

        const int startSet = runner.filter.activeSet;
        double position = 0.0;
        int crossfadeSamples = 0;
        double largestStep = 0.0;
        // The cap ends the loop if the crossfade never finishes; the count check below then fails.
        while (runner.filter.crossfading && crossfadeSamples < 2000)
        {
            const auto x = sine (i++);
            StereoPair a, b;
            oldSet.processSample (a, x, false);
            newSet.processSample (b, x, false);
            // The weight is taken before the position moves, so the first sample is all old set.
            // Halfway, at position 0.5, the weight is 0.5 - 0.5 * cos (pi / 2) = 0.5. The step is
            // 1/960, as 20 ms are 960 samples.
            const auto w = 0.5 - 0.5 * std::cos (pi * position);
            position = std::min (position + 1.0 / (0.02 * sampleRate), 1.0);

            const auto out = runner.step (x);
            ASSERT_NEAR (out.left, w * b.left + (1.0 - w) * a.left, 1.0e-12) << change.name;
            ASSERT_NEAR (out.right, w * b.right + (1.0 - w) * a.right, 1.0e-12) << change.name;
            largestStep =
                std::max ({ largestStep, std::abs (out.left - previous.left), std::abs (out.right - previous.right) });
            previous = out;
            ++crossfadeSamples;
        }

        // 960 steps of 1/960 can add up to slightly less than 1 in floating point, so 961 samples
        // pass as well.
        EXPECT_GE (crossfadeSamples, 960) << change.name;
        EXPECT_LE (crossfadeSamples, 961) << change.name;
        EXPECT_NE (runner.filter.activeSet, startSet);
        // A click would show as a jump beyond what the steady signal makes; ten percent leaves
        // room for the blend's own movement.
        EXPECT_LT (largestStep, 1.1 * steadyStep) << change.name;
    }
}

TEST (BandFilter, StructureChangeOnSilentBandHappensInPlace)
{
    for (auto change : structureChanges())
    {
        // Disabled from the start, so the band is already silent when the change arrives. The 64
        // samples are four whole periods, which leaves the next tick due.
        change.from.enabled = false;
        BandRunner runner (change.from);
        for (int i = 0; i < 64; ++i)
            runner.step ({ 0.1, 0.1 });

        // Switched on with a new structure: the faded band takes it in place, without a crossfade.
        runner.filter.setSettings (change.to, sampleRate);
        runner.filter.updateControl (sampleRate);
        EXPECT_FALSE (runner.filter.crossfading) << change.name;
        // Without a crossfade the sets do not swap, so the first one is still in use.
        EXPECT_EQ (runner.filter.activeSet, 0);
        EXPECT_EQ (runner.filter.active().type, change.to.type);
        EXPECT_EQ (runner.filter.active().channel, change.to.channel);
        EXPECT_EQ (runner.filter.active().slopeIndex, change.to.slopeIndex);
        EXPECT_TRUE (runner.filter.active().valid);
        EXPECT_EQ (runner.filter.active().sectionCount, referenceDesign (change.to).sectionCount);
    }
}

TEST (BandFilter, FrequencyAndQGlideInTheLogDomainAtControlTicks)
{
    BandRunner runner (band (0, 1000.0, 6.0, 1.0));
    auto next = band (0, 4000.0, 6.0, 4.0);
    runner.filter.setSettings (next, sampleRate);

    // The share of the distance left after one tick: 15 ms are 720 samples, so this is exp
    // (-16/720) = exp (-1/45), about 0.978.
    const auto c = std::exp (-16.0 / (0.015 * sampleRate));
    auto expectedLogF = std::log (1000.0);
    // The logarithm of the starting Q of 1.
    auto expectedLogQ = 0.0;
    for (int tick = 0; tick < 45; ++tick)
    {
        // The checks below are exact, so writing this in another form, even an algebraically equal
        // one, may make them fail by rounding.
        expectedLogF = c * expectedLogF + (1.0 - c) * std::log (4000.0);
        expectedLogQ = c * expectedLogQ + (1.0 - c) * std::log (4.0);
        runner.step ({ 0.1, 0.1 });
        ASSERT_EQ (runner.filter.logFrequency, expectedLogF);
        ASSERT_EQ (runner.filter.logQ, expectedLogQ);
        ASSERT_EQ (runner.filter.active().designedFrequency, runner.filter.frequency);
        ASSERT_EQ (runner.filter.active().designedQ, runner.filter.q);

        // Between ticks nothing moves.
        const auto f = runner.filter.frequency;
        // Starts at 1 because the step above was the first sample of the period; these 15 complete
        // it.
        for (int i = 1; i < 16; ++i)
        {
            runner.step ({ 0.1, 0.1 });
            ASSERT_EQ (runner.filter.frequency, f);
        }
    }

    // 45 ticks are 15 ms: the log distance has fallen to 1/e (a geometric glide, not a linear one).
    EXPECT_NEAR ((std::log (4000.0) - runner.filter.logFrequency) / std::log (4.0), std::exp (-1.0), 1.0e-9);
    // 4000 * 0.25^(1/e) is about 2402 Hz. A glide linear in hertz would be at 4000 - 3000/e, about
    // 2896 Hz.
    EXPECT_NEAR (runner.filter.frequency, 4000.0 * std::pow (0.25, std::exp (-1.0)), 1.0e-6);
}

TEST (BandFilter, SwitchingOnFromSilenceJumpsWhileFadingOutGlides)
{
    auto off = band (0, 1000.0, 6.0, 1.0);
    off.enabled = false;
    BandRunner silent (off);
    auto on = band (0, 5000.0, -3.0, 2.0);
    silent.filter.setSettings (on, sampleRate);
    silent.step ({});
    // The filter keeps the logarithm of the frequency, and the way there and back may round, so
    // the expected value takes the same way.
    EXPECT_EQ (silent.filter.frequency, std::exp (std::log (5000.0)));
    EXPECT_EQ (silent.filter.gainDb, -3.0);

    BandRunner fading (band (0, 1000.0, 6.0, 1.0));
    fading.filter.setSettings (off, sampleRate);
    for (int i = 0; i < 32; ++i)
        fading.step ({});
    // The band must still be sounding here, or the new settings would be taken with a jump as in
    // the silent case.
    ASSERT_GT (fading.filter.enableFade, 1.0e-12);
    fading.filter.setSettings (on, sampleRate);
    fading.step ({});
    EXPECT_GT (fading.filter.frequency, 1000.0);
    // One tick of the 15 ms glide covers about 2.2 percent of the log distance from 1000 to 5000
    // Hz, which gives about 1036 Hz.
    EXPECT_LT (fading.filter.frequency, 2000.0);
}

namespace
{
// 1.0e300 is finite but overflows to infinity when squared, so it belongs with the others.
const double nonFiniteInputs[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), 1.0e300 };
}

TEST (BandFilter, NonFiniteInputGivesFiniteOutputAndRecovers)
{
    for (int channel = 0; channel < 5; ++channel)
    {
        for (const auto bad : nonFiniteInputs)
        {
            auto settings = band (0, 1000.0, 12.0, 2.0);
            settings.channel = channel;
            settings.dynamic = true;
            BandRunner runner (settings);
            // One bad sample at 100 leaves 411 good ones, in which a spoiled state would still
            // show.
            for (int i = 0; i < 512; ++i)
            {
                const auto x = i == 100 ? StereoPair { bad, bad } : StereoPair { 0.1, -0.2 };
                const auto out = runner.step (x, x, x, true);
                ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << channel << " " << bad;
                ASSERT_TRUE (std::isfinite (runner.filter.dynamicGainDb));
                // 1.0e300 would pass a test for finite values, so the size is bounded as well.
                ASSERT_LE (std::abs (out.left), 1.0e7);
            }
        }
    }
}

TEST (FilterSectionSet, StatePastTheBoundResetsAndTheSectionOutputsZero)
{
    auto settings = band (3, 1000.0);
    settings.slopeIndex = 1; // two sections
    auto set = referenceDesign (settings);

    for (const auto bad : { 5.0e12, -5.0e12, std::numeric_limits<double>::quiet_NaN() })
    {
        clearFilterSectionStates (set);
        // The indices are channel, section and memory slot. The first section is spoiled, while
        // the second gets an ordinary value that has to outlive the first one's reset.
        set.state[0][0][0] = bad;
        set.state[0][1][1] = 0.25;
        // The first section resets and outputs 0; the second runs on that 0 from its own state.
        double expected = 0.0;
        double secondState[2] = { 0.0, 0.25 };
        // expected enters as the first section's 0 and leaves as the output of the whole cascade.
        stepFilterSection (set.sections[1], secondState, expected);
        EXPECT_EQ (set.processChannel (1.0, 0), expected);
        EXPECT_EQ (set.state[0][0][0], 0.0);
        EXPECT_EQ (set.state[0][0][1], 0.0);

        // It recovers: the next samples are those of a fresh filter.
        auto fresh = referenceDesign (settings);
        // The second section still holds its own state, so the whole set is cleared before it is
        // compared with a fresh filter.
        clearFilterSectionStates (set);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (set.processChannel (0.5, 0), fresh.processChannel (0.5, 0));
    }

    // The first-order section resets the same way.
    auto firstOrder = band (3, 1000.0);
    firstOrder.slopeIndex = 5;
    auto cut = referenceDesign (firstOrder);
    // There is one first-order value per channel; this spoils the right one, which the call below
    // runs.
    cut.firstOrderState[1] = 5.0e12;
    EXPECT_EQ (cut.processChannel (1.0, 1), 0.0);
    EXPECT_EQ (cut.firstOrderState[1], 0.0);
}

TEST (FilterSectionSet, DecayingStatesFlushToZeroInsteadOfDenormals)
{
    for (const auto& c : designCases)
    {
        auto set = referenceDesign (settingsFor (c, 0));
        StereoPair x { 1.0e-3, -1.0e-3 };
        bool allZero = false;
        // The limit of about 4.2 s ends the loop for a design whose states never reach zero, and
        // the check after it then fails.
        for (int i = 0; i < 200000 && !allZero; ++i)
        {
            set.processSample (x, i == 0 ? x : silence, false);
            // Set anew for each sample and cleared by any state that isn't 0, so the loop ends
            // once the whole set is at rest.
            allZero = true;
            for (auto& channel : set.state)
                for (int s = 0; s < FilterSectionSet::maxSections; ++s)
                    for (const auto v : channel[s])
                    {
                        // Denormal doubles begin below about 2.2e-308, so a state that goes to 0
                        // before it falls under 1.0e-30 never gets near them.
                        ASSERT_TRUE (v == 0.0 || std::abs (v) >= 1.0e-30) << c.name;
                        allZero = allZero && v == 0.0;
                    }
            for (const auto v : set.firstOrderState)
            {
                ASSERT_TRUE (v == 0.0 || std::abs (v) >= 1.0e-30) << c.name;
                allZero = allZero && v == 0.0;
            }
        }
        EXPECT_TRUE (allZero) << c.name;
    }
}

// The block form nulls against the per-sample form, including a reset in the middle of a block.
TEST (FilterSectionSet, BlockEqualsPerSample)
{
    auto input = noise (512, 5);
    input[200] = { 1.0e300, 0.3 };
    input[201] = { std::numeric_limits<double>::quiet_NaN(), 0.0 };

    for (const auto& c : designCases)
    {
        for (int channel = 0; channel < 5; ++channel)
        {
            auto perSample = referenceDesign (settingsFor (c, channel));
            // Copied before any sample has run, so both forms start from the same design and the
            // same state.
            auto block = perSample;
            auto samples = input;
            block.processBlock (samples.data(), (int) samples.size());

            for (size_t i = 0; i < input.size(); ++i)
            {
                StereoPair out;
                perSample.processSample (out, input[i], false);
                // NaN never equals itself, and a band on one channel passes the other channel's
                // NaN through, so NaN in both forms counts as equal.
                ASSERT_TRUE (out.left == samples[i].left || (std::isnan (out.left) && std::isnan (samples[i].left)))
                    << c.name << " " << channel << " sample " << i;
                ASSERT_TRUE (out.right == samples[i].right ||
                             (std::isnan (out.right) && std::isnan (samples[i].right)));
            }
        }
    }
}

TEST (BandFilter, AudioPathAllocatesNothing)
{
    auto settings = band (0, 1000.0, 6.0);
    settings.dynamic = true;
    BandRunner runner (settings);
    auto next = band (3, 2000.0);
    const auto input = noise (2048, 6);
    auto block = input;

    // Made after the vectors and the runner, whose own allocations must not be counted.
    AllocationCounter counter;
    for (size_t i = 0; i < input.size(); ++i)
    {
        // The change from bell to low cut brings a structure change into the counted stretch. The
        // 1536 samples left are more than the 960 of a crossfade, so its end is counted too.
        if (i == 512)
            runner.filter.setSettings (next, sampleRate);
        runner.step (input[i]);
    }
    runner.filter.active().processBlock (block.data(), (int) block.size());
    runner.filter.clearProcessingState();
    EXPECT_EQ (counter.allocations(), 0u);
}
