/*
 * Checks the band filter design from several independent sides. A set gets its type and slope
 * fields first, designBandFilter then fills in its sections, and the result is read either as a
 * complex response or by running the sample equations. Those readings are compared with tabulated
 * magnitudes, Butterworth formulas, hand-worked coefficients and each other. Since a design is
 * skipped when its arguments repeat, tests that change a set's own fields clear its valid flag
 * before designing again. Later tests cover ring-out times, the region filter and the division
 * beneath the response.
 */
#include "processor/BandFilterDesign.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
// Unequal even to itself, so results are tested with isnan, and a cache that compares arguments
// can't match it.
constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();

// The values are passed as plain ints in the set's type field, so their order has to agree with
// the numbering the designer uses. The allocation test also relies on them running from 0 to 5.
enum Type
{
    bell,
    lowShelf,
    highShelf,
    lowCut,
    highCut,
    notch
};

// Fills in the fields the owner controls and designs nothing; the sections keep their defaults
// until designBandFilter runs.
FilterSectionSet makeSet (int type, int slopeIndex = 0, int shelfSlope = 0, bool cutResonance = false)
{
    FilterSectionSet set;
    set.type = type;
    set.slopeIndex = slopeIndex;
    set.shelfSlope = shelfSlope;
    set.cutResonance = cutResonance;
    return set;
}

// A response of exactly zero gives minus infinity here, which expectDb accepts where a null is
// expected.
double magnitudeDb (const FilterSectionSet& set, double hz, double sampleRate)
{
    return 20.0 * std::log10 (std::abs (bandFilterResponse (set, hz, sampleRate)));
}

// The cascade run sample by sample with the section equations, as the engine runs it.
std::vector<double> impulseResponse (FilterSectionSet set, int length)
{
    std::vector<double> out ((size_t) length);
    // Two integrator states for each section, starting at rest. They are kept here and not in the
    // set, so whatever the set's own state arrays hold has no effect on the result.
    double ic[FilterSectionSet::maxSections][2] {};
    double s = 0.0;

    for (int n = 0; n < length; ++n)
    {
        double x = n == 0 ? 1.0 : 0.0;
        for (int i = 0; i < set.sectionCount; ++i)
        {
            const auto& c = set.sections[i];
            // Solves the section for its band-pass and low-pass outputs at this sample. Both need
            // the old states, so the two state updates have to come after both lines.
            const auto band = c.a1 * ic[i][0] + c.a2 * (x - ic[i][1]);
            const auto low = ic[i][1] + c.a2 * ic[i][0] + c.a3 * (x - ic[i][1]);
            ic[i][0] = 2.0 * band - ic[i][0];
            ic[i][1] = 2.0 * low - ic[i][1];
            // Mixes input, band and low into the section's output, which is then the input of the
            // next section. The right side still needs the section's own input, so x is
            // overwritten last.
            x = c.m0 * x + c.m1 * band + c.m2 * low;
        }
        if (set.firstOrderEnabled)
        {
            // One trapezoidal integrator with its pole at 1 - 2 x coefficient. With a coefficient
            // of 0.5, an impulse gives lp = 0.5 and s = 1; the next sample gives v = -0.5, lp =
            // 0.5 and s = 0, after which the output is silent.
            const auto v = set.firstOrderCoefficient * (x - s);
            const auto lp = s + v;
            s = lp + v;
            const auto hp = x - lp;
            // lp and hp add up to x, so a shelf with equal gains would just scale the signal. A
            // cut takes one of the two parts unchanged.
            x = set.shelf ? set.lowGain * lp + set.highGain * hp : (set.highPass ? hp : lp);
        }
        out[(size_t) n] = x;
    }
    return out;
}

// Evaluates the sum directly at one frequency, so hz need not fall on an FFT bin. The result
// stands for the filter's response only if h has died away before its end.
std::complex<double> dft (const std::vector<double>& h, double hz, double sampleRate)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -2.0 * pi * hz * (double) n / sampleRate);
    return sum;
}

// Butterworth of the given order after the prewarped bilinear transform, in dB.
double butterworthDb (bool highPass, int order, double hz, double cutoff, double sampleRate)
{
    // The tangents undo the frequency warping of the bilinear transform. At the cutoff the ratio
    // is 1, so power is 1 for any order and the result is -10 log10 (2) = -3.0103 dB. A high-pass
    // uses the inverse ratio.
    const auto ratio = std::tan (pi * hz / sampleRate) / std::tan (pi * cutoff / sampleRate);
    const auto power = std::pow (highPass ? 1.0 / ratio : ratio, 2.0 * order);
    return -10.0 * std::log10 (1.0 + power);
}

// The table fills these fields by position, so a new field has to go in at the same place in each
// row. Several neighbours share a type, and a swapped pair would still compile.
struct ResponseCase
{
    const char* name;
    int type, slopeIndex, shelfSlope, shelfShape;
    bool cutResonance;
    double frequency, gainDb, q, sampleRate;
    // Designed magnitudes: at the band frequency, at DC and at Nyquist (NaN: not checked).
    double atBandDb, atDcDb, atNyquistDb;
};

// Marks a true zero of the response: a notch at its centre, a low cut at DC or a high cut at
// Nyquist.
constexpr auto minusInfinity = -std::numeric_limits<double>::infinity();

