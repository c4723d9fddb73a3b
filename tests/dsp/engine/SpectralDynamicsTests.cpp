/*
 * Drives a spectral dynamics processor sample by sample and checks its latency, detection, gain
 * curve and three outputs: processed, difference and listen. The fixture holds the processor, a
 * settings snapshot and a running sample time. A test fills in bands, calls prepare and then run,
 * which hands over the snapshot every 512 samples and collects the outputs. Because the output
 * lags the input by one FFT length, most comparisons shift the input by that length and skip the
 * start. Expected gains follow from sine levels, threshold, ratio and range.
 */
#include "dsp/engine/SpectralDynamics.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Pair = SpectralDynamics::Pair;

constexpr double sampleRate = 48000.0;
constexpr int fftSize48k = 2048;
// 48000 / 2048 = 23.4375 Hz, so bin 64 lies at exactly 1500 Hz. A sine there is centred on its
// bin, which lets the level tests predict what the detector reads.
constexpr double binWidth48k = sampleRate / fftSize48k;
constexpr int centreBin = 64;
constexpr double centreFrequency = centreBin * binWidth48k; // 1500 Hz, bin-centred

// Mean-square level in dB of a sine of amplitude a: what the detector reads in its bin.
double sineLevelDb (double amplitude)
{
    return 10.0 * std::log10 (amplitude * amplitude / 2.0);
}

// Builds a band that meets the conditions for spectral processing, so a test can switch off one
// condition at a time. The fast attack of 1 lets gains settle within the short runs; fields not
// set here keep their defaults.
BandSettings spectralBand (double frequency, double q, double threshold, double ratio, double knee, double range,
                           int channel = 0)
{
    BandSettings b;
    b.enabled = true;
    b.dynamic = true;
    b.spectral = true;
    b.type = 0;
    b.component = 0;
    b.channel = channel;
    b.frequency = frequency;
    b.q = q;
    b.threshold = threshold;
    b.ratio = ratio;
    b.knee = knee;
    b.range = range;
    b.attack = 1.0;
    b.release = 50.0;
    return b;
}

struct Outputs
{
    std::vector<Pair> processed, difference, listen;
};

class SpectralFixture : public ::testing::Test
{
protected:
    // Also restarts the time at 0. Tests that read their input from a vector by time rely on this,
    // as a run continuing from an earlier one would index past its end.
    void prepare (double rate = sampleRate, bool mono = false)
    {
        spectral.prepare (rate, mono);
        time = 0;
    }

    void configure (bool sidechainActive = false, bool sidechainMono = false, int listenBand = -1, bool solo = false)
    {
        spectral.configure (snapshot, sidechainActive, sidechainMono, listenBand, solo);
    }

    // Runs n samples of input (and sidechain) generators, in blocks of 512 with a configure per block.
    Outputs run (int n, const std::function<Pair (long)>& input, const std::function<Pair (long)>& sidechain = nullptr,
                 bool sidechainActive = false, bool sidechainMono = false, int listenBand = -1, bool solo = false)
    {
        Outputs out;
        out.processed.resize ((size_t) n);
        out.difference.resize ((size_t) n);
        out.listen.resize ((size_t) n);

        for (int i = 0; i < n; ++i, ++time)
        {
            // Counts from the start of this run and not from time, so a changed snapshot takes
            // effect with the first sample of the next run.
            if (i % 512 == 0)
                configure (sidechainActive, sidechainMono, listenBand, solo);

            // Without a sidechain generator the processor is fed zeros. Whether the sidechain
            // counts as present is decided separately by sidechainActive.
            const auto sc = sidechain ? sidechain (time) : Pair {};
            spectral.processSample (out.processed[(size_t) i], out.difference[(size_t) i], out.listen[(size_t) i],
                                    input (time), sc);
        }
        return out;
    }

