#include "dsp/engine/LinearPhase.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using vorel::LinearPhase;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int blockSamples = LinearPhase::blockSamples;

enum BandType
{
    bell,
    lowShelf,
    highShelf,
    lowCut,
    highCut,
    notch
};

enum Channel
{
    stereo,
    mid,
    side,
    left,
    right
};

struct Inputs
{
    StereoPair raw, preEq, transient, sustain, delta;
};

using Outputs = std::array<StereoPair, 4>;

BandSettings& setBand (LinearPhaseSnapshot& snapshot, int index, int type, double hz, double gainDb, double q,
                       int channel = stereo)
{
    auto& band = snapshot.bands[(size_t) index];
    band.enabled = true;
    band.type = type;
    band.frequency = hz;
    band.gain = gainDb;
    band.q = q;
    band.channel = channel;
    snapshot.enableFade[(size_t) index] = 1.0;
    snapshot.transientWeight[(size_t) index] = 1.0;
    snapshot.sustainWeight[(size_t) index] = 1.0;
    return band;
}

// A renderer with the snapshot an engine instance would hand it.
struct Rig
{
    explicit Rig (double rate, bool mono = false) : renderer (std::make_unique<LinearPhase>())
    {
        renderer->prepare (rate, mono);
    }

    Outputs process (Inputs in)
    {
        Outputs out;
        renderer->processSample (out, in.raw, in.preEq, in.transient, in.sustain, snapshot, in.delta);
        return out;
    }

    int latency() const { return renderer->getLatencySamples(); }

    std::unique_ptr<LinearPhase> renderer;
    LinearPhaseSnapshot snapshot;
};

// The designed (minimum-phase) response of one band.
std::complex<double> designedResponse (const BandSettings& band, double hz, double rate)
{
    FilterSectionSet set;
    set.type = band.type;
    set.channel = band.channel;
    set.slopeIndex = band.slopeIndex;
    set.shelfShape = band.shelfShape;
    set.shelfSlope = band.shelfSlope;
    set.cutResonance = band.cutResonance;
    designBandFilter (set, band.frequency, band.gain, band.q, rate, band.shelfShape);
    return bandFilterResponse (set, hz, rate);
}

// The response of an impulse response taken relative to its centre tap: real for a zero-phase kernel.
std::complex<double> centredResponse (const std::vector<double>& taps, int centre, double hz, double rate)
{
    std::complex<double> sum;
    for (size_t n = 0; n < taps.size(); ++n)
        sum += taps[n] * std::polar (1.0, -2.0 * pi * hz / rate * ((double) n - (double) centre));
    return sum;
}

// Left and right of out[0] for a unit impulse on one input channel.
struct ImpulseResponse
{
    std::vector<double> left, right;
};

ImpulseResponse impulseResponse (Rig& rig, bool impulseOnRight, int length)
{
    ImpulseResponse response;
    for (int n = 0; n < length; ++n)
    {
        Inputs in;
        if (n == 0)
            (impulseOnRight ? in.transient.right : in.transient.left) = 1.0;
        const auto out = rig.process (in);
        response.left.push_back (out[0].left);
        response.right.push_back (out[0].right);
    }
    return response;
}

std::vector<double> segment (const std::vector<double>& x, int start, int length)
{
    return { x.begin() + start, x.begin() + start + length };
}

// A sine whose period divides the block, so that every frame of a settled renderer is the same.
constexpr int sineCycles = 21;
double blockPeriodicSine (int n)
{
    return 0.7 * std::sin (2.0 * pi * sineCycles * (double) (n % blockSamples) / blockSamples);
}

double maxDifference (const std::vector<StereoPair>& a, const std::vector<StereoPair>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max ({ worst, std::abs (a[i].left - b[i].left), std::abs (a[i].right - b[i].right) });
    return worst;
}
} // namespace

