/*
 * Feeds synthetic AnalyzerFrames to a SpectrumEngine and checks the decibel display it produces. A
 * Feed numbers the frames without gaps, as the engine restarts its history when an index jumps;
 * makeEngine sets rate and quality; compute then analyses the latest window once enough samples
 * have come in, and fallStep lowers the display between analyses. Sources 0, 1 and 2 are the pre,
 * post and sidechain pairs, and a bit mask picks those to analyse. To get the bare spectrum behind
 * a smoothed display, a second engine is reset and fed the same samples, because a first analysis
 * is shown unsmoothed.
 */
#include "processor/EditorChannels.h"
#include "support/AllocationCounter.h"
#include "ui/graph/SpectrumEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <random>

using vorel::SpectrumEngine;

namespace
{
constexpr double pi = 3.141592653589793;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The six values of one frame for sample number n (0-based).
using Signal = std::function<AnalyzerFrame (uint64_t n)>;

// Leaves sampleIndex at its default; Feed or the test fills it in, and a frame left at 0 counts as
// unnumbered.
AnalyzerFrame stereo (float preL, float preR, float postL = 0.0f, float postR = 0.0f, float scL = 0.0f,
                      float scR = 0.0f)
{
    AnalyzerFrame f;
    f.preL = preL;
    f.preR = preR;
    f.postL = postL;
    f.postR = postR;
    f.sidechainL = scL;
    f.sidechainR = scR;
    return f;
}

// A sine exactly on bin `bin` of an N-point transform.
float binSine (uint64_t n, int bin, int fftSize, double phase = 0.0)
{
    // The sine repeats after fftSize samples, so reducing n first changes nothing but keeps the
    // argument small: sample 20000 of a 16384-point period is computed as sample 3616.
    return (float) std::sin (2.0 * pi * (double) bin * (double) (n % (uint64_t) fftSize) / fftSize + phase);
}

// Feeds an engine frames with consecutive sample indices, as the processor's counter runs.
struct Feed
{
    SpectrumEngine& engine;
    uint64_t next = 0; // sample number of the next frame; its index is next + 1

    // Goes on where the last run stopped, so several calls make one gapless stream. A test makes a
    // gap by raising next between two runs.
    void run (int count, const Signal& signal)
    {
        for (int i = 0; i < count; ++i, ++next)
        {
            auto f = signal (next);
            // Numbers from 1, because index 0 marks an unnumbered frame.
            f.sampleIndex = next + 1;
            engine.push (f);
        }
    }
};

// The resolutions 0, 1 and 2 are the Lite, Normal and High qualities of the tables below.
std::unique_ptr<SpectrumEngine> makeEngine (double rate, int resolution)
{
    auto engine = std::make_unique<SpectrumEngine>();
    engine->reconfigure (rate, resolution);
    return engine;
}

// The undisplayed spectrum of source 0 for the `length` samples of signal ending before sample
// `end`: what a freshly cleared engine shows on its first analysis.
std::vector<float> rawSpectrum (SpectrumEngine& reference, const Signal& signal, uint64_t end, int length, int mask)
{
    reference.reset();
    // Starts at end - length, so the reference sees the very samples that end the tested engine's
    // stream: end 18432 with length 16384 begins at 2048. end must not be below length, as the
    // difference is unsigned.
    Feed feed { reference, end - (uint64_t) length };
    feed.run (length, signal);
    EXPECT_TRUE (reference.compute (18.0f, mask));
    const auto* d = reference.getDisplay (0);
    return { d, d + reference.getFftSize() / 2 + 1 };
}

bool allFinite (const SpectrumEngine& engine)
{
    for (int c = 0; c < SpectrumEngine::numSources; ++c)
        for (int k = 0; k <= engine.getFftSize() / 2; ++k)
            if (!std::isfinite (engine.getDisplay (c)[k]))
                return false;
    return true;
}
} // namespace

