/*
 * Drives the band dynamics sample by sample with tones, impulses and non-finite values, and reads
 * back the gain, the ramped amount and the delayed band signal. The gain law is first checked
 * alone on given power ratios; the later tests run it behind the envelopes, where the gain depends
 * on how a level compares with the recent past. Each object is prepared before its first sample
 * and carries its state from loop to loop, so the order of the phases within a test matters.
 */
#include "dsp/saturation/SaturationDynamics.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fs = 48000.0;
// In samples: 38 / 48000 is about 0.8 ms.
constexpr int lookahead = 38;

double toDb (double x)
{
    return 20.0 * std::log10 (x);
}

// Centred on the 1 kHz of the test tone, so that the detector sees it in full. The mix has to be
// above zero, because a zero mix keeps the dynamics idle whatever the amount.
BandSettings saturatingBell (double dynamics)
{
    BandSettings s;
    s.enabled = true;
    s.kestrum = true;
    s.type = 0;
    s.frequency = 1000.0;
    s.q = 1.0;
    s.mix = 1.0;
    s.dynamics = dynamics;
    return s;
}

// A 1 kHz tone in quadrature on the two channels, so the band power the detector sees has
// little ripple.
StereoPair tone (int n, double amplitude)
{
    const auto phase = 2.0 * pi * 1000.0 * n / fs;
    return { amplitude * std::sin (phase), amplitude * std::cos (phase) };
}
} // namespace

TEST (SaturationDynamics, GainLawAndItsLimits)
{
    struct Case
    {
        double amount, powerRatio, expectedDb;
    };
    // At amount 1 each dB of ratio moves the gain by 0.7 dB the other way: a ratio of 10 is 10 dB
    // and gives -7, while 60 dB would give -42 and is held at -12. At amount -1 each dB of drop
    // costs 1.8 dB, so a ratio of 0.1 gives -18.
    const Case cases[] = {
        { 1.0, 10.0, -7.0 },     // compress the hit
        { 1.0, 0.1, 7.0 },       // lift the decay
        { 1.0, 1.0e6, -12.0 },   // lower limit
        { 1.0, 1.0e-6, 9.0 },    // upper limit
        { 0.5, 10.0, -3.5 },     // half the amount, half the dB
        { -1.0, 10.0, 0.0 },     // expanding leaves hits alone
        { -1.0, 0.1, -18.0 },    // and pushes decays down
        { -1.0, 1.0e-12, -50.0 } // never below -50 dB
    };

    for (const auto& c : cases)
    {
        const auto gain = SaturationDynamics::gainForPowers (c.amount, c.powerRatio, 1.0);
        EXPECT_NEAR (toDb (gain), c.expectedDb, 1.0e-6) << c.amount << " at ratio " << c.powerRatio;
    }
}

TEST (SaturationDynamics, HitIsPulledDownAndDecayLifted)
{
    SaturationDynamics dynamics;
    dynamics.prepare (fs, saturatingBell (1.0), lookahead);

    int n = 0;
    // Two seconds at a steady level let the fast and slow envelopes meet, which puts the gain near
    // 0 dB. The counter runs on through the later loops, so the tone keeps its phase and only its
    // level jumps.
    for (; n < 96000; ++n)
        dynamics.process (tone (n, 0.1), false);
    EXPECT_NEAR (toDb (dynamics.gain), 0.0, 1.0);

    // 10 dB louder: the fast envelope sees about ten times the slow power within a few ms.
    auto lowest = 1.0;
    for (const auto end = n + 240; n < end; ++n)
    {
        // An amplitude factor of sqrt (10) is ten times the power. The lowest gain within these 5
        // ms is kept, since the gain recovers as the slow envelope catches up.
        dynamics.process (tone (n, 0.1 * std::sqrt (10.0)), false);
        lowest = std::min (lowest, dynamics.gain);
    }
    EXPECT_NEAR (toDb (lowest), -7.0, 1.0);

    // The limits hold however hard the level jumps.
    auto highest = 0.0;
    lowest = 1.0;
    for (const auto end = n + 48000; n < end; ++n)
    {
        // Switches every 100 ms between two levels 80 dB apart.
        dynamics.process (tone (n, (n / 4800) % 2 == 0 ? 1.0 : 1.0e-4), false);
        highest = std::max (highest, dynamics.gain);
        lowest = std::min (lowest, dynamics.gain);
    }
    EXPECT_LE (toDb (highest), 9.0 + 1.0e-9);
    EXPECT_GE (toDb (lowest), -12.0 - 1.0e-9);
    // Shows that the lift really took place, so the upper limit above was not met by a gain that
    // hardly moved.
    EXPECT_GT (toDb (highest), 6.0);
}