TEST (LinearPhase, FirLengthAndLatencyFollowTheRate)
{
    struct Case
    {
        double rate;
        int firLength;
    };
    const Case cases[] = { { 8000.0, 2048 },    { 4000.0, 2048 },    { std::nan (""), 2048 }, { 12000.0, 2048 },
                           { 12100.0, 4096 },   { 16000.0, 4096 },   { 24000.0, 4096 },       { 24100.0, 8192 },
                           { 44100.0, 8192 },   { 48000.0, 8192 },   { 48188.0, 8192 },       { 48189.0, 16384 },
                           { 88200.0, 16384 },  { 96000.0, 16384 },  { 96400.0, 32768 },      { 176400.0, 32768 },
                           { 192000.0, 32768 }, { 768000.0, 32768 }, { 1.0e7, 32768 } };

    LinearPhase renderer;
    for (const auto& c : cases)
    {
        EXPECT_EQ (LinearPhase::firLengthForRate (c.rate), c.firLength) << c.rate;
        renderer.prepare (c.rate, false);
        EXPECT_EQ (renderer.getFirLength(), c.firLength) << c.rate;
        EXPECT_EQ (renderer.getLatencySamples(), c.firLength + 2048) << c.rate;
    }
}

class LinearPhaseByRate : public ::testing::TestWithParam<double>
{
};

// With every band off, every output is its input delayed by exactly L + 2048 samples: the
// equalised path to single precision, the auxiliary delays exactly.
TEST_P (LinearPhaseByRate, BandsOffDelaysEveryPathByTheLatency)
{
    Rig rig (GetParam());
    const auto latency = rig.latency();
    EXPECT_EQ (latency, LinearPhase::firLengthForRate (GetParam()) + 2048);

    std::mt19937 random (3u);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    auto pair = [&] { return StereoPair { noise (random), noise (random) }; };

    std::vector<Inputs> history;
    const auto length = latency + 3 * blockSamples;
    double worstEq = 0.0;
    for (int n = 0; n < length; ++n)
    {
        Inputs in { pair(), pair(), pair(), pair(), pair() };
        if (n == 0)
            in.transient = { 1.0, -1.0 }; // an impulse on top of the noise marks the latency
        history.push_back (in);
        const auto out = rig.process (in);

        if (n < latency)
        {
            for (const auto& o : out)
                ASSERT_LT (std::abs (o.left) + std::abs (o.right), 1.0e-5) << "before the latency, n " << n;
            continue;
        }

        const auto& past = history[(size_t) (n - latency)];
        worstEq = std::max ({ worstEq, std::abs (out[0].left - (past.transient.left + past.sustain.left)),
                              std::abs (out[0].right - (past.transient.right + past.sustain.right)) });
        ASSERT_EQ (out[1].left, past.preEq.left);
        ASSERT_EQ (out[1].right, past.preEq.right);
        ASSERT_EQ (out[2].left, past.raw.left);
        ASSERT_EQ (out[2].right, past.raw.right);
        ASSERT_EQ (out[3].left, past.delta.left);
        ASSERT_EQ (out[3].right, past.delta.right);
    }
    EXPECT_LT (worstEq, 1.0e-5);
}

// The mended work budget: at every rate, with a listen band, a band on the sustain path or
// both, with steady and with moving settings, every block end brings a fresh output block (a
// block that missed its deadline would repeat its predecessor exactly). Without either, the
// delay test above already shows every block fresh.
TEST_P (LinearPhaseByRate, EveryBlockEndBringsAFreshOutputBlock)
{
    struct Case
    {
        bool listen, sustain, moving;
    };
    const Case cases[] = {
        { true, false, false }, { false, true, false }, { true, true, false }, { true, true, true }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message()
                      << "listen " << c.listen << " sustain " << c.sustain << " moving " << c.moving);
        Rig rig (GetParam());
        auto& band = setBand (rig.snapshot, 0, bell, 1000.0, 6.0, 1.0);
        setBand (rig.snapshot, 1, highShelf, 4000.0, -3.0, 1.0, mid);
        if (c.sustain)
        {
            band.component = 2;
            rig.snapshot.transientWeight[0] = 0.0;
        }
        rig.snapshot.listenBand = c.listen ? 0 : -1;

        std::mt19937 random (11u);
        std::uniform_real_distribution<double> noise (-0.5, 0.5);

        // Output starts after the latency; the settings move in the blocks that are checked.
        const auto firstChecked = rig.latency() / blockSamples + 1;
        const auto blocks = firstChecked + 5;
        std::vector<Outputs> outputs;
        for (int n = 0; n < blocks * blockSamples; ++n)
        {
            const auto block = n / blockSamples;
            if (c.moving && block >= firstChecked - 3 && rig.renderer->isBlockEnd())
                rig.snapshot.bands[0].gain = block % 2 == 0 ? 6.5 : 5.5;

            Inputs in;
            in.transient = { noise (random), noise (random) };
            if (c.sustain)
                in.sustain = { noise (random), noise (random) };
            outputs.push_back (rig.process (in));
        }

        for (int block = firstChecked; block < blocks; ++block)
        {
            double changeMain = 0.0, changeDelta = 0.0;
            for (int i = 0; i < blockSamples; ++i)
            {
                const auto& now = outputs[(size_t) (block * blockSamples + i)];
                const auto& before = outputs[(size_t) ((block - 1) * blockSamples + i)];
                changeMain = std::max (changeMain, std::abs (now[0].left - before[0].left));
                changeDelta = std::max (changeDelta, std::abs (now[3].left - before[3].left));
            }
            EXPECT_GT (changeMain, 1.0e-3) << "block " << block << " repeated its predecessor";
            if (c.listen)
            {
                EXPECT_GT (changeDelta, 1.0e-3) << "delta block " << block << " repeated its predecessor";
            }
        }
    }
}