TEST (SpectrumEngine, FftSizeForRateAndQuality)
{
    struct Case
    {
        double rate;
        int resolution;
        int expected;
    };
    // The size doubles just past 48000 and 96000 Hz, with a little tolerance: 48000.4 gives 16384
    // and 48000.6 gives 32768. In these cases it goes no higher than 65536, even at 768000, and
    // NaN is treated as 48000.
    const Case cases[] = {
        { 48000.0, 0, 8192 },
        { 48000.4, 2, 16384 },
        { 48000.6, 2, 32768 },
        { 96000.6, 1, 65536 },
        { 192000.0, 0, 32768 },
        { 44100.0, 2, 16384 },
        { 44100.0, 0, 8192 },
        { 96000.0, 2, 32768 },
        { 96000.5, 2, 32768 },
        { 176400.0, 2, 65536 },
        { 768000.0, 1, 65536 },
        { (double) notANumber, 0, 8192 },
        { (double) notANumber, 2, 16384 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vorel::fftSizeFor (c.rate, c.resolution), c.expected) << c.rate << " Hz, quality " << c.resolution;
}

TEST (SpectrumEngine, AnalysisSizesFollowRateAndQuality)
{
    struct Case
    {
        const char* name;
        double rate;
        int resolution;
        // Transform length, window length and hop, in samples. At Normal the window is three
        // quarters of the transform, 12288 of 16384. The hop grows with the rate, so 2048 at 48
        // kHz and 4096 at 96 kHz both last about 42.7 ms.
        int n, w, hop;
    };
    const Case cases[] = {
        { "Lite44k", 44100.0, 0, 8192, 8192, 1536 },
        { "Normal44k", 44100.0, 1, 16384, 12288, 2048 },
        { "High44k", 44100.0, 2, 16384, 16384, 2048 },
        { "Lite48k", 48000.0, 0, 8192, 8192, 1536 },
        { "Normal48k", 48000.0, 1, 16384, 12288, 2048 },
        { "High48k", 48000.0, 2, 16384, 16384, 2048 },
        { "Lite96k", 96000.0, 0, 16384, 16384, 3072 },
        { "Normal96k", 96000.0, 1, 32768, 24576, 4096 },
        { "High88k", 88200.0, 2, 32768, 32768, 4096 },
        { "Lite192k", 192000.0, 0, 32768, 32768, 6144 },
        { "Normal192k", 192000.0, 1, 65536, 49152, 8192 },
        { "High176k", 176400.0, 2, 65536, 65536, 8192 },
        { "NaNCountsAs48k", (double) notANumber, 1, 16384, 12288, 2048 },
        { "InfinityCountsAs48k", (double) infinity, 2, 16384, 16384, 2048 },
        { "TwentyHertzCountsAs48k", 20.0, 0, 8192, 8192, 1536 },
        { "NegativeCountsAs48k", -96000.0, 2, 16384, 16384, 2048 },
        { "QualityBelowRangeIsLite", 96000.0, -1, 16384, 16384, 3072 },
        { "QualityAboveRangeIsHigh", 96000.0, 7, 32768, 32768, 4096 },
    };
    for (const auto& c : cases)
    {
        SpectrumEngine engine;
        engine.reconfigure (c.rate, c.resolution);
        EXPECT_EQ (engine.getFftSize(), c.n) << c.name;
        EXPECT_EQ (engine.getWindowLength(), c.w) << c.name;
        EXPECT_EQ (engine.getHop(), c.hop) << c.name;
    }
}

TEST (SpectrumEngine, BinCentredSineReadsItsLevel)
{
    struct Case
    {
        const char* name;
        int resolution;
        float amplitude;
        // Gives the right channel a phase one radian ahead. The channels then differ, but their
        // levels do not, so the expected value stays the same.
        bool distinctChannels;
        float expectedDb;
        double rate = 48000.0;
    };
    const Case cases[] = {
        { "High192kStereoFullScale", 2, 1.0f, true, 0.0f, 192000.0 },
        { "Normal96kStereoHalfScale", 1, 0.5f, true, -6.0206f, 96000.0 },
        { "LiteFullScale", 0, 1.0f, false, 0.0f },
        { "NormalFullScale", 1, 1.0f, false, 0.0f },
        { "HighFullScale", 2, 1.0f, false, 0.0f },
        { "LiteStereoFullScale", 0, 1.0f, true, 0.0f },
        { "NormalStereoFullScale", 1, 1.0f, true, 0.0f },
        { "HighStereoFullScale", 2, 1.0f, true, 0.0f },
        { "HighHalfScale", 2, 0.5f, false, -6.0206f },
        { "NormalHalfScale", 1, 0.5f, false, -6.0206f },
        { "LiteStereoHalfScale", 0, 0.5f, true, -6.0206f },
    };
    for (const auto& c : cases)
    {
        auto engine = makeEngine (c.rate, c.resolution);
        const int n = engine->getFftSize();
        // Depends on n, so the sine sits exactly on a bin for each size; for 16384 it is bin 1027,
        // about 3009 Hz at 48 kHz.
        const int bin = n / 16 + 3;
        Feed feed { *engine };
        feed.run (n,
                  [&] (uint64_t s)
                  {
                      const auto left = c.amplitude * binSine (s, bin, n);
                      const auto right = c.distinctChannels ? c.amplitude * binSine (s, bin, n, 1.0) : left;
                      return stereo (left, right);
                  });
        ASSERT_TRUE (engine->compute (18.0f, 1)) << c.name;
        EXPECT_NEAR (engine->getDisplay (0)[bin], c.expectedDb, 0.05f) << c.name;
        EXPECT_LT (engine->getDisplay (0)[bin / 2], c.expectedDb - 60.0f) << c.name << ": far from the sine";
    }
}

TEST (SpectrumEngine, SpectrumMatchesAPlainTransformOfTheWindowedFrame)
{
    // The half-size transform, its split and the dB conversion against a direct DFT in double
    // precision, at every bin of a LITE frame (N 8192) of distinct stereo noise.
    auto engine = makeEngine (48000.0, 0);
    const int n = engine->getFftSize();
    std::minstd_rand random (11);
    std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = noise (random);
        right[(size_t) i] = noise (random);
    }
    Feed feed { *engine };
    feed.run (n, [&] (uint64_t s) { return stereo (left[(size_t) s], right[(size_t) s]); });
    ASSERT_TRUE (engine->compute (18.0f, 1));

    std::vector<double> window ((size_t) n);
    double windowSum = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const auto phase = 2.0 * pi * j / (n - 1);
        // A Blackman window whose two ends lie at j = 0 and j = n - 1, hence the division by n - 1
        // in the phase. Each value is rounded to float before it is summed or used.
        window[(size_t) j] = (double) (float) (0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase));
        windowSum += window[(size_t) j];
    }
    std::vector<std::complex<double>> rotation ((size_t) n);
    for (int j = 0; j < n; ++j)
        rotation[(size_t) j] = std::polar (1.0, -2.0 * pi * j / n);

    double worst = 0.0;
    for (int k = 0; k <= n / 2; ++k)
    {
        std::complex<double> xl, xr;
        for (int j = 0; j < n; ++j)
        {
            // The factor repeats after n steps, so a table of n entries is enough: j = 3 and k =
            // 4096 give 12288 % 8192 = 4096, a factor of -1.
            const auto e = rotation[(size_t) (((int64_t) j * k) % n)];
            xl += window[(size_t) j] * (double) left[(size_t) j] * e;
            xr += window[(size_t) j] * (double) right[(size_t) j] * e;
        }
        // Other bins share their energy with a mirror bin above n / 2 and are doubled; 0 and n / 2
        // have no mirror. A full-scale sine has a peak of half the window sum, so the factor 2
        // brings it to 0 dB.
        const auto g = (k == 0 || k == n / 2) ? 1.0 : 2.0;
        // The power of a stereo source is the mean of both channels, so two equal channels read
        // the same as one.
        const auto p = 0.5 * (std::norm (xl) + std::norm (xr)) * (g / windowSum) * (g / windowSum);
        const auto expectedDb = 10.0 * std::log10 (std::max (p, 1e-12));
        worst = std::max (worst, std::abs (engine->getDisplay (0)[k] - expectedDb));
    }
    EXPECT_LT (worst, 0.01) << "largest difference in dB over all bins";
}

