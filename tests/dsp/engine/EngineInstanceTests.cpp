/*
 * Drives an audio engine with impulses, sines, constants and seeded noise, and checks its delay,
 * gains, fades and internal state against computed numbers or against a second instance. The
 * engine has two routes: processBlock fills arrays for a run of frames, while processSample
 * returns one output frame and leaves its other signals in members. The equivalence tests prepare
 * two instances from the same settings, give both the same settings changes and input, and compare
 * the routes frame by frame. An instance must be prepared before it handles audio, and it keeps
 * its state from one call to the next, so the order of runs within a test matters.
 */
#include "dsp/engine/EngineInstance.h"
#include "support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
// At this rate 48 samples last one millisecond, so the recurring lengths 480, 4800 and 24000 are
// 10 ms, 100 ms and half a second.
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;
// Delay in samples from input to output when linear phase is off. Comparisons read in[i -
// latency], so their loops start at latency or later; a smaller i would wrap around in the
// unsigned index.
constexpr int latency = EngineInstance::alignmentLatency;

// An unscoped enum, so that its values convert to the plain int in BandSettings::type. The order
// fixes the numbers 0 to 5, which the random automation test also draws directly, so it has to
// match the engine's own numbering.
enum BandType
{
    bell,
    lowShelf,
    highShelf,
    lowCut,
    highCut,
    notch
};

// Fields not set here keep the BandSettings defaults, so a test has to set channel, slopes,
// dynamics and component itself when it needs them.
BandSettings band (int type, double frequency, double gain = 0.0, double q = 1.0)
{
    BandSettings s;
    s.enabled = true;
    s.type = type;
    s.frequency = frequency;
    s.gain = gain;
    s.q = q;
    return s;
}

// The bell's own gain is 0 and the only flag is set, so the band adds harmonics without an EQ
// curve. A test that wants both clears the flag and sets a gain afterwards.
BandSettings saturatingBell (double frequency)
{
    auto s = band (bell, frequency, 0.0, 1.0);
    s.kestrum = true;
    s.only = true;
    s.drive = 18.0;
    s.mix = 1.0;
    return s;
}

// Neutral starting point: with these settings the impulse test expects the input back unchanged
// apart from the delay.
SettingsSnapshot flat()
{
    return SettingsSnapshot {};
}

// The instance goes on the heap because it measures hundreds of kilobytes at least. It comes back
// already prepared, so callers can send audio at once or change members such as soloBand first.
std::unique_ptr<EngineInstance> makeInstance (const SettingsSnapshot& s, double rate = sampleRate, bool mono = false)
{
    auto instance = std::make_unique<EngineInstance>();
    instance->prepare (rate, mono, s);
    return instance;
}

// Parallel arrays: index t means the same frame in each of them. They must be resized before a
// run, because processBlock receives bare pointers into them.
struct Recording
{
    std::vector<StereoPair> out, preEq, engine, delta;
    std::vector<double> outputGain;

    void resize (size_t n)
    {
        out.resize (n);
        preEq.resize (n);
        engine.resize (n);
        delta.resize (n);
        outputGain.resize (n);
    }
};

// Runs the instance through processBlock in blocks of the given size.
Recording runBlocks (EngineInstance& e, const std::vector<StereoPair>& in, int blockSize = 64,
                     const std::vector<StereoPair>* sidechain = nullptr, bool sidechainActive = false)
{
    Recording r;
    r.resize (in.size());
    // State carries over from block to block and from one call to the next, so a second run on the
    // same instance continues where the first ended.
    for (size_t t = 0; t < in.size(); t += (size_t) blockSize)
    {
        // The last block takes what is left: 400 frames in blocks of 64 make six full blocks and
        // one of 16.
        const auto n = (int) std::min ((size_t) blockSize, in.size() - t);
        // A missing sidechain stays a null pointer and is not offset by t. The two false arguments
        // are the mono sidechain switch and the deferred output gain switch, which other tests
        // turn on.
        e.processBlock (in.data() + t, sidechain != nullptr ? sidechain->data() + t : nullptr, n, sidechainActive,
                        false, false, r.out.data() + t, r.preEq.data() + t, r.engine.data() + t, r.delta.data() + t,
                        r.outputGain.data() + t);
    }
    return r;
}

// The fixed seed makes a run repeatable. Left and right take turns on one generator, so the
// channels differ from each other. Level 0 gives silence.
std::vector<StereoPair> noise (size_t n, double level, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-level, level);
    std::vector<StereoPair> v (n);
    for (auto& x : v)
        x = { dist (rng), dist (rng) };
    return v;
}

// The channels differ in size and sign, so swapped channels or a flipped sign would show in a
// comparison. The position must be below n, as the index is not checked.
std::vector<StereoPair> impulseAt (size_t n, size_t at)
{
    std::vector<StereoPair> v (n);
    v[at] = { 1.0, -0.5 };
    return v;
}

// Pools both channels over the half-open range from..to, hence the divisor of twice the frame
// count. The range must not be empty, or the division becomes 0/0.
double rms (const std::vector<StereoPair>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += v[i].left * v[i].left + v[i].right * v[i].right;
    return std::sqrt (sum / (double) (2 * (to - from)));
}

// For amplitude ratios, not powers: 0.5 gives about -6.02 and 2 gives about +6.02. Zero gives
// minus infinity.
double db (double x)
{
    return 20.0 * std::log10 (x);
}

// GoogleTest builds a new fixture for each test, so the member switches denormal handling off
// before the body runs and restores the former mode afterwards. Both routes of a comparison
// therefore run under the same floating-point mode.
class EngineInstanceTest : public ::testing::Test
{
protected:
    juce::ScopedNoDenormals noDenormals;
};
} // namespace

//==============================================================================
TEST_F (EngineInstanceTest, AllocatedOnceAndAboutOneMegabyte)
{
    // sizeof counts only what lies inside the object, so the lower bound shows that large state is
    // held inline rather than behind pointers. The upper bound catches a member that grows out of
    // proportion.
    EXPECT_GT (sizeof (EngineInstance), 200u * 1024u);
    EXPECT_LT (sizeof (EngineInstance), 4u * 1024u * 1024u);
}

TEST_F (EngineInstanceTest, PrepareClampsTheSampleRate)
{
    auto e = makeInstance (flat(), 4000.0);
    EXPECT_EQ (e->sampleRate, 8000.0);
    // NaN has to end at the lower limit. Each ordered comparison with NaN is false, so a plain
    // std::clamp would hand it through. The call also shows that an instance can be prepared again
    // with another rate.
    e->prepare (std::numeric_limits<double>::quiet_NaN(), false, flat());
    EXPECT_EQ (e->sampleRate, 8000.0);
    e->prepare (1.0e7, false, flat());
    EXPECT_EQ (e->sampleRate, 768000.0);
}

// Output, pre-EQ input and raw pair all lag by the saturators' latency; with every band off and
// no level compensation the EQ delta is exactly zero.
TEST_F (EngineInstanceTest, MinimumPhaseLagsBy86InBothSaturationOrders)
{
    for (const bool preEq : { false, true })
    {
        for (const bool bypass : { false, true })
        {
            auto s = flat();
            s.globals.kestrumPreEq = preEq;
            s.globals.bypass = bypass;
            auto e = makeInstance (s);

            // The impulse is off the block and control grids. It has to come out at frame 37 + 86
            // = 123, in the second block of 64, so the delay must survive a block edge.
            const size_t at = 37;
            const auto in = impulseAt (400, at);
            const auto r = runBlocks (*e, in, 64);

            for (size_t i = 0; i < in.size(); ++i)
            {
                // The impulse must appear in exactly one frame with its exact value; smearing or
                // rounding fails. The conditional yields a temporary, whose lifetime the reference
                // extends to the end of the loop body.
                const auto& expected = i == at + latency ? in[at] : StereoPair {};
                ASSERT_EQ (r.out[i].left, expected.left) << "preEq " << preEq << " bypass " << bypass << " at " << i;
                ASSERT_EQ (r.out[i].right, expected.right);
                ASSERT_EQ (r.preEq[i].left, expected.left);
                ASSERT_EQ (r.delta[i].left, 0.0);
                ASSERT_EQ (r.delta[i].right, 0.0);
            }
        }
    }
}