    static std::function<Pair (long)> sine (double amplitude, double frequency, double rightSign = 1.0)
    {
        // Captures by value, so the generator can outlive this call. It computes with the 48 kHz
        // constant, whatever rate prepare was given.
        return [=] (long t)
        {
            const auto x = amplitude * std::sin (2.0 * M_PI * frequency * (double) t / sampleRate);
            return Pair { x, rightSign * x };
        };
    }

    // Reads the curve at the display point nearest to a frequency by inverting the logarithmic
    // axis. For 1500 Hz that is ln (150) * 255 / ln (3000) = 159.6, so point 160, at about 1520
    // Hz. The frequency must lie between 10 Hz and 30 kHz or the index leaves the axis.
    float curveGainAt (int band, double frequency)
    {
        float curve[SpectralDynamics::curvePoints];
        spectral.gainReductionCurve (band, curve);
        const auto point = (int) std::lround (std::log (frequency / 10.0) * 255.0 / std::log (3000.0));
        return curve[point];
    }

    // Measures one channel from index from to the end, which lets callers leave out the latency
    // and the settling time. from must be below the vector's size, otherwise the division is by
    // zero.
    static double rms (const std::vector<Pair>& v, size_t from, bool right)
    {
        double sum = 0.0;
        for (auto i = from; i < v.size(); ++i)
            sum += right ? v[i].right * v[i].right : v[i].left * v[i].left;
        return std::sqrt (sum / (double) (v.size() - from));
    }

    SpectralDynamics spectral;
    SettingsSnapshot snapshot;
    long time = 0;
};

struct RateCase
{
    double rate;
    int fftSize;
};

class SpectralFftSize : public SpectralFixture, public ::testing::WithParamInterface<RateCase>
{
};
} // namespace

TEST_P (SpectralFftSize, LatencyIsExactlyTheFftSize)
{
    const auto c = GetParam();
    prepare (c.rate);
    EXPECT_EQ (spectral.getFftSize(), c.fftSize);
    // Frames overlap by three quarters: at 2048 points a new one starts every 512 samples.
    EXPECT_EQ (spectral.getHopSize(), c.fftSize / 4);
    EXPECT_EQ (SpectralDynamics::fftSizeForSampleRate (c.rate), c.fftSize);

    // A single impulse with different values left and right shows a swapped channel as well as a
    // wrong delay. The 8 extra samples check that nothing follows it.
    const auto out = run (c.fftSize + 8, [] (long t) { return t == 0 ? Pair { 1.0, -0.5 } : Pair {}; });
    for (int i = 0; i < c.fftSize + 8; ++i)
    {
        const auto expected = i == c.fftSize ? 1.0 : 0.0;
        ASSERT_NEAR (out.processed[(size_t) i].left, expected, 1.0e-6) << "sample " << i;
        ASSERT_NEAR (out.processed[(size_t) i].right, -0.5 * expected, 1.0e-6);
    }
}

// The pairs sit on both sides of each limit: 48000 Hz still uses 2048 points and 48001 Hz already
// 4096, and likewise around 96000 Hz.
INSTANTIATE_TEST_SUITE_P (SpectralDynamics, SpectralFftSize,
                          ::testing::Values (RateCase { 44100.0, 2048 }, RateCase { 48000.0, 2048 },
                                             RateCase { 48001.0, 4096 }, RateCase { 96000.0, 4096 },
                                             RateCase { 96001.0, 8192 }, RateCase { 192000.0, 8192 }));