TEST (SaturationDynamics, ExpansionOnlyPushesDecaysDown)
{
    SaturationDynamics dynamics;
    dynamics.prepare (fs, saturatingBell (-1.0), lookahead);

    auto highest = 0.0, lowest = 1.0;
    for (int n = 0; n < 4 * 48000; ++n)
    {
        // Ten rounds of 200 ms loud and 200 ms quiet, 60 dB apart: the loud starts must not raise
        // the gain above 1, and the quiet parts must pull it down.
        dynamics.process (tone (n, (n / 9600) % 2 == 0 ? 1.0 : 1.0e-3), false);
        highest = std::max (highest, dynamics.gain);
        lowest = std::min (lowest, dynamics.gain);
    }
    EXPECT_LE (highest, 1.0);
    EXPECT_GE (toDb (lowest), -50.0 - 1.0e-9);
    EXPECT_LT (toDb (lowest), -30.0);
}

TEST (SaturationDynamics, DelayedBandLagsTheDetectorByTheLookahead)
{
    SaturationDynamics dynamics;
    dynamics.prepare (fs, saturatingBell (1.0), lookahead);
    auto reference = designStateVariableFilter (1000.0, 1.0, fs);
    BandRegionState referenceState;

    std::vector<StereoPair> filtered;
    for (int n = 0; n < 200; ++n)
    {
        // Different impulses at different times tell the channels apart: the left one enters at
        // sample 5 and must first show in the delayed band at 43, the right one at 9 and 47.
        // Before sample 38 the delay gives zeros.
        const StereoPair x { n == 5 ? 1.0 : 0.0, n == 9 ? -0.5 : 0.0 };
        dynamics.process (x, false);
        filtered.push_back (svfProcessStereo (x, referenceState, reference));
        const auto expected = n >= lookahead ? filtered[(size_t) (n - lookahead)] : StereoPair {};
        ASSERT_EQ (dynamics.delayedBand.left, expected.left) << n;
        ASSERT_EQ (dynamics.delayedBand.right, expected.right) << n;
    }
}

TEST (SaturationDynamics, ZeroAmountStaysIdle)
{
    // With dynamics 0, process does nothing the saturator would read: its output is the one it
    // gives with no dynamics at all.
    for (const auto& s : { saturatingBell (0.0), []
                           {
                               auto off = saturatingBell (1.0);
                               off.mix = 0.0; // mix 0: no dynamics, whatever the amount
                               return off;
                           }() })
    {
        SaturationDynamics dynamics;
        dynamics.prepare (fs, s, lookahead);
        EXPECT_EQ (dynamics.targetAmount, 0.0);
        // Created after prepare, so that only allocations made by process are counted.
        AllocationCounter counter;
        for (int n = 0; n < 4800; ++n)
            dynamics.process (tone (n, 0.8), false);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_TRUE (dynamics.isIdle());
        EXPECT_EQ (dynamics.gain, 1.0);
        EXPECT_EQ (dynamics.wet, 0.0);
        // Still zero after a loud tone inside the band: while idle, the delay is not fed.
        EXPECT_EQ (dynamics.delayedBand.left, 0.0);
    }
}

TEST (SaturationDynamics, RoutingChangeRampsOutBeforeMeasuringTheNewChannel)
{
    auto settings = saturatingBell (1.0);
    SaturationDynamics dynamics;
    dynamics.prepare (fs, settings, lookahead);

    int n = 0;
    for (; n < 4800; ++n)
        dynamics.process (tone (n, 0.5), false);
    ASSERT_EQ (dynamics.amount, 1.0);

    settings.channel = 2; // Side
    dynamics.setSettings (settings);
    auto previous = dynamics.amount;
    int switchedAt = -1;
    for (const auto start = n; n < start + 4800; ++n)
    {
        dynamics.process (tone (n, 0.5), false);
        if (switchedAt < 0)
        {
            // Until the amount reaches zero it may not rise, and the old channel must stay in use;
            // afterwards it climbs again, so these checks stop. The comparison with 0.0 needs the
            // ramp to land on it exactly.
            ASSERT_LE (dynamics.amount, previous);
            if (dynamics.amount == 0.0)
                switchedAt = n - start;
            else
            {
                ASSERT_EQ (dynamics.channel, 0);
            }
        }
        previous = dynamics.amount;
    }

    EXPECT_EQ (dynamics.channel, 2);
    // 0.01 * 48000 is 480 samples from 1 down to 0; the rest of the 4800 leaves ample time for the
    // way back.
    EXPECT_NEAR (switchedAt, (int) (0.01 * fs), 1); // 10 ms per unit of amount
    EXPECT_EQ (dynamics.amount, 1.0);               // and back
}

TEST (SaturationDynamics, NonFiniteInputKeepsEverythingFinite)
{
    SaturationDynamics dynamics;
    dynamics.prepare (fs, saturatingBell (1.0), lookahead);
    for (int n = 0; n < 4800; ++n)
    {
        // The first sample is already NaN, and the right channel is infinite throughout. Checking
        // after every sample catches a bad value as soon as it reaches an output.
        const auto bad = n % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : 1.0e30;
        dynamics.process ({ bad, std::numeric_limits<double>::infinity() }, false);
        ASSERT_TRUE (std::isfinite (dynamics.gain));
        ASSERT_TRUE (std::isfinite (dynamics.delayedBand.left));
        ASSERT_TRUE (std::isfinite (dynamics.delayedBand.right));
    }
}