TEST (SpectrumEngine, DecibelConversionMatchesTheLogarithm)
{
    double worst = 0.0;
    // Starts just above the floor and covers about 25 decades; a step of 1.0137 meets many
    // different mantissas, not just powers of two.
    for (double p = 1.0e-12 * 1.0001; p < 1.0e13; p *= 1.0137)
        worst =
            std::max (worst, std::abs (SpectrumEngine::powerToDb ((float) p) - 10.0 * std::log10 ((double) (float) p)));
    EXPECT_LT (worst, 1e-4);
    EXPECT_EQ (SpectrumEngine::powerToDb (1.0e-12f), -120.0f);
    EXPECT_EQ (SpectrumEngine::powerToDb (0.0f), -120.0f);
    EXPECT_EQ (SpectrumEngine::powerToDb (std::numeric_limits<float>::denorm_min()), -120.0f);
    EXPECT_EQ (SpectrumEngine::powerToDb (1.0f), 0.0f);
}

TEST (SpectrumEngine, SilenceReadsExactlyTheFloorWithoutATransform)
{
    for (const int resolution : { 0, 1, 2 })
    {
        auto engine = makeEngine (48000.0, resolution);
        Feed feed { *engine };
        // The right channel holds negative zero, which has to count as silence as well.
        feed.run (engine->getFftSize(), [] (uint64_t) { return stereo (0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f); });
        ASSERT_TRUE (engine->compute (18.0f, 7));
        EXPECT_EQ (engine->getTransformCount(), 0u) << "quality " << resolution;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k <= engine->getFftSize() / 2; ++k)
                ASSERT_EQ (engine->getDisplay (c)[k], -120.0f) << "quality " << resolution << " source " << c;
    }
}