// At the band frequency a cut's section of quality Q has magnitude Q and a first-order
// cut -3.01 dB; a shelf sits at half its gain; a bell at its gain; a notch at zero.
const ResponseCase responseCases[] = {
    { "bell +6 q1", bell, 0, 0, 1, false, 1000, 6, 1, 48000, 6, 0, 0 },
    { "bell -18 q4", bell, 0, 0, 1, false, 250, -18, 4, 44100, -18, 0, 0 },
    { "bell +12 q0.3", bell, 0, 0, 1, false, 8000, 12, 0.3, 96000, 12, 0, 0 },
    { "bell 0 dB", bell, 0, 0, 1, false, 1000, 0, 1, 48000, 0, 0, 0 },
    { "bell +48 q20", bell, 0, 0, 1, false, 3000, 48, 20, 48000, 48, 0, 0 },
    { "notch q2", notch, 0, 0, 1, false, 1000, 0, 2, 48000, minusInfinity, 0, 0 },
    { "low shelf gentle", lowShelf, 0, 0, 0, false, 200, 9, 1, 48000, 4.5, 9, 0 },
    { "low shelf normal", lowShelf, 0, 0, 1, false, 200, -9, 1, 48000, -4.5, -9, 0 },
    { "low shelf steep", lowShelf, 0, 0, 2, false, 200, 9, 1, 48000, 4.5, 9, 0 },
    { "low shelf very steep", lowShelf, 0, 0, 3, false, 200, 9, 5, 48000, 4.5, 9, 0 },
    { "high shelf gentle", highShelf, 0, 0, 0, false, 5000, -6, 1, 48000, -3, 0, -6 },
    { "high shelf normal", highShelf, 0, 0, 1, false, 5000, 6, 1, 48000, 3, 0, 6 },
    { "high shelf steep", highShelf, 0, 0, 2, false, 5000, 6, 1, 48000, 3, 0, 6 },
    { "high shelf very steep", highShelf, 0, 0, 3, false, 5000, 6, 0.2, 48000, 3, 0, 6 },
    { "low shelf 6 dB/oct", lowShelf, 0, 1, 1, false, 300, 12, 1, 48000, 6, 12, 0 },
    { "low shelf 12 dB/oct", lowShelf, 0, 2, 1, false, 300, 12, 1, 48000, 6, 12, 0 },
    { "low shelf 24 dB/oct", lowShelf, 0, 3, 1, false, 300, -12, 1, 48000, -6, -12, 0 },
    { "low shelf 36 dB/oct", lowShelf, 0, 4, 1, false, 300, 12, 1, 48000, 6, 12, 0 },
    { "low shelf 48 dB/oct", lowShelf, 0, 5, 1, false, 300, 12, 1, 48000, 6, 12, 0 },
    { "low shelf 72 dB/oct", lowShelf, 0, 6, 1, false, 300, 12, 1, 48000, 6, 12, 0 },
    { "low shelf 96 dB/oct", lowShelf, 0, 7, 1, false, 300, 24, 1, 48000, 12, 24, 0 },
    { "high shelf 6 dB/oct", highShelf, 0, 1, 1, false, 3000, 12, 1, 48000, 6, 0, 12 },
    { "high shelf 12 dB/oct", highShelf, 0, 2, 1, false, 3000, -12, 1, 48000, -6, 0, -12 },
    { "high shelf 24 dB/oct", highShelf, 0, 3, 1, false, 3000, 12, 1, 48000, 6, 0, 12 },
    { "high shelf 36 dB/oct", highShelf, 0, 4, 1, false, 3000, 12, 1, 48000, 6, 0, 12 },
    { "high shelf 48 dB/oct", highShelf, 0, 5, 1, false, 3000, 12, 1, 48000, 6, 0, 12 },
    { "high shelf 72 dB/oct", highShelf, 0, 6, 1, false, 3000, 12, 1, 48000, 6, 0, 12 },
    { "high shelf 96 dB/oct", highShelf, 0, 7, 1, false, 3000, 12, 1, 48000, 6, 0, 12 },
    { "low cut 12", lowCut, 0, 0, 1, false, 100, 0, 1, 48000, -3.0103, minusInfinity, 0 },
    { "low cut 24", lowCut, 1, 0, 1, false, 100, 0, 1, 48000, -3.0103, minusInfinity, 0 },
    { "low cut 36", lowCut, 2, 0, 1, false, 100, 0, 1, 48000, -3.0103, minusInfinity, 0 },
    { "low cut 48", lowCut, 3, 0, 1, false, 100, 0, 1, 48000, -3.0103, minusInfinity, 0 },
    { "low cut 72", lowCut, 4, 0, 1, false, 100, 0, 1, 48000, -3.0103, minusInfinity, 0 },
    { "low cut 6", lowCut, 5, 0, 1, false, 100, 0, 1, 48000, -3.0103, minusInfinity, 0 },
    { "low cut 18", lowCut, 6, 0, 1, false, 100, 0, 1, 48000, -3.0103, minusInfinity, 0 },
    { "high cut 12", highCut, 0, 0, 1, false, 6000, 0, 1, 44100, -3.0103, 0, minusInfinity },
    { "high cut 24", highCut, 1, 0, 1, false, 6000, 0, 1, 44100, -3.0103, 0, minusInfinity },
    { "high cut 36", highCut, 2, 0, 1, false, 6000, 0, 1, 44100, -3.0103, 0, minusInfinity },
    { "high cut 48", highCut, 3, 0, 1, false, 6000, 0, 1, 44100, -3.0103, 0, minusInfinity },
    { "high cut 72", highCut, 4, 0, 1, false, 6000, 0, 1, 44100, -3.0103, 0, minusInfinity },
    { "high cut 6", highCut, 5, 0, 1, false, 6000, 0, 1, 44100, -3.0103, 0, minusInfinity },
    { "high cut 18", highCut, 6, 0, 1, false, 6000, 0, 1, 44100, -3.0103, 0, minusInfinity },
    // With resonance the last section's Q is multiplied by the band's Q: 0.5411961 x 5.2262519 = 2.8284.
    { "low cut 24 resonant q4", lowCut, 1, 0, 1, true, 100, 0, 4, 48000, 9.0309, minusInfinity, 0 },
    { "high cut 12 resonant q2", highCut, 0, 0, 1, true, 2000, 0, 2, 48000, 20 * std::log10 (std::sqrt (2.0)), 0,
      minusInfinity },
};

