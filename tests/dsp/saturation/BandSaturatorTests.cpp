/*
 * Drives one band's saturator through its life: constructed asleep, prepared, faded in after a
 * hold, re-routed, switched between qualities and put back to sleep, with each stage timed in
 * samples. Most tests go through a small fixture that feeds the detector first and then the
 * saturator that reads it, one stereo frame at a time. The block form runs the detector itself, so
 * block tests feed two equally prepared saturators the same input and the same changes and compare
 * their outputs. Inputs are computed sines or seeded random signals, which makes failures
 * repeatable.
 */
#include "dsp/saturation/BandSaturator.h"
#include "dsp/saturation/CpuFeatures.h"
#include "dsp/saturation/SaturatorTestBands.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

using saturatortest::RandomBands;
using saturatortest::saturatingBell;

// A saturator ready to run, together with the detector it owns. Saturator and detector are
// prepared by separate calls with the same rate and settings, so a change to one call needs the
// matching change to the other.
struct PreparedSaturator
{
    explicit PreparedSaturator (const BandSettings& s, int32_t quality = 1)
    {
        saturator.prepare (fs, s, quality);
        saturator.dynamics.prepare (fs, s, 38);
    }

    // The detector takes the input frame before the saturator processes the same frame, so the
    // gain it hands over belongs to this sample and not to the previous one. The default input is
    // a constant, unequal pair, enough for tests that only watch fades and ramps.
    StereoPair step (StereoPair x = { 0.25, -0.125 }, bool mono = false)
    {
        saturator.dynamics.process (x, mono);
        return saturator.processSample (x, mono, saturator.dynamics);
    }

    // Counts the steps taken until the condition holds. The condition is tested before each step,
    // so one that already holds gives 0. It is not tested again after the last step: with a limit
    // of 3, a condition first met by the third step still gives -1. A caller that compares the
    // count with an expected duration therefore fails on a timeout too.
    int stepUntil (int limit, const std::function<bool()>& done)
    {
        for (int n = 0; n < limit; ++n)
        {
            if (done())
                return n;
            step();
        }
        return -1;
    }

    BandSaturator saturator;
};
} // namespace

TEST (BandSaturator, ConstructedIdleAndAsleep)
{
    // The engine constructs its saturators in zero-filled memory.
    alignas (BandSaturator) unsigned char storage[sizeof (BandSaturator)];
    std::memset (storage, 0, sizeof (storage));

    // Counting starts before the constructor and is read after the first block, so neither
    // construction nor processing an unprepared saturator may allocate.
    AllocationCounter counter;
    auto* saturator = new (storage) BandSaturator();

    EXPECT_TRUE (saturator->isAsleep());
    EXPECT_EQ (saturator->getWetFade(), 0.0);
    EXPECT_EQ (saturator->getRequestedQuality(), 1);
    EXPECT_EQ (saturator->getCurrentQuality(), 1);
    EXPECT_EQ (saturator->getPendingQuality(), -1);
    EXPECT_EQ (saturator->getPeakDecay(), 0.9997);
    EXPECT_EQ (saturator->getSampleRate(), 48000.0);
    const BandSettings defaults;
    EXPECT_EQ (saturator->getSettings().frequency, defaults.frequency);
    EXPECT_EQ (saturator->getSettings().drive, defaults.drive);
    EXPECT_EQ (saturator->getSettings().harmonicsHigh, defaults.harmonicsHigh);
    EXPECT_FALSE (saturator->getSettings().kestrum);
    EXPECT_TRUE (saturator->dynamics.isIdle());
    EXPECT_EQ (saturator->dynamics.gain, 1.0);

    const int factors[] = { 2, 4, 8 };
    for (int q = 0; q < BandSaturator::numQualities; ++q)
    {
        EXPECT_EQ (saturator->getPath (q).getFactor(), factors[q]);
        EXPECT_FALSE (saturator->getPath (q).isPrepared());
        EXPECT_EQ (saturator->getPath (q).getBandFrequency(), 1000.0);
    }

    // The output starts at 1.0, so the zeros checked below must have been written by the block
    // call; a sleeping saturator that merely returned early would leave the ones in place.
    StereoPair in[16], out[16];
    for (auto& frame : out)
        frame = { 1.0, 1.0 };
    saturator->processBlock (in, nullptr, out, 16, false, saturator->dynamics);
    for (const auto& frame : out)
    {
        EXPECT_EQ (frame.left, 0.0);
        EXPECT_EQ (frame.right, 0.0);
    }

    EXPECT_EQ (counter.allocations(), 0u);
    // Placement new leaves the object's lifetime to the caller: the array is plain bytes and would
    // not run this destructor at the end of the scope.
    saturator->~BandSaturator();
}