// The work of a block is spread evenly over the next block's calls: no call does more than its
// even share of the block's steps (rounded up, and one more where the slot map replans the rest),
// each half of a block does about half of the steps, and in steady state no call does more than
// one step. Moving, every block brings a new kernel set of sixteen bands in every placement with a
// listen band and both component paths: the heaviest design there is.
TEST_P (LinearPhaseByRate, WorkIsSpreadEvenlyOverTheBlock)
{
    for (const auto moving : { false, true })
    {
        SCOPED_TRACE (moving ? "moving" : "steady");
        Rig rig (GetParam());
        for (int b = 0; b < numBands; ++b)
        {
            setBand (rig.snapshot, b, b % 3, 40.0 * std::pow (2.0, 0.6 * b), b % 2 == 0 ? 3.0 : -2.0, 1.0, b % 5);
            rig.snapshot.transientWeight[(size_t) b] = b % 4 == 1 ? 0.0 : 1.0;
            rig.snapshot.sustainWeight[(size_t) b] = b % 4 == 2 ? 0.0 : 1.0;
        }
        rig.snapshot.listenBand = 4;

        std::mt19937 random (19u);
        std::uniform_real_distribution<double> noise (-0.5, 0.5);
        const auto firstChecked = rig.latency() / blockSamples + 2;
        for (int block = 0; block < firstChecked + 4; ++block)
        {
            int halves[2] {}, worstCall = 0;
            for (int i = 0; i < blockSamples; ++i)
            {
                if (moving && rig.renderer->isBlockEnd())
                    rig.snapshot.bands[0].gain = block % 2 == 0 ? 3.5 : 2.5;
                Inputs in;
                in.transient = { noise (random), noise (random) };
                in.sustain = { noise (random), noise (random) };
                rig.process (in);
                const auto steps = rig.renderer->getLastCallSteps();
                halves[i < blockSamples / 2 ? 0 : 1] += steps;
                worstCall = std::max (worstCall, steps);
            }
            if (block < firstChecked)
                continue;

            const auto total = halves[0] + halves[1];
            const auto evenShare = (total + blockSamples - 3) / (blockSamples - 2);
            EXPECT_LE (worstCall, moving ? evenShare + 1 : 1) << "block " << block << ", " << total << " steps";
            EXPECT_LT ((double) std::max (halves[0], halves[1]) / total, 0.6) << "block " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RateClasses, LinearPhaseByRate,
                          ::testing::Values (8000.0, 16000.0, 48000.0, 96000.0, 192000.0));

// The impulse response is a symmetric kernel of 2L + 1 taps centred at the latency whose
// magnitude is that of the minimum-phase design of the same bands.
TEST (LinearPhase, KernelIsSymmetricAndMatchesTheDesignedMagnitude)
{
    constexpr double rate = 48000.0;
    Rig rig (rate);
    setBand (rig.snapshot, 0, bell, 1000.0, 6.0, 1.0);
    setBand (rig.snapshot, 1, lowShelf, 150.0, -4.0, 1.0);
    setBand (rig.snapshot, 2, highShelf, 6000.0, 3.0, 1.0);
    setBand (rig.snapshot, 3, bell, 3000.0, -5.0, 2.0);
    setBand (rig.snapshot, 4, highCut, 18000.0, 0.0, 0.707).slopeIndex = 0;
    setBand (rig.snapshot, 5, lowCut, 30.0, 0.0, 0.707).slopeIndex = 6;
    setBand (rig.snapshot, 6, lowShelf, 400.0, 2.0, 1.0).shelfSlope = 1;

    const auto firLength = rig.renderer->getFirLength();
    const auto centre = rig.latency();
    const auto response = impulseResponse (rig, false, centre + firLength + 64);

    double peak = 0.0, asymmetry = 0.0, outside = 0.0, crosstalk = 0.0;
    for (size_t n = 0; n < response.left.size(); ++n)
    {
        peak = std::max (peak, std::abs (response.left[n]));
        crosstalk = std::max (crosstalk, std::abs (response.right[n]));
        const auto offset = (int) n - centre;
        if (std::abs (offset) > firLength)
            outside = std::max (outside, std::abs (response.left[n]));
        else if (offset > 0)
            asymmetry = std::max (asymmetry, std::abs (response.left[n] - response.left[(size_t) (centre - offset)]));
    }
    EXPECT_GT (peak, 0.5);
    EXPECT_LT (asymmetry, 1.0e-6 * peak);
    EXPECT_LT (outside, 1.0e-6 * peak);
    EXPECT_LT (crosstalk, 1.0e-6 * peak);

    const auto kernel = segment (response.left, centre - firLength, 2 * firLength + 1);
    for (double hz = 200.0; hz < 20000.0; hz *= 1.08)
    {
        std::complex<double> designed = 1.0;
        for (int b = 0; b < 7; ++b)
            designed *= designedResponse (rig.snapshot.bands[(size_t) b], hz, rate);

        const auto measured = centredResponse (kernel, firLength, hz, rate);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (measured)), 20.0 * std::log10 (std::abs (designed)), 0.1)
            << hz << " Hz";
        EXPECT_LT (std::abs (measured.imag()), 1.0e-4 * std::abs (measured)) << "not zero phase at " << hz;
    }
}