class DesignedResponse : public ::testing::TestWithParam<ResponseCase>
{
protected:
    // Starts from a new set on each call, so no cached design carries over between tests. The
    // owner fields go in before the design call, which reads the structure from them.
    FilterSectionSet design() const
    {
        const auto& c = GetParam();
        auto set = makeSet (c.type, c.slopeIndex, c.shelfSlope, c.cutResonance);
        designBandFilter (set, c.frequency, c.gainDb, c.q, c.sampleRate, c.shelfShape);
        return set;
    }
};

void expectDb (double actual, double expected, double tolerance)
{
    // Rounding can leave a tiny residue where the exact response is zero, so a null only has to
    // lie below -200 dB. A result that is not a number fails both branches.
    if (std::isinf (expected))
        EXPECT_LT (actual, -200.0);
    else
        EXPECT_NEAR (actual, expected, tolerance);
}
} // namespace

TEST_P (DesignedResponse, MagnitudeAtTheBandFrequencyAndFarFromIt)
{
    const auto& c = GetParam();
    const auto set = design();
    // The looser tolerance at the band frequency allows for table values rounded to four decimals,
    // such as -3.0103. At DC and Nyquist the expected values are exact.
    expectDb (magnitudeDb (set, c.frequency, c.sampleRate), c.atBandDb, 1.0e-3);
    expectDb (magnitudeDb (set, 0.0, c.sampleRate), c.atDcDb, 1.0e-9);
    expectDb (magnitudeDb (set, 0.5 * c.sampleRate, c.sampleRate), c.atNyquistDb, 1.0e-9);
}

TEST_P (DesignedResponse, SampleEquationsMatchTheComplexResponse)
{
    const auto& c = GetParam();
    const auto set = design();
    // 65536 samples are about 1.4 s at 48 kHz, long enough for the narrowest case, the +48 dB bell
    // with a Q of 20, to decay far below the tolerance.
    const auto h = impulseResponse (set, 1 << 16);

    for (const auto ratio : { 0.25, 0.7, 1.0, 1.6, 4.0 })
    {
        // Keeps the probe below Nyquist, beyond which the response only mirrors itself. The 6 kHz
        // high cut at 44.1 kHz would be probed at 24 kHz and is held at 21609 Hz.
        const auto hz = std::min (c.frequency * ratio, 0.49 * c.sampleRate);
        const auto expected = bandFilterResponse (set, hz, c.sampleRate);
        const auto measured = dft (h, hz, c.sampleRate);
        // Takes the magnitude of the complex difference, so a phase error fails as well as a level
        // error. The tolerance grows with the response above unity and stays absolute below it,
        // where a relative one would be too strict near a null.
        EXPECT_NEAR (std::abs (measured - expected), 0.0, 1.0e-6 * std::max (1.0, std::abs (expected))) << hz;
    }
}