TEST_F (SpectralFixture, WithoutAnActiveBandTheOutputIsTheDelayedInput)
{
    struct Case
    {
        const char* name;
        std::function<void (SettingsSnapshot&)> change;
        bool solo;
    };
    // Each entry takes away one condition from a band that would otherwise act. The control has no
    // change function and is recognised by that further down.
    const Case cases[] = {
        { "control: the band acts", nullptr, false },
        { "no spectral band", [] (SettingsSnapshot& s) { s.bands[0].spectral = false; }, false },
        { "band bypassed", [] (SettingsSnapshot& s) { s.bands[0].bypassed = true; }, false },
        { "band not dynamic", [] (SettingsSnapshot& s) { s.bands[0].dynamic = false; }, false },
        { "not a bell", [] (SettingsSnapshot& s) { s.bands[0].type = 1; }, false },
        { "transient component", [] (SettingsSnapshot& s) { s.bands[0].component = 1; }, false },
        { "saturation only", [] (SettingsSnapshot& s) { s.bands[0].kestrum = s.bands[0].only = true; }, false },
        { "EQ amount 0", [] (SettingsSnapshot& s) { s.globals.eqAmount = 0.0; }, false },
        { "external without sidechain", [] (SettingsSnapshot& s) { s.bands[0].external = true; }, false },
        { "solo active", [] (SettingsSnapshot&) {}, true },
    };

    std::mt19937 rng (7);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    std::vector<Pair> input (8192);
    for (auto& p : input)
        p = { noise (rng), noise (rng) };

    for (const auto& c : cases)
    {
        snapshot = {};
        snapshot.bands[0] = spectralBand (centreFrequency, 1.0, -60.0, 4.0, 0.0, -24.0);
        if (c.change)
            c.change (snapshot);
        prepare();

        const auto out =
            run ((int) input.size(), [&] (long t) { return input[(size_t) t]; }, nullptr, false, false, -1, c.solo);
        double deviation = 0.0;
        // Output sample i belongs to input sample i - 2048, so the first 2048 outputs have no
        // counterpart and are skipped.
        for (size_t i = fftSize48k; i < input.size(); ++i)
            deviation = std::max ({ deviation, std::abs (out.processed[i].left - input[i - fftSize48k].left),
                                    std::abs (out.processed[i].right - input[i - fftSize48k].right) });

        if (!c.change)
        {
            EXPECT_GT (deviation, 0.01) << "the unchanged band must act, or the other cases prove nothing";
            continue;
        }
        EXPECT_LT (deviation, 1.0e-6) << c.name;

        float curve[SpectralDynamics::curvePoints];
        spectral.gainReductionCurve (0, curve);
        // Compared exactly: an inactive band has to report a flat 0 dB curve and not merely a
        // small gain.
        for (const auto v : curve)
            ASSERT_EQ (v, 0.0f) << c.name;
    }
}

TEST_F (SpectralFixture, DifferencePlusProcessedIsTheDelayedInput)
{
    snapshot.bands[0] = spectralBand (centreFrequency, 0.7, -40.0, 4.0, 6.0, -18.0);
    prepare();

    std::mt19937 rng (3);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<Pair> input (16384);
    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto s = 0.6 * std::sin (2.0 * M_PI * centreFrequency * (double) i / sampleRate);
        // Left and right get different tone levels and separate noise, so the sum must hold for
        // each channel on its own.
        input[i] = { s + 0.05 * noise (rng), 0.5 * s + 0.05 * noise (rng) };
    }

    const auto out = run ((int) input.size(), [&] (long t) { return input[(size_t) t]; });
    double removed = 0.0;
    for (size_t i = fftSize48k; i < input.size(); ++i)
    {
        // The tolerance is near double precision. It allows almost no error between the two
        // outputs, even where the band's gain is changing.
        ASSERT_NEAR (out.processed[i].left + out.difference[i].left, input[i - fftSize48k].left, 1.0e-12);
        ASSERT_NEAR (out.processed[i].right + out.difference[i].right, input[i - fftSize48k].right, 1.0e-12);
        removed = std::max (removed, std::abs (out.difference[i].left));
    }
    EXPECT_GT (removed, 0.1); // the band really acted
}