// Each channel placement acts on left and right as its 2x2 matrix of the band's magnitude, in
// stereo and in mono (where right outputs are 0 and Side and Right bands are transparent).
TEST (LinearPhase, ChannelPlacementsActAsTheirMatrices)
{
    constexpr double rate = 48000.0;
    constexpr double hz = 1000.0;

    for (const auto mono : { false, true })
    {
        for (int channel = stereo; channel <= right; ++channel)
        {
            SCOPED_TRACE (::testing::Message() << "channel " << channel << (mono ? " mono" : " stereo"));
            double measured[2][2] {}; // [output][input]

            for (const auto impulseOnRight : { false, true })
            {
                if (mono && impulseOnRight)
                    continue;
                Rig rig (rate, mono);
                setBand (rig.snapshot, 0, bell, hz, 6.0, 1.0, channel);
                const auto l = rig.renderer->getFirLength();
                const auto centre = rig.latency();
                const auto response = impulseResponse (rig, impulseOnRight, centre + l + 1);
                const auto column = impulseOnRight ? 1 : 0;
                measured[0][column] =
                    centredResponse (segment (response.left, centre - l, 2 * l + 1), l, hz, rate).real();
                measured[1][column] =
                    centredResponse (segment (response.right, centre - l, 2 * l + 1), l, hz, rate).real();
                if (mono)
                {
                    for (const auto x : response.right)
                        ASSERT_EQ (x, 0.0);
                }
            }

            BandSettings band;
            band.type = bell;
            band.frequency = hz;
            band.gain = 6.0;
            const auto g = std::abs (designedResponse (band, hz, rate));

            double expected[2][2] {};
            if (mono)
            {
                expected[0][0] = (channel == side || channel == right) ? 1.0 : g;
            }
            else
            {
                switch (channel)
                {
                    case mid:
                        expected[0][0] = expected[1][1] = 0.5 * (1.0 + g);
                        expected[0][1] = expected[1][0] = 0.5 * (g - 1.0);
                        break;
                    case side:
                        expected[0][0] = expected[1][1] = 0.5 * (1.0 + g);
                        expected[0][1] = expected[1][0] = 0.5 * (1.0 - g);
                        break;
                    case left:
                        expected[0][0] = g;
                        expected[1][1] = 1.0;
                        break;
                    case right:
                        expected[0][0] = 1.0;
                        expected[1][1] = g;
                        break;
                    default:
                        expected[0][0] = expected[1][1] = g;
                        break;
                }
            }

            for (int o = 0; o < 2; ++o)
                for (int i = 0; i < 2; ++i)
                    EXPECT_NEAR (measured[o][i], expected[o][i], 2.0e-3) << "output " << o << " input " << i;
        }
    }
}