INSTANTIATE_TEST_SUITE_P (AllTypesSlopesAndShapes, DesignedResponse, ::testing::ValuesIn (responseCases),
                          [] (const ::testing::TestParamInfo<ResponseCase>& caseInfo)
                          {
                              // GoogleTest allows only letters, digits and underscores in these
                              // names and needs them unique. "bell +6 q1" becomes "bell__6_q1", so
                              // two rows that differ only in the sign of the gain would collide.
                              std::string name = caseInfo.param.name;
                              for (auto& ch : name)
                                  if (!std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name;
                          });

TEST (BandFilterDesign, CutsFollowButterworthAwayFromTheBand)
{
    // Pairs a slope index with its filter order, at 6 dB per octave for each order: index 4 is
    // order 12, or 72 dB per octave.
    const std::pair<int, int> slopes[] = { { 0, 2 }, { 1, 4 }, { 2, 6 }, { 3, 8 }, { 4, 12 } };
    for (const auto& [slopeIndex, order] : slopes)
    {
        for (const auto type : { lowCut, highCut })
        {
            auto set = makeSet (type, slopeIndex);
            designBandFilter (set, 1000.0, 0.0, 1.0, 48000.0, 1);
            for (const auto hz : { 125.0, 500.0, 2000.0, 8000.0 })
                EXPECT_NEAR (magnitudeDb (set, hz, 48000.0), butterworthDb (type == lowCut, order, hz, 1000.0, 48000.0),
                             1.0e-6)
                    << slopeIndex << " " << type << " " << hz;
        }
    }

    // Index 5 is the first-order cut; the 6 and 18 dB slopes come after 72 in the index order
    // instead of at the front.
    auto sixDb = makeSet (lowCut, 5);
    designBandFilter (sixDb, 1000.0, 0.0, 1.0, 48000.0, 1);
    EXPECT_NEAR (magnitudeDb (sixDb, 250.0, 48000.0), butterworthDb (true, 1, 250.0, 1000.0, 48000.0), 1.0e-9);
}

TEST (BandFilterDesign, BellCoefficients)
{
    auto set = makeSet (bell);
    designBandFilter (set, 1000.0, 6.0, 1.0, 48000.0, 1);
    ASSERT_EQ (set.sectionCount, 1);
    EXPECT_FALSE (set.firstOrderEnabled);
    const auto& s = set.sections[0];
    // g is tan (pi x 1000 / 48000). With A = 10^(6/40) = 1.4125, the damping is k = 1 / (Q x A) =
    // 0.7079 and the band mix is m1 = k x (A x A - 1) = 0.7046. The peak gain is then A x A =
    // 1.9953, which is 6 dB.
    EXPECT_NEAR (s.g, 0.0655435, 1.0e-7);
    EXPECT_NEAR (std::pow (10.0, 6.0 / 40.0), 1.4125375, 1.0e-7);
    EXPECT_NEAR (s.k * std::pow (10.0, 6.0 / 40.0), 1.0, 1.0e-12);
    EXPECT_NEAR (s.k, 0.7079458, 1.0e-7);
    EXPECT_NEAR (s.m1, 0.7045918, 1.0e-7);
    EXPECT_EQ (s.m0, 1.0);
    EXPECT_EQ (s.m2, 0.0);
    EXPECT_DOUBLE_EQ (s.a1, 1.0 / (1.0 + s.g * (s.g + s.k)));
    EXPECT_DOUBLE_EQ (s.a2, s.g * s.a1);
    EXPECT_DOUBLE_EQ (s.a3, s.g * s.a2);
    EXPECT_NEAR (std::abs (bandFilterResponse (set, 1000.0, 48000.0)), 1.9952623, 1.0e-7);

    // At 0 dB A is 1, so m1 is exactly zero and the input passes unchanged. The gain argument
    // differs from the last call, so the set redesigns without valid being cleared.
    designBandFilter (set, 1000.0, 0.0, 1.0, 48000.0, 1);
    EXPECT_EQ (set.sections[0].m1, 0.0);
    for (const auto hz : { 20.0, 1000.0, 15000.0 })
        EXPECT_NEAR (std::abs (bandFilterResponse (set, hz, 48000.0)), 1.0, 1.0e-15);
}

TEST (BandFilterDesign, CutSectionsAndResonance)
{
    auto set = makeSet (lowCut, 1);
    designBandFilter (set, 100.0, 0.0, 4.0, 48000.0, 1);
    ASSERT_EQ (set.sectionCount, 2);
    EXPECT_FALSE (set.firstOrderEnabled);
    // The two dampings of a fourth-order Butterworth, 2 cos (22.5°) and 2 cos (67.5°). The Q of 4
    // passed in has no effect while resonance is off.
    EXPECT_NEAR (set.sections[0].k, 1.8477591, 1.0e-7);
    EXPECT_NEAR (set.sections[1].k, 0.7653669, 1.0e-7);

    set.cutResonance = true;
    // The arguments of the next call are the same as before, so without this the cached sections
    // would stay and resonance would not show.
    set.valid = false;
    designBandFilter (set, 100.0, 0.0, 4.0, 48000.0, 1);
    EXPECT_NEAR (set.sections[0].k, 1.8477591, 1.0e-7);
    // Resonance multiplies the Q of the last section alone: 1.3065630 x 4 = 5.2262519. The first
    // section keeps its damping.
    EXPECT_NEAR (1.0 / set.sections[1].k, 5.2262519, 1.0e-6);

    auto eighteen = makeSet (lowCut, 6);
    designBandFilter (eighteen, 100.0, 0.0, 7.0, 48000.0, 1);
    EXPECT_EQ (eighteen.sectionCount, 1);
    // A third-order Butterworth splits into one section with a Q of exactly 1 and a first-order
    // stage, and the Q of 7 is ignored here too.
    EXPECT_EQ (eighteen.sections[0].k, 1.0);
    EXPECT_TRUE (eighteen.firstOrderEnabled);
    EXPECT_TRUE (eighteen.highPass);
    EXPECT_FALSE (eighteen.shelf);

    auto six = makeSet (highCut, 5);
    designBandFilter (six, 100.0, 0.0, 1.0, 48000.0, 1);
    // A first-order cut has no second-order section at all, so code that walks the sections must
    // cope with a count of zero.
    EXPECT_EQ (six.sectionCount, 0);
    EXPECT_TRUE (six.firstOrderEnabled);
    EXPECT_FALSE (six.highPass);
    const auto t = std::tan (pi * 100.0 / 48000.0);
    EXPECT_DOUBLE_EQ (six.firstOrderCoefficient, t / (1.0 + t));
}

TEST (BandFilterDesign, ShelfSlopesAndShapes)
{
    auto steep = makeSet (highShelf, 0, 7);
    designBandFilter (steep, 2000.0, 12.0, 3.0, 48000.0, 0);
    ASSERT_EQ (steep.sectionCount, 8);
    EXPECT_FALSE (steep.firstOrderEnabled);
    // The 12 dB are shared equally by eight sections, 1.5 dB each. A high shelf section lifts its
    // top by a x a, and eight of those multiply back to the full gain.
    const auto a = std::pow (10.0, 1.5 / 40.0);
    // The section Qs are those of a 16th-order Butterworth, from 1 / (2 cos (pi / 32)) up to 1 /
    // (2 cos (15 pi / 32)). Damping falls from section to section, so the sharpest comes last.
    EXPECT_NEAR (1.0 / steep.sections[0].k, 0.5024193, 1.0e-7);
    EXPECT_NEAR (1.0 / steep.sections[7].k, 5.1011486, 1.0e-7);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_NEAR (steep.sections[i].m0, a * a, 1.0e-12) << i;
        if (i > 0)
        {
            EXPECT_LT (steep.sections[i].k, steep.sections[i - 1].k);
        }
    }

    auto first = makeSet (highShelf, 0, 1);
    designBandFilter (first, 2000.0, 12.0, 1.0, 48000.0, 1);
    EXPECT_EQ (first.sectionCount, 0);
    EXPECT_TRUE (first.firstOrderEnabled);
    EXPECT_TRUE (first.shelf);
    EXPECT_EQ (first.lowGain, 1.0);
    // The first-order shelf carries the whole gain in one factor, 10^(12/20) = 3.98, and leaves
    // the low side at 1.
    EXPECT_NEAR (first.highGain, 3.9810717, 1.0e-7);

    // The second-order shelf takes its damping from the shape and ignores Q.
    const double dampings[] = { 2.5, 1.4142135623730951, 1.05, 0.8 };
    for (int shape = 0; shape < 4; ++shape)
    {
        for (const auto q : { 0.1, 1.0, 20.0 })
        {
            auto set = makeSet (lowShelf);
            designBandFilter (set, 500.0, 6.0, q, 48000.0, shape);
            EXPECT_EQ (set.sections[0].k, dampings[shape]) << shape << " " << q;
        }
    }
    auto clampedShape = makeSet (lowShelf);
    // Shape 9 lies beyond the last index and is treated as 3.
    designBandFilter (clampedShape, 500.0, 6.0, 1.0, 48000.0, 9);
    EXPECT_EQ (clampedShape.sections[0].k, 0.8);

    // In slope mode the shape is ignored.
    auto slopeA = makeSet (lowShelf, 0, 4), slopeB = makeSet (lowShelf, 0, 4);
    designBandFilter (slopeA, 500.0, 6.0, 1.0, 48000.0, 0);
    designBandFilter (slopeB, 500.0, 6.0, 1.0, 48000.0, 3);
    for (int i = 0; i < slopeA.sectionCount; ++i)
        EXPECT_EQ (slopeA.sections[i].k, slopeB.sections[i].k);
}