// A sounding saturator's harmonics arrive no earlier than the aligned dry signal.
TEST_F (EngineInstanceTest, SaturatorOutputIsAlignedWithTheDryPath)
{
    for (const bool preEq : { false, true })
    {
        auto s = flat();
        s.globals.kestrumPreEq = preEq;
        s.bands[0] = saturatingBell (1000.0);
        auto e = makeInstance (s);

        // Let the saturator wake (86-sample hold, 20 ms fade-in).
        runBlocks (*e, std::vector<StereoPair> (4800));
        // Stops here if the saturator is still asleep, since the rest would then measure nothing
        // but the dry path.
        ASSERT_TRUE (e->saturators[0].isAwake());

        std::vector<StereoPair> in (2000);
        const size_t at = 100;
        // The sine starts at phase zero, so its onset has no jump that would spread energy of its
        // own. The engine still holds the state of the silent run before it.
        for (size_t i = at; i < in.size(); ++i)
            in[i] = { 0.8 * std::sin (2.0 * pi * 1000.0 * (double) (i - at) / sampleRate), 0.0 };
        const auto r = runBlocks (*e, in, 64);

        // Before the dry signal arrives only the resampling filters' pre-ring of the harmonics may
        // show; a saturator out of step would put its harmonics there at full level.
        double early = 0.0, late = 0.0;
        // With the onset at 100, the dry signal is due at frame 186. This loop collects the
        // largest output in frames 0 to 185.
        for (size_t i = 0; i < at + latency; ++i)
            early = std::max (early, std::abs (r.out[i].left) + std::abs (r.out[i].right));
        // Subtracting the delayed input leaves what the saturator added, so late measures the
        // harmonics alone.
        for (size_t i = at + latency; i < in.size(); ++i)
            late = std::max (late, std::abs (r.out[i].left - in[i - latency].left));
        // Early sound may reach a thousandth of the harmonics' peak. The floor of 1.0e-9 keeps the
        // bound above zero should late be zero, a case the later check on late reports.
        EXPECT_LT (early, 1.0e-3 * std::max (late, 1.0e-9)) << "preEq " << preEq;

        // The dry part is the input 86 samples late; the saturator adds its harmonics on top.
        EXPECT_NE (r.out[at + latency + 5].left, 0.0);
        EXPECT_GT (late, 1.0e-4) << "no harmonics; preEq " << preEq;
    }
}

TEST_F (EngineInstanceTest, LinearPhaseLagsByFirLengthPlus2134)
{
    for (const bool preEq : { false, true })
    {
        // Declared before the instance, which only borrows a pointer to it. Locals are destroyed
        // in reverse order, so the renderer outlives its user.
        vorel::LinearPhase renderer;
        renderer.prepare (sampleRate, false);

        auto s = flat();
        s.globals.linearPhase = true;
        s.globals.kestrumPreEq = preEq;
        auto e = makeInstance (s);
        e->linearPhase = &renderer;

        // The FIR length is asked of the prepared renderer because it may depend on the rate; only
        // the remaining 2134 samples are written as a constant.
        const auto expectedLag = (size_t) renderer.getFirLength() + 2134u;
        const size_t at = 4100;
        // The signal runs 200 frames past the expected arrival, so a peak that comes somewhat late
        // is still found and reported with its position.
        const auto in = impulseAt (at + expectedLag + 200, at);
        const auto r = runBlocks (*e, in, 64);

        // The strict comparison keeps the first of equal peaks, and starting at frame 0 gives a
        // valid index even if the output is silent.
        size_t peak = 0;
        for (size_t i = 0; i < in.size(); ++i)
            if (std::abs (r.out[i].left) > std::abs (r.out[peak].left))
                peak = i;

        EXPECT_EQ (peak, at + expectedLag) << "preEq " << preEq;
        EXPECT_NEAR (r.out[peak].left, 1.0, 1.0e-4);
        EXPECT_NEAR (r.out[peak].right, -0.5, 1.0e-4);
        // The main output is filtered and gets a tolerance, while the pre-EQ signal is only
        // delayed by the same lag and must keep its exact value.
        EXPECT_EQ (r.preEq[at + expectedLag].left, 1.0);
    }
}

//==============================================================================
TEST_F (EngineInstanceTest, EqAmountScalesBellAndShelfGainsOnly)
{
    struct Case
    {
        int type;
        double amount, gain, range, mix;
        double expectedGain, expectedRange, expectedMix;
    };
    // For bells and shelves the amount multiplies gain, range and mix, then limits apply: gain to
    // 48 either way, range to 24 either way, mix to 1. With amount 2, a gain of 30 becomes 60 and
    // ends at 48, a range of -15 ends at -24, and a mix of 0.7 ends at 1. A NaN amount counts as
    // 0. Cuts and notches keep their values whatever the amount.
    const Case cases[] = {
        { bell, 0.0, 12.0, -6.0, 0.5, 0.0, 0.0, 0.0 },
        { lowShelf, 0.0, -9.0, 10.0, 0.5, 0.0, 0.0, 0.0 },
        { highShelf, 1.0, 7.5, -3.0, 0.4, 7.5, -3.0, 0.4 },
        { bell, 2.0, 9.0, -6.0, 0.3, 18.0, -12.0, 0.6 },
        { bell, 2.0, 30.0, -15.0, 0.7, 48.0, -24.0, 1.0 },
        { highShelf, 2.0, -30.0, 20.0, 0.7, -48.0, 24.0, 1.0 },
        { bell, std::numeric_limits<double>::quiet_NaN(), 6.0, -6.0, 0.5, 0.0, 0.0, 0.0 },
        { lowCut, 0.0, 12.0, -6.0, 0.5, 12.0, -6.0, 0.5 },
        { highCut, 2.0, 12.0, -6.0, 0.5, 12.0, -6.0, 0.5 },
        { notch, 2.0, 12.0, -6.0, 0.5, 12.0, -6.0, 0.5 },
    };

    for (const auto& c : cases)
    {
        auto s = flat();
        s.globals.eqAmount = c.amount;
        s.bands[3] = band (c.type, 2000.0, c.gain, 1.0);
        s.bands[3].range = c.range;
        s.bands[3].mix = c.mix;
        // No prepare call: the effective settings are worked out from the settings member alone,
        // so assigning it is enough.
        EngineInstance e;
        e.settings = s;
        const auto eff = e.effectiveBandSettings (3);
        // Exact comparison works because factors of 0, 1 and 2 scale a double without rounding. A
        // negative gain times 0 may give -0.0, which still equals 0.0.
        EXPECT_EQ (eff.gain, c.expectedGain) << "type " << c.type << " amount " << c.amount;
        EXPECT_EQ (eff.range, c.expectedRange);
        EXPECT_EQ (eff.mix, c.expectedMix);
    }
}

TEST_F (EngineInstanceTest, EffectiveSettingsDropBypassedBandsAndSaturationOnlyGain)
{
    EngineInstance e;
    e.settings = flat();
    e.settings.bands[0] = band (bell, 500.0, 9.0);
    e.settings.bands[0].bypassed = true;
    e.settings.bands[1] = saturatingBell (800.0);
    e.settings.bands[1].gain = 9.0;
    e.settings.bands[1].dynamic = true;
    // Copied after gain and dynamic are set, so bands 1 and 2 differ in the only flag and nothing
    // else. Any difference in their effective settings comes from that flag.
    e.settings.bands[2] = e.settings.bands[1];
    e.settings.bands[2].only = false;

    // A bypassed band is reported as not enabled but keeps its bypassed flag, so callers can still
    // tell bypassed from switched off.
    EXPECT_FALSE (e.effectiveBandSettings (0).enabled);
    EXPECT_TRUE (e.effectiveBandSettings (0).bypassed);
    EXPECT_EQ (e.effectiveBandSettings (1).gain, 0.0);
    EXPECT_FALSE (e.effectiveBandSettings (1).dynamic);
    EXPECT_EQ (e.effectiveBandSettings (2).gain, 9.0);
    EXPECT_TRUE (e.effectiveBandSettings (2).dynamic);
}

// EQ amount 0 makes a +12 dB Bell and a -9 dB shelf transparent: the output nulls against the
// aligned input.
TEST_F (EngineInstanceTest, EqAmountZeroNullsAgainstTheInput)
{
    auto s = flat();
    s.globals.eqAmount = 0.0;
    s.bands[0] = band (bell, 1000.0, 12.0, 2.0);
    s.bands[1] = band (lowShelf, 200.0, -9.0, 0.7);
    auto e = makeInstance (s);
    const auto in = noise (4000, 0.5);
    const auto r = runBlocks (*e, in);
    double worst = 0.0;
    for (size_t i = latency; i < in.size(); ++i)
        worst = std::max (worst, std::abs (r.out[i].left - in[i - latency].left));
    // The noise peaks at 0.5, so the bound lies about 174 dB below it: room for rounding, but not
    // for any remaining trace of the two curves.
    EXPECT_LT (worst, 1.0e-9);
}