// In mono every right output is exactly 0, whatever arrives on the right inputs.
TEST (LinearPhase, MonoRightOutputsAreZero)
{
    Rig rig (48000.0, true);
    setBand (rig.snapshot, 0, bell, 1000.0, 6.0, 1.0, mid);
    rig.snapshot.listenBand = 0;

    std::mt19937 random (5u);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    double leftEnergy = 0.0;
    for (int n = 0; n < rig.latency() + 2 * blockSamples; ++n)
    {
        Inputs in;
        for (auto* p : { &in.raw, &in.preEq, &in.transient, &in.sustain, &in.delta })
            *p = { noise (random), noise (random) };
        const auto out = rig.process (in);
        for (const auto& o : out)
        {
            ASSERT_EQ (o.right, 0.0);
            leftEnergy += o.left * o.left;
        }
    }
    EXPECT_GT (leftEnergy, 1.0);
}

// With a listen band, out[0] + out[3] is the signal without that band (a null against a second
// renderer running the other bands only); out[3] also carries the delayed initial delta. Without
// a listen band, and once a listen band is cleared, out[3] is exactly the delayed initial delta.
TEST (LinearPhase, ListenDifferenceIsolatesTheBand)
{
    constexpr double rate = 48000.0;
    Rig withListen (rate), othersOnly (rate), withoutListen (rate);
    for (auto* rig : { &withListen, &withoutListen })
    {
        setBand (rig->snapshot, 0, bell, 1000.0, 6.0, 1.0);
        setBand (rig->snapshot, 3, highShelf, 5000.0, -4.0, 1.0, mid);
    }
    setBand (othersOnly.snapshot, 3, highShelf, 5000.0, -4.0, 1.0, mid);
    withListen.snapshot.listenBand = 0;

    std::mt19937 random (9u);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    std::vector<StereoPair> deltaIn;
    const auto latency = withListen.latency();
    const auto clearBlock = latency / blockSamples + 4;
    double worstNull = 0.0, deltaEnergy = 0.0, worstAfterClear = 0.0;
    for (int n = 0; n < (clearBlock + 5) * blockSamples; ++n)
    {
        if (n / blockSamples == clearBlock && withListen.renderer->isBlockEnd())
            withListen.snapshot.listenBand = -1;

        Inputs in;
        in.transient = { noise (random), noise (random) };
        in.delta = { noise (random), noise (random) };
        deltaIn.push_back (in.delta);

        const auto a = withListen.process (in);
        const auto b = othersOnly.process (in);
        const auto c = withoutListen.process (in);
        if (n < latency + blockSamples)
            continue;

        const auto& delayedDelta = deltaIn[(size_t) (n - latency)];
        ASSERT_EQ (c[3].left, delayedDelta.left);
        ASSERT_EQ (c[3].right, delayedDelta.right);

        if (n < (clearBlock + 2) * blockSamples)
        {
            const StereoPair difference { a[3].left - delayedDelta.left, a[3].right - delayedDelta.right };
            worstNull = std::max ({ worstNull, std::abs (a[0].left + difference.left - b[0].left),
                                    std::abs (a[0].right + difference.right - b[0].right) });
            deltaEnergy += difference.left * difference.left;
        }
        else
        {
            ASSERT_EQ (a[3].left, delayedDelta.left) << "n " << n;
            ASSERT_EQ (a[3].right, delayedDelta.right) << "n " << n;
            worstAfterClear = std::max (worstAfterClear, std::abs (a[0].left - c[0].left));
        }
    }
    EXPECT_LT (worstNull, 1.0e-5);
    EXPECT_GT (deltaEnergy, 1.0);
    EXPECT_LT (worstAfterClear, 1.0e-9);
}