TEST (SpectrumEngine, TransformsFollowWhatTheSourcesShare)
{
    // Seeds a generator from sample and stream number, so the same pair gives the same value
    // wherever it is asked for. With streams 0 to 5 and a step of 7 per sample, no two pairs share
    // a seed here.
    const auto noise = [] (uint64_t s, int stream)
    {
        std::minstd_rand random ((unsigned) (s * 7 + (uint64_t) stream + 1));
        return std::uniform_real_distribution<float> (-0.5f, 0.5f) (random);
    };
    struct Case
    {
        const char* name;
        // Bit 0 is pre, bit 1 post and bit 2 the sidechain, so 5 means pre and sidechain.
        int mask;
        std::function<AnalyzerFrame (uint64_t)> signal;
        uint64_t transforms;
    };
    // A source costs one transform when its channels are equal and two otherwise. None is needed
    // when it is silent or when post repeats a pre source that is analysed too; with mask 2 pre is
    // left out, so post pays for its own.
    const Case cases[] = {
        { "MonoPreAndEqualPostTakeOne", 3,
          [&] (uint64_t s)
          {
              const auto x = noise (s, 0);
              return stereo (x, x, x, x);
          },
          1 },
        { "StereoPreAndEqualPostTakeTwo", 3,
          [&] (uint64_t s) { return stereo (noise (s, 0), noise (s, 1), noise (s, 0), noise (s, 1)); }, 2 },
        { "StereoPreAndMonoPostTakeThree", 3,
          [&] (uint64_t s)
          {
              const auto y = noise (s, 2);
              return stereo (noise (s, 0), noise (s, 1), y, y);
          },
          3 },
        { "ThreeStereoSourcesTakeSix", 7,
          [&] (uint64_t s)
          { return stereo (noise (s, 0), noise (s, 1), noise (s, 2), noise (s, 3), noise (s, 4), noise (s, 5)); },
          6 },
        { "PostEqualToPreWithoutPreTakesItsOwn", 2,
          [&] (uint64_t s) { return stereo (noise (s, 0), noise (s, 1), noise (s, 0), noise (s, 1)); }, 2 },
        { "SilentSidechainTakesNone", 5, [&] (uint64_t s) { return stereo (noise (s, 0), noise (s, 1)); }, 2 },
        { "SourcesOutsideTheMaskTakeNone", 4,
          [&] (uint64_t s) { return stereo (noise (s, 0), noise (s, 1), noise (s, 2), noise (s, 3)); }, 0 },
    };
    for (const auto& c : cases)
    {
        auto engine = makeEngine (48000.0, 2);
        Feed feed { *engine };
        feed.run (engine->getFftSize(), c.signal);
        ASSERT_TRUE (engine->compute (18.0f, c.mask)) << c.name;
        EXPECT_EQ (engine->getTransformCount(), c.transforms) << c.name;
        for (int source = 0; source < 3; ++source)
        {
            if ((c.mask & (1 << source)) == 0)
            {
                EXPECT_EQ (engine->getDisplay (source)[100], -120.0f) << c.name << " source " << source;
            }
        }
    }
}