//==============================================================================
TEST_F (EngineInstanceTest, GainMatchBringsABroadbandCutBackWithinTheClamp)
{
    struct Case
    {
        double cutDb, expectedDb;
    };
    // A 6 dB cut needs a make-up gain of about 1.995, just under the limit of 2, so the level
    // returns to 0 dB. A 12 dB cut needs about 3.98 but gets 2, which leaves -12 + 6.02 = -5.98
    // dB.
    for (const auto c : { Case { -6.0, 0.0 }, Case { -12.0, -12.0 + 20.0 * std::log10 (2.0) } })
    {
        auto s = flat();
        s.globals.gainMatch = true;
        // A high shelf placed at 10 Hz lowers almost the whole spectrum of the noise equally, so
        // it acts as a plain level cut that gain matching can undo.
        s.bands[0] = band (highShelf, 10.0, c.cutDb, 0.7);
        auto e = makeInstance (s);
        const auto in = noise ((size_t) (6 * sampleRate), 0.5, 7);
        const auto r = runBlocks (*e, in, 64);

        // Only the last half second of the six is measured, after the slow level gain has settled.
        const auto from = in.size() - (size_t) sampleRate / 2;
        // The input window is moved back by the latency so that both levels are taken from the
        // same stretch of noise.
        const auto ratioDb = db (rms (r.out, from, in.size()) / rms (in, from - latency, in.size() - latency));
        EXPECT_NEAR (ratioDb, c.expectedDb, 0.5) << "cut " << c.cutDb;
        EXPECT_LE (e->levelGain, 2.0);
    }
}

TEST_F (EngineInstanceTest, GainMatchOffGlidesBackAndSnapsToUnity)
{
    auto s = flat();
    s.globals.gainMatch = true;
    s.bands[0] = band (highShelf, 10.0, -6.0, 0.7);
    auto e = makeInstance (s);
    runBlocks (*e, noise ((size_t) (3 * sampleRate), 0.5, 3));
    // The gain must first have moved well away from 1, otherwise the return checked below would
    // prove nothing.
    EXPECT_GT (e->levelGain, 1.5);

    s.globals.gainMatch = false;
    e->setSettings (s);
    // 25 seconds are more than twenty times the 1.2 s glide, so the remaining distance is tiny
    // when the run ends.
    const auto r = runBlocks (*e, noise ((size_t) (25 * sampleRate), 0.5, 4), 512);
    // An exponential glide approaches 1 without having to reach it, so exact equality shows that
    // the gain is set to 1 at the end. The power measurement is cleared as well, so a later
    // switch-on does not start from old levels.
    EXPECT_EQ (e->levelGain, 1.0);
    EXPECT_EQ (e->inputPower, 0.0);

    // No jump on the way: the level follows its 1.2 s glide.
    for (size_t i = 1; i < 4800; ++i)
        ASSERT_LT (std::abs (r.engine[i].left / (r.out[i].left != 0.0 ? r.out[i].left : 1.0)), 10.0);
}

//==============================================================================
// Gain changes reach their value through a 10 ms smoothing of the dB value, applied every 16
// samples, with exact linear 16-sample ramps in between: no step anywhere.
TEST_F (EngineInstanceTest, InputAndOutputGainGlideWithoutSteps)
{
    auto s = flat();
    auto e = makeInstance (s);
    // With a constant input each change in the output is a change of gain, so neighbouring
    // differences measure the gain steps directly. The first run also fills the delay with 0.25,
    // which keeps the onset of the signal out of the recording below.
    const std::vector<StereoPair> dc (4800, StereoPair { 0.25, 0.25 });
    runBlocks (*e, dc);

    s.globals.inputGainDb = 12.0;
    s.globals.outputGainDb = -6.0;
    e->setSettings (s);
    // Blocks of 37 frames end in the middle of control periods, so the ramps have to continue
    // across block edges.
    const auto r = runBlocks (*e, dc, 37);

    // +12 dB in and -6 dB out leave +6 dB, a factor of about 1.995, so the output settles near
    // 0.499.
    const auto finalGain = std::pow (10.0, 6.0 / 20.0);
    double largestStep = 0.0;
    for (size_t i = latency + 1; i < dc.size(); ++i)
        largestStep = std::max (largestStep, std::abs (r.out[i].left - r.out[i - 1].left));
    // No step may exceed 2 percent of the final level, about 0.01. An unsmoothed change would jump
    // by far more in one sample.
    EXPECT_LT (largestStep, 0.25 * finalGain * 0.02);
    EXPECT_NEAR (r.out.back().left, 0.25 * finalGain, 1.0e-4);
    EXPECT_NEAR (r.outputGain.back(), std::pow (10.0, -6.0 / 20.0), 1.0e-4);

    // Within each control period the output gain moves by one constant step.
    for (size_t i = 2; i < 480; ++i)
    {
        const auto d1 = r.outputGain[i] - r.outputGain[i - 1];
        const auto d0 = r.outputGain[i - 1] - r.outputGain[i - 2];
        // The warm-up ran 4800 frames, a multiple of 16, so index 0 of this recording starts a
        // control period. At remainders 0 and 1 the three gains compared can belong to two ramps
        // with different slopes, so those positions are left out.
        const bool crossesTick = (i % 16) == 0 || (i % 16) == 1;
        if (!crossesTick)
        {
            ASSERT_NEAR (d1, d0, 1.0e-12) << i;
        }
    }

    // Ten milliseconds in, the dB value has covered 1 - 1/e of the way.
    const auto at10ms = (size_t) (0.01 * sampleRate);
    // 480 frames after the change the expected value is -6 * (1 - 0.368), about -3.79 dB.
    // Smoothing the linear gain instead of the dB value would give a different curve.
    EXPECT_NEAR (20.0 * std::log10 (r.outputGain[at10ms]), -6.0 * (1.0 - std::exp (-1.0)), 0.3);
}

//==============================================================================
TEST_F (EngineInstanceTest, SoloFrequencyAndQRules)
{
    struct Case
    {
        BandSettings band;
        double sweepHz, sweepOctaves;
        double expectedHz, expectedQ;
    };
    // Turns a bandwidth in octaves into a Q. One octave gives about 1.414, six octaves give about
    // 0.127 and 0.15 octaves give about 9.6.
    const auto widthQ = [] (double octaves) { return 1.0 / (2.0 * std::sinh (octaves * std::log (2.0) / 2.0)); };
    // Bells and notches solo with their own Q, held between the widths of 0.15 and 6 octaves, so Q
    // 30 becomes about 9.6 and Q 0.1 about 0.127. Shelves and cuts use 2/3. A sweep frequency
    // above zero replaces the band's frequency and width: 10 octaves are cut to 6, and 90000 Hz
    // comes down to 22800 Hz, below half the sample rate.
    const Case cases[] = {
        { band (bell, 1000.0, 6.0, 2.0), 0.0, 0.0, 1000.0, 2.0 },
        { band (notch, 3000.0, 0.0, 5.0), 0.0, 0.0, 3000.0, 5.0 },
        { band (lowShelf, 1000.0, 6.0, 2.0), 0.0, 0.0, 1000.0, 2.0 / 3.0 },
        { band (lowCut, 100.0, 0.0, 0.7), 0.0, 0.0, 100.0, 2.0 / 3.0 },
        { band (bell, 1000.0, 6.0, 30.0), 0.0, 0.0, 1000.0, widthQ (0.15) },
        { band (bell, 1000.0, 6.0, 0.1), 0.0, 0.0, 1000.0, widthQ (6.0) },
        { band (bell, 1000.0, 6.0, 2.0), 2500.0, 10.0, 2500.0, widthQ (6.0) },
        { band (bell, 1000.0, 6.0, 2.0), 90000.0, 1.0, 22800.0, widthQ (1.0) },
    };

    for (const auto& c : cases)
    {
        auto s = flat();
        s.bands[2] = c.band;
        auto e = makeInstance (s);
        e->soloBand = 2;
        e->sweepFrequency = c.sweepHz;
        e->sweepWidth = c.sweepOctaves;
        // The solo members are requests that take effect while audio is processed, so 100 ms of
        // silence has to run before the resulting state can be read.
        runBlocks (*e, std::vector<StereoPair> (4800));
        EXPECT_EQ (e->activeSoloBand, 2);
        // Frequency and Q are held as natural logarithms, hence the exp. The tolerance is one
        // millionth of the expected value.
        EXPECT_NEAR (std::exp (e->soloLogFrequency), c.expectedHz, 1.0e-6 * c.expectedHz);
        EXPECT_NEAR (std::exp (e->soloLogQ), c.expectedQ, 1.0e-6 * c.expectedQ) << "type " << c.band.type;
    }
}