// Changes below the thresholds keep the kernels bit for bit; changes above them re-render.
// A block-periodic sine makes every settled output block identical until the kernels change.
TEST (LinearPhase, ReRendersOnlyAboveTheThresholds)
{
    struct Case
    {
        const char* name;
        std::function<void (LinearPhaseSnapshot&)> change;
        bool reRenders;
    };
    const Case cases[] = {
        { "gain +0.005 dB", [] (auto& s) { s.bands[0].gain += 0.005; }, false },
        { "gain +0.02 dB", [] (auto& s) { s.bands[0].gain += 0.02; }, true },
        { "dynamic gain 0.005 dB", [] (auto& s) { s.dynamicGain[0] = 0.005; }, false },
        { "dynamic gain 0.02 dB", [] (auto& s) { s.dynamicGain[0] = 0.02; }, true },
        { "frequency x (1 + 5e-7)", [] (auto& s) { s.bands[0].frequency *= 1.0 + 5.0e-7; }, false },
        { "frequency x (1 + 1e-4)", [] (auto& s) { s.bands[0].frequency *= 1.0 + 1.0e-4; }, true },
        { "q +5e-7", [] (auto& s) { s.bands[0].q += 5.0e-7; }, false },
        { "q +1e-3", [] (auto& s) { s.bands[0].q += 1.0e-3; }, true },
        { "enable fade -5e-6", [] (auto& s) { s.enableFade[0] -= 5.0e-6; }, false },
        { "enable fade -1e-3", [] (auto& s) { s.enableFade[0] -= 1.0e-3; }, true },
        { "cut resonance on", [] (auto& s) { s.bands[1].cutResonance = true; }, true },
        { "faded-out band moves", [] (auto& s) { s.bands[2].gain += 3.0; }, false },
    };

    constexpr int settleBlocks = 36, blocksAfterChange = 14;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (48000.0);
        setBand (rig.snapshot, 0, bell, 1500.0, 6.0, 1.0);
        setBand (rig.snapshot, 1, lowCut, 400.0, 0.0, 4.0).slopeIndex = 0;
        setBand (rig.snapshot, 2, bell, 984.0, 0.0, 1.0);
        rig.snapshot.enableFade[2] = 0.0;

        std::vector<StereoPair> reference, before, after;
        for (int n = 0; n < (settleBlocks + blocksAfterChange) * blockSamples; ++n)
        {
            const auto block = n / blockSamples;
            if (block == settleBlocks && rig.renderer->isBlockEnd())
                c.change (rig.snapshot);

            Inputs in;
            in.transient = { blockPeriodicSine (n), -blockPeriodicSine (n) };
            const auto out = rig.process (in);
            if (block == settleBlocks - 1)
                reference.push_back (out[0]);
            else if (block == settleBlocks)
                before.push_back (out[0]);
            else if (block == settleBlocks + blocksAfterChange - 1)
                after.push_back (out[0]);
        }

        ASSERT_EQ (maxDifference (reference, before), 0.0) << "not settled";
        if (c.reRenders)
            EXPECT_GT (maxDifference (reference, after), 1.0e-6);
        else
            EXPECT_EQ (maxDifference (reference, after), 0.0);
    }
}

// A gain that creeps by less than the threshold per block still reaches the kernels: a block
// that only convolves does not take its snapshot as the one the kernels were made from.
TEST (LinearPhase, SlowChangesBelowTheThresholdStillArrive)
{
    constexpr double rate = 48000.0;
    constexpr int rampBlocks = 60, totalBlocks = 100;
    constexpr double stepDb = 0.005;
    Rig drifting (rate), direct (rate);
    setBand (drifting.snapshot, 0, bell, 1500.0, 6.0, 1.0);
    setBand (direct.snapshot, 0, bell, 1500.0, 6.0 + rampBlocks * stepDb, 1.0);

    std::vector<StereoPair> a, b;
    for (int n = 0; n < totalBlocks * blockSamples; ++n)
    {
        if (drifting.renderer->isBlockEnd() && n / blockSamples < rampBlocks)
            drifting.snapshot.bands[0].gain += stepDb;

        Inputs in;
        in.transient = { blockPeriodicSine (n), blockPeriodicSine (n) };
        const auto outA = drifting.process (in);
        const auto outB = direct.process (in);
        if (n / blockSamples == totalBlocks - 1)
        {
            a.push_back (outA[0]);
            b.push_back (outB[0]);
        }
    }
    // The output peaks near 1.2 here: what is left below the 0.01 dB threshold is about 1e-3 of
    // it, the 0.3 dB a stuck kernel would miss about 2e-2.
    EXPECT_LT (maxDifference (a, b), 2.0e-3);
}

