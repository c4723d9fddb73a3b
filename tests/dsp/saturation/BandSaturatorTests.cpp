#include "dsp/saturation/BandSaturator.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

BandSettings saturatingBell()
{
    BandSettings s;
    s.enabled = true;
    s.kestrum = true;
    s.type = 0;
    s.frequency = 800.0;
    s.q = 0.7;
    s.drive = 18.0;
    s.mix = 0.5;
    return s;
}

struct PreparedSaturator
{
    explicit PreparedSaturator (const BandSettings& s, int32_t quality = 1)
    {
        saturator.prepare (fs, s, quality);
        saturator.dynamics.prepare (fs, s, 38);
    }

    StereoPair step (StereoPair x = { 0.25, -0.125 }, bool mono = false)
    {
        saturator.dynamics.process (x, mono);
        return saturator.processSample (x, mono, saturator.dynamics);
    }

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
    saturator->~BandSaturator();
}

TEST (BandSaturator, SixteenDestroyedInReverseBandOrder)
{
    constexpr int bands = 16;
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

    AllocationCounter counter;
    for (int b = bands - 1; b >= 0; --b)
        base[b].~BandSaturator();
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (BandSaturator, LatencyIsFixed)
{
    EXPECT_EQ (BandSaturator::latencySamples, 86);
}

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
    EXPECT_EQ (p.saturator.getWetTarget(), 0.5);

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
    asleep.saturator.requestQuality (7);
    EXPECT_EQ (asleep.saturator.getCurrentQuality(), 2);
    EXPECT_EQ (asleep.saturator.getPendingQuality(), -1);

    PreparedSaturator p (saturatingBell(), 0);
    p.stepUntil (48000, [&] { return p.saturator.getWetFade() == 0.5; });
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
    EXPECT_EQ (p.saturator.getChannel(), 0);

    const auto out = p.stepUntil (48000, [&] { return p.saturator.getChannel() == 1; });
    EXPECT_NEAR (out, 0.01 * fs, 2);
    EXPECT_EQ (p.saturator.getWetFade(), 0.0);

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
    auto s = saturatingBell();
    s.dynamics = 0.5;
    s.color = 6.0;
    s.harmonicsLow = 200.0;
    PreparedSaturator p (s);
    for (int n = 0; n < 4800; ++n)
    {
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

    AllocationCounter counter;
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
        p.step ({ 0.1, 0.1 }, c.mono);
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
    p.saturator.setSettings (s);
    for (int q = 0; q < BandSaturator::numQualities; ++q)
        EXPECT_EQ (p.saturator.getPath (q).getCleanDense().getCharacter(), 2);
}