// The soloed Bell at 1 kHz, Q 2 is heard as a unity band-pass: 1 kHz passes, 4 kHz is far down.
TEST_F (EngineInstanceTest, SoloIsABandPassAlignedWithTheOutput)
{
    for (const auto hz : { 1000.0, 4000.0 })
    {
        auto s = flat();
        s.bands[0] = band (bell, 1000.0, 6.0, 2.0);
        auto e = makeInstance (s);
        e->soloBand = 0;
        std::vector<StereoPair> in (24000);
        for (size_t i = 0; i < in.size(); ++i)
        {
            const auto x = 0.5 * std::sin (2.0 * pi * hz * (double) i / sampleRate);
            in[i] = { x, x };
        }
        const auto r = runBlocks (*e, in);
        // The first quarter second is skipped so that the fade into solo and the filter's start do
        // not count. A gain near 1 at 1 kHz also shows that the band's own 6 dB boost is not heard
        // in solo.
        const auto gain = rms (r.out, 12000, 24000) / rms (in, 12000 - latency, 24000 - latency);
        if (hz == 1000.0)
        {
            EXPECT_NEAR (gain, 1.0, 0.01);
        }
        else
        {
            // Two octaves above its centre, an analogue second-order band-pass with Q 2 passes
            // about 0.13, or -17.6 dB, so -15 dB leaves some margin.
            EXPECT_LT (db (gain), -15.0);
        }
    }
}

// Switching the soloed band fades out, rebuilds once the fade is gone and fades back in.
TEST_F (EngineInstanceTest, SwitchingTheSoloBandFadesOutRebuildsAndFadesIn)
{
    auto s = flat();
    s.bands[0] = band (bell, 500.0, 0.0, 2.0);
    s.bands[1] = band (bell, 5000.0, 0.0, 2.0);
    auto e = makeInstance (s);
    const auto in = noise (9600, 0.3);
    e->soloBand = 0;
    runBlocks (*e, std::vector<StereoPair> (in.begin(), in.begin() + 4800));
    // 100 ms are about twenty time constants of the 5 ms fade, so the solo has to be fully in
    // before the switch is tried.
    EXPECT_NEAR (e->soloFade, 1.0, 1.0e-3);

    e->soloBand = 1;
    double previousFade = e->soloFade;
    bool rebuilt = false;
    double fadeAtRebuild = 1.0;
    double largestFadeStep = 0.0;
    for (size_t i = 4800; i < in.size(); ++i)
    {
        // This part runs frame by frame because the fade has to be read after each sample. Local
        // copies are passed, so the shared input stays as it was.
        auto x = in[i];
        StereoPair sc;
        e->processSample (x, sc, false, false, false);
        largestFadeStep = std::max (largestFadeStep, std::abs (e->soloFade - previousFade));
        // soloBand is what was asked for, activeSoloBand is the band whose filter is running. The
        // moment they agree marks the rebuild, and the fade of the sample before it tells how much
        // of the old band could still be heard.
        if (!rebuilt && e->activeSoloBand == 1)
        {
            rebuilt = true;
            fadeAtRebuild = previousFade;
        }
        if (!rebuilt)
        {
            // Until the rebuild the fade may only fall or stand still; a rise would bring the old
            // band back.
            ASSERT_LE (e->soloFade, previousFade);
        }
        previousFade = e->soloFade;
    }

    EXPECT_TRUE (rebuilt);
    // At 1.0e-5 the old solo is 100 dB down, so swapping the filter there makes no click.
    EXPECT_LT (fadeAtRebuild, 1.0e-5);
    EXPECT_NEAR (e->soloFade, 1.0, 0.05);
    // Covers both the way out and the way in. A 5 ms one-pole fade moves by at most about 1/240,
    // or 0.004, per sample, so an abrupt switch would stand out clearly.
    EXPECT_LT (largestFadeStep, 0.01);

    // Released: back to the EQ output with the 5 ms fade, no snap.
    e->soloBand = -1;
    runBlocks (*e, std::vector<StereoPair> (1200));
    EXPECT_GT (e->soloFade, 0.0);
    // 1200 frames are 25 ms, five time constants, and e^-5 is about 0.0067. The fade must
    // therefore be nearly gone but not yet zero; a snap to zero would fail the check above.
    EXPECT_LT (e->soloFade, 0.01);
}

//==============================================================================
namespace
{
// One configuration for the comparison of both routes. soloBand and listenBand use -1 for none and
// are separate from the snapshot, because the engine takes them as members of its own.
struct EquivalenceCase
{
    const char* name;
    SettingsSnapshot settings;
    bool mono;
    bool withSidechain;
    int soloBand;
    int listenBand;
};

SettingsSnapshot sixteenBells (bool dynamic)
{
    auto s = flat();
    for (int b = 0; b < numBands; ++b)
    {
        // Spreads the bells from 40 Hz to about 10.5 kHz at index 15, with gains alternating
        // between +3 and -4 dB so that neighbours do not simply add up.
        s.bands[(size_t) b] = band (bell, 40.0 * std::pow (1.45, b), (b % 2 == 0 ? 3.0 : -4.0), 1.2);
        s.bands[(size_t) b].dynamic = dynamic;
        s.bands[(size_t) b].threshold = -30.0;
    }
    return s;
}

std::vector<EquivalenceCase> equivalenceCases()
{
    std::vector<EquivalenceCase> cases;
    cases.push_back ({ "staticBells", sixteenBells (false), false, false, -1, -1 });
    cases.push_back ({ "dynamicBells", sixteenBells (true), false, false, -1, -1 });

    // Each push_back stores a copy, so one snapshot can be altered step by step between the cases.
    // It mixes a band on another channel setting, a cut, a shelf, an externally keyed dynamic
    // band, a disabled band and a saturator.
    auto mixed = sixteenBells (false);
    mixed.bands[3].channel = 1;
    mixed.bands[4].type = lowCut;
    mixed.bands[4].slopeIndex = 2;
    mixed.bands[5].type = highShelf;
    mixed.bands[6].dynamic = true;
    mixed.bands[6].external = true;
    mixed.bands[7].enabled = false;
    mixed.bands[8] = saturatingBell (900.0);
    mixed.globals.inputGainDb = 3.0;
    mixed.globals.outputGainDb = -2.0;
    cases.push_back ({ "mixedPostEq", mixed, false, true, -1, -1 });
    // Stays set for the cases after it, so the mono, solo and listen cases also run with the
    // saturators before the EQ.
    mixed.globals.kestrumPreEq = true;
    cases.push_back ({ "mixedPreEq", mixed, false, true, -1, -1 });
    cases.push_back ({ "mixedMono", mixed, true, false, -1, -1 });
    cases.push_back ({ "solo", mixed, false, false, 2, -1 });
    // Listens to band 8, the one replaced by the saturating bell above.
    cases.push_back ({ "listen", mixed, false, false, -1, 8 });

    auto matched = sixteenBells (false);
    matched.globals.gainMatch = true;
    cases.push_back ({ "gainMatch", matched, false, false, -1, -1 });

    auto component = sixteenBells (false);
    component.bands[2].component = 1;
    cases.push_back ({ "componentSplit", component, false, false, -1, -1 });
    return cases;
}
} // namespace