TEST (BandFilterDesign, FrequencyAndQAreClampedForTheRate)
{
    struct Case
    {
        double frequency, sampleRate, designedAt;
    };
    // The upper limit is the lower of 0.475 x the sample rate and 30 kHz: 44100 gives 20947.5,
    // while 192000 would give 91200 and stops at 30000. The lower limit is 10 Hz, which also
    // replaces a frequency that is not a number.
    const Case cases[] = { { 25000, 44100, 20947.5 },
                           { 40000, 192000, 30000 },
                           { notANumber, 48000, 10 },
                           { 3, 48000, 10 },
                           { 1000, 48000, 1000 } };
    for (const auto& c : cases)
    {
        auto set = makeSet (bell);
        designBandFilter (set, c.frequency, 3.0, 1.0, c.sampleRate, 1);
        EXPECT_DOUBLE_EQ (set.sections[0].g, std::tan (pi * c.designedAt / c.sampleRate)) << c.frequency;
        // The designed values are the arguments, unclamped.
        if (std::isnan (c.frequency))
        {
            EXPECT_TRUE (std::isnan (set.designedFrequency));
        }
        else
        {
            EXPECT_EQ (set.designedFrequency, c.frequency);
        }
    }

    auto wide = makeSet (bell), narrow = makeSet (bell), undefined = makeSet (notch);
    designBandFilter (wide, 1000.0, 3.0, 0.0, 48000.0, 1);
    designBandFilter (narrow, 1000.0, 3.0, 100.0, 48000.0, 1);
    designBandFilter (undefined, 1000.0, 0.0, notANumber, 48000.0, 1);
    const auto a = std::pow (10.0, 3.0 / 40.0);
    // A Q of 0 is raised to 0.1 and one of 100 is lowered to 20, hence 10 / a and 0.05 / a. A Q
    // that is not a number becomes 0.1; the notch has no gain term in its damping, so its k is
    // plainly 10.
    EXPECT_DOUBLE_EQ (wide.sections[0].k, 10.0 / a);
    EXPECT_DOUBLE_EQ (narrow.sections[0].k, 0.05 / a);
    EXPECT_EQ (undefined.sections[0].k, 10.0);

    auto loud = makeSet (bell), broken = makeSet (bell);
    designBandFilter (loud, 1000.0, 90.0, 1.0, 48000.0, 1);
    designBandFilter (broken, 1000.0, notANumber, 1.0, 48000.0, 1);
    // Gain is held to 48 dB either way, and a gain that is not a number ends at the lower limit,
    // -48 dB.
    EXPECT_NEAR (magnitudeDb (loud, 1000.0, 48000.0), 48.0, 1.0e-9);
    EXPECT_NEAR (magnitudeDb (broken, 1000.0, 48000.0), -48.0, 1.0e-9);
}

TEST (BandFilterDesign, CacheSkipsUnchangedDesignsUntilTheOwnerInvalidates)
{
    auto set = makeSet (bell);
    designBandFilter (set, 1000.0, 6.0, 1.0, 48000.0, 1);
    EXPECT_TRUE (set.valid);
    EXPECT_EQ (set.designedSectionCount, 1);

    set.sections[0].m1 = 123.0; // marks whether the next call redesigns
    designBandFilter (set, 1000.0, 6.0, 1.0, 48000.0, 1);
    EXPECT_EQ (set.sections[0].m1, 123.0);

    // Only the shape argument differs from the last call, and that is enough to redesign, even for
    // a bell.
    designBandFilter (set, 1000.0, 6.0, 1.0, 48000.0, 2);
    EXPECT_NE (set.sections[0].m1, 123.0);

    set.sections[0].m1 = 123.0;
    // Changing the type is not noticed by the argument comparison, so an owner that edits this
    // field must clear valid itself.
    set.type = notch;
    designBandFilter (set, 1000.0, 6.0, 1.0, 48000.0, 2);
    EXPECT_EQ (set.sections[0].m1, 123.0); // the owner has not cleared valid yet
    set.valid = false;
    designBandFilter (set, 1000.0, 6.0, 1.0, 48000.0, 2);
    // A notch is the input minus k times the band output, so the exact match shows that the new
    // type was used.
    EXPECT_EQ (set.sections[0].m1, -set.sections[0].k);

    // A section count that changes redesigns even with identical arguments.
    auto cut = makeSet (lowCut, 0);
    designBandFilter (cut, 100.0, 0.0, 1.0, 48000.0, 1);
    // Index 0 needs one section and index 3 needs four. The set is still marked valid, so the
    // differing count is what triggers the new design.
    cut.slopeIndex = 3;
    designBandFilter (cut, 100.0, 0.0, 1.0, 48000.0, 1);
    EXPECT_EQ (cut.sectionCount, 4);
    EXPECT_EQ (cut.designedSectionCount, 4);

    // A value that is not a number never hits the cache.
    auto undefined = makeSet (bell);
    designBandFilter (undefined, notANumber, 6.0, 1.0, 48000.0, 1);
    undefined.sections[0].m1 = 123.0;
    designBandFilter (undefined, notANumber, 6.0, 1.0, 48000.0, 1);
    EXPECT_NE (undefined.sections[0].m1, 123.0);
}