// A new kernel set takes over with a raised-cosine crossfade over exactly one block, starting
// two blocks after the block end at which the snapshot changed.
TEST (LinearPhase, NewKernelsCrossfadeOverOneBlock)
{
    Rig rig (48000.0);
    setBand (rig.snapshot, 0, lowShelf, 1000.0, 0.0, 1.0);
    const auto newDcGain = std::pow (10.0, 6.0 / 20.0);

    constexpr int changeBlock = 40;
    std::vector<double> output;
    for (int n = 0; n < (changeBlock + 4) * blockSamples; ++n)
    {
        if (n / blockSamples == changeBlock && rig.renderer->isBlockEnd())
            rig.snapshot.bands[0].gain = 6.0;
        Inputs in;
        in.transient = { 1.0, 1.0 };
        output.push_back (rig.process (in)[0].left);
    }

    const auto start = (size_t) (changeBlock + 2) * blockSamples;
    for (size_t i = 0; i < (size_t) blockSamples; ++i)
    {
        ASSERT_NEAR (output[start - blockSamples + i], 1.0, 1.0e-4) << "before, sample " << i;
        const auto w = 0.5 - 0.5 * std::cos (pi * (double) (i + 1) / blockSamples);
        ASSERT_NEAR (output[start + i], 1.0 + (newDcGain - 1.0) * w, 1.0e-4) << "during, sample " << i;
        ASSERT_NEAR (output[start + blockSamples + i], newDcGain, 1.0e-4) << "after, sample " << i;
    }
}

// After reset nothing from before it is heard: silence until the first kernel has been
// committed and one further block has passed, then only input from after the reset.
TEST (LinearPhase, ResetSilencesUntilTheFirstKernelIsCommitted)
{
    Rig rig (48000.0);
    std::mt19937 random (13u);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    auto noisyInputs = [&]
    {
        Inputs in;
        in.raw = { noise (random), noise (random) };
        in.transient = { noise (random), noise (random) };
        return in;
    };

    for (int n = 0; n < 30 * blockSamples + 517; ++n)
        rig.process (noisyInputs());
    rig.renderer->reset();

    const auto latency = rig.latency();
    std::vector<Inputs> sinceReset;
    double worst = 0.0;
    for (int n = 0; n < latency + 2 * blockSamples; ++n)
    {
        sinceReset.push_back (noisyInputs());
        const auto out = rig.process (sinceReset.back());
        if (n < 2 * blockSamples)
        {
            for (const auto& o : out)
                ASSERT_TRUE (o.left == 0.0 && o.right == 0.0) << "n " << n;
        }
        else if (n < latency)
        {
            ASSERT_LT (std::abs (out[0].left) + std::abs (out[0].right), 1.0e-5) << "n " << n;
            ASSERT_TRUE (out[2].left == 0.0 && out[2].right == 0.0) << "n " << n;
        }
        else
        {
            const auto& past = sinceReset[(size_t) (n - latency)];
            worst = std::max (worst, std::abs (out[0].left - past.transient.left));
            ASSERT_EQ (out[2].left, past.raw.left);
        }
    }
    EXPECT_LT (worst, 1.0e-5);
}

// While the warm-up count is long the renderer builds kernels but does not convolve; once it
// runs out, the output is the same as that of a renderer that never warmed up.
TEST (LinearPhase, WarmupBuildsKernelsWithoutOutput)
{
    Rig warming (48000.0), plain (48000.0);
    for (auto* rig : { &warming, &plain })
        setBand (rig->snapshot, 0, bell, 1000.0, 6.0, 1.0);
    constexpr int warmupBlocks = 20;
    warming.renderer->warmupSamples = warmupBlocks * blockSamples;

    std::mt19937 random (17u);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    double silentPart = 0.0, worst = 0.0, plainEnergy = 0.0;
    for (int n = 0; n < (warmupBlocks + 6) * blockSamples; ++n)
    {
        Inputs in;
        in.transient = { noise (random), noise (random) };
        const auto a = warming.process (in);
        const auto b = plain.process (in);
        if (n < (warmupBlocks - 1) * blockSamples)
        {
            silentPart = std::max (silentPart, std::abs (a[0].left));
            plainEnergy += b[0].left * b[0].left;
        }
        else if (n >= (warmupBlocks + 1) * blockSamples)
            worst = std::max (worst, std::abs (a[0].left - b[0].left));
    }
    EXPECT_EQ (silentPart, 0.0);
    EXPECT_GT (plainEnergy, 1.0);
    EXPECT_EQ (worst, 0.0);
}