// processBlock gives the samples of per-frame processSample calls, for every block size and
// however the fast and the per-sample path alternate.
TEST_F (EngineInstanceTest, ProcessBlockEqualsPerFrameProcessing)
{
    for (const auto& c : equivalenceCases())
    {
        auto blockwise = makeInstance (c.settings, sampleRate, c.mono);
        auto framewise = makeInstance (c.settings, sampleRate, c.mono);
        // These members are not part of the settings, so they must be set on both instances by
        // hand. Setting just one would make the routes differ for reasons unrelated to blocks.
        for (auto* e : { blockwise.get(), framewise.get() })
        {
            e->soloBand = c.soloBand;
            e->listenBand = c.listenBand;
        }

        const size_t total = 12000;
        auto in = noise (total, 0.4, 11);
        // Adds a 700 Hz tone that is loud for 300 of every 4000 frames and a tenth as loud in
        // between, so that level detectors have to attack and release again and again.
        for (size_t i = 0; i < total; ++i)
            in[i].left += 0.5 * std::sin (2.0 * pi * 700.0 * (double) i / sampleRate) * (i % 4000 < 300 ? 1.0 : 0.1);
        const auto sc = noise (total, c.withSidechain ? 0.6 : 0.0, 12);

        Recording a;
        a.resize (total);
        std::mt19937 rng (5);
        // Random lengths from 1 to 100 let block edges fall on varying positions of the 16-sample
        // control period, including very short blocks within one period.
        std::uniform_int_distribution<int> sizes (1, 100);
        for (size_t t = 0; t < total;)
        {
            const auto n = (int) std::min ((size_t) sizes (rng), total - t);
            blockwise->processBlock (in.data() + t, sc.data() + t, n, c.withSidechain, false, false, a.out.data() + t,
                                     a.preEq.data() + t, a.engine.data() + t, a.delta.data() + t,
                                     a.outputGain.data() + t);
            t += (size_t) n;
        }

        double worst = 0.0;
        // The reference can run after the whole block pass because the instances share no audio
        // state and the settings stay the same throughout.
        for (size_t t = 0; t < total; ++t)
        {
            auto x = in[t];
            auto s = sc[t];
            const auto y = framewise->processSample (x, s, c.withSidechain, false, false);
            // processBlock has one delta output for two meanings: the whole EQ's change normally,
            // and the change made by one band while listening to it. The per-frame route keeps
            // them in separate members, so the matching one has to be picked.
            const auto delta = c.listenBand < 0 ? framewise->eqDelta : framewise->bandDelta;
            worst = std::max ({ worst, std::abs (y.left - a.out[t].left), std::abs (y.right - a.out[t].right),
                                std::abs (framewise->preEqInput.left - a.preEq[t].left),
                                std::abs (framewise->engineOutput.right - a.engine[t].right),
                                std::abs (delta.left - a.delta[t].left),
                                std::abs (framewise->outputGain - a.outputGain[t]) });
            if (c.mono)
            {
                ASSERT_EQ (a.out[t].right, 0.0);
            }
        }
        EXPECT_LT (worst, 1.0e-9) << c.name;
        // The counter is the position within the control period. If it differed here, later
        // control updates would fall on different samples even though the audio has matched so
        // far.
        EXPECT_EQ (blockwise->controlCounter, framewise->controlCounter) << c.name;
    }
}

// 100 frames from control position 5 end where per-frame processing ends, with the control ticks
// on the same samples (chunks 11, 16, 16, 16, 16, 16, 9).
TEST_F (EngineInstanceTest, BlockFromMidPeriodKeepsTheControlGrid)
{
    auto s = sixteenBells (false);
    auto blockwise = makeInstance (s);
    auto framewise = makeInstance (s);
    const auto warm = noise (5, 0.3, 2);
    runBlocks (*blockwise, warm, 5);
    for (auto x : warm)
    {
        StereoPair sc;
        framewise->processSample (x, sc, false, false, false);
    }
    // Fixes the starting position the chunk lengths depend on: 5 frames used leave 11 until the
    // next tick.
    ASSERT_EQ (blockwise->controlCounter, 5);

    // A gain change makes every tick visible in the output gain.
    s.globals.outputGainDb = 12.0;
    blockwise->setSettings (s);
    framewise->setSettings (s);

    const auto in = noise (100, 0.3, 9);
    const auto r = runBlocks (*blockwise, in, 100);
    for (size_t t = 0; t < in.size(); ++t)
    {
        auto x = in[t];
        StereoPair sc;
        const auto y = framewise->processSample (x, sc, false, false, false);
        // Compared exactly, so a ramp that starts one sample early or late fails, while the audio
        // may differ by rounding.
        ASSERT_EQ (framewise->outputGain, r.outputGain[t]) << t;
        ASSERT_NEAR (y.left, r.out[t].left, 1.0e-12) << t;
    }
    // 5 + 100 frames are six full periods of 16 and 9 frames more.
    EXPECT_EQ (blockwise->controlCounter, 9);
}

// Settled static bands let a block run several control periods at once; the ticks inside must
// still move the gain ramps on their own samples, and a band that starts to glide must bring the
// chunks back onto the control grid. Settings change between blocks as the processor sends them.
TEST_F (EngineInstanceTest, ChunksAcrossControlTicksEqualPerFrameProcessing)
{
    for (const bool preEq : { false, true })
    {
        auto s = sixteenBells (false);
        s.bands[4].type = lowCut;
        s.bands[4].slopeIndex = 2;
        s.bands[5].type = highShelf;
        s.bands[6].enabled = false;
        s.globals.kestrumPreEq = preEq;
        auto blockwise = makeInstance (s);
        auto framewise = makeInstance (s);

        const size_t total = 9000;
        const auto in = noise (total, 0.4, 21);
        std::mt19937 rng (8);
        std::uniform_int_distribution<int> sizes (1, 64);

        double worst = 0.0;
        for (size_t t = 0, block = 0; t < total; ++block)
        {
            // Gain glides now and then, a band's gain and the bypass once.
            if (block % 10 == 3)
                s.globals.outputGainDb = s.globals.outputGainDb == 0.0 ? 6.0 : 0.0;
            // The two gains follow different rhythms, so they mostly glide apart and sometimes
            // together, as in block 73, where both conditions hold. Comparing with 0.0 is exact
            // because only literals are ever assigned.
            if (block % 17 == 5)
                s.globals.inputGainDb = s.globals.inputGainDb == 0.0 ? -3.0 : 0.0;
            if (block == 40)
                s.bands[2].gain = -6.0;
            // Bypass goes on in block 90 and off in block 95, so fades in both directions are
            // covered.
            s.globals.bypass = block >= 90 && block < 95;
            // Settings are sent for each block even when nothing changed, so a repeated snapshot
            // must not disturb the settled state.
            blockwise->setSettings (s);
            framewise->setSettings (s);

            const auto n = std::min ((size_t) sizes (rng), total - t);
            std::vector<StereoPair> out (n), engine (n);
            std::vector<double> outputGain (n);
            // The sidechain, pre-EQ and delta pointers are null here, so the run also covers
            // blocks whose caller does not want those signals.
            blockwise->processBlock (in.data() + t, nullptr, (int) n, false, false, false, out.data(), nullptr,
                                     engine.data(), nullptr, outputGain.data());
            for (size_t k = 0; k < n; ++k)
            {
                auto x = in[t + k];
                StereoPair sc;
                const auto y = framewise->processSample (x, sc, false, false, false);
                ASSERT_EQ (framewise->outputGain, outputGain[k]) << t + k;
                worst = std::max ({ worst, std::abs (y.left - out[k].left), std::abs (y.right - out[k].right),
                                    std::abs (framewise->engineOutput.left - engine[k].left) });
            }
            t += n;
        }
        EXPECT_LT (worst, 1.0e-9) << (preEq ? "pre-EQ order" : "post-EQ order");
        EXPECT_EQ (blockwise->controlCounter, framewise->controlCounter);
    }
}

// Blocks of up to three segments' length: settled bands run chunks of many control periods whose
// cascade goes through the section pipeline in pieces and whose rings move the whole chunk at
// once; now and then a band glides, a gain moves or the bypass fades, which brings the chunks back
// onto the control grid. Every output against the per-frame path.
TEST_F (EngineInstanceTest, LongBlocksEqualPerFrameProcessing)
{
    struct Case
    {
        const char* name;
        bool preEq, withSidechain, dynamicBand;
        unsigned seed;
    };
    // The cases cross both saturator orders with and without an active sidechain and add one with
    // a dynamic band, which keeps changing while the other bands are settled. The seed also sets
    // the block sizes, so each case is cut up differently.
    for (const auto& c : { Case { "postEq", false, false, false, 61u }, Case { "preEq", true, false, false, 62u },
                           Case { "postEq sidechain", false, true, false, 63u },
                           Case { "preEq sidechain", true, true, false, 64u },
                           Case { "postEq one dynamic band", false, false, true, 65u } })
    {
        auto s = sixteenBells (false);
        s.bands[3].type = lowCut;
        s.bands[3].slopeIndex = 3;
        s.bands[9].type = highShelf;
        s.bands[12].enabled = false;
        s.bands[7].dynamic = c.dynamicBand;
        s.globals.kestrumPreEq = c.preEq;
        auto blockwise = makeInstance (s);
        auto framewise = makeInstance (s);

        const size_t total = 40000;
        const auto in = noise (total, 0.4, c.seed);
        const auto sc = noise (total, 0.5, c.seed + 100);
        std::mt19937 rng (c.seed);
        std::uniform_int_distribution<int> sizes (1, 1536);

        double worst = 0.0;
        for (size_t t = 0, block = 0; t < total; ++block)
        {
            // Every seventh block flips the gain of one band. The band index is the block number
            // modulo 16, so blocks 3, 10 and 17 touch bands 3, 10 and 1, and the glides wander
            // over the set.
            if (block % 7 == 3)
                s.bands[(size_t) (block % 16)].gain = s.bands[(size_t) (block % 16)].gain > 0.0 ? -2.0 : 2.5;
            if (block % 11 == 5)
                s.globals.outputGainDb = s.globals.outputGainDb == 0.0 ? -4.0 : 0.0;
            if (block % 13 == 8)
                s.globals.inputGainDb = s.globals.inputGainDb == 0.0 ? 3.0 : 0.0;
            // Bypass lasts for a single block at a time, such as block 17, which may be as short
            // as one frame, so its fade can be turned round soon after it starts.
            s.globals.bypass = block % 19 == 17;
            blockwise->setSettings (s);
            framewise->setSettings (s);

            const auto n = std::min ((size_t) sizes (rng), total - t);
            std::vector<StereoPair> out (n), preEq (n), engine (n), delta (n);
            std::vector<double> outputGain (n);
            // The sidechain pointer is passed in all cases; the flag alone says whether it counts
            // as active.
            blockwise->processBlock (in.data() + t, sc.data() + t, (int) n, c.withSidechain, false, false, out.data(),
                                     preEq.data(), engine.data(), delta.data(), outputGain.data());
            for (size_t k = 0; k < n; ++k)
            {
                auto x = in[t + k];
                auto side = sc[t + k];
                const auto y = framewise->processSample (x, side, c.withSidechain, false, false);
                ASSERT_EQ (framewise->outputGain, outputGain[k]) << c.name << " " << t + k;
                worst = std::max ({ worst, std::abs (y.left - out[k].left), std::abs (y.right - out[k].right),
                                    std::abs (framewise->preEqInput.left - preEq[k].left),
                                    std::abs (framewise->engineOutput.right - engine[k].right),
                                    std::abs (framewise->eqDelta.left - delta[k].left),
                                    std::abs (framewise->eqDelta.right - delta[k].right) });
            }
            t += n;
        }
        EXPECT_LT (worst, 1.0e-9) << c.name;
        EXPECT_EQ (blockwise->controlCounter, framewise->controlCounter) << c.name;
    }
}