TEST (BandFilterDesign, DesignLeavesStatesAndOwnerFieldsAlone)
{
    auto set = makeSet (highShelf, 0, 3);
    set.channel = 4;
    // A running filter keeps its memory when its coefficients change; clearing it in the design
    // would make the output jump. Both values are exact in binary, so they can be compared for
    // equality.
    set.state[1][0][1] = 0.25;
    set.firstOrderState[0] = -0.5;
    designBandFilter (set, 1000.0, 6.0, 1.0, 48000.0, 1);
    EXPECT_EQ (set.channel, 4);
    EXPECT_EQ (set.type, highShelf);
    EXPECT_EQ (set.shelfSlope, 3);
    EXPECT_EQ (set.state[1][0][1], 0.25);
    EXPECT_EQ (set.firstOrderState[0], -0.5);
}

TEST (BandFilterDesign, DesignAndTailAllocateNothing)
{
    FilterSectionSet sets[6];
    AllocationCounter counter;
    double total = 0.0;
    for (int type = 0; type < 6; ++type)
    {
        sets[type].type = type;
        // Slope settings with the most sections: eight for the shelves and six for the cuts, so
        // the longest paths are the ones counted.
        sets[type].shelfSlope = 7;
        sets[type].slopeIndex = 4;
        designBandFilter (sets[type], 1234.0, -7.0, 2.0, 44100.0, 1);
        // Adding up the results gives the calls a use, and the finite check at the end shows that
        // none of them went wrong.
        total += bandTailSeconds (sets[type], 44100.0);
        total += std::abs (bandFilterResponse (sets[type], 900.0, 44100.0));
    }
    const auto region = designStateVariableFilter (1000.0, 0.7, 48000.0);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_TRUE (std::isfinite (total + region.normalisation));
}

TEST (BandTailSeconds, SumsEachPoleDecay)
{
    auto set = makeSet (bell);
    designBandFilter (set, 1000.0, 6.0, 1.0, 48000.0, 1);
    // The tail is the time for the pole radius to fall to a millionth, or -120 dB. For this bell
    // the radius is about 0.9548, so ln (1e-6) / ln (0.9548) is about 299 samples, or 6.2 ms.
    EXPECT_NEAR (bandTailSeconds (set, 48000.0), 0.0062, 0.00005);

    // The decay measured on the impulse response agrees: -120 dB of the envelope.
    const auto h = impulseResponse (set, 4096);
    int last = 0;
    // Keeps the last sample above the threshold instead of stopping at the first one below,
    // because the ringing crosses zero many times. The 1 taken off at n = 0 is the bell's direct
    // signal, which is not part of the decay.
    for (int n = 0; n < (int) h.size(); ++n)
        if (std::abs (h[(size_t) n] - (n == 0 ? 1.0 : 0.0)) > 1.0e-6 * 0.4)
            last = n;
    EXPECT_NEAR (last / 48000.0, bandTailSeconds (set, 48000.0), 0.001);

    // Two cascaded sections ring twice as long as one.
    auto one = makeSet (lowCut, 0), two = makeSet (lowCut, 0);
    designBandFilter (one, 200.0, 0.0, 1.0, 48000.0, 1);
    designBandFilter (two, 200.0, 0.0, 1.0, 48000.0, 1);
    // Builds the cascade by hand, so no designer changes the second section. The tail works from
    // the sections and their count alone.
    two.sectionCount = 2;
    two.sections[1] = two.sections[0];
    EXPECT_DOUBLE_EQ (bandTailSeconds (two, 48000.0), 2.0 * bandTailSeconds (one, 48000.0));

    // A pole on (or within a billionth of) the unit circle counts as ten seconds; a zero radius as nothing.
    FilterSectionSet nearlyStable;
    // The default set has a section, which would add its own decay; removing it leaves the
    // first-order pole alone.
    nearlyStable.sectionCount = 0;
    nearlyStable.firstOrderEnabled = true;
    // The pole is at 1 - 2 x coefficient, here 2e-12 short of the unit circle. A coefficient of
    // 0.5 below puts it at zero, where nothing rings, and an undefined one adds no tail.
    nearlyStable.firstOrderCoefficient = 1.0e-12;
    EXPECT_EQ (bandTailSeconds (nearlyStable, 48000.0), 10.0);
    nearlyStable.firstOrderCoefficient = 0.5;
    EXPECT_EQ (bandTailSeconds (nearlyStable, 48000.0), 0.0);
    nearlyStable.firstOrderCoefficient = notANumber;
    EXPECT_EQ (bandTailSeconds (nearlyStable, 48000.0), 0.0);

    const auto firstOrderOnly = [] (double g)
    {
        FilterSectionSet s;
        s.sectionCount = 0;
        s.firstOrderEnabled = true;
        s.firstOrderCoefficient = g;
        return bandTailSeconds (s, 48000.0);
    };
    const auto r = 0.99;
    // Choosing (1 - r) / 2 = 0.005 puts the pole at 0.99. Its decay takes 13.8155 / 0.01005, about
    // 1375 samples or 28.6 ms.
    EXPECT_NEAR (firstOrderOnly ((1.0 - r) / 2.0), -std::log (1.0e-6) / (-std::log (r) * 48000.0), 1.0e-12);

    // The pass-through default section contributes a finite, short ring-out, never a negative one.
    FilterSectionSet passThrough;
    EXPECT_GE (bandTailSeconds (passThrough, 48000.0), 0.0);
}