TEST (SpectrumEngine, NonFiniteAndHugeInputStaysFinite)
{
    struct Case
    {
        const char* name;
        float value;
    };
    const Case cases[] = { { "NaN", notANumber },
                           { "Infinity", infinity },
                           { "MinusInfinity", -infinity },
                           { "Huge", 1.0e30f },
                           { "MinusHuge", -1.0e30f } };
    for (const auto& c : cases)
    {
        auto engine = makeEngine (48000.0, 1);
        Feed feed { *engine };
        const auto signal = [&] (uint64_t s)
        {
            // One sample in seven is bad and the rest are a sine, so bad values are spread through
            // the whole window. The left sidechain channel gets nothing but the bad value.
            const auto x = s % 7 == 0 ? c.value : binSine (s, 900, 16384);
            return stereo (x, -x, x, 0.5f * x, c.value, x);
        };
        feed.run (engine->getFftSize(), signal);
        ASSERT_TRUE (engine->compute (18.0f, 7)) << c.name;
        // A second analysis has an earlier display to rise or fall from, so the smoothing is run
        // on this input as well, with a NaN fall rate.
        feed.run (engine->getHop(), signal);
        ASSERT_TRUE (engine->compute (notANumber, 7)) << c.name;
        EXPECT_TRUE (allFinite (*engine)) << c.name;
        EXPECT_TRUE (engine->fallStep (0.5, infinity, 7)) << c.name;
        EXPECT_TRUE (allFinite (*engine)) << c.name;
    }
}

TEST (SpectrumEngine, RisesAndFallsPerHopAtHigh48k)
{
    // d = 2048 / 48000 s of new audio per analysis: rise 1 - exp (-d / 0.012) = 0.9714 of the
    // distance, fall 18 dB/s x d = 0.768 dB.
    const double d = 2048.0 / 48000.0;
    const auto rise = (float) (1.0 - std::exp (-d / 0.012));
    const auto fall = (float) (18.0 * d);
    ASSERT_NEAR (rise, 0.9714f, 1e-4f);
    ASSERT_NEAR (fall, 0.768f, 1e-4f);

    auto engine = makeEngine (48000.0, 2);
    auto reference = makeEngine (48000.0, 2);
    const int n = engine->getFftSize();
    const int bin = 700;
    // 40 dB quieter for a window, then full scale for a window, then silence.
    const Signal signal = [&] (uint64_t s)
    {
        const auto level = s < (uint64_t) n ? 0.01f : (s < 2u * (uint64_t) n ? 1.0f : 0.0f);
        const auto x = level * binSine (s, bin, n);
        return stereo (x, x);
    };

    Feed feed { *engine };
    feed.run (n, signal);
    ASSERT_TRUE (engine->compute (18.0f, 1));
    EXPECT_NEAR (engine->getDisplay (0)[bin], -40.0f, 0.05f);

    int rises = 0, falls = 0;
    // A window of 16384 is eight hops of 2048, so the 24 hops move into the loud part, then into
    // silence, then stay in silence for another eight.
    for (int hop = 0; hop < 24; ++hop)
    {
        const auto before = engine->getDisplay (0)[bin];
        feed.run (2048, signal);
        ASSERT_TRUE (engine->compute (18.0f, 1));
        const auto shown = engine->getDisplay (0)[bin];
        const auto fresh = rawSpectrum (*reference, signal, feed.next, n, 1)[(size_t) bin];
        // The margin of 1 dB keeps the quotient below away from a division by almost nothing. From
        // -40 towards 0 dB one hop shows about -40 + 0.9714 x 40 = -1.14 dB.
        if (fresh > before + 1.0f)
        {
            EXPECT_NEAR ((shown - before) / (fresh - before), rise, 1e-4f) << "hop " << hop;
            ++rises;
        }
        else if (fresh < before - fall)
        {
            // Reached only when the new level lies more than one full step down; nearer than that
            // the display need not use the whole step.
            EXPECT_NEAR (before - shown, fall, 1e-3f) << "hop " << hop;
            ++falls;
        }
    }
    // Makes sure both branches above were really taken; without hops in them the loop would pass
    // with nothing checked.
    EXPECT_GE (rises, 4);
    EXPECT_GE (falls, 8);
}