//==============================================================================
TEST_F (EngineInstanceTest, MonoInputGivesSilentRightChannel)
{
    auto s = sixteenBells (false);
    s.bands[0].channel = 2; // Side: nothing to act on in mono
    s.bands[1] = saturatingBell (1200.0);
    auto e = makeInstance (s, sampleRate, true);
    // The noise has a right channel as well, so the zeros must come from the mono mode and not
    // from a silent input.
    const auto r = runBlocks (*e, noise (6000, 0.5));
    for (const auto& y : r.out)
        ASSERT_EQ (y.right, 0.0);
}

TEST_F (EngineInstanceTest, NonFiniteInputGivesFiniteOutput)
{
    for (const bool preEq : { false, true })
    {
        // Dynamics, a saturator, gain matching and solo are all on, because each keeps values from
        // earlier samples in which one bad number could stay for good.
        auto s = sixteenBells (true);
        s.bands[1] = saturatingBell (1200.0);
        s.globals.gainMatch = true;
        s.globals.kestrumPreEq = preEq;
        auto e = makeInstance (s);
        e->soloBand = 4;
        auto in = noise (4000, 0.5);
        // A step of 7 shares no factor with 16, so the bad frames fall on each position of the
        // control period in turn.
        for (size_t i = 0; i < in.size(); i += 7)
            in[i] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
        // Finite itself, but its square overflows to infinity, so a level detector can fail on it
        // even if NaN and infinity are filtered at the input. Index 100 is no multiple of 7, so
        // the frame replaces ordinary noise.
        in[100] = { 1.0e300, -1.0e300 };
        const auto r = runBlocks (*e, in);
        for (const auto& y : r.out)
        {
            ASSERT_TRUE (std::isfinite (y.left) && std::isfinite (y.right));
            // A finite check alone would let 1.0e300 through, hence the limit on size.
            ASSERT_LE (std::abs (y.left), 1.0e6);
        }
    }
}

TEST_F (EngineInstanceTest, ComponentModeStaysUntilPrepare)
{
    auto s = flat();
    s.bands[0] = band (bell, 1000.0, 6.0);
    auto e = makeInstance (s);
    EXPECT_FALSE (e->componentSplitActive);

    s.bands[0].component = 1;
    e->setSettings (s);
    EXPECT_TRUE (e->componentSplitActive);
    // When the split comes on, the second filter set has to take over the band's values, or its
    // chain would run with different curves.
    EXPECT_EQ (e->componentFilters[0].frequency, e->bandFilters[0].frequency);

    s.bands[0].component = 0;
    e->setSettings (s);
    // No band asks for the split any more, yet it stays on: setSettings can switch it on but not
    // off, and prepare alone clears it.
    EXPECT_TRUE (e->componentSplitActive);

    e->prepare (sampleRate, false, s);
    EXPECT_FALSE (e->componentSplitActive);
}

// The transient chain and the sustain chain add back up to the input when every band is flat.
TEST_F (EngineInstanceTest, ComponentSplitWithFlatBandsIsTransparent)
{
    auto s = flat();
    s.bands[0] = band (bell, 1000.0, 0.0);
    // One band goes to component 1 and the next to component 2, so both chains have a filter to
    // run.
    s.bands[0].component = 1;
    s.bands[1] = band (bell, 3000.0, 0.0);
    s.bands[1].component = 2;
    auto e = makeInstance (s);
    // Without an active split the signal would take the ordinary path, and the comparison would
    // say nothing about the two chains.
    ASSERT_TRUE (e->componentSplitActive);
    const auto in = noise (4000, 0.5);
    const auto r = runBlocks (*e, in);
    for (size_t i = latency; i < in.size(); ++i)
        ASSERT_NEAR (r.out[i].left, in[i - latency].left, 1.0e-9);
}

TEST_F (EngineInstanceTest, OnlyTheBodyChangingLeavesTheFiltersAlone)
{
    auto s = flat();
    s.bands[0] = saturatingBell (1000.0);
    s.bands[0].gain = 4.0;
    s.bands[0].only = false;
    auto e = makeInstance (s);
    runBlocks (*e, noise (480, 0.3));

    // A copy, not a reference, so it still holds the old values after the settings change.
    const auto before = e->bandFilters[0].settings;
    s.bands[0].body = 0.6;
    e->setSettings (s);
    EXPECT_EQ (e->saturators[0].getSettings().body, 0.6);
    // The filter's stored settings keep the old value, which shows that the change was passed to
    // the saturator without updating the filter.
    EXPECT_EQ (e->bandFilters[0].settings.body, before.body);
}

TEST_F (EngineInstanceTest, ResetStateInLinearPhaseKeepsFilterState)
{
    auto s = sixteenBells (false);
    auto e = makeInstance (s);
    runBlocks (*e, noise (480, 0.3));
    const auto state = e->bandFilters[3].active().state[0][0][0];
    // The filter memory must hold something before the resets, otherwise kept and cleared would
    // look the same.
    ASSERT_NE (state, 0.0);

    auto linear = s;
    linear.globals.linearPhase = true;
    linear.globals.kestrumPreEq = true;
    // Given linear phase settings, the reset leaves the filter memory in place and takes over the
    // saturator order, but the stored linearPhase flag stays false. Settings without linear phase,
    // as in the second reset below, clear the memory.
    e->resetState (linear);
    EXPECT_EQ (e->bandFilters[3].active().state[0][0][0], state);
    EXPECT_TRUE (e->settings.globals.kestrumPreEq);
    EXPECT_FALSE (e->settings.globals.linearPhase);

    e->resetState (s);
    EXPECT_EQ (e->bandFilters[3].active().state[0][0][0], 0.0);
    EXPECT_FALSE (e->settings.globals.kestrumPreEq);
}

//==============================================================================
TEST_F (EngineInstanceTest, AudioPathAllocatesNothing)
{
    vorel::LinearPhase renderer;
    renderer.prepare (sampleRate, false);

    auto s = sixteenBells (true);
    s.bands[8] = saturatingBell (900.0);
    s.bands[2].component = 1;
    auto e = makeInstance (s);
    e->linearPhase = &renderer;
    const auto in = noise (3000, 0.4);
    std::vector<StereoPair> out (in.size()), pre (in.size()), eng (in.size()), delta (in.size());
    std::vector<double> gains (in.size());

    // Created once all vectors, the renderer and the instance have their memory, so it covers only
    // the audio calls, the settings changes and the reset that follow.
    AllocationCounter counter;
    e->soloBand = 3;
    e->listenBand = 8;
    e->processBlock (in.data(), nullptr, 1000, false, false, false, out.data(), pre.data(), eng.data(), delta.data(),
                     gains.data());
    s.globals.linearPhase = true;
    s.globals.gainMatch = true;
    e->setSettings (s);
    // Changes as much as possible at once: linear phase, gain matching, an active sidechain,
    // deferred output gain and no optional outputs. Buffers prepared only when a feature is first
    // used would show up here.
    e->processBlock (in.data() + 1000, in.data(), 1000, true, false, true, out.data(), nullptr, nullptr, nullptr,
                     nullptr);
    s.globals.linearPhase = false;
    e->setSettings (s);
    e->resetState (s);
    e->soloBand = -1;
    e->listenBand = -1;
    e->processBlock (in.data() + 2000, nullptr, 1000, false, false, false, out.data(), nullptr, nullptr, nullptr,
                     nullptr);
    EXPECT_EQ (counter.allocations(), 0u);
}