TEST (DesignStateVariableFilter, BlendAndEdges)
{
    struct Case
    {
        double q, blend, width;
    };
    // The blend runs from 0 at a Q of 1 to 1 at a Q of 0.5, so 0.75 gives 0.5, and it stays at 0
    // for higher Q. A width of -1 means the edges are not checked for that row.
    const Case cases[] = { { 1.0, 0.0, 2.0581710 }, { 0.75, 0.5, -1.0 }, { 0.5, 1.0, 3.7511422 }, { 4.0, 0.0, -1.0 } };
    for (const auto& c : cases)
    {
        const auto region = designStateVariableFilter (1000.0, c.q, 48000.0);
        EXPECT_NEAR (region.blend, c.blend, 1.0e-12) << c.q;
        EXPECT_DOUBLE_EQ (region.bandPassSection.g, std::tan (pi * 1000.0 / 48000.0));
        EXPECT_DOUBLE_EQ (region.bandPassSection.m1, 1.0 / c.q);
        if (c.width > 0.0)
        {
            // The edges lie a factor of width below and above the centre. For a Q of 0.5 that is
            // about 267 Hz and 3751 Hz.
            EXPECT_NEAR (region.highPassSection.g, std::tan (pi * 1000.0 / c.width / 48000.0), 1.0e-8);
            EXPECT_NEAR (region.lowPassSection.g, std::tan (pi * 1000.0 * c.width / 48000.0), 1.0e-8);
        }

        // Unit gain of the band-pass at the centre; the normalised edge pair peaks near unity.
        const auto z = std::polar (1.0, -2.0 * pi * 1000.0 / 48000.0);
        EXPECT_NEAR (std::abs (stateVariableResponse (region.bandPassSection, z, z * z)), 1.0, 1.0e-12);
        // Finds the frequency between the two edges at which to measure the pair: the geometric
        // mean of their g values, turned back from the tangent scale into an angle per sample.
        const auto omega0 = 2.0 * std::atan (std::sqrt (region.highPassSection.g * region.lowPassSection.g));
        const auto z0 = std::polar (1.0, -omega0);
        const auto pair = stateVariableResponse (region.highPassSection, z0, z0 * z0) *
                          stateVariableResponse (region.lowPassSection, z0, z0 * z0);
        // The floor of 0.25 keeps the make-up gain at 4 or less, however weak the pair is.
        EXPECT_NEAR (region.normalisation, 1.0 / std::max (0.25, std::abs (pair)), 1.0e-12);
    }

    // Edges beyond the rate's limit are clamped like the band frequency.
    const auto high = designStateVariableFilter (20000.0, 0.5, 48000.0);
    EXPECT_NEAR (high.lowPassSection.g, std::tan (pi * 22800.0 / 48000.0), 1.0e-9);
    const auto low = designStateVariableFilter (12.0, 0.5, 48000.0);
    EXPECT_NEAR (low.highPassSection.g, std::tan (pi * 10.0 / 48000.0), 1.0e-12);
}

TEST (StateVariableResponse, NotANumberAndZeroDenominators)
{
    FilterSection s;
    s.setCoefficients (notANumber, 1.0);
    s.m1 = 1.0;
    const auto z = std::polar (1.0, -0.3);
    const auto h = stateVariableResponse (s, z, z * z);
    // Both parts are checked, because an undefined coefficient must not leave one part looking
    // like a usable number.
    EXPECT_TRUE (std::isnan (h.real()));
    EXPECT_TRUE (std::isnan (h.imag()));

    const auto nanDivisor = smithDivide ({ 1.0, 1.0 }, { notANumber, 0.0 });
    EXPECT_TRUE (std::isnan (nanDivisor.real()) && std::isnan (nanDivisor.imag()));
    const auto zeroDivisor = smithDivide ({ 1.0, 1.0 }, { 0.0, 0.0 });
    // Dividing by zero must give a result that shows as unusable; the check accepts either
    // infinity or not-a-number.
    EXPECT_FALSE (std::isfinite (zeroDivisor.real()) && std::isfinite (zeroDivisor.imag()));

    // Smith's division agrees with the plain one where both are well defined, and stays
    // accurate where the plain product would overflow.
    const std::complex<double> a (3.0, -2.0), b (0.5, 4.0);
    EXPECT_NEAR (std::abs (smithDivide (a, b) - a / b), 0.0, 1.0e-15);
    // The textbook formula squares the divisor's parts, and 1e300 squared exceeds the range of a
    // double. Smith's method scales by the ratio of the two parts first, so the quotient comes out
    // as 1.
    const auto huge = smithDivide ({ 1.0e300, 1.0e300 }, { 1.0e300, 1.0e300 });
    EXPECT_NEAR (huge.real(), 1.0, 1.0e-12);
    EXPECT_NEAR (huge.imag(), 0.0, 1.0e-12);

    // The default section passes the signal through.
    const FilterSection passThrough;
    EXPECT_NEAR (std::abs (stateVariableResponse (passThrough, z, z * z) - 1.0), 0.0, 1.0e-15);
}