// Inputs that are not finite are cleaned in place; settings that are not finite still give
// finite output.
TEST (LinearPhase, NonFiniteInputsAndSettingsGiveFiniteOutput)
{
    Rig rig (48000.0);
    setBand (rig.snapshot, 0, bell, std::nan (""), 6.0, 1.0);
    setBand (rig.snapshot, 1, bell, 2000.0, std::numeric_limits<double>::infinity(), std::nan (""));
    setBand (rig.snapshot, 2, highShelf, 3000.0, 3.0, 1.0).gain = std::nan ("");
    rig.snapshot.dynamicGain[3] = std::nan ("");
    setBand (rig.snapshot, 3, bell, 500.0, 2.0, 1.0);
    rig.snapshot.transientWeight[4] = std::nan ("");
    setBand (rig.snapshot, 4, bell, 700.0, 2.0, 1.0).q = 1.0;
    rig.snapshot.transientWeight[4] = std::nan ("");
    rig.snapshot.listenBand = 1;

    const auto nan = std::nan ("");
    const auto inf = std::numeric_limits<double>::infinity();
    for (int n = 0; n < rig.latency() + 3 * blockSamples; ++n)
    {
        Inputs in;
        in.raw = { nan, inf };
        in.preEq = { -inf, 2.0e7 };
        in.transient = { (n % 7 == 0) ? nan : 0.25, (n % 5 == 0) ? inf : -0.25 };
        in.sustain = { (n % 3 == 0) ? -inf : 0.1, 0.1 };
        in.delta = { nan, -3.0e9 };

        Outputs out;
        rig.renderer->processSample (out, in.raw, in.preEq, in.transient, in.sustain, rig.snapshot, in.delta);
        if (n == 0)
        {
            EXPECT_EQ (in.raw.left, 0.0);
            EXPECT_EQ (in.raw.right, 0.0);
            EXPECT_EQ (in.preEq.left, 0.0);
            EXPECT_EQ (in.preEq.right, 1.0e6);
            EXPECT_EQ (in.delta.right, -1.0e6);
        }
        for (const auto& o : out)
        {
            ASSERT_TRUE (std::isfinite (o.left) && std::isfinite (o.right)) << "n " << n;
            ASSERT_LE (std::abs (o.left), 2.0e6);
        }
    }
}

// Nothing is allocated after prepare: not while the kernels are the identity, while the delay
// line is rebuilt as bands come in, while kernels render, convolve and crossfade with a listen
// band and both paths, nor through a warm-up and a reset.
TEST (LinearPhase, ProcessingAllocatesNothing)
{
    Rig rig (48000.0);
    for (int b = 0; b < numBands; ++b)
    {
        setBand (rig.snapshot, b, b % 3, 100.0 * (b + 1), b % 2 == 0 ? 3.0 : -3.0, 1.0, b % 5);
        rig.snapshot.enableFade[(size_t) b] = 0.0;
    }
    rig.snapshot.listenBand = 2;

    AllocationCounter counter;
    for (int n = 0; n < 24 * blockSamples; ++n)
    {
        const auto block = n / blockSamples;
        if (rig.renderer->isBlockEnd())
        {
            for (auto& fade : rig.snapshot.enableFade)
                fade = block >= 4 ? 1.0 : 0.0;
            rig.snapshot.bands[0].gain += 0.5;
        }
        if (n == 12 * blockSamples)
            rig.renderer->warmupSamples = 4 * blockSamples;
        if (n == 18 * blockSamples + 100)
            rig.renderer->reset();
        Inputs in;
        in.transient = { 0.1, -0.1 };
        in.sustain = { 0.05, 0.05 };
        rig.process (in);
    }
    EXPECT_EQ (counter.allocations(), 0u);
}