TEST_F (SpectralFixture, ListenOutputIsWhatTheListenedBandRemoved)
{
    snapshot.bands[3] = spectralBand (centreFrequency, 1.0, -40.0, 4.0, 0.0, -12.0);
    prepare();

    // The band sits in slot 3 and the listen index is 3 too. The tone is about 31 dB over the
    // threshold, which would give 23 dB of reduction, so the range limits it to 12 dB.
    const auto out = run (16384, sine (0.5, centreFrequency), nullptr, false, false, 3);
    const auto in = sine (0.5, centreFrequency);
    double listened = 0.0;
    for (size_t i = 2 * fftSize48k; i < out.processed.size(); ++i)
    {
        const auto delayed = in ((long) i - fftSize48k);
        ASSERT_NEAR (out.processed[i].left + out.listen[i].left, delayed.left, 1.0e-5);
        ASSERT_NEAR (out.processed[i].right + out.listen[i].right, delayed.right, 1.0e-5);
        listened = std::max (listened, std::abs (out.listen[i].left));
    }
    // A cut of 12 dB leaves about 0.126 of the amplitude 0.5, so the listened part should peak
    // near 0.37.
    EXPECT_GT (listened, 0.2);

    // Another band listened: nothing comes out of the listen path.
    const auto other = run (8192, sine (0.5, centreFrequency), nullptr, false, false, 5);
    for (size_t i = fftSize48k; i < other.listen.size(); ++i)
        ASSERT_EQ (other.listen[i].left, 0.0);
}

namespace
{
// One range and knee with the gain in dB that the band must settle at. The range's sign decides
// between cut and boost, and its size limits the amount.
struct SettleCase
{
    double rangeDb;
    double kneeDb;
    double expectedDb;
};

class SpectralSettle : public SpectralFixture, public ::testing::WithParamInterface<SettleCase>
{
};
} // namespace

TEST_P (SpectralSettle, BinCentredSineSettlesAtTheStaticCurve)
{
    const auto c = GetParam();
    constexpr double amplitude = 0.5;
    // For amplitude 0.5 this is about -29.03 dB. Deriving it from the sine's level keeps the
    // overshoot at 20 dB if the amplitude is changed.
    const auto threshold = sineLevelDb (amplitude) - 20.0; // the bin's level is 20 dB over
    snapshot.bands[0] = spectralBand (centreFrequency, 1.0, threshold, 4.0, c.kneeDb, c.rangeDb);
    prepare();

    const auto out = run (48000, sine (amplitude, centreFrequency));

    // With ratio 4 an overshoot of 20 dB gives 15 dB of gain change, or 6 dB where the range is
    // smaller. The 12 dB knee expects the same 15 dB as the hard one, because the level lies
    // beyond the knee.
    EXPECT_NEAR (curveGainAt (0, centreFrequency), c.expectedDb, 0.05);
    EXPECT_NEAR (spectral.getFrameMaxGain (0), c.expectedDb, 0.05);

    // The sine as a whole follows its bin within the spread of the window's main lobe.
    const auto outDb = 20.0 * std::log10 (rms (out.processed, 24000, false) / (amplitude / std::sqrt (2.0)));
    EXPECT_NEAR (outDb, c.expectedDb, 1.0);
}

INSTANTIATE_TEST_SUITE_P (SpectralDynamics, SpectralSettle,
                          ::testing::Values (SettleCase { -24.0, 0.0, -15.0 }, // (1 - 1/4) x 20
                                             SettleCase { -6.0, 0.0, -6.0 },   // limited by the range
                                             SettleCase { 24.0, 0.0, 15.0 },   // a positive range boosts alike
                                             SettleCase { 6.0, 0.0, 6.0 },
                                             SettleCase { -24.0, 12.0, -15.0 })); // knee ends 6 dB below 20