TEST (SpectrumEngine, FallIsGuarded)
{
    struct Case
    {
        const char* name;
        float fall;
        float actsAs;
    };
    // Finite rates are clamped to 3 to 60 dB per second, and rates that are not finite become 18.
    const Case cases[] = { { "Default", 18.0f, 18.0f },
                           { "AboveRangeActsAs60", 100.0f, 60.0f },
                           { "BelowRangeActsAs3", 1.0f, 3.0f },
                           { "NaNActsAs18", notANumber, 18.0f },
                           { "InfinityActsAs18", infinity, 18.0f } };
    for (const auto& c : cases)
    {
        auto engine = makeEngine (48000.0, 2);
        const int n = engine->getFftSize();
        Feed feed { *engine };
        feed.run (n, [&] (uint64_t s) { return stereo (binSine (s, 300, n), binSine (s, 300, n)); });
        ASSERT_TRUE (engine->compute (c.fall, 1));
        const auto loud = engine->getDisplay (0)[300];

        // A whole window of silence: the display falls by the guarded rate over its duration.
        feed.run (n, [] (uint64_t) { return stereo (0.0f, 0.0f); });
        ASSERT_TRUE (engine->compute (c.fall, 1));
        const auto afterCompute = engine->getDisplay (0)[300];
        // The window lasts 16384 / 48000 = 0.3413 s, which makes 6.144 dB at 18 dB per second and
        // 20.48 dB at 60.
        EXPECT_NEAR (loud - afterCompute, c.actsAs * (float) n / 48000.0f, 1e-3f) << c.name;

        EXPECT_TRUE (engine->fallStep (0.1, c.fall, 1)) << c.name;
        EXPECT_NEAR (afterCompute - engine->getDisplay (0)[300], c.actsAs * 0.1f, 1e-3f) << c.name;
    }
}

TEST (SpectrumEngine, FallStepNeedsTimeAndClearsSourcesOutsideTheMask)
{
    auto engine = makeEngine (48000.0, 2);
    Feed feed { *engine };
    feed.run (engine->getFftSize(),
              [] (uint64_t s)
              {
                  const auto x = binSine (s, 200, 16384);
                  return stereo (x, x, x, x);
              });
    ASSERT_TRUE (engine->compute (18.0f, 3));
    const auto level = engine->getDisplay (1)[200];

    // Time that is zero, negative or not finite is refused: the call returns false and the display
    // stays.
    for (const double elapsed : { 0.0, -1.0, (double) notANumber, (double) infinity })
        EXPECT_FALSE (engine->fallStep (elapsed, 18.0f, 3)) << elapsed;
    EXPECT_EQ (engine->getDisplay (1)[200], level);

    EXPECT_TRUE (engine->fallStep (0.01, 18.0f, 1));
    // Source 1 is missing from the mask, so it drops to the floor at once instead of falling.
    EXPECT_EQ (engine->getDisplay (1)[200], -120.0f);
    EXPECT_NEAR (engine->getDisplay (0)[200], level - 0.18f, 1e-4f);

    // Everything at the floor: nothing left to move.
    EXPECT_TRUE (engine->fallStep (10.0, 60.0f, 1));
    // The call before had 600 dB to take off and stopped at -120; false now tells the caller that
    // nothing changed.
    EXPECT_FALSE (engine->fallStep (10.0, 60.0f, 1));
}

TEST (SpectrumEngine, SampleIndexGapRestartsTheHistory)
{
    auto engine = makeEngine (48000.0, 1); // W 12288, hop 2048
    auto reference = makeEngine (48000.0, 1);
    const int w = engine->getWindowLength();
    // Loud and quiet sines use different bins, 512 and 1024, so old samples left in the window
    // would show up as a second peak.
    const Signal loud = [] (uint64_t s)
    {
        const auto x = binSine (s, 512, 16384);
        return stereo (x, x);
    };
    const Signal quiet = [] (uint64_t s)
    {
        const auto x = 0.1f * binSine (s, 1024, 16384);
        return stereo (x, x);
    };

    Feed feed { *engine };
    feed.run (engine->getFftSize(), loud);
    ASSERT_TRUE (engine->compute (18.0f, 1));

    feed.next += 10; // ten frames dropped by the audio thread
    // The first frame after the gap throws the old history away and counts as sample 1, so w - 1
    // frames leave exactly one missing.
    feed.run (w - 1, quiet);
    EXPECT_EQ (engine->getFilled(), w - 1);
    EXPECT_FALSE (engine->compute (18.0f, 1)) << "one sample short of a window";
    feed.run (1, quiet);
    ASSERT_TRUE (engine->compute (18.0f, 1));

    // Shown at once, without rising from the old display: equal to a fresh engine's first look.
    const auto fresh = rawSpectrum (*reference, quiet, feed.next, w, 1);
    for (int k = 0; k <= engine->getFftSize() / 2; ++k)
        ASSERT_EQ (engine->getDisplay (0)[k], fresh[(size_t) k]) << "bin " << k;

    // An index of 0 is not a gap.
    AnalyzerFrame unnumbered;
    engine->push (unnumbered);
    EXPECT_EQ (engine->getFilled(), w + 1);
}