// With the saturators before the EQ the sidechain is delayed with the audio: when it stops, an
// external detector keeps hearing its last 86 samples, then silence, and the gain releases.
TEST_F (EngineInstanceTest, ExternalDetectorHearsTheAlignedSidechainAfterItStops)
{
    auto s = flat();
    s.globals.kestrumPreEq = true;
    // The static gain is 0 dB, so dynamicGainDb is the whole gain change and follows the detector
    // alone.
    s.bands[0] = band (bell, 1000.0, 0.0, 1.0);
    s.bands[0].dynamic = true;
    s.bands[0].external = true;
    s.bands[0].threshold = -40.0;
    s.bands[0].range = -12.0;
    s.bands[0].attack = 1.0;
    s.bands[0].release = 50.0;

    auto blockwise = makeInstance (s);
    auto framewise = makeInstance (s);
    const size_t stop = 9600, total = 24000;
    const auto in = noise (total, 0.3, 21);
    std::vector<StereoPair> sc (total);
    for (size_t i = 0; i < stop; ++i)
    {
        const auto x = 0.5 * std::sin (2.0 * pi * 1000.0 * (double) i / sampleRate);
        sc[i] = { x, x };
    }

    std::vector<double> gain (total);
    for (size_t t = 0; t < total; ++t)
    {
        auto x = in[t];
        auto c = sc[t];
        // The active flag drops at the stop, and the sidechain buffer holds zeros from there on,
        // so any later reaction comes from samples the engine had already stored.
        framewise->processSample (x, c, t < stop, false, false);
        gain[t] = framewise->bandFilters[0].dynamicGainDb;
    }

    // The reduction must be at least half of the 12 dB range before the stop, or there would be no
    // release to watch.
    ASSERT_LT (gain[stop - 1], -6.0);
    // Two frames before the stored samples run out, the gain still has to be where it was, within
    // 0.05 dB.
    EXPECT_NEAR (gain[stop + latency - 2], gain[stop - 1], 0.05);
    // Gains are negative here, so greater means less reduction. 100 ms after the last stored
    // sample, a gain of -12 dB would have to be above -6 dB.
    EXPECT_GT (gain[stop + latency + 4800], 0.5 * gain[stop - 1]);
    EXPECT_GT (gain[total - 1], -0.5);

    // The block path treats the stop the same way, frame for frame.
    Recording r;
    r.resize (total);
    for (size_t t = 0; t < total; t += 64)
    {
        const auto n = (int) std::min ((size_t) 64, total - t);
        // The flag is chosen once per block, and the stop at 9600 is exactly 150 blocks of 64, so
        // no block is partly active.
        blockwise->processBlock (in.data() + t, sc.data() + t, n, t < stop, false, false, r.out.data() + t, nullptr,
                                 nullptr, nullptr, nullptr);
    }
    auto check = makeInstance (s);
    for (size_t t = 0; t < total; ++t)
    {
        auto x = in[t];
        auto c = sc[t];
        // Rounds t down to the start of its block, which gives each frame the flag its block
        // received. A fresh instance is needed because the first one has already run through the
        // signal.
        const auto y = check->processSample (x, c, (t / 64) * 64 < stop, false, false);
        ASSERT_NEAR (y.left, r.out[t].left, 1.0e-9) << t;
    }
}

// A long random automation of every band parameter (type, placement, frequency, gain, Q, slopes,
// shelf shapes, the switches and every dynamics value), of the gains, the order and the bypass,
// with a sidechain that comes and goes, as the processor hands blocks of random sizes: the block
// path and the per-frame path give the same samples within the block filters' rounding.
TEST_F (EngineInstanceTest, RandomAutomationThroughBlocksEqualsPerFrameProcessing)
{
    struct Case
    {
        const char* name;
        bool preEq, mono, sidechainMono;
        unsigned seed;
    };
    for (const auto& c :
         { Case { "postEq", false, false, false, 47u }, Case { "preEq", true, false, false, 41u },
           Case { "mono", false, true, false, 43u }, Case { "monoSidechain", false, false, true, 53u } })
    {
        std::mt19937 rng (c.seed);
        // All random choices draw from one generator, so the sequence depends on the order of the
        // calls. An added or removed draw changes everything after it in that case, although both
        // instances still see the same values.
        const auto uniform = [&rng] (double lo, double hi)
        { return std::uniform_real_distribution<double> (lo, hi) (rng); };
        const auto pick = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
        const auto chance = [&] (double p) { return uniform (0.0, 1.0) < p; };

        auto s = flat();
        s.globals.kestrumPreEq = c.preEq;
        for (int b = 0; b < numBands; ++b)
        {
            // Starts with bells from 30 Hz to about 13 kHz at index 15, two of every three
            // dynamic, so that the block path begins with settled and moving bands mixed.
            s.bands[(size_t) b] = band (bell, 30.0 * std::pow (1.5, b), b % 2 == 0 ? 5.0 : -5.0, 1.0);
            s.bands[(size_t) b].dynamic = b % 3 != 0;
            s.bands[(size_t) b].threshold = -30.0;
            // With a mono sidechain, half the bands hear it from the start.
            s.bands[(size_t) b].external = c.sidechainMono && b % 2 == 0;
        }

        auto blockwise = makeInstance (s, sampleRate, c.mono);
        auto framewise = makeInstance (s, sampleRate, c.mono);

        const size_t total = 48000;
        const auto in = noise (total, 0.4, 31);
        const auto sc = noise (total, 0.5, 32);
        double worst = 0.0;
        bool sidechainOn = false;

        for (size_t t = 0, block = 0; t < total; ++block)
        {
            // A few parameters of a few bands change in most blocks; now and then a band is
            // replaced whole, as a preset or an automation lane would.
            for (int edits = pick (0, 3); edits > 0; --edits)
            {
                auto& b = s.bands[(size_t) pick (0, numBands - 1)];
                // Eighteen equally likely edits; 17 falls to the default branch. Several edits in
                // one block may hit the same band.
                switch (pick (0, 17))
                {
                    case 0:
                        b.enabled = !b.enabled;
                        break;
                    case 1:
                        b.bypassed = chance (0.2);
                        break;
                    case 2:
                        b.type = pick (0, 5);
                        break;
                    case 3:
                        b.channel = pick (0, 4);
                        break;
                    case 4:
                        // Even on a logarithmic scale from 20 Hz to 20 kHz: a draw of 0.5 gives
                        // about 632 Hz. An even draw in Hz would hardly ever reach the low bands.
                        b.frequency = 20.0 * std::pow (1000.0, uniform (0.0, 1.0));
                        break;
                    case 5:
                        b.gain = uniform (-18.0, 18.0);
                        break;
                    case 6:
                        // Also drawn on a logarithmic scale, so narrow and wide settings between
                        // 0.2 and 12 are equally likely in proportion.
                        b.q = std::exp (uniform (std::log (0.2), std::log (12.0)));
                        break;
                    case 7:
                        b.slopeIndex = pick (0, 6);
                        b.cutResonance = chance (0.3);
                        break;
                    case 8:
                        b.shelfShape = pick (0, 3);
                        b.shelfSlope = pick (0, 7);
                        break;
                    case 9:
                        b.dynamic = !b.dynamic;
                        break;
                    case 10:
                        b.external = chance (0.3);
                        break;
                    case 11:
                        b.threshold = uniform (-50.0, 0.0);
                        break;
                    case 12:
                        b.ratio = uniform (1.0, 20.0);
                        break;
                    case 13:
                        b.attack = uniform (0.5, 100.0);
                        break;
                    case 14:
                        b.release = uniform (5.0, 500.0);
                        break;
                    case 15:
                        b.knee = uniform (0.0, 12.0);
                        break;
                    case 16:
                        b.range = uniform (-24.0, 24.0);
                        break;
                    default:
                        // Replacing the band also puts channel, slopes, external and the other
                        // fields back to their defaults, so many values jump at once. The order in
                        // which the arguments are drawn is left open by the language, which
                        // affects the values but not the comparison.
                        b = band (pick (0, 5), 20.0 * std::pow (1000.0, uniform (0.0, 1.0)), uniform (-12.0, 12.0),
                                  uniform (0.3, 6.0));
                        b.dynamic = chance (0.6);
                        b.threshold = uniform (-45.0, -10.0);
                        break;
                }
            }
            if (block % 23 == 7)
                s.globals.inputGainDb = uniform (-6.0, 6.0);
            if (block % 29 == 11)
                s.globals.outputGainDb = uniform (-6.0, 6.0);
            // The last seven of every 97 blocks are bypassed. Edits go on meanwhile, so bands can
            // change while they are not heard.
            s.globals.bypass = block % 97 >= 90;
            // Toggles at block 0 already, so the sidechain is on for blocks 0 to 12, off for 13 to
            // 25, and so on.
            if (block % 13 == 0)
                sidechainOn = !sidechainOn;

            blockwise->setSettings (s);
            framewise->setSettings (s);

            const auto n = std::min ((size_t) pick (1, 100), total - t);
            std::vector<StereoPair> out (n), engine (n), preEq (n);
            blockwise->processBlock (in.data() + t, sc.data() + t, (int) n, sidechainOn, c.sidechainMono, false,
                                     out.data(), preEq.data(), engine.data(), nullptr, nullptr);
            for (size_t k = 0; k < n; ++k)
            {
                auto x = in[t + k];
                auto side = sc[t + k];
                const auto y = framewise->processSample (x, side, sidechainOn, c.sidechainMono, false);
                worst = std::max ({ worst, std::abs (y.left - out[k].left), std::abs (y.right - out[k].right),
                                    std::abs (framewise->engineOutput.left - engine[k].left),
                                    std::abs (framewise->engineOutput.right - engine[k].right),
                                    std::abs (framewise->preEqInput.left - preEq[k].left) });
            }
            t += n;
        }

        EXPECT_LT (worst, 1.0e-9) << c.name;
        EXPECT_EQ (blockwise->controlCounter, framewise->controlCounter) << c.name;
        // Compares the detectors' end state as well, since a band that is switched off or bypassed
        // could have drifted apart without any trace in the output.
        for (int b = 0; b < numBands; ++b)
            EXPECT_NEAR (blockwise->bandFilters[b].dynamicGainDb, framewise->bandFilters[b].dynamicGainDb, 1.0e-9)
                << c.name << " band " << b;
    }
}