TEST_F (SpectralFixture, BandBinsFollowTheBandwidthAndNeverTouchDc)
{
    struct Case
    {
        double frequency, q;
        int low, high;
    };
    // The smallest half width of a band, about 35.2 Hz. At 20 Hz with Q 10 the bandwidth alone
    // would reach just 1 Hz to each side, less than one bin.
    const auto h = 1.5 * binWidth48k;
    // The half width is otherwise frequency / (2 * Q), rounded outwards to whole bins. 1500 Hz
    // with Q 1 spans 750 to 2250 Hz, which is bins 32 to 96. The narrow band at 20 Hz ends at 55.2
    // Hz, rounded up to bin 3.
    const Case cases[] = {
        { 20.0, 10.0, 1, (int) std::ceil ((20.0 + h) / binWidth48k) }, // h = 1.5 bins; bin 0 never processed
        { 20000.0, 0.1, 1, fftSize48k / 2 },                           // ends at N/2
        { centreFrequency, 1.0, (int) std::floor (750.0 / binWidth48k), (int) std::ceil (2250.0 / binWidth48k) },
    };

    for (const auto& c : cases)
    {
        snapshot.bands[0] = spectralBand (c.frequency, c.q, -60.0, 4.0, 0.0, -6.0);
        prepare();
        // The range is read after a run, since configure is only called from there.
        run (fftSize48k, sine (0.1, 1000.0));

        const auto bins = spectral.getBinRange (0);
        EXPECT_EQ (bins.low, c.low) << c.frequency;
        EXPECT_EQ (bins.high, c.high) << c.frequency;
    }
}

TEST_F (SpectralFixture, DetectorChannelsDecideWhatActs)
{
    // Pure side input (right = -left): a mid band hears nothing, every other placement acts.
    struct Case
    {
        int channel;
        bool leftCut, rightCut;
    };
    // Channel 0 acts on both sides and 1 on the mid. Channel 2 works on the side signal, which is
    // present left and right, so both are cut; 3 and 4 each cut one side only.
    const Case cases[] = {
        { 0, true, true }, { 1, false, false }, { 2, true, true }, { 3, true, false }, { 4, false, true }
    };

    for (const auto& c : cases)
    {
        snapshot.bands[0] = spectralBand (centreFrequency, 1.0, -40.0, 4.0, 0.0, -12.0, c.channel);
        prepare();
        const auto out = run (32768, sine (0.5, centreFrequency, -1.0));

        const auto reference = 0.5 / std::sqrt (2.0);
        const auto leftDb = 20.0 * std::log10 (rms (out.processed, 16384, false) / reference);
        const auto rightDb = 20.0 * std::log10 (rms (out.processed, 16384, true) / reference);
        // -6 dB lies halfway between an untouched channel and the full 12 dB cut, so a small
        // deviation cannot tip the result.
        EXPECT_EQ (leftDb < -6.0, c.leftCut) << "channel " << c.channel << " left " << leftDb;
        EXPECT_EQ (rightDb < -6.0, c.rightCut) << "channel " << c.channel << " right " << rightDb;
        if (!c.leftCut)
        {
            EXPECT_NEAR (leftDb, 0.0, 0.01);
        }
        if (!c.rightCut)
        {
            // A channel that should be left alone must keep its level to within 0.01 dB, which
            // also catches a small leak from the other channel's cut.
            EXPECT_NEAR (rightDb, 0.0, 0.01);
        }
    }
}

TEST_F (SpectralFixture, ExternalBandFollowsTheSidechain)
{
    auto band = spectralBand (centreFrequency, 1.0, -40.0, 4.0, 0.0, -12.0);
    band.external = true;
    snapshot.bands[0] = band;
    prepare();

    // The sidechain carries the loud tone, the input a quiet one: the cut follows the sidechain.
    auto out = run (32768, sine (0.01, centreFrequency), sine (0.5, centreFrequency), true, false);
    EXPECT_LT (curveGainAt (0, centreFrequency), -11.0);
    EXPECT_LT (rms (out.processed, 16384, false), 0.5 * 0.01 / std::sqrt (2.0));

    // A mono sidechain gives a side or right detector nothing to hear.
    for (const auto channel : { 2, 4 })
    {
        snapshot.bands[0].channel = channel;
        // Prepares again so that no gain from the previous round is left. The main input is loud
        // here, so a curve of exactly 0 shows that the band does not fall back to it.
        prepare();
        out = run (16384, sine (0.5, centreFrequency), sine (0.5, centreFrequency), true, true);
        EXPECT_EQ (curveGainAt (0, centreFrequency), 0.0f) << channel;
    }
}