// A set redesigned again and again (the gain at every tick, now and then the frequency or the
// rate, a frequency beyond the clamp) holds exactly the sections a fresh set designs for the same
// arguments: what it keeps between designs never goes stale.
TEST (BandFilterDesign, RedesignsEqualFreshDesigns)
{
    struct Step
    {
        double frequency, gainDb, q, sampleRate;
    };
    // The first steps change the gain alone, then the rate alone, then several arguments together.
    // 40000 and 50000 Hz at 44.1 kHz both clamp to 20947.5 Hz, so the argument changes while the
    // tuning does not. The last step sits on the lower limit.
    const Step steps[] = { { 1000.0, 3.0, 1.0, 48000.0 },  { 1000.0, 3.5, 1.0, 48000.0 },
                           { 1000.0, -2.0, 1.0, 48000.0 }, { 1000.0, -2.0, 1.0, 96000.0 },
                           { 2500.0, -2.0, 2.0, 96000.0 }, { 2500.0, 6.0, 2.0, 44100.0 },
                           { 40000.0, 6.0, 2.0, 44100.0 }, { 50000.0, 1.0, 2.0, 44100.0 },
                           { 10.0, 1.0, 0.5, 44100.0 } };
    for (const int type : { bell, lowShelf, highShelf, lowCut, highCut, notch })
    {
        // Slope index 2 gives the cuts three sections, so more than the first one is compared.
        // This set is not invalidated between steps, so a change of argument must be enough to
        // redesign it.
        auto kept = makeSet (type, 2, 2);
        for (const auto& step : steps)
        {
            auto fresh = makeSet (type, 2, 2);
            designBandFilter (kept, step.frequency, step.gainDb, step.q, step.sampleRate, 1);
            designBandFilter (fresh, step.frequency, step.gainDb, step.q, step.sampleRate, 1);
            ASSERT_EQ (kept.sectionCount, fresh.sectionCount);
            for (int i = 0; i < fresh.sectionCount; ++i)
            {
                const auto& a = kept.sections[i];
                const auto& b = fresh.sections[i];
                // Exact equality is intended: a kept value must be the very number a fresh design
                // computes, with no rounding drift from step to step.
                EXPECT_EQ (a.g, b.g) << "type " << type << " at " << step.frequency << " Hz, " << step.sampleRate;
                EXPECT_EQ (a.k, b.k);
                EXPECT_EQ (a.m0, b.m0);
                EXPECT_EQ (a.m1, b.m1);
                EXPECT_EQ (a.m2, b.m2);
            }
            EXPECT_EQ (kept.firstOrderCoefficient, fresh.firstOrderCoefficient);
        }
    }
}

// A set kept across structure and Q changes (its owner invalidating it, as the band does) holds
// the same sections as a set designed fresh for each step: the dampings it keeps between
// designs follow every key they depend on.
TEST (BandFilterDesign, RedesignsAcrossStructureAndQEqualFreshDesigns)
{
    struct Step
    {
        int type, slopeIndex, shelfSlope;
        bool cutResonance;
        double q;
    };
    // Neighbouring steps mostly differ in one or two keys, so a kept damping that misses a key
    // shows up at that step. Q changes with resonance off must leave the cut alone, and an
    // undefined Q, which acts as 0.1, is followed by 30, which clamps to 20.
    const Step steps[] = {
        { lowCut, 0, 0, false, 1.0 },   { lowCut, 6, 0, false, 1.0 },   { lowCut, 6, 0, false, 3.0 },
        { lowCut, 3, 0, false, 3.0 },   { lowCut, 3, 0, true, 3.0 },    { lowCut, 3, 0, true, 0.5 },
        { highCut, 3, 0, true, 0.5 },   { highCut, 2, 0, true, 0.5 },   { lowShelf, 2, 3, false, 0.5 },
        { lowShelf, 2, 2, false, 0.5 }, { lowShelf, 2, 0, false, 0.5 }, { highShelf, 2, 7, false, 0.5 },
        { bell, 2, 7, false, 0.5 },     { bell, 2, 7, false, 8.0 },     { notch, 2, 7, false, 8.0 },
        { notch, 2, 7, false, notANumber }, { bell, 2, 7, false, notANumber }, { bell, 2, 7, false, 30.0 },
    };

    auto kept = makeSet (bell);
    for (const auto& step : steps)
    {
        kept.type = step.type;
        kept.slopeIndex = step.slopeIndex;
        kept.shelfSlope = step.shelfSlope;
        kept.cutResonance = step.cutResonance;
        // The fields above are not part of the argument comparison, so a step that changes nothing
        // else would otherwise keep the previous sections.
        kept.valid = false;
        auto fresh = makeSet (step.type, step.slopeIndex, step.shelfSlope, step.cutResonance);
        // Frequency, gain, rate and shape stay fixed over the steps, so a difference between the
        // two sets can come only from the structure fields or Q.
        designBandFilter (kept, 1000.0, 4.0, step.q, 48000.0, 2);
        designBandFilter (fresh, 1000.0, 4.0, step.q, 48000.0, 2);

        ASSERT_EQ (kept.sectionCount, fresh.sectionCount);
        for (int i = 0; i < fresh.sectionCount; ++i)
        {
            const auto& a = kept.sections[i];
            const auto& b = fresh.sections[i];
            EXPECT_EQ (a.k, b.k) << "type " << step.type << ", slope " << step.slopeIndex << "/" << step.shelfSlope
                                 << ", resonance " << step.cutResonance << ", q " << step.q << ", section " << i;
            EXPECT_EQ (a.a1, b.a1);
            EXPECT_EQ (a.m1, b.m1);
            EXPECT_EQ (a.m2, b.m2);
        }
    }
}