TEST (SpectrumEngine, PushingAChunkEqualsPushingItsFrames)
{
    // Runs with gaps, unnumbered frames, bad values and a wrap of the history ring, in chunks of
    // uneven sizes, against the same frames pushed one by one.
    std::vector<AnalyzerFrame> frames (150000);
    std::minstd_rand random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    uint64_t index = 0;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        auto& f = frames[i];
        f = stereo (noise (random), noise (random), noise (random), noise (random), noise (random), noise (random));
        if (i % 997 == 0)
            f.postR = notANumber;
        if (i % 1499 == 0)
            f.preL = 3.0e7f;
        // A step of 5 skips four indices. Two such steps in a row test a restart right after a
        // restart.
        index += (i == 70000 || i == 70001 || i == 120000) ? 5 : 1; // dropped frames
        // The count goes on under an unnumbered frame, so the frame after i = 100 carries index
        // 102, two above the last number seen.
        f.sampleIndex = (i == 100 || i == 30000) ? 0 : index;
    }

    auto single = makeEngine (48000.0, 2);
    auto chunked = makeEngine (48000.0, 2);
    size_t at = 0;
    // The sizes run 1, 8, 57, 400, 2801, 4599 and stay at or below 5003, so gaps and ring ends
    // fall at changing places within a chunk.
    for (int chunk = 1; at < frames.size(); chunk = chunk * 7 % 5003 + 1)
    {
        const auto count = std::min ((size_t) chunk, frames.size() - at);
        for (size_t i = 0; i < count; ++i)
            single->push (frames[at + i]);
        chunked->push (frames.data() + at, (int) count);
        at += count;
        ASSERT_EQ (single->getFilled(), chunked->getFilled()) << "after frame " << at;
        ASSERT_EQ (single->getNewSamples(), chunked->getNewSamples()) << "after frame " << at;
    }

    ASSERT_TRUE (single->compute (18.0f, 7));
    ASSERT_TRUE (chunked->compute (18.0f, 7));
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k <= single->getFftSize() / 2; ++k)
            ASSERT_EQ (single->getDisplay (c)[k], chunked->getDisplay (c)[k]) << "source " << c << " bin " << k;
}

TEST (SpectrumEngine, QualityChangeKeepsTheHistoryRateChangeClearsIt)
{
    auto engine = makeEngine (48000.0, 1);
    Feed feed { *engine };
    feed.run (20000,
              [] (uint64_t s)
              {
                  const auto x = binSine (s, 40, 16384);
                  return stereo (x, x);
              });
    ASSERT_TRUE (engine->compute (18.0f, 1));

    // Only the quality changes: the samples stay usable, but the bins now mean other frequencies,
    // so the old display is cleared.
    engine->reconfigure (48000.0, 0);
    EXPECT_EQ (engine->getFilled(), 20000);
    EXPECT_FALSE (engine->hasAnalysis());
    EXPECT_EQ (engine->getDisplay (0)[40], -120.0f);

    engine->reconfigure (48000.0, 0); // unchanged: nothing happens
    EXPECT_EQ (engine->getFilled(), 20000);

    // Samples taken at another rate cannot be analysed together with new ones, so the history goes
    // as well.
    engine->reconfigure (96000.0, 0);
    EXPECT_EQ (engine->getFilled(), 0);
    EXPECT_FALSE (engine->compute (18.0f, 1));
}

TEST (SpectrumEngine, PushAndComputeAllocateNothing)
{
    // Uses a 65536-point transform, the largest size in the tables above. The frames are built
    // before the counter starts, so only push, compute and fallStep are measured.
    auto engine = makeEngine (192000.0, 2);
    std::vector<AnalyzerFrame> frames ((size_t) engine->getFftSize());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto x = binSine (i, 333, 65536);
        frames[i] = stereo (x, 0.5f * x, -x, x, 0.25f * x, 0.0f);
        frames[i].sampleIndex = i + 1;
    }

    AllocationCounter counter;
    for (const auto& f : frames)
        engine->push (f);
    const bool analysed = engine->compute (18.0f, 7);
    engine->fallStep (0.05, 18.0f, 7);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_TRUE (analysed);
}