TEST_F (SpectralFixture, CurveClearsWhenTheBandLeaves)
{
    snapshot.bands[0] = spectralBand (centreFrequency, 1.0, -40.0, 4.0, 0.0, -12.0);
    prepare();
    run (16384, sine (0.5, centreFrequency));
    ASSERT_LT (curveGainAt (0, centreFrequency), -11.0);

    snapshot.bands[0].bypassed = true;
    // One block of 512 samples equals one hop at this rate, so curve and frame maximum must clear
    // that soon after the band is bypassed.
    run (512, sine (0.5, centreFrequency));
    float curve[SpectralDynamics::curvePoints];
    spectral.gainReductionCurve (0, curve);
    for (const auto v : curve)
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (spectral.getFrameMaxGain (0), 0.0f);

    // Back in, it starts from 0 dB and glides rather than jumping to the old cut.
    snapshot.bands[0].bypassed = false;
    // The slow attack makes the difference visible. If the old cut of about 12 dB had been kept,
    // the curve would read below -11 dB right away.
    snapshot.bands[0].attack = 200.0;
    run (512, sine (0.5, centreFrequency));
    EXPECT_GT (curveGainAt (0, centreFrequency), -11.0);
}

TEST_F (SpectralFixture, DisplayAxisSpansTenHertzToThirtyKilohertz)
{
    EXPECT_NEAR (SpectralDynamics::displayFrequency (0), 10.0, 1.0e-9);
    EXPECT_NEAR (SpectralDynamics::displayFrequency (255), 30000.0, 1.0e-6);
    // Neighbouring points have a constant ratio, the 255th root of 3000, or about 3.2 % per point.
    // curveGainAt relies on this spacing.
    EXPECT_NEAR (SpectralDynamics::displayFrequency (128) / SpectralDynamics::displayFrequency (127),
                 std::exp (std::log (3000.0) / 255.0), 1.0e-12);
}

// Whether a band counts here depends on its enabled flag and its type, while bypassed and dynamic
// are ignored. This is wider than the conditions under which a band really changes the signal.
TEST_F (SpectralFixture, AnyBandActiveIgnoresBypassDynamicAndSolo)
{
    EXPECT_FALSE (SpectralDynamics::anyBandActive (snapshot));
    snapshot.bands[9] = spectralBand (centreFrequency, 1.0, -40.0, 4.0, 0.0, -12.0);
    snapshot.bands[9].bypassed = true;
    snapshot.bands[9].dynamic = false;
    EXPECT_TRUE (SpectralDynamics::anyBandActive (snapshot));
    snapshot.bands[9].enabled = false;
    EXPECT_FALSE (SpectralDynamics::anyBandActive (snapshot));
    snapshot.bands[9].enabled = true;
    snapshot.bands[9].type = 5;
    EXPECT_FALSE (SpectralDynamics::anyBandActive (snapshot));
}

TEST_F (SpectralFixture, SilenceStaysSilentAndNonFiniteInputGivesFiniteOutput)
{
    for (int b = 0; b < numBands; ++b)
        snapshot.bands[(size_t) b] = spectralBand (100.0 * (b + 1), 2.0, -90.0, 20.0, 0.0, 24.0);
    prepare();

    auto out = run (8192, [] (long) { return Pair {}; });
    for (const auto& p : out.processed)
        ASSERT_TRUE (p.left == 0.0 && p.right == 0.0);

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Every seventh sample is non-finite and the others are 1.0e9 on the left. The sidechain
    // delivers only NaN and infinity; it is not marked active but still passes through
    // processSample.
    out = run (
        8192,
        [&] (long t) {
            return t % 7 == 0 ? Pair { nan, inf } : Pair { 1.0e9, -0.3 };
        },
        [&] (long) {
            return Pair { nan, -inf };
        });
    for (size_t i = 0; i < out.processed.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.processed[i].left) && std::isfinite (out.processed[i].right)) << i;
        ASSERT_TRUE (std::isfinite (out.difference[i].left) && std::isfinite (out.difference[i].right)) << i;
        ASSERT_LE (std::abs (out.processed[i].left), 1.0e6);
    }
}