TEST (BandSaturator, SixteenDestroyedInReverseBandOrder)
{
    constexpr int bands = 16;
    // A byte array need not meet the alignment of the class, so one extra alignment's worth of
    // bytes is reserved and the start rounded up. Adding alignment - 1 and clearing the low bits
    // does that: with an alignment of 64, address 1010 becomes 1073 and then 1024. The shift is at
    // most alignment - 1 bytes, so all sixteen objects still fit.
    auto storage = std::make_unique<unsigned char[]> (sizeof (BandSaturator) * bands + alignof (BandSaturator));
    auto* base = reinterpret_cast<BandSaturator*> (
        (reinterpret_cast<std::uintptr_t> (storage.get()) + alignof (BandSaturator) - 1) &
        ~(std::uintptr_t) (alignof (BandSaturator) - 1));
    std::memset (static_cast<void*> (base), 0, sizeof (BandSaturator) * bands);

    for (int b = 0; b < bands; ++b)
        new (base + b) BandSaturator();

    // Half of them prepared and sounding, half never prepared: both release cleanly.
    for (int b = 0; b < bands; b += 2)
        base[b].prepare (fs, saturatingBell(), 1);

    // Opened after the preparations, which may allocate, so that it covers the sixteen destructors
    // alone.
    AllocationCounter counter;
    for (int b = bands - 1; b >= 0; --b)
        base[b].~BandSaturator();
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (BandSaturator, LatencyIsFixed)
{
    // Written as a number so that a change to the constant fails here. The other tests use the
    // constant itself and would move along with it.
    EXPECT_EQ (BandSaturator::latencySamples, 86);
}

// Each case spoils one condition for sounding and leaves the rest of the bell as it was, so a
// condition dropped from the activity check fails under its own name. Such a band must be asleep
// straight after preparation, with no fade to wait for, and give exact zeros for a live input.
TEST (BandSaturator, SilentBandsSleep)
{
    struct Case
    {
        const char* name;
        BandSettings settings;
    };
    auto notBell = saturatingBell();
    notBell.type = 1;
    auto disabled = saturatingBell();
    disabled.enabled = false;
    auto bypassed = saturatingBell();
    bypassed.bypassed = true;
    auto saturationOff = saturatingBell();
    saturationOff.kestrum = false;
    auto nothingToDo = saturatingBell();
    nothingToDo.drive = 0.0; // drive, dynamics and body all 0
    auto mixZero = saturatingBell();
    mixZero.mix = 0.0;

    for (const auto& c : { Case { "not a bell", notBell }, Case { "disabled", disabled }, Case { "bypassed", bypassed },
                           Case { "saturation off", saturationOff }, Case { "drive, dynamics and body 0", nothingToDo },
                           Case { "mix 0", mixZero } })
    {
        PreparedSaturator p (c.settings);
        EXPECT_TRUE (p.saturator.isAsleep()) << c.name;
        AllocationCounter counter;
        for (int n = 0; n < 1000; ++n)
        {
            const auto y = p.step ({ 0.5 * std::sin (0.05 * n), 0.3 });
            ASSERT_EQ (y.left, 0.0) << c.name;
            ASSERT_EQ (y.right, 0.0) << c.name;
        }
        EXPECT_EQ (counter.allocations(), 0u);
    }
}

TEST (BandSaturator, WakesAfterTheHoldAndFadesInByTheMix)
{
    PreparedSaturator p (saturatingBell());
    ASSERT_TRUE (p.saturator.isAwake());
    // The mix is the level the wet fade heads for, so the bell's mix of 0.5 is also the value that
    // the fade tests wait for.
    EXPECT_EQ (p.saturator.getWetTarget(), 0.5);

    // The fade is read after each step: all 86 steps of the hold must leave it at exactly 0, and
    // the count of the fade-in below starts from there.
    for (int n = 0; n < BandSaturator::latencySamples; ++n)
    {
        p.step();
        ASSERT_EQ (p.saturator.getWetFade(), 0.0) << n;
    }

    // 20 ms for a full step, so 10 ms for a mix of 0.5.
    const auto fadeIn = p.stepUntil (48000, [&] { return p.saturator.getWetFade() == 0.5; });
    EXPECT_NEAR (fadeIn, 0.01 * fs, 2);
}

TEST (BandSaturator, FadesOutAndSleepsWhenTheBandStops)
{
    PreparedSaturator p (saturatingBell());
    p.stepUntil (48000, [&] { return p.saturator.getWetFade() == 0.5; });

    auto off = saturatingBell();
    off.kestrum = false;
    p.saturator.setSettings (off);
    p.saturator.requestQuality (2); // a sounding saturator keeps its path while it fades out
    // The fade-out takes about 480 samples while a quality change in a sounding band needs a
    // warm-up of 7680. Finding quality 2 in place with nothing pending therefore shows that
    // falling asleep applied the request at once, without waiting for a warm-up.
    const auto fadeOut = p.stepUntil (48000, [&] { return p.saturator.isAsleep(); });
    EXPECT_NEAR (fadeOut, 0.01 * fs, 2);
    EXPECT_EQ (p.saturator.getCurrentQuality(), 2);
    EXPECT_EQ (p.saturator.getPendingQuality(), -1);

    const auto y = p.step();
    EXPECT_EQ (y.left, 0.0);
    EXPECT_EQ (y.right, 0.0);
}

TEST (BandSaturator, QualityChangesAtOnceAsleepAndWithWarmupWhileSounding)
{
    PreparedSaturator asleep (BandSettings {});
    // A request above the highest quality is clamped: 7 becomes 2, the last of the three. With the
    // default settings the band is asleep, so the change needs no step to take effect.
    asleep.saturator.requestQuality (7);
    EXPECT_EQ (asleep.saturator.getCurrentQuality(), 2);
    EXPECT_EQ (asleep.saturator.getPendingQuality(), -1);

    PreparedSaturator p (saturatingBell(), 0);
    p.stepUntil (48000, [&] { return p.saturator.getWetFade() == 0.5; });
    // The request alone changes nothing that sounds. The next step takes it up as pending, and the
    // old path stays current until the crossfade is over.
    p.saturator.requestQuality (2);
    EXPECT_EQ (p.saturator.getCurrentQuality(), 0);

    p.step();
    EXPECT_EQ (p.saturator.getPendingQuality(), 2);
    const auto switched = p.stepUntil (48000, [&] { return p.saturator.getCurrentQuality() == 2; });
    // trunc (0.16 fs) samples of warm-up, then the 1.5 ms crossfade.
    EXPECT_NEAR (switched + 1, (int) (0.16 * fs) + (int) (0.0015 * fs), 2);
    EXPECT_EQ (p.saturator.getPendingQuality(), -1);
}

TEST (BandSaturator, RoutingChangeFadesOutHoldsAndFadesBackIn)
{
    PreparedSaturator p (saturatingBell());
    p.stepUntil (48000, [&] { return p.saturator.getWetFade() == 0.5; });

    auto mid = saturatingBell();
    mid.channel = 1;
    p.saturator.setSettings (mid);
    // The old routing stays in force while the wet signal is audible; switching it at once would
    // put a jump into the output. The channel may change only when the fade has reached 0, about
    // 480 steps later.
    EXPECT_EQ (p.saturator.getChannel(), 0);

    const auto out = p.stepUntil (48000, [&] { return p.saturator.getChannel() == 1; });
    EXPECT_NEAR (out, 0.01 * fs, 2);
    EXPECT_EQ (p.saturator.getWetFade(), 0.0);

    // The step that switched the routing is already behind, so 85 further steps are checked here
    // against the 86 after preparation. The fade back in starts from there and again takes about
    // 480.
    for (int n = 0; n < BandSaturator::latencySamples - 1; ++n)
    {
        p.step();
        ASSERT_EQ (p.saturator.getWetFade(), 0.0) << n;
    }
    const auto back = p.stepUntil (48000, [&] { return p.saturator.getWetFade() == 0.5; });
    EXPECT_NEAR (back, 0.01 * fs, 3);
}

TEST (BandSaturator, ZeroDynamicsMatchesNoDynamics)
{
    auto s = saturatingBell();
    s.dynamics = 0.0;
    PreparedSaturator withDetector (s);
    PreparedSaturator without (s);
    // A detector that is neither prepared nor fed. The outputs are compared for equality, so a
    // dynamics amount of 0 must leave no trace in the signal, not even a rounding error.
    SaturationDynamics absent;

    for (int n = 0; n < 9600; ++n)
    {
        const StereoPair x { 0.6 * std::sin (0.07 * n), 0.4 * std::sin (0.011 * n) };
        const auto a = withDetector.step (x);
        const auto b = without.saturator.processSample (x, false, absent);
        ASSERT_EQ (a.left, b.left) << n;
        ASSERT_EQ (a.right, b.right) << n;
    }
}

TEST (BandSaturator, NonFiniteInputGivesFiniteOutput)
{
    // Dynamics, color and the low harmonics are switched on so that their stages meet the bad
    // values as well.
    auto s = saturatingBell();
    s.dynamics = 0.5;
    s.color = 6.0;
    s.harmonicsLow = 200.0;
    PreparedSaturator p (s);
    for (int n = 0; n < 4800; ++n)
    {
        // NaN and infinities alternate, with opposite signs in the two channels. A single NaN kept
        // in a recursive state would spoil every later sample, which is why each output is checked
        // and, at the end, the peak level held inside.
        const auto bad =
            n % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
        const auto y = p.step ({ bad, -bad });
        ASSERT_TRUE (std::isfinite (y.left)) << n;
        ASSERT_TRUE (std::isfinite (y.right)) << n;
    }
    EXPECT_TRUE (std::isfinite (p.saturator.getPeakLevel()));
}

TEST (BandSaturator, BlockMatchesSamplesAndAllocatesNothing)
{
    auto s = saturatingBell();
    s.dynamics = 0.7;
    s.color = -4.0;
    PreparedSaturator bySample (s);
    PreparedSaturator byBlock (s);

    std::vector<StereoPair> input (4800);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = { 0.5 * std::sin (0.03 * (double) n), 0.2 * std::cos (0.05 * (double) n) };
    std::vector<StereoPair> blockOut (input.size());

    // All buffers exist before the counter opens, so the count belongs to the 300 block calls
    // alone.
    AllocationCounter counter;
    // The detector gets no call of its own here: the block form feeds it. The per-sample side
    // below runs it through step, and equal outputs show that both advance it in the same way. The
    // first blocks also cover the hold and the fade-in.
    for (size_t start = 0; start < input.size(); start += 16)
        byBlock.saturator.processBlock (input.data() + start, nullptr, blockOut.data() + start, 16, false,
                                        byBlock.saturator.dynamics);
    EXPECT_EQ (counter.allocations(), 0u);

    for (size_t n = 0; n < input.size(); ++n)
    {
        const auto y = bySample.step (input[n]);
        ASSERT_EQ (y.left, blockOut[n].left) << n;
        ASSERT_EQ (y.right, blockOut[n].right) << n;
    }
}

TEST (BandSaturator, PathStagesFollowTheBand)
{
    struct Case
    {
        double frequencyHz;
        int32_t channel;
        bool mono;
        double hfWeight, stereo;
    };
    const Case cases[] = {
        { 800.0, 0, false, 0.0, 1.0 },
        { 3000.0, 0, false, 1.0, 1.0 },
        { 3000.0, 1, false, 1.0, 0.0 },
        { 800.0, 0, true, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        auto s = saturatingBell();
        s.frequency = c.frequencyHz;
        s.channel = c.channel;
        PreparedSaturator p (s);
        // The mono flag arrives with a sample and is not part of the settings, so one step is
        // needed before the targets can be read.
        p.step ({ 0.1, 0.1 }, c.mono);
        // Every path must follow the band, including the two that are not running; otherwise a
        // later quality switch would start on stale targets. The stereo target is 1 only for
        // channel 0 without mono.
        for (int q = 0; q < BandSaturator::numQualities; ++q)
        {
            const auto& hf = p.saturator.getPath (q).getHf();
            EXPECT_EQ (hf.getTargetHfWeight(), c.hfWeight) << c.frequencyHz;
            EXPECT_EQ (hf.getTargetStereo(), c.stereo) << c.frequencyHz << " channel " << c.channel;
            EXPECT_EQ (p.saturator.getPath (q).getBandFrequency(), c.frequencyHz);
        }
    }
}

TEST (BandSaturator, PathsPrepareTheirCleanDenseStageOnTheSharedTables)
{
    auto s = saturatingBell();
    s.mode = 1; // Warm Tube
    PreparedSaturator p (s);
    for (int q = 0; q < BandSaturator::numQualities; ++q)
    {
        const auto& stage = p.saturator.getPath (q).getCleanDense();
        EXPECT_TRUE (stage.isPrepared());
        EXPECT_EQ (stage.getNumChannels(), 2);
        EXPECT_EQ (stage.getCharacter(), 1);
        EXPECT_TRUE (stage.getConfig().extendedRange);
        EXPECT_FALSE (stage.hasCustomTables());
    }

    s.cleanDense = true;
    // The new character must reach all paths from the settings call itself; no sample is processed
    // in between.
    p.saturator.setSettings (s);
    for (int q = 0; q < BandSaturator::numQualities; ++q)
        EXPECT_EQ (p.saturator.getPath (q).getCleanDense().getCharacter(), 2);
}

namespace
{
constexpr double pi = 3.14159265358979323846;

// The right channel is the left at 0.8 of its level, so exchanged channels do not go unnoticed in
// tests that compare both.
std::vector<StereoPair> sineInput (int samples, double hz, double amplitude)
{
    std::vector<StereoPair> x ((size_t) samples);
    for (int n = 0; n < samples; ++n)
    {
        const auto v = amplitude * std::sin (2.0 * pi * hz * n / fs);
        x[(size_t) n] = { v, 0.8 * v };
    }
    return x;
}

// The size of one frequency component, found by correlating with a cosine and a sine and not
// normalised: a sine of amplitude A over N samples gives A * N / 2, for instance 0.25 over 9600
// samples gives 1200. This holds for a whole number of cycles; otherwise neighbouring frequencies
// leak in.
double magnitudeAt (const std::vector<double>& x, double hz)
{
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        re += x[n] * std::cos (2.0 * pi * hz * (double) n / fs);
        im -= x[n] * std::sin (2.0 * pi * hz * (double) n / fs);
    }
    return std::sqrt (re * re + im * im);
}
} // namespace

TEST (BandSaturator, SilentForExactlyItsLatencyAfterPreparation)
{
    for (int quality = 0; quality < BandSaturator::numQualities; ++quality)
    {
        auto s = saturatingBell();
        s.frequency = 1000.0;
        s.mix = 1.0;
        PreparedSaturator p (s, quality);
        const auto input = sineInput (2000, 1000.0, 0.5);
        // Stays at -1 until the first nonzero output. Total silence therefore fails the final
        // comparison as well, instead of passing as a long latency.
        double firstSound = -1.0;
        for (size_t n = 0; n < input.size(); ++n)
        {
            const auto y = p.step (input[n]);
            if (n < (size_t) BandSaturator::latencySamples)
            {
                ASSERT_EQ (y.left, 0.0) << quality << " " << n;
                ASSERT_EQ (y.right, 0.0) << quality << " " << n;
            }
            else if (firstSound < 0.0 && (y.left != 0.0 || y.right != 0.0))
            {
                firstSound = (double) n;
            }
        }
        // The wet fade opens right after the hold, on signal that has been running all along.
        EXPECT_EQ (firstSound, (double) BandSaturator::latencySamples) << quality;
    }
}

TEST (BandSaturator, DriveRampsAtItsRates)
{
    struct Case
    {
        int mode;
        double seconds;
    };
    // The three drive settings add up to 24 + 6 + 6 = 36 dB. The climb takes 7560 samples in mode
    // 0 and 11520 in mode 1, while the fall to 0 takes 20160 in both.
    for (const auto& c : { Case { 0, 0.1575 }, Case { 1, 0.24 } })
    {
        auto s = saturatingBell();
        s.mode = c.mode;
        s.drive = 24.0;
        s.driveExtra = 6.0;
        s.driveBoost = 6.0;
        PreparedSaturator p (s);
        const auto up = p.stepUntil (96000, [&] { return p.saturator.getDriveDb() == 36.0; });
        EXPECT_NEAR (up, c.seconds * fs, 1) << c.mode;

        s.drive = s.driveExtra = s.driveBoost = 0.0;
        s.body = 0.5; // keeps the band sounding while the drive falls
        p.saturator.setSettings (s);
        const auto down = p.stepUntil (96000, [&] { return p.saturator.getDriveDb() == 0.0; });
        EXPECT_NEAR (down, 0.42 * fs, 1) << c.mode;
    }
}

TEST (BandSaturator, DrivenBellAddsHarmonics)
{
    // -12 dBFS at 1 kHz through a 1 kHz Bell with 24 dB of drive, at every quality.
    for (int quality = 0; quality < BandSaturator::numQualities; ++quality)
    {
        auto s = saturatingBell();
        s.frequency = 1000.0;
        s.q = 1.0;
        s.drive = 24.0;
        s.mix = 1.0;
        PreparedSaturator p (s, quality);
        const auto amplitude = std::pow (10.0, -12.0 / 20.0);
        const auto input = sineInput (24000, 1000.0, amplitude);
        std::vector<double> out;
        for (const auto& x : input)
            out.push_back (p.step (x).left);

        // Only the last 9600 samples are measured, well after the hold, the fade-in and the drive
        // ramp. They hold 200 whole cycles of 1 kHz, as the measurement needs.
        const std::vector<double> tail (out.end() - 9600, out.end());
        // The reference is the input's fundamental, computed from its amplitude and not measured
        // at the output. The stronger of the second and third harmonic counts, so the test does
        // not depend on whether the curve favours even or odd ones. The limit of -60 dB is a
        // thousandth of the fundamental.
        const auto fundamental = amplitude * (double) tail.size() / 2.0;
        const auto strongest = std::max (magnitudeAt (tail, 2000.0), magnitudeAt (tail, 3000.0));
        EXPECT_GT (20.0 * std::log10 (strongest / fundamental), -60.0) << quality;
    }
}

TEST (BandSaturator, QualitySwitchWhileSoundingKeepsTheLatency)
{
    for (const auto& [from, to] : { std::pair<int, int> { 0, 2 }, { 2, 1 }, { 1, 0 } })
    {
        auto s = saturatingBell();
        s.frequency = 1000.0;
        s.drive = 18.0;
        s.mix = 1.0;
        PreparedSaturator switched (s, from);
        PreparedSaturator reference (s, to);
        const auto input = sineInput (36000, 1000.0, 0.4);

        std::vector<double> a, b;
        for (size_t n = 0; n < input.size(); ++n)
        {
            if (n == 4800)
                switched.saturator.requestQuality (to);
            a.push_back (switched.step (input[n]).left);
            b.push_back (reference.step (input[n]).left);
        }
        ASSERT_EQ (switched.saturator.getCurrentQuality(), to);

        // After the warm-up and crossfade the switched saturator lines up with one that ran at the
        // new quality all along: the best match is at lag 0, and the difference is small.
        const size_t start = 24000;
        int bestLag = 99;
        double best = 1.0e300, energy = 0.0;
        for (int lag = -8; lag <= 8; ++lag)
        {
            double sum = 0.0;
            for (size_t n = start; n < a.size() - 8; ++n)
            {
                // A best match at lag 1 would mean that the switched output runs one sample early,
                // at -1 one sample late. The loop stops 8 samples before the end so that the
                // largest lag stays inside the reference.
                const auto d = a[n] - b[(size_t) ((int) n + lag)];
                sum += d * d;
            }
            if (sum < best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        for (size_t n = start; n < a.size() - 8; ++n)
            energy += b[n] * b[n];
        EXPECT_EQ (bestLag, 0) << from << " to " << to;
        // One percent of the energy allows a difference of about a tenth in level.
        EXPECT_LT (best, 0.01 * energy) << from << " to " << to;
    }
}

TEST (BandSaturator, BlockMatchesSamplesThroughRampsRoutingAndQuality)
{
    // Every kind of change at a block boundary: the block path must hand over to the per-sample
    // chain and back without a single differing sample.
    struct Event
    {
        int atSample;
        std::function<void (BandSettings&, BandSaturator&)> apply;
    };
    // Changes are matched against the start of a block, so each position must be a multiple of 16
    // or it is never applied. The settings pile up from one event to the next. The gap after the
    // quality request at 12000 leaves room for its warm-up of 7680 samples and the crossfade
    // before the next change.
    const Event events[] = {
        { 2400, [] (BandSettings& s, BandSaturator& b) { s.drive = 6.0, b.setSettings (s); } },
        { 7200, [] (BandSettings& s, BandSaturator& b) { s.channel = 1, b.setSettings (s); } },
        { 12000, [] (BandSettings&, BandSaturator& b) { b.requestQuality (2); } },
        { 24000, [] (BandSettings& s, BandSaturator& b) { s.color = 5.0, b.setSettings (s); } },
        { 28800, [] (BandSettings& s, BandSaturator& b) { s.body = 0.7, b.updateActivity (s.body); } },
        { 31200,
          [] (BandSettings& s, BandSaturator& b) { s.dynamics = 0.6, s.harmonicsLow = 300.0, b.setSettings (s); } },
        { 36000, [] (BandSettings& s, BandSaturator& b) { s.mode = 1, s.frequency = 2000.0, b.setSettings (s); } },
        { 40800, [] (BandSettings&, BandSaturator& b) { b.setBandFrequency (2500.0, 1.5); } },
        { 45600, [] (BandSettings& s, BandSaturator& b) { s.kestrum = false, b.setSettings (s); } },
    };

    auto initial = saturatingBell();
    PreparedSaturator bySample (initial, 0);
    PreparedSaturator byBlock (initial, 0);
    // Each side keeps its own copy of the settings, because an event edits the copy it is given
    // and is applied twice.
    auto sampleSettings = initial, blockSettings = initial;

    const auto input = sineInput (52800, 700.0, 0.5);
    size_t next = 0;
    int blockRuns = 0;
    for (int start = 0; start < (int) input.size(); start += 16)
    {
        for (const auto& e : events)
        {
            if (e.atSample == start)
            {
                e.apply (sampleSettings, bySample.saturator);
                e.apply (blockSettings, byBlock.saturator);
            }
        }

        StereoPair out[16];
        AllocationCounter counter;
        byBlock.saturator.processBlock (input.data() + start, nullptr, out, 16, false, byBlock.saturator.dynamics);
        ASSERT_EQ (counter.allocations(), 0u);
        // Counts the blocks that end with an audible wet signal, so the equality cannot rest on
        // silence: more than 1000 of the 3300 must sound. The last event leaves 7200 samples,
        // ample for the final fade to sleep.
        blockRuns += byBlock.saturator.getWetFade() > 0.0 ? 1 : 0;

        for (int i = 0; i < 16; ++i, ++next)
        {
            const auto y = bySample.step (input[next]);
            ASSERT_EQ (y.left, out[i].left) << next;
            ASSERT_EQ (y.right, out[i].right) << next;
        }
    }
    EXPECT_GT (blockRuns, 1000);
    EXPECT_TRUE (byBlock.saturator.isAsleep());
}

TEST (BandSaturator, OnlyTheFiltersRingBeforeTheLatency)
{
    // The linear-phase resamplers are symmetric about their 38 samples, so a tone that starts
    // from silence shows a faint pre-ring before the saturator's 86 samples have passed; what the
    // saturation adds arrives with the latency.
    for (int quality = 0; quality < BandSaturator::numQualities; ++quality)
    {
        auto s = saturatingBell();
        s.frequency = 1000.0;
        s.q = 1.0;
        s.mix = 1.0;
        PreparedSaturator p (s, quality);
        // Silence is run first so that the wet fade is fully open when the tone starts. Otherwise
        // the hold after preparation would mute the very samples under test.
        for (int n = 0; n < 4800; ++n)
            p.step ({});

        constexpr int onset = 100;
        auto s1 = sineInput (2000, 1000.0, 0.8);
        std::vector<StereoPair> input (2000);
        std::copy (s1.begin(), s1.end() - onset, input.begin() + onset);

        double before = 0.0, after = 0.0;
        for (int n = 0; n < (int) input.size(); ++n)
        {
            const auto y = std::abs (p.step (input[(size_t) n]).left);
            // Three stretches are told apart. Until the limiter's lookahead has passed, the output
            // must be exactly 0; from there to the latency a faint pre-ring is allowed, below
            // 1/10000 (-80 dB) of the later peak; what follows must be clearly audible.
            if (n < onset + CrestLimiter::lookaheadSamples)
                ASSERT_EQ (y, 0.0) << quality << " " << n;
            else if (n < onset + BandSaturator::latencySamples)
                before = std::max (before, y);
            else
                after = std::max (after, y);
        }
        EXPECT_LT (before, 1.0e-4 * after) << quality;
        EXPECT_GT (after, 1.0e-3) << quality;
    }
}

//==============================================================================
// Random bands, characters, drives, qualities and routings, changing between blocks: the block
// path the engine runs (block forms, single-character kernels, the AVX2/FMA builds where the
// processor has them) against the per-sample chain with the plain kernels. The two differ only by
// rounding (fused multiply-adds, sums in another order; seen: below 1e-14 on outputs up to 0.2), so
// their outputs stay within 1e-10 of each other; a difference in what the chain does (a missed
// state, a fade, a switch taken at another sample) shows as an error far above it.

TEST (BandSaturator, BlockPathFollowsThePerSampleReferenceThroughRandomChanges)
{
    constexpr int blockSamples = 16, blocks = 1500, trials = 8;
    constexpr double tolerance = 1.0e-10;

    for (int trial = 0; trial < trials; ++trial)
    {
        // The seed depends on the trial alone, so a failing trial can be run again with the same
        // bands and changes. Trials 3 and 7 run in mono.
        RandomBands random ((uint32_t) (1000 + trial));
        const auto mono = trial % 4 == 3;
        auto settings = random.band();
        const auto quality = random.integer (0, 2);
        auto fast = std::make_unique<PreparedSaturator> (settings, quality);
        auto reference = std::make_unique<PreparedSaturator> (settings, quality);

        std::vector<StereoPair> input ((size_t) (blockSamples * blocks));
        for (size_t n = 0; n < input.size(); ++n)
        {
            const auto t = (double) n / fs;
            // Of every 9000 samples the first 6000 are loud and the next 3000 are fifty times
            // quieter.
            const auto burst = (n / 3000) % 3 == 2 ? 0.02 : 1.0; // quiet stretches wake the level controls
            input[n] = { burst * (0.4 * std::sin (6.283185307179586 * 180.0 * t) + random.uniform (-0.2, 0.2)),
                         burst * (0.3 * std::sin (6.283185307179586 * 2300.0 * t + 0.5) + random.uniform (-0.2, 0.2)) };
        }

        auto worst = 0.0, largest = 0.0;
        int steadyBlocks = 0;
        for (int block = 0; block < blocks; ++block)
        {
            // Now and then a change between blocks, as the engine hands them over at its ticks.
            if (block > 0 && random.chance (0.03))
            {
                switch (random.integer (0, 4))
                {
                    case 0:
                        settings = random.band();
                        fast->saturator.setSettings (settings);
                        reference->saturator.setSettings (settings);
                        break;
                    case 1:
                    {
                        // Drawn once and handed to both; a draw for each would give them different
                        // qualities and also shift every later random value.
                        const auto q = random.integer (0, 2);
                        fast->saturator.requestQuality (q);
                        reference->saturator.requestQuality (q);
                        break;
                    }
                    case 2:
                    {
                        // The moved frequency is not written back to the settings. Repeated moves
                        // therefore start from the same band and do not drift, and the next full
                        // settings call returns to it.
                        const auto f = settings.frequency * random.uniform (0.8, 1.25);
                        fast->saturator.setBandFrequency (f, settings.q);
                        fast->saturator.dynamics.setBand (f, settings.q);
                        reference->saturator.setBandFrequency (f, settings.q);
                        reference->saturator.dynamics.setBand (f, settings.q);
                        break;
                    }
                    case 3:
                        settings.body = random.chance (0.5) ? 0.0 : random.uniform (0.0, 1.0);
                        fast->saturator.updateActivity (settings.body);
                        reference->saturator.updateActivity (settings.body);
                        break;
                    default:
                        settings.drive = random.uniform (0.0, 24.0);
                        fast->saturator.setSettings (settings);
                        reference->saturator.setSettings (settings);
                        break;
                }
            }

            const auto* x = input.data() + block * blockSamples;
            StereoPair out[blockSamples];
            fast->saturator.processBlock (x, nullptr, out, blockSamples, mono, fast->saturator.dynamics);
            // A block counts as steady when its fade rests on a target above 0, and more than 375
            // of the 1500 must do so. Without this a trial spent in fades or asleep could pass
            // without testing the settled chain.
            steadyBlocks +=
                fast->saturator.getWetFade() == fast->saturator.getWetTarget() && fast->saturator.getWetFade() > 0.0;

            // Forced only now, after the fast block has run, and released at the end of this pass
            // through the loop. Placed any earlier, it would put both sides on the plain kernels
            // and the comparison would say nothing about the faster ones.
            ScopedPlainKernels plain;
            for (int i = 0; i < blockSamples; ++i)
            {
                const auto y = reference->step (x[i], mono);
                worst = std::max ({ worst, std::abs (y.left - out[i].left), std::abs (y.right - out[i].right) });
                largest = std::max ({ largest, std::abs (y.left), std::abs (y.right) });
            }
        }

        EXPECT_LT (worst, tolerance) << "trial " << trial;
        EXPECT_GT (largest, 1.0e-3) << "trial " << trial;          // the saturation was heard
        EXPECT_GT (steadyBlocks, blocks / 4) << "trial " << trial; // the block forms ran
    }
}

TEST (BandSaturator, AsleepBlockLetsItsDynamicsSettle)
{
    // A band with a small mix falls asleep (4 ms of fade) before its dynamics have ramped down
    // (up to 10 ms): the block form keeps running them, as the per-sample chain does.
    auto s = saturatingBell();
    s.mix = 0.2;
    s.dynamics = 1.0;
    PreparedSaturator byBlock (s), bySample (s);
    const auto input = sineInput (4800, 300.0, 0.5);
    // Edited after both saturators have been prepared, so they start out sounding and hear of the
    // change only at sample 2400.
    s.kestrum = false;

    for (int start = 0; start < (int) input.size(); start += 16)
    {
        if (start == 2400)
        {
            byBlock.saturator.setSettings (s);
            bySample.saturator.setSettings (s);
        }
        StereoPair out[16];
        byBlock.saturator.processBlock (input.data() + start, nullptr, out, 16, false, byBlock.saturator.dynamics);
        for (int i = 0; i < 16; ++i)
            bySample.step (input[(size_t) (start + i)]);
        // The ramp itself is compared, at the end of each block, because the output is already
        // silent while the dynamics still settle: the fade ends after 192 samples, the dynamics
        // after up to 480. If sleeping froze the ramp, a band that woke later would start from a
        // stale amount. The remaining 2400 samples are enough for both to finish.
        ASSERT_EQ (byBlock.saturator.dynamics.amount, bySample.saturator.dynamics.amount) << start;
    }
    EXPECT_TRUE (byBlock.saturator.isAsleep());
    EXPECT_TRUE (byBlock.saturator.dynamics.isIdle());
}