// Long stretches in which nothing sounds (every band off, the input gain at 0 dB), broken by a
// band, a saturator, an input gain, the bypass, a sidechain and an order change, in blocks of
// random sizes: the block path, which then moves one alignment ring for all, gives every output
// the per-frame path gives (the quiet stretches sample for sample).
TEST_F (EngineInstanceTest, QuietStretchesThroughBlocksEqualPerFrameProcessing)
{
    struct Case
    {
        const char* name;
        bool preEq, mono, deferOutputGain;
    };
    struct Phase
    {
        // Edits the running snapshot, not a fresh one, so each phase builds on those before it.
        // std::function gives the lambdas, which all have different types, one common type for the
        // array.
        std::function<void (SettingsSnapshot&)> change;
        size_t frames;
        bool quiet; // nothing has sounded since the start
    };
    const auto edit = [] (auto f) { return std::function<void (SettingsSnapshot&)> (f); };
    // Only the first three phases, 7500 frames, count as quiet. Once a band has sounded, rounding
    // left in filters and fades may differ between the routes, so later phases are held to the
    // tolerance even when all bands are off again.
    const Phase phases[] = {
        { edit ([] (SettingsSnapshot&) {}), 3000, true },
        { edit ([] (SettingsSnapshot& s) { s.globals.bypass = true; }), 1500, true },
        { edit ([] (SettingsSnapshot& s) { s.globals.bypass = false; }), 3000, true },
        { edit ([] (SettingsSnapshot& s) { s.bands[3] = band (bell, 900.0, 9.0, 1.0); }), 2000, false },
        { edit ([] (SettingsSnapshot& s) { s.bands[3].enabled = false; }), 3000, false },
        { edit ([] (SettingsSnapshot& s) {
              // Band 3 keeps its 9 dB from before and is switched on together with the bypass, so
              // it first becomes audible when the next phase lifts the bypass.
              s.bands[3].enabled = true;
              s.globals.bypass = true;
          }),
          1500, false },
        { edit ([] (SettingsSnapshot& s) { s.globals.bypass = false; }), 1000, false },
        { edit ([] (SettingsSnapshot& s) { s.bands[3].enabled = false; }), 4000, false },
        { edit ([] (SettingsSnapshot& s) { s.bands[5] = saturatingBell (2000.0); }), 1500, false },
        { edit ([] (SettingsSnapshot& s) { s.bands[5].enabled = false; }), 5000, false },
        { edit ([] (SettingsSnapshot& s) { s.globals.kestrumPreEq = !s.globals.kestrumPreEq; }), 3000, false },
        { edit ([] (SettingsSnapshot& s) { s.bands[9] = band (lowShelf, 200.0, -6.0, 0.7); }), 1000, false },
        { edit ([] (SettingsSnapshot& s) { s.bands[9].enabled = false; }), 3000, false },
        { edit ([] (SettingsSnapshot& s) { s.globals.inputGainDb = 4.0; }), 2000, false },
    };

    for (const auto& c : { Case { "postEq", false, false, true }, Case { "preEq", true, false, true },
                           Case { "mono", false, true, true }, Case { "outputGainApplied", false, false, false },
                           Case { "preEqOutputGainApplied", true, false, false } })
    {
        // The same seed for each case gives the same block sizes, so the cases differ in their
        // switches alone.
        std::mt19937 rng (61);
        auto s = flat();
        s.globals.kestrumPreEq = c.preEq;
        auto blockwise = makeInstance (s, sampleRate, c.mono);
        auto framewise = makeInstance (s, sampleRate, c.mono);

        size_t total = 0;
        for (const auto& phase : phases)
            total += phase.frames;
        const auto in = noise (total, 0.4, 71);
        const auto sc = noise (total, 0.5, 72);

        size_t t = 0;
        double worst = 0.0;
        int phaseIndex = 0;
        for (const auto& phase : phases)
        {
            // Applied once per phase, while the resulting snapshot is sent again before each
            // block.
            phase.change (s);
            const auto end = t + phase.frames;
            while (t < end)
            {
                blockwise->setSettings (s);
                framewise->setSettings (s);
                // Only the phase from frame 4500 to 7499 gets a sidechain: on up to 5999, off from
                // 6000 to 7000, then on again, judged at each block's start. No band is on, so the
                // output must stay exact through these switches.
                const auto sidechainOn = phaseIndex == 2 && t % 3000 > 1000;
                // Blocks are cut at the end of the phase, so a change takes effect on the same
                // frame whatever sizes were drawn.
                const auto n = std::min ((size_t) std::uniform_int_distribution<int> (1, 100) (rng), end - t);
                Recording r;
                r.resize (n);
                blockwise->processBlock (in.data() + t, sc.data() + t, (int) n, sidechainOn, false, c.deferOutputGain,
                                         r.out.data(), r.preEq.data(), r.engine.data(), r.delta.data(),
                                         r.outputGain.data());
                for (size_t k = 0; k < n; ++k)
                {
                    auto x = in[t + k];
                    auto side = sc[t + k];
                    const auto y = framewise->processSample (x, side, sidechainOn, false, c.deferOutputGain);
                    // Both arrays use one order, so j in a failure message reads as 0 output, 1
                    // pre-EQ input, 2 engine output, 3 EQ delta.
                    const StereoPair expected[] = { y, framewise->preEqInput, framewise->engineOutput,
                                                    framewise->eqDelta };
                    const StereoPair got[] = { r.out[k], r.preEq[k], r.engine[k], r.delta[k] };
                    for (int j = 0; j < 4; ++j)
                    {
                        if (phase.quiet)
                        {
                            ASSERT_EQ (got[j].left, expected[j].left) << c.name << " output " << j << " at " << t + k;
                            ASSERT_EQ (got[j].right, expected[j].right) << c.name << " output " << j << " at " << t + k;
                        }
                        worst = std::max ({ worst, std::abs (got[j].left - expected[j].left),
                                            std::abs (got[j].right - expected[j].right) });
                    }
                    // The gain has to match exactly in the later phases too, because it comes from
                    // the ramps and not from the filters.
                    ASSERT_EQ (r.outputGain[k], framewise->outputGain) << c.name << " at " << t + k;
                }
                t += n;
            }
            ++phaseIndex;
        }
        EXPECT_LT (worst, 1.0e-9) << c.name;
    }
}