TEST_F (SpectralFixture, ResetEmptiesTheRings)
{
    snapshot.bands[0] = spectralBand (centreFrequency, 1.0, -40.0, 4.0, 0.0, -12.0);
    prepare();
    run (8192, sine (0.5, centreFrequency));
    const auto framesBefore = spectral.getFrameCounter();

    // Nothing of the old signal comes out after a reset (an inactive band: no spectral smearing
    // of the new signal into the first frame either).
    spectral.reset();
    // The counter has to differ after a reset, so the reset itself can be noticed from it.
    EXPECT_NE (spectral.getFrameCounter(), framesBefore);
    snapshot.bands[0].bypassed = true;
    // Runs exactly one latency. The new tone would first come out at sample 2048, so anything
    // other than zero before that must be left over from before the reset.
    const auto out = run (fftSize48k, sine (0.5, centreFrequency));
    for (const auto& p : out.processed)
        ASSERT_TRUE (p.left == 0.0 && p.right == 0.0);
}

TEST_F (SpectralFixture, UnpreparedOrReleasedProcessorOutputsSilence)
{
    // The outputs start at 1.0, so reading 0 proves that processSample wrote them and did not just
    // return.
    Pair o { 1.0, 1.0 }, d { 1.0, 1.0 }, l { 1.0, 1.0 };
    spectral.processSample (o, d, l, { 0.5, 0.5 }, {});
    EXPECT_EQ (o.left, 0.0);

    prepare();
    spectral.release();
    // configure is called after release on purpose: it must not bring the processor back, and only
    // a new prepare may do so.
    configure();
    spectral.processSample (o, d, l, { 0.5, 0.5 }, {});
    EXPECT_EQ (o.left, 0.0);
    EXPECT_EQ (d.left, 0.0);
}

TEST_F (SpectralFixture, ProcessingAllocatesNothing)
{
    for (int b = 0; b < numBands; ++b)
    {
        // The bands run through the five channel placements, and every second one listens to the
        // sidechain, so many detector combinations are covered at once.
        snapshot.bands[(size_t) b] = spectralBand (200.0 * (b + 1), 1.0, -40.0, 4.0, 6.0, -12.0, b % 5);
        snapshot.bands[(size_t) b].external = b % 2 == 1;
    }
    prepare();

    // Plain loop: the fixture's run helper allocates its output vectors.
    const auto process = [this] (int n)
    {
        Pair o, d, l;
        for (int i = 0; i < n; ++i, ++time)
        {
            if (i % 512 == 0)
                configure (true, false, 4);
            const auto x = 0.5 * std::sin (2.0 * M_PI * centreFrequency * (double) time / sampleRate);
            const auto sc = 0.3 * std::sin (2.0 * M_PI * 700.0 * (double) time / sampleRate);
            spectral.processSample (o, d, l, { x, -x }, { sc, sc });
        }
    };

    float curve[SpectralDynamics::curvePoints];
    // Created after prepare, so its allocations are not counted. The curve goes into a local
    // array, and reset is included in the count.
    AllocationCounter counter;
    process (8192);
    snapshot.bands[2].frequency = 3000.0; // bins recomputed on the audio thread
    process (2048);
    spectral.gainReductionCurve (4, curve);
    spectral.reset();
    EXPECT_EQ (counter.allocations(), 0u);
}
